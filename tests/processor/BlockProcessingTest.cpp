// The block call: spans between events, the dispatch of each event, and the
// host queries of sample rate and tempo.
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <memory>

#include <optional>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
    // Raw MIDI bytes at a sample position within the block. The position may lie at or past the
    // block's end, which some of the tests use.
    struct Event
    {
        int position;
        std::vector<juce::uint8> bytes;
    };

    // A program whose notes are loud from their first sample (every partial
    // starts at a quarter turn), so a note's first sample shows where it began.
    void startAtFullLevel (Kestrin& k)
    {
        for (auto& partial : k.program.partials)
            partial.phase[0] = partial.phase[1] = 0.25f;
    }

    // Runs one block through processBlock and returns its audio. It also checks that the MIDI
    // buffer comes back empty, so events are used up and not passed on to the host.
    juce::AudioBuffer<float> process (Kestrin& k, int n, const std::vector<Event>& events)
    {
        juce::AudioBuffer<float> buffer (2, n);

        // Whatever the host left in the buffer must not survive.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, 0.75f);

        // Events added at the same position keep the order they were added in, so a case can put a
        // note-off before a note-on at one sample.
        juce::MidiBuffer midi;

        for (const auto& e : events)
            midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);

        k.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());
        return buffer;
    }

    // The same block made by hand: the steps of the span walk that the block
    // call is expected to take.
    struct Step
    {
        enum Kind { render, noteOn, noteOff } kind;
        int a, b;   // render: from, to; notes: note, velocity
    };

    // Calls the processor's own render and note methods in the listed order, without processBlock.
    // What the block call does to the buffer beforehand, this does itself.
    juce::AudioBuffer<float> byHand (Kestrin& k, int n, const std::vector<Step>& steps)
    {
        juce::AudioBuffer<float> buffer (2, n);
        // A new AudioBuffer has undefined contents, so it is silenced before the first render.
        buffer.clear();
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (const auto& s : steps)
        {
            // A step holds from and to, while renderAudio takes a start and a length: the step 10,
            // 64 renders 54 samples from sample 10 on.
            if (s.kind == Step::render)
                k.renderAudio (left + s.a, right + s.a, s.b - s.a);
            else if (s.kind == Step::noteOn)
                k.handleNoteOn (s.a, s.b);
            else
                k.handleNoteOff (s.a);
        }

        return buffer;
    }

    // Compares sample by sample with no tolerance, because a span boundary that is off by one
    // sample may change the audio only slightly. The lengths are compared first, since the loop
    // reads b up to a's length. Both buffers need two channels.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;

        return true;
    }

    struct FixedPlayHead : juce::AudioPlayHead
    {
        std::optional<std::optional<double>> bpm;  // outer: a position at all; inner: its tempo

        juce::Optional<PositionInfo> getPosition() const override
        {
            // An empty Optional tells the processor that the host has no position at all. A
            // PositionInfo whose tempo was left unset is a different answer, and HostTempo expects
            // different results for the two.
            if (! bpm.has_value())
                return {};

            PositionInfo info;
            if (bpm->has_value())
                info.setBpm (**bpm);
            return info;
        }
    };
}

