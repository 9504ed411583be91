#include "BankLibrary.h"

#include "Log.h"

#include <algorithm>
#include <cstring>

juce::CriticalSection BankLibrary::bankLock;
juce::Array<Bank> BankLibrary::banks;
int BankLibrary::totalPrograms = 0;

namespace
{
    using Char = juce::juce_wchar;

    // Character classes for the natural order, fixed here instead of taken
    // from the C library, whose answers follow the host's locale.
    bool isSpace (Char c) noexcept
    {
        return c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xa0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f
            || c == 0x205f || c == 0x3000;
    }

    bool isDigit (Char c) noexcept { return c >= '0' && c <= '9'; }

    Char toUpper (Char c) noexcept
    {
        if (c >= 'a' && c <= 'z')
            return c - 32;

        if (c < 0xe0)
            return c;

        if (c <= 0xfe)
            return c == 0xf7 ? c : c - 32;            // Latin-1
        if (c == 0xff)
            return 0x178;

        if (c >= 0x100 && c <= 0x17f)                 // Latin Extended-A
        {
            if (c == 0x131) return 'I';
            if (c == 0x17f) return 'S';
            if (c == 0x130 || c == 0x138 || c == 0x149) return c;

            const bool oddIsLower = (c < 0x138) || (c > 0x149 && c < 0x178);
            if (oddIsLower)
                return (c & 1) != 0 ? c - 1 : c;
            return (c & 1) == 0 && c != 0x178 ? c - 1 : c;
        }

        if (c >= 0x3b1 && c <= 0x3c9)                 // Greek
            return c == 0x3c2 ? 0x3a3 : c - 32;
        if (c >= 0x3ac && c <= 0x3af)
            return c == 0x3ac ? 0x386 : c - 37;
        if (c >= 0x430 && c <= 0x44f)                 // Cyrillic
            return c - 32;
        if (c >= 0x450 && c <= 0x45f)
            return c - 80;

        return c;
    }

    bool isLetterOrDigit (Char c) noexcept
    {
        if (c < 0x80)
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');

        if (isSpace (c))
            return false;

        if (c <= 0xbf)
            return c == 0xaa || c == 0xb5 || c == 0xba;

        // Punctuation, symbols and private use; everything else counts as a
        // letter of some script.
        return ! (c == 0xd7 || c == 0xf7
                  || (c >= 0x2000 && c <= 0x2bff)
                  || (c >= 0x3000 && c <= 0x303f)
                  || (c >= 0xe000 && c <= 0xf8ff)
                  || (c >= 0xfe30 && c <= 0xfe4f)
                  || (c >= 0xff00 && c <= 0xff0f) || (c >= 0xff1a && c <= 0xff20)
                  || (c >= 0xff3b && c <= 0xff40) || (c >= 0xff5b && c <= 0xff65)
                  || c >= 0xfff0);
    }

    using Text = juce::String::CharPointerType;

    // Two runs of digits by value: the longer run is the larger number, and
    // runs of equal length are decided by their first different digit.
    int compareDigitsByValue (Text a, Text b) noexcept
    {
        for (int bias = 0;; ++a, ++b)
        {
            const bool digitA = isDigit (*a), digitB = isDigit (*b);

            if (! digitA && ! digitB) return bias;
            if (! digitA)             return -1;
            if (! digitB)             return 1;

            if (*a != *b && bias == 0)
                bias = *a < *b ? -1 : 1;
        }
    }

    // Two runs of digits digit by digit from the left: the first different
    // digit decides, and a run that ends first comes first.
    int compareDigitsFromLeft (Text a, Text b) noexcept
    {
        for (;; ++a, ++b)
        {
            const bool digitA = isDigit (*a), digitB = isDigit (*b);

            if (! digitA && ! digitB) return 0;
            if (! digitA)             return -1;
            if (! digitB)             return 1;
            if (*a != *b)             return *a < *b ? -1 : 1;
        }
    }

    int naturalOrder (Text a, Text b) noexcept
    {
        for (;;)
        {
            const bool spaceA = isSpace (*a), spaceB = isSpace (*b);

            if (spaceA != spaceB)
                return spaceA ? -1 : 1;

            if (spaceA)
            {
                while (isSpace (*a)) ++a;
                while (isSpace (*b)) ++b;
            }

            if (isDigit (*a) && isDigit (*b))
            {
                const int byDigits = (*a == '0' || *b == '0') ? compareDigitsFromLeft (a, b)
                                                              : compareDigitsByValue (a, b);
                if (byDigits != 0)
                    return byDigits;

                // The runs are the same digits: pass over both.
                while (isDigit (*a)) { ++a; ++b; }
                continue;
            }

            auto ca = a.getAndAdvance();
            auto cb = b.getAndAdvance();

            if (ca != cb)
            {
                ca = toUpper (ca);
                cb = toUpper (cb);
            }

            if (ca == cb)
            {
                if (ca == 0)
                    return 0;
                continue;
            }

            const bool alnumA = isLetterOrDigit (ca), alnumB = isLetterOrDigit (cb);

            if (alnumA != alnumB)
                return alnumA ? 1 : -1;

            return ca < cb ? -1 : 1;
        }
    }

    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }
}

