/*
 * Checks the bank library from the text order of names up to the menu choice. The first tests
 * compare and sort strings alone; the others lay out real folders under "Banks", call rescan, and
 * then read the result through indices, file look-ups, log lines and popup menus. The library is
 * process-wide and holds what the last rescan found, so a test has to rescan after writing its
 * files and before asking anything. Programs share one running index across the banks, and menu
 * item ids are that index plus one. The last test does its look-ups while a second thread keeps
 * rescanning.
 */
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <atomic>
#include <thread>

#include <algorithm>
#include <clocale>
#include <sys/stat.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

using testsupport::BankFolders;
using testsupport::banksFolder;

namespace
{
    // The list is taken by value, so the in-place sort leaves the caller's names in their own
    // order and the result can be compared in one expression.
    juce::StringArray sorted (juce::StringArray names)
    {
        BankLibrary::sortStringsNatural (names);
        return names;
    }

    // Folder names in library order, without their paths, so the result shows both which banks
    // were found and how they were sorted.
    juce::StringArray bankNames()
    {
        juce::StringArray names;
        for (int b = 0; b < BankLibrary::getNumBanks(); ++b)
            names.add (BankLibrary::getBank (b).folder.getFileName());
        return names;
    }

    // A plain copy of the fields the tests compare, so it stays usable after the menu it came from
    // is gone. isSubMenu only tells whether a sub-menu is attached, not whether it has items.
    struct MenuEntry
    {
        juce::String text;
        int itemId;
        bool enabled, ticked, isSubMenu;
    };

    // Lists one level of the menu: the iterator does not go into sub-menus unless told to, so a
    // test that wants a bank's programs calls this again on the item's subMenu.
    std::vector<MenuEntry> entries (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> result;
        // The iterator starts before the first item, so next() has to succeed before getItem() may
        // be read.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            result.push_back ({ item.text, item.itemID, item.isEnabled, item.isTicked, item.subMenu != nullptr });
        }
        return result;
    }
}

