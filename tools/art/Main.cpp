// kestrin-art: draws the editor's pictures and writes them as PNG files.
//
//   kestrin-art <folder>    writes every resource into the folder (resources/ of the source tree)
#include "KestrinArt.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrin-art <output folder>\n";
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! folder.createDirectory())
    {
        std::cerr << "kestrin-art: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    juce::PNGImageFormat png;

    for (const auto& resource : art::drawAllResources())
    {
        const auto file = folder.getChildFile (resource.fileName);
        juce::MemoryOutputStream data;

        if (! png.writeImageToStream (resource.image, data)
            || ! file.replaceWithData (data.getData(), data.getDataSize()))
        {
            std::cerr << "kestrin-art: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << resource.fileName << "  " << resource.image.getWidth() << " x " << resource.image.getHeight()
                  << (resource.image.hasAlphaChannel() ? "  with alpha" : "  opaque") << "\n";
    }

    return 0;
}