TEST (BlockProcessing, SpansSplitExactlyAtTheEventPositions)
{
    using S = Step;
    // The note-on for 64 is sent on another channel than the events for 60, so the cases also mix
    // channels within one block.
    const std::vector<juce::uint8> on60 { 0x90, 60, 100 }, off60 { 0x80, 60, 0 }, on64 { 0x91, 64, 80 };

    struct Case
    {
        const char* what;
        int n;
        std::vector<Event> events;
        std::vector<Step> steps;
    };

    // In each case the render steps join up from 0 to n without gap or overlap. An event past the
    // end adds no render step: in the last case the span 10 to 64 is finished first, and then the
    // events at 64 and 500 are handled in their order.
    const Case cases[] = {
        { "no events: one span", 300, {}, { { S::render, 0, 300 } } },
        { "an event at 0 comes before any audio", 64, { { 0, on60 } },
          { { S::noteOn, 60, 100 }, { S::render, 0, 64 } } },
        { "an event at n - 1 leaves spans of n - 1 and 1", 64, { { 63, on60 } },
          { { S::render, 0, 63 }, { S::noteOn, 60, 100 }, { S::render, 63, 64 } } },
        { "two events at one position have no audio between them", 200,
          { { 0, on60 }, { 70, off60 }, { 70, on60 } },
          { { S::noteOn, 60, 100 }, { S::render, 0, 70 }, { S::noteOff, 60, 0 }, { S::noteOn, 60, 100 },
            { S::render, 70, 200 } } },
        { "events past the block's end are handled after its last sample", 64,
          { { 10, on60 }, { 64, on64 }, { 500, off60 } },
          { { S::render, 0, 10 }, { S::noteOn, 60, 100 }, { S::render, 10, 64 }, { S::noteOn, 64, 80 },
            { S::noteOff, 60, 0 } } },
    };

    for (const auto& c : cases)
    {
        // Two new processors for each case, one for processBlock and one for the steps by hand.
        // They get the same program change and the same first note, so a difference in the samples
        // can only come from how the block was split.
        auto aOwned = std::make_unique<Kestrin>(), bOwned = std::make_unique<Kestrin>();
        Kestrin& a = *aOwned;
        Kestrin& b = *bOwned;
        startAtFullLevel (a);
        startAtFullLevel (b);

        // A note already sounding makes every span boundary audible.
        a.handleNoteOn (48, 100);
        b.handleNoteOn (48, 100);

        const auto processed = process (a, c.n, c.events);
        const auto expected = byHand (b, c.n, c.steps);
        EXPECT_TRUE (identical (processed, expected)) << c.what;
        // Events after the last sample leave no trace in this block's audio, so lastNote is
        // compared as well.
        EXPECT_EQ (a.lastNote, b.lastNote) << c.what;
    }
}

// Position 63 is the last index of a 64-sample block. The samples before it must be exactly 0,
// which also shows that the 0.75 put in by process was cleared.
TEST (BlockProcessing, ANoteAtTheLastSampleSoundsOnlyThere)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    startAtFullLevel (k);
    const auto out = process (k, 64, { { 63, { 0x90, 60, 100 } } });

    for (int i = 0; i < 63; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
        ASSERT_EQ (out.getSample (1, i), 0.0f) << i;
    }

    EXPECT_NE (out.getSample (0, 63), 0.0f);
    EXPECT_NE (out.getSample (1, 63), 0.0f);
}

TEST (BlockProcessing, EventsPastTheEndNeverWritePastTheBuffer)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    startAtFullLevel (k);
    k.handleNoteOn (60, 100);

    // The processor is told of 32 samples, but each channel has 64 more behind them, filled with
    // 9, so a write past the end shows up there and stays inside the vector.
    constexpr int n = 32, guard = 64;
    std::vector<float> left (n + guard, 9.0f), right (n + guard, 9.0f);
    float* channels[] = { left.data(), right.data() };
    juce::AudioBuffer<float> buffer (channels, 2, n);

    juce::MidiBuffer midi;
    const juce::uint8 on[] = { 0x90, 64, 100 };
    // Position 37 falls inside the guard and 1 << 20 lies far beyond it. Rendering up to the first
    // event's position would overwrite guard samples 32 to 36.
    midi.addEvent (on, 3, n + 5);
    midi.addEvent (on, 3, 1 << 20);
    k.processBlock (buffer, midi);

    for (int i = n; i < n + guard; ++i)
    {
        ASSERT_EQ (left[(size_t) i], 9.0f) << i;
        ASSERT_EQ (right[(size_t) i], 9.0f) << i;
    }

    // The late note-ons are still handled, not dropped: otherwise a key could go missing or a
    // later note-off would have nothing to release.
    EXPECT_TRUE (k.keyDown[64]);
}

