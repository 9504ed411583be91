// The committed pictures in resources/ are what tools/art draws: the test runs
// the art generator into a fresh folder and compares every picture pixel by
// pixel. A channel may differ by the rounding of an anti-aliased edge (the
// maths library may round a last bit differently on another processor), no
// more. After changing the art or the layout table, redraw the pictures with
// `cmake --build build --target kestrin-art-update`.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace
{
    const char* const resourceNames[] = {
        "ab.png", "pb.png", "led.png",
        "kestrin15operators.png", "kestrin15envelopes.png", "kestrin15spectral.png", "kestrin15formant.png",
        "fixed_font.png", "knob.png", "knob_12.png",
        "button_on.png", "button_off.png", "button_pushed.png"
    };

    // The PNG colour type from the file's header: 2 RGB, 6 RGB with alpha.
    int pngColourType (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() < 26)
            return -1;
        return (int) static_cast<const juce::uint8*> (data.getData())[25];
    }

    juce::Image load (const juce::File& file)
    {
        return juce::ImageFileFormat::loadFrom (file);
    }

    bool samePixel (juce::Colour a, juce::Colour b)
    {
        constexpr int tolerance = 2;
        const juce::uint32 x = a.getARGB(), y = b.getARGB();

        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs ((int) ((x >> shift) & 0xff) - (int) ((y >> shift) & 0xff)) > tolerance)
                return false;

        return true;
    }

    // The first differing pixel as text, or empty when the pictures are equal.
    juce::String firstDifference (const juce::Image& a, const juce::Image& b)
    {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return "size " + juce::String (a.getWidth()) + " x " + juce::String (a.getHeight())
                 + " against " + juce::String (b.getWidth()) + " x " + juce::String (b.getHeight());

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! samePixel (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                    return "pixel " + juce::String (x) + ", " + juce::String (y) + ": "
                         + a.getPixelAt (x, y).toDisplayString (true) + " against " + b.getPixelAt (x, y).toDisplayString (true);

        return {};
    }
}

TEST (ArtRegeneration, CommittedPicturesAreWhatTheGeneratorDraws)
{
    const juce::File committed (KESTRIN_RESOURCES_DIR);
    const juce::TemporaryFile scratch;
    const juce::File drawn = scratch.getFile();
    ASSERT_TRUE (drawn.createDirectory());

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { KESTRIN_ART_TOOL, drawn.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    for (const char* name : resourceNames)
    {
        const auto mine = committed.getChildFile (name), fresh = drawn.getChildFile (name);
        ASSERT_TRUE (mine.existsAsFile()) << name;
        ASSERT_TRUE (fresh.existsAsFile()) << name;

        const auto a = load (mine), b = load (fresh);
        ASSERT_TRUE (a.isValid() && b.isValid()) << name;
        EXPECT_EQ (a.hasAlphaChannel(), b.hasAlphaChannel()) << name;
        EXPECT_EQ (pngColourType (mine), pngColourType (fresh)) << name;
        EXPECT_EQ (firstDifference (a, b), juce::String()) << name << " differs from what tools/art draws: redraw it";
    }

    drawn.deleteRecursively();
}

TEST (ArtRegeneration, ResourcesHoldTheEditorPicturesAndNothingElse)
{
    const juce::File committed (KESTRIN_RESOURCES_DIR);
    std::set<juce::String> expected (std::begin (resourceNames), std::end (resourceNames));
    std::set<juce::String> found;

    for (const auto& entry : juce::RangedDirectoryIterator (committed, false, "*", juce::File::findFilesAndDirectories))
        found.insert (entry.getFile().getFileName());

    EXPECT_EQ (found, expected);

    // Opaque pictures are stored without alpha, the others with it.
    const std::set<juce::String> withAlpha { "pb.png", "kestrin15operators.png", "kestrin15envelopes.png",
                                             "kestrin15spectral.png", "kestrin15formant.png", "knob.png", "knob_12.png" };

    for (const char* name : resourceNames)
        EXPECT_EQ (pngColourType (committed.getChildFile (name)), withAlpha.count (name) != 0 ? 6 : 2) << name;
}
