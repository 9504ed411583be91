/*
 * Drives a processor through its indexed parameter calls, its parameter objects and the
 * framework's own helpers, and checks that all three agree on one mapping between host floats and
 * the numbers in the program block. Writes go in through setParameter or setValue; the helper
 * `stored` then reads the raw bytes at the table's offset, so a conversion error that cancels out
 * between write and read still shows. Two small listeners record what the processor announces.
 * Each test builds its own processor, so the default program is the known starting point, and
 * registered listeners are removed before they go out of scope.
 */
#include "HostParameters.h"
#include "ParameterNames.h"
#include "Kestrin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    const auto& goldenNames = testsupport::parameterNames;

    // The largest stored number of each kind, by index.
    int maximumStored (int index)
    {
        // The lookup has to find an entry, so `index` must lie in 0 to numHostParameters - 1. The
        // number returned is also what a stored value is divided by when it is read back: a type
        // of 1 reads as 1/5 = 0.2, a mode of 1 as 1/3.
        switch (findHostParameter (index)->kind)
        {
            case ParameterKind::count:  return 256;
            case ParameterKind::byte:   return 128;
            case ParameterKind::type:   return 5;
            case ParameterKind::mode:   return 3;
            case ParameterKind::toggle: return 1;
        }

        return 0;
    }

    // The stored number of parameter `index`, read straight from the block.
    int stored (const ProgramData& p, int index)
    {
        const auto* info = findHostParameter (index);
        // Offsets count bytes from the start of the block, hence the cast before the addition;
        // adding to a ProgramData pointer would step by whole blocks.
        const auto* base = reinterpret_cast<const unsigned char*> (&p) + info->offset;

        if (info->kind == ParameterKind::count)
        {
            int32_t n;
            // Copying the four bytes avoids reading an int32_t through a byte pointer, and keeps
            // the sign of a negative count.
            std::memcpy (&n, base, sizeof (n));
            return n;
        }

        // The bytes are read as unsigned, so a full-scale 128 comes back as 128 and not as -128.
        return *base;
    }

    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    // Keeps index and value in order of arrival, so a test can check which parameters were
    // announced, how often and in what sequence.
    struct ParameterRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.push_back ({ index, value });
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<std::pair<int, float>> changes;
    };
}

TEST (HostParameters, NamesAreTheGoldenListAndReservedOutside)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    ASSERT_EQ (k.getNumParameters(), 84);

    for (int i = 0; i < numHostParameters; ++i)
        EXPECT_EQ (k.getParameterName (i), goldenNames[i]) << i;

    for (int i : { -1, 84, 85, 1000 })
    {
        EXPECT_EQ (k.getParameterName (i), "Reserved") << i;
        EXPECT_EQ (k.getParameter (i), 0.0f) << i;
    }
}

