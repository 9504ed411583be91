// The editor's image slots, decoded from the PNG pictures compiled into the
// plug-in (drawn by tools/art, kept in resources/).
#include "Kestrin.h"

#include "BinaryData.h"

namespace
{
    // One encoded picture: a pointer into the compiled-in data and its length in bytes.
    struct ImageResource
    {
        const char* data;
        int size;
    };
}

// Returns an invalid image for missing or undecodable data, which drawImageCell then skips, so a
// bad picture costs its widgets and nothing else.
juce::Image Kestrin::decodeGuiImage (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    return juce::ImageFileFormat::loadFrom (data, size);
}

void Kestrin::loadGuiImages()
{
    // The position in this list is the slot number, so the entries must stay in the order of the
    // slot constants.
    const ImageResource resources[numGuiImages] = {
        { BinaryData::ab_png, BinaryData::ab_pngSize },
        { BinaryData::pb_png, BinaryData::pb_pngSize },
        { BinaryData::led_png, BinaryData::led_pngSize },
        { BinaryData::kestrin15operators_png, BinaryData::kestrin15operators_pngSize },
        { BinaryData::kestrin15envelopes_png, BinaryData::kestrin15envelopes_pngSize },
        { BinaryData::kestrin15spectral_png, BinaryData::kestrin15spectral_pngSize },
        { BinaryData::kestrin15formant_png, BinaryData::kestrin15formant_pngSize },
        { nullptr, 0 },   // the spectrum picture
        { BinaryData::fixed_font_png, BinaryData::fixed_font_pngSize },
        { BinaryData::knob_png, BinaryData::knob_pngSize },
        { BinaryData::knob_12_png, BinaryData::knob_12_pngSize },
        { BinaryData::button_on_png, BinaryData::button_on_pngSize },
        { BinaryData::button_off_png, BinaryData::button_off_pngSize },
        { BinaryData::button_pushed_png, BinaryData::button_pushed_pngSize }
    };

    for (int slot = 0; slot < numGuiImages; ++slot)
    {
        // This slot takes the picture held in spectrumImage. A juce::Image copy shares its pixels,
        // so drawing into spectrumImage shows here too, but assigning a new image to it does not.
        if (slot == slotSpectrum)
            guiImages[slot] = spectrumImage;
        else
            guiImages[slot] = decodeGuiImage (resources[slot].data, (size_t) juce::jmax (0, resources[slot].size));
    }
}