TEST (BlockProcessing, FewerThanTwoChannelsRenderNothingButKeepTheKeys)
{
    for (int channels : { 0, 1 })
    {
        auto kOwned = std::make_unique<Kestrin>();
        Kestrin& k = *kOwned;
        startAtFullLevel (k);
        juce::AudioBuffer<float> buffer (channels, 128);

        // A non-zero fill, so the zeros checked below show that the single channel was cleared and
        // not just left alone.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 128);

        juce::MidiBuffer midi;
        const juce::uint8 on[] = { 0x90, 60, 100 };
        midi.addEvent (on, 3, 3);
        k.processBlock (buffer, midi);

        // Without two channels there is nowhere to render to, but the events are still used up.
        // The key and its voice are set, so the note is there once a stereo block follows.
        EXPECT_TRUE (midi.isEmpty()) << channels;
        EXPECT_TRUE (k.keyDown[60]) << channels;
        EXPECT_TRUE (k.voices[0]->isActive()) << channels;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f);
    }

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;
    // A block of no samples with both channels present: the event at position 0 is already at the
    // block's end and must still reach the keys.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    const juce::uint8 on[] = { 0x90, 61, 100 };
    midi.addEvent (on, 3, 0);
    k.processBlock (empty, midi);
    EXPECT_TRUE (k.keyDown[61]);
}

TEST (BlockProcessing, ControllerAndWheelMessages)
{
    // The values expected after the one message. A new processor has its bend at 0.5 and its wheel
    // at 0, so the ignored messages expect those values and a guiDirty of 0.
    struct Case
    {
        const char* what;
        std::vector<juce::uint8> bytes;
        float pitchBend, modWheel;
        int guiDirty;
    };

    // Bend uses just its high data byte, divided by 127. A centred wheel therefore gives 64 / 127,
    // about 0.504, slightly above the 0.5 of a processor that has had no bend message. The low
    // four bits of the status bytes vary, because the channel is ignored.
    const Case cases[] = {
        { "bend (0, 64) is 64/127, not the centre", { 0xe0, 0, 64 }, 64.0f / 127.0f, 0.0f, 1 },
        { "bend (127, 127) is 1", { 0xe3, 127, 127 }, 1.0f, 0.0f, 1 },
        { "bend (0, 0) is 0", { 0xef, 0, 0 }, 0.0f, 0.0f, 1 },
        { "bend ignores its low byte", { 0xe0, 127, 64 }, 64.0f / 127.0f, 0.0f, 1 },
        { "mod wheel 127 is 1", { 0xb0, 1, 127 }, 0.5f, 1.0f, 1 },
        { "mod wheel 64", { 0xb9, 1, 64 }, 0.5f, 64.0f / 127.0f, 1 },
        { "other controllers are ignored", { 0xb0, 7, 100 }, 0.5f, 0.0f, 0 },
        { "aftertouch is ignored", { 0xa0, 60, 100 }, 0.5f, 0.0f, 0 },
        { "channel pressure is ignored", { 0xd0, 100 }, 0.5f, 0.0f, 0 },
        { "system exclusive is ignored", { 0xf0, 0x7e, 0x01, 0xf7 }, 0.5f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        auto kOwned = std::make_unique<Kestrin>();
        Kestrin& k = *kOwned;
        // Set to 0 first, so that a 1 after the block comes from this message.
        k.guiDirty = 0;
        process (k, 16, { { 0, c.bytes } });
        EXPECT_EQ (k.pitchBend, c.pitchBend) << c.what;
        EXPECT_EQ (k.modWheel, c.modWheel) << c.what;
        EXPECT_EQ (k.guiDirty, c.guiDirty) << c.what;
        EXPECT_EQ (k.sustain, 0) << c.what;
        EXPECT_FALSE (k.voices[0]->isActive()) << c.what;
    }
}

TEST (BlockProcessing, NotesOnEveryChannelAndIncompleteMessages)
{
    for (juce::uint8 channel = 0; channel < 16; ++channel)
    {
        auto kOwned = std::make_unique<Kestrin>();
        Kestrin& k = *kOwned;
        // The channel is the low four bits of the status byte, so the loop covers 0x90 to 0x9f
        // here and 0x80 to 0x8f for the note-offs.
        process (k, 16, { { 0, { (juce::uint8) (0x90 | channel), 60, 100 } } });
        EXPECT_TRUE (k.keyDown[60]) << (int) channel;
        EXPECT_EQ (k.voices[0]->note, 60) << (int) channel;

        process (k, 16, { { 0, { (juce::uint8) (0x80 | channel), 60, 64 } } });
        EXPECT_FALSE (k.keyDown[60]) << (int) channel;
        // The gate is checked and not isActive(), since a released voice may go on sounding
        // through its release.
        EXPECT_EQ (k.voices[0]->generators[envAmplitude].gate, 0) << (int) channel;
    }

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;
    // From here on dispatchMidiEvent is called directly with its own length, so incomplete
    // messages reach it as they are, without passing through a MidiBuffer.
    k.handleNoteOn (60, 100);

    // A note-on without its velocity byte reads velocity 0: a note-off.
    const juce::uint8 shortNoteOn[] = { 0x90, 60 };
    k.dispatchMidiEvent (shortNoteOn, 2);
    EXPECT_FALSE (k.keyDown[60]);
    EXPECT_EQ (k.voices[0]->generators[envAmplitude].gate, 0);

    // A lone status byte reads note 0; a data byte alone is no message.
    const juce::uint8 loneStatus[] = { 0x90 };
    k.dispatchMidiEvent (loneStatus, 1);
    EXPECT_FALSE (k.keyDown[0]);
    const juce::uint8 dataOnly[] = { 0x40, 0x40, 0x40 };
    k.dispatchMidiEvent (dataOnly, 3);
    // No bytes at all: with length 0 the null pointer must not be read.
    k.dispatchMidiEvent (nullptr, 0);
    EXPECT_EQ (k.sustain, 0);

    // Data bytes are taken on their low seven bits.
    const juce::uint8 highBits[] = { 0x90, 0x80 | 62, 0x80 | 90 };
    k.dispatchMidiEvent (highBits, 3);
    // 0x80 | 62 is 190, and its low seven bits are 62 again. Used unmasked as a key number, it
    // would lie outside the MIDI range of 0 to 127.
    EXPECT_TRUE (k.keyDown[62]);
    EXPECT_EQ (k.lastVelocity, 90);
}

TEST (BlockProcessing, SwitchesTheThreadToFlushToZero)
{
#if defined(__SSE__)
    // 0x8000 is the flush-to-zero bit of the SSE control register. It is cleared first, because
    // the register belongs to the thread and an earlier test may have left the bit set.
    _mm_setcsr (_mm_getcsr() & ~0x8000u);
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    process (k, 16, {});
    // The bit is read after processBlock has returned, so the test expects the mode to stay on for
    // the thread and not be restored at the end of the block.
    EXPECT_NE (_mm_getcsr() & 0x8000u, 0u);
#else
    GTEST_SKIP() << "no SSE control register on this machine";
#endif
}

TEST (BlockProcessing, EffectiveSampleRate)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    // No rate has been set yet, so the fallback of 44100 is used. The last step shows that a rate
    // of 0 set later leads back to it.
    EXPECT_EQ (k.getEffectiveSampleRate(), 44100.0);

    k.setRateAndBufferSizeDetails (96000.0, 256);
    EXPECT_EQ (k.getEffectiveSampleRate(), 96000.0);

    k.setRateAndBufferSizeDetails (0.0, 256);
    EXPECT_EQ (k.getEffectiveSampleRate(), 44100.0);
}