TEST (HostParameters, TheDocumentedMappingExamples)
{
    struct Case { int index; float x; int storedNumber; float readBack; };
    // Bytes scale by 128, counts by 256, types by 5 and modes by 3. Gain 0.8125 gives 0.8125 * 128
    // = 104 exactly; for a type, 0.7 * 5 = 3.5 goes to the even 4, which reads back as 4/5 = 0.8.
    // The count row 0.999 * 256 = 255.74 drops its fraction and stores 255.
    const Case cases[] = {
        { 11, 0.8125f, 104, 0.8125f },       // Gain
        { 2, 1.5f, 128, 1.0f },              // a byte clamps above...
        { 2, -0.2f, 0, 0.0f },               // ...and below
        { 0, 1.0f, 256, 1.0f },              // a count of 256
        { 0, 0.25f, 64, 0.25f },
        { 0, 0.999f, 255, 255.0f / 256.0f }, // a count truncates
        { 12, 0.5f, 2, 0.4f },               // 2.5 rounds to even: BP1
        { 12, 0.7f, 4, 0.8f },               // NTF
        { 28, 0.5f, 1, 1.0f },               // a switch at 0.5 is on
        { 28, 0.49f, 0, 0.0f },
        { 82, 0.5f, 2, 2.0f / 3.0f },        // 1.5 rounds to even: mode 2
        { 3, 64.5f / 128.0f, 64, 0.5f },     // halves to even for bytes too
        { 3, 65.5f / 128.0f, 66, 66.0f / 128.0f },
    };

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;

    // The rows share one processor with no reset between them, so the last row for an index
    // decides what the field checks below find: 255 for index 0, and 66 for index 3. Reordering
    // the rows can break those checks.
    for (const auto& c : cases)
    {
        k.setParameter (c.index, c.x);
        EXPECT_EQ (stored (k.program, c.index), c.storedNumber) << c.index << " <- " << c.x;
        EXPECT_EQ (k.getParameter (c.index), c.readBack) << c.index << " <- " << c.x;
    }

    // The fields behind the examples, to pin the table's offsets.
    EXPECT_EQ (k.program.gain, 104);
    EXPECT_EQ (k.program.partialCount[0], 255);
    EXPECT_EQ (k.program.filterA.type, 4);
    EXPECT_EQ (k.program.distActive, 0);
    EXPECT_EQ (k.program.harmonize[0], 2);
    EXPECT_EQ (k.program.finetune, 66);
}

TEST (HostParameters, EveryStoredValueRoundTripsExactly)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;

    for (int i = 0; i < numHostParameters; ++i)
    {
        const int top = maximumStored (i);
        const bool isToggle = findHostParameter (i)->kind == ParameterKind::toggle;

        for (int n = 0; n <= top; ++n)
        {
            // Halves, quarters and the like down to 1/256 are exact in a float, but fifths and
            // thirds are not. The exact comparison below therefore needs getParameter to arrive at
            // the same rounded quotient as this division.
            const float x = isToggle ? (float) n : (float) n / (float) top;
            k.setParameter (i, x);
            ASSERT_EQ (stored (k.program, i), n) << goldenNames[i] << " " << n;
            ASSERT_EQ (k.getParameter (i), x) << goldenNames[i] << " " << n;
        }
    }
}

TEST (HostParameters, EachParameterWritesOnlyItsOwnField)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;

    for (int i = 0; i < numHostParameters; ++i)
    {
        k.resetProgram();
        const auto before = std::make_unique<ProgramData> (k.program);
        // Picks a value sure to differ from the current one: 0 becomes 1, anything else becomes 0.
        // Otherwise the last check, that the field itself changed, could fail on a correct write.
        k.setParameter (i, k.getParameter (i) == 0.0f ? 1.0f : 0.0f);

        const auto* a = reinterpret_cast<const unsigned char*> (before.get());
        const auto* b = reinterpret_cast<const unsigned char*> (&k.program);
        const auto* info = findHostParameter (i);
        const size_t width = info->kind == ParameterKind::count ? 4 : 1;

        // Splits the block into the bytes before the field, the field, and the bytes after it. A
        // count spans four bytes and the other kinds one, so a byte write that spilled into its
        // neighbour would show up in the third range.
        const size_t end = info->offset + width;
        EXPECT_EQ (std::memcmp (a, b, info->offset), 0) << goldenNames[i];
        EXPECT_EQ (std::memcmp (a + end, b + end, sizeof (ProgramData) - end), 0) << goldenNames[i];
        EXPECT_NE (std::memcmp (a + info->offset, b + info->offset, width), 0) << goldenNames[i];
    }
}