//==============================================================================
TEST (NaturalOrder, SortsNamesAsPeopleCountThem)
{
    struct Case { juce::StringArray input, expected; };
    const std::vector<Case> cases = {
        { { "Bank 10", "bank 9", "Bank 2" }, { "Bank 2", "bank 9", "Bank 10" } },
        { { "Pads", "Pads 2" }, { "Pads 2", "Pads" } },
        { { "x10", "x9", "x100", "x1" }, { "x1", "x9", "x10", "x100" } },
        // A run starting with 0 goes digit by digit from the left.
        { { "t7", "t007", "t07" }, { "t007", "t07", "t7" } },
        // White space before anything, also before the end of a name.
        { { "a-b", "ab", "a b", "a" }, { "a b", "a", "a-b", "ab" } },
        // Punctuation before letters and digits, digits before letters.
        { { "k_", "ka", "k1" }, { "k_", "k1", "ka" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sorted (c.input), c.expected) << c.input.joinIntoString ("|");
}

TEST (NaturalOrder, CompareIsZeroOnlyForTheSameTextAndAntisymmetric)
{
    // The natural value is compared exactly, so the result has to be -1, 0 or 1 and not just have
    // the right sign. "Abc 10" against "aBC 2" gives 1: the letters match without their case, and
    // then 10 is greater than 2.
    struct Case { const char* a; const char* b; int natural; };
    const Case cases[] = {
        { "Bank 2", "bank 9", -1 },
        { "Abc 10", "aBC 2", 1 },
        { "Pads 2", "Pads", -1 },
        { "same", "same", 0 },
        { "\xc3\xa9" "cho a", "\xc3\x89" "CHO b", -1 },   // letter case beyond ASCII
        { "\xd0\xb1", "\xd0\x91" "a", -1 },                // Cyrillic
    };

    for (const auto& c : cases)
    {
        const auto a = juce::String::fromUTF8 (c.a), b = juce::String::fromUTF8 (c.b);
        EXPECT_EQ (BankLibrary::compareNatural (a, b), c.natural) << c.a << " / " << c.b;
        // Swapping the arguments must turn the sign round. A sort relies on this, since it may ask
        // about a pair either way.
        EXPECT_EQ (BankLibrary::compareNatural (b, a), -c.natural) << c.a << " / " << c.b;
    }

    // Names the natural order finds equal still get a fixed order: by bytes.
    const juce::StringArray ties = { "pad", "Pad", "PAD", "p a d", "p  a d", "p\ta d" };
    // Tries each ordered pair of different spellings. They differ only in letter case or in the
    // amount and kind of white space, so without the last comparison by bytes some would come out
    // as 0 and their sorted order would depend on the input order.
    for (const auto& a : ties)
        for (const auto& b : ties)
            if (a != b)
            {
                EXPECT_NE (BankLibrary::compareNatural (a, b), 0) << a << " / " << b;
                EXPECT_EQ (BankLibrary::compareNatural (a, b), -BankLibrary::compareNatural (b, a));
            }
}

TEST (NaturalOrder, SameOrderFromEveryStartingOrderAndLocale)
{
    // No name appears twice, which matters below: neighbours in the sorted list must compare
    // strictly less, and a repeated name would give 0. The empty name and the single space are in
    // the list as the shortest inputs.
    const juce::StringArray names = {
        "Bank 10", "bank 9", "Bank 2", "bank 2", "BANK 2", "Pads", "Pads 2", "Pads  2", "pads-2", "007",
        "7", "07", "Z", "z", "_x", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), juce::String::fromUTF8 ("\xc3\x89T\xc3\x89"),
        "Leads 1", "leads 01", "Leads 001", "a1b2", "a1b10", "a01b2", "", " ", "~"
    };

    const auto reference = sorted (names);

    // Every element in its place by pairs: the order is a strict total order.
    for (int i = 0; i + 1 < reference.size(); ++i)
        EXPECT_LT (BankLibrary::compareNatural (reference[i], reference[i + 1]), 0) << reference[i] << " / " << reference[i + 1];

    // The seed is fixed, so a failing shuffle comes back on the next run. The generator runs on
    // from one locale to the next, so the second locale gets other shuffles than the first.
    std::mt19937 random (5);
    for (const char* localeName : { "C", "C.UTF-8" })
    {
        // setlocale returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string before the locale is changed.
        const std::string previous = std::setlocale (LC_ALL, nullptr);
        std::setlocale (LC_ALL, localeName);

        for (int round = 0; round < 20; ++round)
        {
            auto shuffled = names;
            std::shuffle (shuffled.begin(), shuffled.end(), random);
            // An exact match with the reference shows that neither the starting order nor the
            // locale's own collation and case rules influence the sort.
            EXPECT_EQ (sorted (shuffled), reference) << localeName;
        }

        // The locale belongs to the whole process, so it is put back before the next round and
        // before other tests run.
        std::setlocale (LC_ALL, previous.c_str());
    }
}

//==============================================================================
TEST_F (BankFolders, RescanFindsBanksAndProgramsInNaturalOrder)
{
    program ("Bank 10", "Lead 10");
    program ("Bank 10", "Lead 9");
    program ("bank 9", "Pad");
    program ("Bank 2", "Bass");
    program ("Bank 2", "bass 2");
    bank (".hidden bank");
    program (".hidden bank", "Secret");

    // Not programs: files straight in "Banks", other extensions, deeper levels.
    testsupport::writeProgram (banksFolder().getChildFile ("Loose.kpf"), *testsupport::patternedProgram (1));
    bank ("Bank 2").getChildFile ("notes.txt").replaceWithText ("x");
    // This file lies two levels below "Banks". "Deeper" is neither a bank of its own nor part of
    // "Bank 2", so "Buried" is missing from the counts and the paths below.
    program ("Bank 2/Deeper", "Buried");

    // The log is only added to, so its length before the rescan marks where the lines of this
    // rescan begin.
    const auto before = testsupport::readLog().length();
    BankLibrary::rescan();

    // The dot sorts before letters, so the hidden folder comes first, and it counts as a bank like
    // the others. "bank 9" stands between 2 and 10 because letter case is ignored and numbers go
    // by value.
    EXPECT_EQ (bankNames(), juce::StringArray ({ ".hidden bank", "Bank 2", "bank 9", "Bank 10" }));
    ASSERT_EQ (BankLibrary::getNumPrograms(), 6);
    EXPECT_EQ (BankLibrary::countPrograms(), 6);

    // Whole paths are compared: "bass 2.kpf" comes before "Bass.kpf".
    const juce::StringArray flat = { ".hidden bank/Secret", "Bank 2/bass 2", "Bank 2/Bass", "bank 9/Pad",
                                     "Bank 10/Lead 9", "Bank 10/Lead 10" };
    // Checks both directions of the running index. It does not start again with each bank: "Bank
    // 2/Bass" is 2, "bank 9/Pad" is 3 and "Bank 10/Lead 9" is 4.
    for (int i = 0; i < flat.size(); ++i)
    {
        const auto expected = banksFolder().getChildFile (flat[i] + ".kpf");
        EXPECT_EQ (BankLibrary::getProgramFile (i), expected) << i;
        EXPECT_EQ (BankLibrary::indexOfFile (expected), i);
    }
    EXPECT_EQ (BankLibrary::listPrograms().size(), 6);

    // One line for each bank, in library order. The whole list is compared, so an extra line, such
    // as one for "Bank 2/Deeper" or the message about missing presets, would fail the test.
    juce::StringArray expectedLog;
    for (const auto& name : bankNames())
        expectedLog.add ("Kestrin> Parsing " + banksFolder().getChildFile (name).getFullPathName());
    EXPECT_EQ (testsupport::logLinesSince (before), expectedLog);
}

TEST_F (BankFolders, LookUpsOutOfRangeGiveNothing)
{
    program ("One", "A");
    program ("One", "B");
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumPrograms(), 2);

    // With two programs the valid indices are 0 and 1, so 2 is the first one past the end. An
    // index outside the range gives an empty File instead of reading beyond the list.
    for (int index : { -1, 2, 3, 1000, std::numeric_limits<int>::min() })
        EXPECT_EQ (BankLibrary::getProgramFile (index), juce::File()) << index;

    for (int index : { -1, 1, 99 })
    {
        const auto b = BankLibrary::getBank (index);
        EXPECT_EQ (b.folder, juce::File()) << index;
        EXPECT_TRUE (b.programs.isEmpty()) << index;
    }

    // The library does hold an "A.kpf", but in the bank "One". The same file name in another
    // folder must not match, so the look-up has to go by the whole path.
    EXPECT_EQ (BankLibrary::indexOfFile (testsupport::temporaryHome().getChildFile ("A.kpf")), -1);
    EXPECT_EQ (BankLibrary::indexOfFile (juce::File()), -1);
}