TEST (BlockProcessing, HostTempo)
{
    auto kOwned = std::make_unique<Kestrin>();
    Kestrin& k = *kOwned;
    // Without a play head the tempo is 0, the same answer as for a play head without a position. A
    // position whose tempo is missing or 0 gives 120 instead.
    EXPECT_EQ (k.getHostBpm(), 0.0);

    FixedPlayHead head;
    k.setPlayHead (&head);

    struct Case { std::optional<std::optional<double>> bpm; double expected; };
    // A bare nullopt leaves the outer optional empty. Wrapped in std::optional<double>, it fills
    // the outer one and leaves the inner one empty, which means a position without a tempo.
    const Case cases[] = {
        { std::nullopt, 0.0 },                           // no position
        { std::optional<double> (0.0), 120.0 },          // a tempo of 0
        { std::optional<double> (97.5), 97.5 },
        { std::optional<double> (std::nullopt), 120.0 }, // a position without a tempo
    };

    for (const auto& c : cases)
    {
        // The processor keeps the pointer it was given, so changing the head is enough: getHostBpm
        // has to ask it again on each call.
        head.bpm = c.bpm;
        EXPECT_EQ (k.getHostBpm(), c.expected);
    }

    // The head is declared after the processor and so is destroyed before it. Taking it out first
    // means the processor does not hold a dangling pointer.
    k.setPlayHead (nullptr);
}