TEST (HostParameters, NonFiniteValuesStoreZeroAndCountsStayWithinRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { int index; float x; int storedNumber; };
    // Finite values clamp however large they are, so 1.0e30 on a count stores 256, while infinity
    // stores 0 and not the top of the range. The clamp has to come before the conversion to an
    // integer, because 1.0e30 * 256 doesn't fit in one.
    const Case cases[] = {
        { 0, 1.5f, 256 }, { 0, -0.5f, 0 }, { 1, 1.0e30f, 256 }, { 1, -1.0e30f, 0 }, { 0, -0.001f, 0 },
        { 0, nan, 0 }, { 0, inf, 0 }, { 0, -inf, 0 },
        { 11, nan, 0 }, { 11, inf, 0 }, { 11, -inf, 0 },
        { 12, nan, 0 }, { 82, inf, 0 }, { 28, nan, 0 }, { 28, inf, 0 },
    };

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;

    for (const auto& c : cases)
    {
        // Starts every row from the default program, so a zero left by an earlier row can't pass
        // for the result of this one.
        k.resetProgram();
        k.setParameter (c.index, c.x);
        EXPECT_EQ (stored (k.program, c.index), c.storedNumber) << c.index << " <- " << c.x;
    }
}

TEST (HostParameters, AWriteSetsTheDirtyFlagAndSendsAChangeMessageForAnyIndex)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    ChangeCounter counter;
    k.addChangeListener (&counter);

    for (int index : { 11, 84, -1 })
    {
        // Change messages are delivered later, not at the call. Flushing here, before the counter
        // is cleared, keeps leftovers from being counted as this write's message; the second flush
        // delivers the one under test.
        k.dispatchPendingMessages();
        counter.count = 0;
        k.guiDirty = 0;
        const auto before = std::make_unique<ProgramData> (k.program);

        k.setParameter (index, 0.7f);
        k.dispatchPendingMessages();

        EXPECT_EQ (k.guiDirty, 1) << index;
        EXPECT_EQ (counter.count, 1) << index;

        // Indices 84 and -1 have no field, so the whole block must stay identical even though the
        // flag and the message still go out.
        if (index != 11)
        {
            EXPECT_EQ (std::memcmp (before.get(), &k.program, sizeof (ProgramData)), 0) << index;
        }
    }

    // The counter is declared after the processor and so destroyed first; it must not still be
    // registered then.
    k.removeChangeListener (&counter);
}

TEST (HostParameters, TextsAreTheValueInGeneralNotation)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    EXPECT_EQ (k.program.finetune, 64);
    EXPECT_EQ (k.getParameterText (3), "0.5");

    // Setting the field directly shows that the text is made from the program's current contents.
    // 45/128 is exactly 0.3515625, and six significant digits turn that into 0.351562.
    k.program.finetune = 45;
    EXPECT_EQ (k.getParameterText (3), "0.351562");
    k.program.finetune = 128;
    EXPECT_EQ (k.getParameterText (3), "1");
    k.program.filterA.type = 1;
    EXPECT_EQ (k.getParameterText (12), "0.2");
    k.program.harmonize[1] = 1;
    EXPECT_EQ (k.getParameterText (83), "0.333333");
    k.program.delayCross = 0;
    EXPECT_EQ (k.getParameterText (75), "0");
}

TEST (HostParameters, TheParameterObjectsForwardToTheIndexedFunctions)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    const auto& parameters = k.getParameters();
    ASSERT_EQ (parameters.size(), 84);

    for (int i = 0; i < numHostParameters; ++i)
    {
        auto* p = parameters[i];
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getName (128), goldenNames[i]);
        EXPECT_EQ (p->getValue(), k.getParameter (i)) << i;
        EXPECT_EQ (p->getDefaultValue(), k.getParameter (i)) << i;  // a fresh program
        EXPECT_EQ (p->getCurrentValueAsText(), k.getParameterText (i)) << i;
        EXPECT_TRUE (p->isAutomatable());
    }

    // The length argument cuts the name to its first four characters.
    EXPECT_EQ (parameters[3]->getName (4), "Fine");

    parameters[11]->setValue (0.5f);
    EXPECT_EQ (k.program.gain, 64);
    EXPECT_EQ (parameters[11]->getValue(), 0.5f);

    // The text of a value shows what a write of it would store.
    EXPECT_EQ (parameters[12]->getText (0.7f, 16), "0.8");
    // 0.999 would be stored as 255, and 255/256 = 0.99609375 prints as 0.996094.
    EXPECT_EQ (parameters[0]->getText (0.999f, 16), "0.996094");
    EXPECT_EQ (parameters[11]->getValueForText ("0.25"), 0.25f);

    // A count loaded from a file beyond 256 reads as more than 1 through the
    // indexed function, but a host only sees 0..1.
    k.program.partialCount[1] = 300;
    EXPECT_EQ (k.getParameter (1), 300.0f / 256.0f);
    EXPECT_EQ (parameters[1]->getValue(), 1.0f);
    k.program.partialCount[1] = -20;
    EXPECT_EQ (parameters[1]->getValue(), 0.0f);
}