//==============================================================================
int BankLibrary::compareNatural (const juce::String& a, const juce::String& b)
{
    if (const int natural = naturalOrder (a.getCharPointer(), b.getCharPointer()); natural != 0)
        return natural;

    const int bytes = std::strcmp (a.toRawUTF8(), b.toRawUTF8());
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

void BankLibrary::sortStringsNatural (juce::StringArray& strings)
{
    std::sort (strings.begin(), strings.end(), [] (const juce::String& a, const juce::String& b)
    {
        return compareNatural (a, b) < 0;
    });
}

void BankLibrary::sortStringsNatural (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return compareNatural (a.getFullPathName(), b.getFullPathName()) < 0;
    });
}

//==============================================================================
void BankLibrary::clear()
{
    const juce::ScopedLock lock (bankLock);
    banks.clear();
    totalPrograms = 0;
}

void BankLibrary::rescan()
{
    const juce::ScopedLock lock (bankLock);

    clear();

    const auto banksFolder = getApplicationDataFolder().getChildFile ("Banks");

    if (! banksFolder.exists())
        banksFolder.createDirectory();

    auto folders = banksFolder.findChildFiles (juce::File::findDirectories, false, "*");
    sortStringsNatural (folders);

    for (const auto& folder : folders)
    {
        log ("Parsing " + folder.getFullPathName());

        Bank bank;
        bank.folder = folder;
        bank.programs = folder.findChildFiles (juce::File::findFiles, false, "*.kpf");
        sortStringsNatural (bank.programs);

        totalPrograms += bank.programs.size();
        banks.add (std::move (bank));
    }

    if (banks.isEmpty() || totalPrograms == 0)
        log ("Banks does not contain any banks or presets. Check installation!");
}

int BankLibrary::getNumPrograms()
{
    const juce::ScopedLock lock (bankLock);
    return totalPrograms;
}

int BankLibrary::getNumBanks()
{
    const juce::ScopedLock lock (bankLock);
    return banks.size();
}

Bank BankLibrary::getBank (int index)
{
    const juce::ScopedLock lock (bankLock);
    return juce::isPositiveAndBelow (index, banks.size()) ? banks.getReference (index) : Bank {};
}

juce::File BankLibrary::getProgramFile (int index)
{
    const juce::ScopedLock lock (bankLock);

    if (index < 0)
        return {};

    for (const auto& bank : banks)
    {
        if (index < bank.programs.size())
            return bank.programs.getReference (index);

        index -= bank.programs.size();
    }

    return {};
}

int BankLibrary::findProgram (const juce::File& file)
{
    const auto path = file.getFullPathName();
    int index = 0, sameButCase = -1;

    for (const auto& bank : banks)
    {
        for (const auto& program : bank.programs)
        {
            const auto& programPath = program.getFullPathName();

            if (programPath == path)
                return index;

            if (sameButCase < 0 && programPath.equalsIgnoreCase (path))
                sameButCase = index;

            ++index;
        }
    }

    return sameButCase;
}

int BankLibrary::indexOfFile (const juce::File& file)
{
    const juce::ScopedLock lock (bankLock);
    return findProgram (file);
}

//==============================================================================
juce::PopupMenu BankLibrary::buildProgramMenu (int currentIndex)
{
    const juce::ScopedLock lock (bankLock);

    juce::PopupMenu menu;
    int itemId = 1;

    for (const auto& bank : banks)
    {
        juce::PopupMenu programs;

        for (const auto& program : bank.programs)
        {
            programs.addItem (itemId, program.getFileNameWithoutExtension(), true, itemId == currentIndex + 1);
            ++itemId;
        }

        // A sub-menu without items is shown disabled.
        menu.addSubMenu (bank.folder.getFileName(), programs);
    }

    return menu;
}

juce::Array<juce::File> BankLibrary::listPrograms()
{
    const juce::ScopedLock lock (bankLock);

    juce::Array<juce::File> programs;
    for (const auto& bank : banks)
        programs.addArray (bank.programs);
    return programs;
}

int BankLibrary::programForMenuItem (const juce::Array<juce::File>& shownPrograms, int itemId)
{
    const int index = itemId - 1;

    if (! juce::isPositiveAndBelow (index, shownPrograms.size()))
        return -1;

    const juce::ScopedLock lock (bankLock);
    const auto& file = shownPrograms.getReference (index);
    return getProgramFile (index) == file ? index : findProgram (file);
}

void BankLibrary::showProgramMenu (int currentIndex, std::function<void (int)> onChosen,
                                   const juce::PopupMenu::Options& options)
{
    juce::PopupMenu menu;
    juce::Array<juce::File> shownPrograms;

    {
        const juce::ScopedLock lock (bankLock);
        menu = buildProgramMenu (currentIndex);
        shownPrograms = listPrograms();
    }

    if (menu.getNumItems() == 0)
    {
        if (onChosen != nullptr)
            onChosen (-1);
        return;
    }

    menu.showMenuAsync (options, [shownPrograms = std::move (shownPrograms),
                                  onChosen = std::move (onChosen)] (int itemId)
    {
        const int chosen = programForMenuItem (shownPrograms, itemId);

        if (onChosen != nullptr)
            onChosen (chosen);
    });
}