TEST_F (BankFolders, IndexOfFileIgnoresLetterCaseButPrefersTheExactPath)
{
    // The two files differ only in letter case, so this test needs a file system that tells
    // "Piano" and "piano" apart.
    const auto upper = program ("Keys", "Piano");
    const auto lower = program ("Keys", "piano");
    program ("Keys", "Organ");
    BankLibrary::rescan();

    // Either path matches both files once case is ignored. If the first such match were returned,
    // both look-ups would give the same index, so an exact match has to win over a case-blind one.
    const int upperIndex = BankLibrary::indexOfFile (upper);
    const int lowerIndex = BankLibrary::indexOfFile (lower);
    EXPECT_NE (upperIndex, lowerIndex);
    EXPECT_EQ (BankLibrary::getProgramFile (upperIndex), upper);
    EXPECT_EQ (BankLibrary::getProgramFile (lowerIndex), lower);

    const auto organ = banksFolder().getChildFile ("Keys/Organ.kpf");
    // The whole path is in capitals, parent folders and extension included, so the match cannot
    // depend on a file of that spelling being on disk.
    const auto shouted = juce::File (organ.getFullPathName().toUpperCase());
    EXPECT_EQ (BankLibrary::indexOfFile (shouted), BankLibrary::indexOfFile (organ));
    // Without this check, the comparison above would also pass if both look-ups had failed with
    // -1.
    EXPECT_GE (BankLibrary::indexOfFile (shouted), 0);
}

TEST_F (BankFolders, EmptyBankTakesNoIndexAndShowsADisabledSubMenu)
{
    program ("A first", "One");
    bank ("B empty");
    program ("C last", "Two");
    BankLibrary::rescan();

    EXPECT_EQ (BankLibrary::getNumBanks(), 3);
    ASSERT_EQ (BankLibrary::getNumPrograms(), 2);
    // "A first/One" is 0 and "C last/Two" is 1: the empty bank between them uses up no index.
    EXPECT_EQ (BankLibrary::getProgramFile (1), banksFolder().getChildFile ("C last/Two.kpf"));

    const auto top = entries (BankLibrary::buildProgramMenu (1));
    ASSERT_EQ (top.size(), 3u);
    EXPECT_EQ (top[0].text, "A first");
    EXPECT_TRUE (top[0].enabled && top[0].isSubMenu);
    EXPECT_EQ (top[1].text, "B empty");
    // The empty bank keeps its place in the menu with a sub-menu attached, and is only disabled,
    // so the user still sees that the folder was found.
    EXPECT_TRUE (top[1].isSubMenu);
    EXPECT_FALSE (top[1].enabled);
    EXPECT_EQ (top[2].text, "C last");
    EXPECT_TRUE (top[2].enabled);

    // The iterator and the sub-menu pointers refer into this menu, so it is kept in a variable
    // that outlives the loop.
    const auto menu = BankLibrary::buildProgramMenu (1);
    juce::PopupMenu::MenuItemIterator it (menu);
    std::vector<MenuEntry> last;
    while (it.next())
        if (it.getItem().text == "C last")
            last = entries (*it.getItem().subMenu);

    ASSERT_EQ (last.size(), 1u);
    EXPECT_EQ (last[0].text, "Two");
    // The item id is the program index plus one, here 1 + 1 = 2, because a popup menu reports 0
    // when it is dismissed.
    EXPECT_EQ (last[0].itemId, 2);
    EXPECT_TRUE (last[0].enabled);
    EXPECT_TRUE (last[0].ticked);
}