TEST (HostParameters, ResetAndStateRestoreTellTheHostTheValuesItDoesNotHave)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    juce::MemoryBlock state;

    // Changed behind the host's back, saved, then reset to what the host has.
    k.program.gain = 20;
    // Direct field writes bypass the parameter objects, so no listener hears of them and the host
    // still holds the defaults.
    k.program.harmonize[1] = 3;
    k.getStateInformation (state);

    ParameterRecorder recorder;
    k.addListener (&recorder);

    k.resetProgram();
    EXPECT_TRUE (recorder.changes.empty()) << "the reset values are the ones the host has";

    k.setStateInformation (state.getData(), (int) state.getSize());
    // Stops the test if the count is wrong, since the next lines index into the list. Gain 20 is
    // announced as 20/128 and mode 3 as 3/3 = 1.
    ASSERT_EQ (recorder.changes.size(), 2u);
    EXPECT_EQ (recorder.changes[0], std::make_pair (11, 20.0f / 128.0f));
    EXPECT_EQ (recorder.changes[1], std::make_pair (83, 1.0f));

    // A host write is known to the host: only a later change away from it
    // is announced.
    recorder.changes.clear();
    k.getParameters()[3]->setValue (1.0f);
    // Drops anything the write itself may have announced, leaving only what the reset sends.
    recorder.changes.clear();
    k.resetProgram();

    std::vector<int> announced;
    for (const auto& change : recorder.changes)
        announced.push_back (change.first);
    // Index 3 moves from the host's 1.0 back to 0.5; 11 and 83 appear because the restore had told
    // the host 20/128 and 1.0, which the reset undoes. The order is by rising index.
    EXPECT_EQ (announced, (std::vector<int> { 3, 11, 83 }));
    EXPECT_EQ (recorder.changes[0].second, 64.0f / 128.0f);

    recorder.changes.clear();
    // The first reset has already brought the host up to date, so repeating it must stay silent.
    k.resetProgram();
    EXPECT_TRUE (recorder.changes.empty());

    k.removeListener (&recorder);
}

TEST (HostParameters, TheFrameworkRoutesIndexedCallsThroughTheParameterObjects)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;

    // The wrappers wrap the indexed functions in parameter objects of their
    // own unless the processor's parameter list covers every index.
    EXPECT_EQ (k.getNumParameters(), k.getParameters().size());

    ParameterRecorder recorder;
    k.addListener (&recorder);

    // The framework's own indexed helpers (what the editor and old hosts
    // call) reach the same functions and tell the listeners.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    auto& base = static_cast<juce::AudioProcessor&> (k);
    // Stores 0.25 * 128 = 32 in the cutoff and notifies the listeners in one call. The default
    // checked below stays 0.5, independent of this write.
    base.setParameterNotifyingHost (13, 0.25f);
    EXPECT_EQ (base.getParameterName (13, 4), "FltA");
    EXPECT_EQ (base.getParameterText (13, 16), "0.25");
    EXPECT_EQ (base.getParameterDefaultValue (13), 0.5f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    EXPECT_EQ (k.program.filterA.cutoff, 32);
    // Exactly one entry: the write must not be announced a second time on its way through the
    // parameter object.
    ASSERT_EQ (recorder.changes.size(), 1u);
    EXPECT_EQ (recorder.changes[0].first, 13);
    EXPECT_EQ (recorder.changes[0].second, 0.25f);

    k.removeListener (&recorder);
}