TEST_F (BankFolders, MenuTicksOnlyTheCurrentProgram)
{
    program ("Bank", "a");
    program ("Bank", "b");
    program ("Bank", "c");
    BankLibrary::rescan();

    // -1 stands for no current program and 3 is one past the last of three. Neither may tick an
    // item, while 0 and 2 tick the first and the last.
    for (int current : { -1, 0, 2, 3 })
    {
        const auto menu = BankLibrary::buildProgramMenu (current);
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        const auto items = entries (*it.getItem().subMenu);
        ASSERT_EQ (items.size(), 3u);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (items[(size_t) i].itemId, i + 1);
            EXPECT_EQ (items[(size_t) i].ticked, i == current) << current;
        }
    }
}

TEST_F (BankFolders, MenuChoiceIsCheckedAgainstTheLibraryAsItIsNow)
{
    program ("Bank", "a");
    program ("Bank", "b");
    program ("Bank", "c");
    BankLibrary::rescan();

    // Item ids only make sense against the list the menu was built from, so that list is kept and
    // handed back together with the choice.
    const auto shown = BankLibrary::listPrograms();
    EXPECT_EQ (BankLibrary::programForMenuItem (shown, 0), -1);   // dismissed
    EXPECT_EQ (BankLibrary::programForMenuItem (shown, 2), 1);
    EXPECT_EQ (BankLibrary::programForMenuItem (shown, 4), -1);

    // Another instance is created while the menu is open: "a" is gone.
    banksFolder().getChildFile ("Bank/a.kpf").deleteFile();
    BankLibrary::rescan();

    // Item 1 was "a", whose file is gone. It gives -1 and not the program that has moved into
    // index 0 since, which is "b".
    EXPECT_EQ (BankLibrary::programForMenuItem (shown, 1), -1);
    EXPECT_EQ (BankLibrary::programForMenuItem (shown, 3), 1);   // "c" moved from 2 to 1
}

TEST_F (BankFolders, MenuWithoutBanksAnswersAtOnce)
{
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumBanks(), 0);
    EXPECT_EQ (BankLibrary::buildProgramMenu (-1).getNumItems(), 0);

    // chosen starts at a value the callback would not give, and both variables are read straight
    // after the call. So the callback must run once, with -1, before showProgramMenu returns.
    int chosen = 99, calls = 0;
    BankLibrary::showProgramMenu (-1, [&] (int index) { chosen = index; ++calls; });
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (chosen, -1);
}

TEST_F (BankFolders, NoProgramsAreReportedOnce)
{
    // banks is the number of bank folders the rescan should find, which can be above 0 even though
    // no case has a program.
    struct Case { const char* what; std::function<void()> setUp; int banks; };
    const Case cases[] = {
        { "empty Banks folder", [] {}, 0 },
        { "missing Banks folder", [] { banksFolder().deleteRecursively(); }, 0 },
        { "a bank of other files", [] { bank ("Misc").getChildFile ("readme.txt").replaceWithText ("x"); }, 1 },
        { "only empty banks", [] { bank ("One"); bank ("Two"); }, 2 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty "Banks" folder, so nothing from the case before it is
        // counted. The second case then removes the folder again, and the rescan has to create it.
        banksFolder().deleteRecursively();
        banksFolder().createDirectory();
        c.setUp();

        const auto before = testsupport::readLog().length();
        BankLibrary::rescan();

        EXPECT_TRUE (banksFolder().isDirectory()) << c.what;
        EXPECT_EQ (BankLibrary::getNumPrograms(), 0) << c.what;
        EXPECT_EQ (BankLibrary::getNumBanks(), c.banks) << c.what;

        const auto lines = testsupport::logLinesSince (before);
        // One "Parsing" line for each bank and then the message, so the message is at index
        // c.banks. With two empty banks there are three lines and it is at index 2.
        ASSERT_EQ (lines.size(), c.banks + 1) << c.what;
        EXPECT_EQ (lines[c.banks], "Kestrin> Banks does not contain any banks or presets. Check installation!") << c.what;
    }
}

TEST_F (BankFolders, RescanSeesChangesAndCopiesStayValid)
{
    program ("Bank", "a");
    BankLibrary::rescan();
    const auto copy = BankLibrary::getBank (0);

    program ("Bank", "b");
    EXPECT_EQ (BankLibrary::getNumPrograms(), 1);   // nothing re-reads the folders by itself

    BankLibrary::rescan();
    EXPECT_EQ (BankLibrary::getNumPrograms(), 2);
    // The copy was taken before "b" was found and still lists just "a": a rescan does not change a
    // bank that a caller already holds.
    EXPECT_EQ (copy.programs.size(), 1);
    EXPECT_EQ (copy.programs[0], banksFolder().getChildFile ("Bank/a.kpf"));

    BankLibrary::clear();
    EXPECT_EQ (BankLibrary::getNumPrograms(), 0);
    EXPECT_EQ (BankLibrary::getNumBanks(), 0);
}

TEST_F (BankFolders, OnlyRegularFilesArePrograms)
{
    // Named to sort first: the new processor below would load it as program 0.
    const auto fifo = bank ("Bank").getChildFile ("A fifo.kpf");
    // Opening a FIFO to read waits until someone opens it to write, so a library that opened this
    // one would hang the test.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    bank ("Bank").getChildFile ("B folder.kpf").createDirectory();
    // The link's target is relative to the bank folder and does not exist, so the name ends in
    // ".kpf" but leads to no file.
    ASSERT_EQ (symlink ("no such file.kpf", bank ("Bank").getChildFile ("C dangling.kpf").getFullPathName().toRawUTF8()), 0);
    // Seed 5 differs from the helper's default of 1, so the bytes checked below identify this
    // program.
    const auto real = program ("Bank", "D real", 5);
    ASSERT_EQ (symlink ("D real.kpf", bank ("Bank").getChildFile ("E link.kpf").getFullPathName().toRawUTF8()), 0);
    const auto content = testsupport::banksContent();

    BankLibrary::rescan();

    // The file and the link to it both count, since a link is judged by what it leads to. The
    // FIFO, the folder and the dangling link take no index.
    ASSERT_EQ (BankLibrary::getNumPrograms(), 2);
    EXPECT_EQ (BankLibrary::getProgramFile (0), real);
    EXPECT_EQ (BankLibrary::getProgramFile (1), bank ("Bank").getChildFile ("E link.kpf"));

    auto k = std::make_unique<Kestrin>();
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (5)));

    // Loaded by name, the FIFO is refused at once.
    const auto before = testsupport::readLog().length();
    k->loadProgramFile (fifo);
    // Exactly two lines: the attempt and the refusal. The length was read after the processor was
    // created, so nothing logged by its construction is included.
    EXPECT_EQ (testsupport::logLinesSince (before),
               (juce::StringArray { "Kestrin> Loading program from file " + fifo.getFullPathName() + "...",
                                    "Kestrin> Cannot open read stream for " + fifo.getFullPathName() }));
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (5)));
    EXPECT_EQ (testsupport::banksContent(), content);
}

TEST_F (BankFolders, LookUpsDuringARescanSeeAWholeLibrary)
{
    // A complete gzip stream, but far shorter than a program block. Only the listing is tested
    // here, and small files keep the repeated rescans quick.
    const auto small = testsupport::gzipOf ("short program", 13);
    for (int i = 0; i < 200; ++i)
        testsupport::writeBytes (bank ("Bank " + juce::String (i % 4)).getChildFile ("P" + juce::String (i) + ".kpf"), small);

    // While another thread rescans again and again, the library is swapped
    // in whole: a look-up sees all of it, never a half-built one.
    const testsupport::RescanningThread rescanner;

    // The rescanner's constructor has waited for one finished rescan, so the first look-up already
    // finds 200 programs. Its destructor joins the thread at the end of the test body, before
    // TearDown deletes the folders.
    int lookUps = 0;
    for (; rescanner.count() < 5; ++lookUps)
    {
        const int count = BankLibrary::getNumPrograms();
        EXPECT_TRUE (count == 200) << count;
        // 199 is the last valid index, the first to be missing from a partly filled library. It
        // would then give an empty File, which does not exist.
        EXPECT_TRUE (BankLibrary::getProgramFile (199).existsAsFile());
    }

    EXPECT_GT (lookUps, 5);
}
