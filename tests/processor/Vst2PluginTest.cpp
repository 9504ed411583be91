// The VST 2 layer around a small stand-in processor, driven through its
// effect record as a host drives it: what reaches the processor (events,
// tempo, set-up, audio buffers) and what reaches the host (automation,
// gestures, display and latency updates, the editor window).

#include <gtest/gtest.h>

// The editor test talks to the X server directly before the framework does
// (the X11 headers come after the test framework's, whose names they clash with).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Vst2Plugin.h"
#include "XServer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <vector>

namespace juce
{
    // The framework's own message pump (juce_events); used here to deliver
    // the layer's asynchronous notifications.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    namespace op = vst2::Opcode;

    //==========================================================================
    // What the stand-in processor saw.
    struct Seen
    {
        // The position counts samples from the start of the block the event arrived in. The bytes
        // are a copy, as the MIDI buffer is emptied at the end of each block.
        struct Event { int position; std::vector<juce::uint8> bytes; };
        std::vector<Event> events;
        int blocks = 0;
        // This and bpm describe the latest block alone, whereas events and blocks add up until a
        // test clears them.
        bool hadPosition = false;
        // -1 means that no tempo was seen. A host tempo of 0 is stored as 0, so the two cases stay
        // apart.
        double bpm = -1.0;
        double preparedRate = 0.0;
        int preparedBlock = 0;
        int releases = 0;
    };

    // The size of 300 by 200 set here is what the editor tests expect back from editGetRect as
    // right and bottom; change them together.
    class StandInEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit StandInEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    };

    // Two parameters; every block fills left with 0.25 and right with -0.5.
    class StandIn : public juce::AudioProcessor
    {
    public:
        explicit StandIn (bool withEditor)
            : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
              editorWanted (withEditor)
        {
            // The order of these calls fixes the parameter indices the host uses: gain is 0 and
            // mix is 1. The processor owns the objects, so the raw pointers hold as long as it
            // lives.
            addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f));
            addParameter (mix = new juce::AudioParameterFloat (juce::ParameterID { "mix", 1 }, "Mix", 0.0f, 1.0f, 0.0f));
        }

        const juce::String getName() const override { return "StandIn"; }

        void prepareToPlay (double rate, int block) override
        {
            seen.preparedRate = rate;
            seen.preparedBlock = block;
        }

        // A count rather than a flag, so that a second release of a suspended instance would show.
        void releaseResources() override { ++seen.releases; }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            ++seen.blocks;

            for (const auto metadata : midi)
                seen.events.push_back ({ metadata.samplePosition,
                                         std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });

            // Reset for every block; otherwise a block without a play head would still show the
            // tempo of the one before.
            seen.hadPosition = false;
            seen.bpm = -1.0;

            if (auto* head = getPlayHead())
            {
                // Position and tempo are each optional: without a position both fields keep their
                // reset values, and a position without a tempo gives -1.
                if (const auto position = head->getPosition())
                {
                    seen.hadPosition = true;
                    seen.bpm = position->getBpm().orFallback (-1.0);
                }
            }

            // A block always starts silent.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    EXPECT_EQ (buffer.getSample (c, i), 0.0f);

            // Done after the check above, which has to see the buffer as the layer handed it over.
            // The loop below writes channels 0 and 1 alone.
            buffer.clear();

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // The two channels differ so that a swap or a mix-up shows. 0.25 and -0.5 are
                // exact in binary, so the tests can compare with plain equality, sums such as 1.25
                // included.
                buffer.setSample (0, i, 0.25f);
                buffer.setSample (1, i, -0.5f);
            }

            // Emptied because this processor declares that it makes no MIDI; the input must not
            // pass for output.
            midi.clear();
        }

        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return false; }
        bool hasEditor() const override { return editorWanted; }
        // Agrees with hasEditor(): no editor object exists when none is wanted.
        juce::AudioProcessorEditor* createEditor() override { return editorWanted ? new StandInEditor (*this) : nullptr; }

        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return "Only"; }
        void changeProgramName (int, const juce::String&) override {}

        // The two state calls give different texts of different lengths, 5 and 7 bytes without a
        // terminating zero, so a test can tell which of them the layer chose.
        void getStateInformation (juce::MemoryBlock& data) override { data.replaceAll ("whole", 5); }
        void getCurrentProgramStateInformation (juce::MemoryBlock& data) override { data.replaceAll ("program", 7); }
        // The length comes from size alone, as the block the host hands over need not end with a
        // zero.
        void setStateInformation (const void* data, int size) override { restored = juce::String::fromUTF8 ((const char*) data, size); }
        void setCurrentProgramStateInformation (const void* data, int size) override { restoredProgram = juce::String::fromUTF8 ((const char*) data, size); }

        Seen seen;
        juce::AudioParameterFloat* gain = nullptr;
        juce::AudioParameterFloat* mix = nullptr;
        juce::String restored, restoredProgram;

    private:
        bool editorWanted;
    };

    //==========================================================================
    // A host that records what the plug-in tells it.
    struct Host
    {
        // The callback's pointer argument is not kept, since what it points to may be gone by the
        // time a test looks.
        struct Call { vst2::Int32 opcode; vst2::Int32 index; vst2::IntPtr value; float opt; };
        std::vector<Call> calls;
        // Handed to the plug-in as it is, so the object must live until the block that reads it is
        // done. Null plays a host without time information.
        const vst2::TimeInfo* time = nullptr;

        // A plain function pointer carries no context, so the host object is found through the
        // effect's user field, which Rig fills in.
        static vst2::IntPtr callback (vst2::Effect* effect, vst2::Int32 opcode, vst2::Int32 index,
                                      vst2::IntPtr value, void* ptr, float opt)
        {
            // Answered before the effect is looked at, because user is not yet set while the
            // plug-in is being constructed. Other calls made that early get 0 and are not
            // recorded.
            if (opcode == vst2::HostOpcode::version)
                return vst2::interfaceVersion;

            auto* host = effect != nullptr ? static_cast<Host*> (effect->user) : nullptr;

            if (host == nullptr)
                return 0;

            // This and canDo return before the recording below, so calls lists no such queries and
            // a test can count its entries directly.
            if (opcode == vst2::HostOpcode::getTime)
                return reinterpret_cast<vst2::IntPtr> (host->time);

            // Resizing the window is the one ability this host claims; a plug-in that asks first
            // will then send sizeWindow.
            if (opcode == vst2::HostOpcode::canDo)
                return std::strcmp (static_cast<const char*> (ptr), "sizeWindow") == 0 ? 1 : 0;

            // Everything else is kept in the order of arrival and answered with 1.
            host->calls.push_back ({ opcode, index, value, opt });
            return 1;
        }

        // Keeps the order among calls of one opcode. The order between different opcodes can be
        // read from calls alone.
        std::vector<Call> callsOf (vst2::Int32 opcode) const
        {
            std::vector<Call> result;

            for (const auto& c : calls)
                if (c.opcode == opcode)
                    result.push_back (c);

            return result;
        }
    };

    // Texts longer than any host buffer: a third parameter with a long
    // name, unit and value text, and a long program name.
    class Wordy : public StandIn
    {
    public:
        // The base constructor has already added gain and mix, so the parameter added here gets
        // index 2.
        Wordy() : StandIn (false)
        {
            addParameter (new juce::AudioParameterFloat (
                juce::ParameterID { "wordy", 1 }, longText, juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f,
                juce::AudioParameterFloatAttributes()
                    .withLabel (longText)
                    .withStringFromValueFunction ([] (float, int) { return juce::String (longText); })));
        }

        const juce::String getProgramName (int) override { return longText; }

        // 40 characters, the last ten of them two bytes long in UTF-8.
        static constexpr const char* longText = "Resonance of the second filter Ã©Ã©Ã©Ã©Ã©Ã©Ã©Ã©Ã©";
    };

    struct Rig
    {
        explicit Rig (bool withEditor = false) : Rig (std::make_unique<StandIn> (withEditor)) {}

        explicit Rig (std::unique_ptr<StandIn> owned)
        {
            // Taken before the move below, after which owned is empty. The pointer holds until the
            // plug-in is closed.
            processor = owned.get();
            plugin = new Vst2Plugin (&Host::callback, std::move (owned), Vst2Plugin::MessageLoop::external);
            effect = plugin->getEffect();
            // From here on the callback finds the host. What the plug-in said during its
            // construction is not in calls, so each test starts with an empty list.
            effect->user = &host;
        }

        // The instance is ended the way a host does it, by the close opcode, and not by delete.
        // Members are destroyed after this body, so host is still there for calls made while
        // closing.
        ~Rig()
        {
            if (effect != nullptr)
                effect->dispatcher (effect, op::close, 0, 0, nullptr, 0.0f);
        }

        vst2::IntPtr dispatch (vst2::Int32 opcode, vst2::Int32 index = 0, vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
        {
            return effect->dispatcher (effect, opcode, index, value, ptr, opt);
        }

        // Rate and block size are set while the plug-in is suspended; switching on then prepares
        // the processor with both.
        void start (float rate = 44100.0f, int block = 64)
        {
            dispatch (op::setSampleRate, 0, 0, nullptr, rate);
            dispatch (op::setBlockSize, 0, block);
            dispatch (op::mainsChanged, 0, 1);
        }

        void process (int frames)
        {
            // 9 is neither silence nor a value the processor writes: a sample left alone stays 9,
            // and one added to instead of replaced would be 9.25 or 8.5.
            left.assign ((size_t) frames, 9.0f);
            right.assign ((size_t) frames, 9.0f);
            float* outputs[2] = { left.data(), right.data() };
            effect->processReplacing (effect, nullptr, outputs, frames);
        }

        // Takes records of different types by reference, since the list holds their addresses and
        // they must live until the dispatch returns.
        template <typename... EventRecords>
        void sendEvents (EventRecords&... records)
        {
            // MIDI and sysex records begin with the same fields as the general event, so the
            // plug-in can read the type through this pointer before it picks the real record.
            vst2::Event* events[] = { reinterpret_cast<vst2::Event*> (&records)... };
            // The pointer array sits at the end of the list structure and runs past its declared
            // size, hence the extra room. The vector starts zeroed, so header fields not set here
            // are 0.
            std::vector<unsigned char> memory (sizeof (vst2::Events) + std::size (events) * sizeof (vst2::Event*));
            auto* list = reinterpret_cast<vst2::Events*> (memory.data());
            list->numEvents = (vst2::Int32) std::size (events);

            for (size_t i = 0; i < std::size (events); ++i)
                list->events[i] = events[i];

            EXPECT_EQ (dispatch (op::processEvents, 0, 0, list), 1);
        }

        // Delivers the layer's asynchronous notifications.
        void deliverMessages()
        {
            // An empty queue does not end the loop, as a notification may be posted slightly
            // later. It sleeps 2 ms each time the queue is empty, about 100 ms in all when nothing
            // arrives.
            for (int i = 0; i < 50; ++i)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (2);
        }

        Host host;
        // Not owned here: the plug-in holds the processor, and closing the plug-in is the
        // destructor's task.
        StandIn* processor = nullptr;
        Vst2Plugin* plugin = nullptr;
        vst2::Effect* effect = nullptr;
        std::vector<float> left, right;
    };

    vst2::MidiEvent midiEvent (int delta, juce::uint8 a, juce::uint8 b, juce::uint8 c)
    {
        // Zeroed first, so that fields not set below hold no leftovers.
        vst2::MidiEvent e {};
        e.type = vst2::EventType::midi;
        e.byteSize = (vst2::Int32) sizeof (e);
        e.deltaFrames = delta;
        // The record stores plain char, so status bytes from 0x80 up go through a cast; the
        // receiver has to read them back as unsigned.
        e.midiData[0] = (char) a;
        e.midiData[1] = (char) b;
        e.midiData[2] = (char) c;
        return e;
    }
}

//==============================================================================
TEST (Vst2Plugin, EditorGesturesAndChangesReachTheHostInOrder)
{
    Rig rig;

    // No messages are pumped in this test, so gestures and changes have to reach the host within
    // the call itself. A delayed notice would miss the count below.
    rig.processor->gain->beginChangeGesture();
    rig.processor->gain->setValueNotifyingHost (0.75f);
    rig.processor->gain->endChangeGesture();
    // Written without a gesture: the host gets the value alone, which makes four calls and not
    // six.
    rig.processor->mix->setValueNotifyingHost (0.125f);

    ASSERT_EQ (rig.host.calls.size(), 4u);
    EXPECT_EQ (rig.host.calls[0].opcode, vst2::HostOpcode::beginEdit);
    EXPECT_EQ (rig.host.calls[0].index, 0);
    EXPECT_EQ (rig.host.calls[1].opcode, vst2::HostOpcode::automate);
    EXPECT_EQ (rig.host.calls[1].index, 0);
    EXPECT_FLOAT_EQ (rig.host.calls[1].opt, 0.75f);
    EXPECT_EQ (rig.host.calls[2].opcode, vst2::HostOpcode::endEdit);
    EXPECT_EQ (rig.host.calls[2].index, 0);
    EXPECT_EQ (rig.host.calls[3].opcode, vst2::HostOpcode::automate);
    EXPECT_EQ (rig.host.calls[3].index, 1);
    EXPECT_FLOAT_EQ (rig.host.calls[3].opt, 0.125f);
}

TEST (Vst2Plugin, HostWritesReachTheParameterWithoutAnEcho)
{
    Rig rig;
    EXPECT_EQ (rig.effect->numParams, 2);

    // Goes in through the effect record, the host's side, unlike setValueNotifyingHost, which is
    // the editor's side.
    rig.effect->setParameter (rig.effect, 1, 0.3f);
    EXPECT_FLOAT_EQ (rig.processor->mix->get(), 0.3f);
    EXPECT_FLOAT_EQ (rig.effect->getParameter (rig.effect, 1), 0.3f);
    // An echo would come back as an automate call, which a host could record as a move by the
    // user.
    EXPECT_TRUE (rig.host.callsOf (vst2::HostOpcode::automate).empty());

    // Texts of the parameter objects.
    char text[64] = {};
    rig.dispatch (op::getParamName, 1, 0, text);
    EXPECT_STREQ (text, "Mix");
    rig.dispatch (op::getParamDisplay, 1, 0, text);
    // Compared with the parameter's own text, so the test does not depend on how the framework
    // formats a number.
    EXPECT_STREQ (text, rig.processor->mix->getCurrentValueAsText().toRawUTF8());

    // A text for a value, as the host types it.
    EXPECT_EQ (rig.dispatch (op::string2Parameter, 0, 0, const_cast<char*> ("0.6")), 1);
    // The value went through text, so a small tolerance replaces exact equality.
    EXPECT_NEAR (rig.processor->gain->get(), 0.6f, 1.0e-6f);
    EXPECT_TRUE (rig.host.callsOf (vst2::HostOpcode::automate).empty());

    // After the host's write, the editor's writes are reported again.
    rig.processor->mix->setValueNotifyingHost (0.9f);
    // Exactly one call: the silence kept during a host write must end with that write, or later
    // moves in the editor would go unreported.
    EXPECT_EQ (rig.host.callsOf (vst2::HostOpcode::automate).size(), 1u);

    // Out of range: nothing happens.
    rig.effect->setParameter (rig.effect, 2, 0.5f);
    // With two parameters index 2 is the first invalid one; reading it gives 0.
    EXPECT_EQ (rig.effect->getParameter (rig.effect, 2), 0.0f);
    EXPECT_EQ (rig.dispatch (op::string2Parameter, 5, 0, const_cast<char*> ("1")), 0);
}

TEST (Vst2Plugin, TheProcessorsPlayHeadShowsTheHostsTempo)
{
    struct Case { const char* what; bool answer; vst2::Int32 flags; double tempo; double sampleRate; bool position; double bpm; };
    // A tempo not marked valid is ignored and reads 0, whatever the field holds. A sample rate of
    // 0 discards the whole answer, valid tempo included, so the processor sees no position and bpm
    // stays -1.
    const Case cases[] = {
        { "tempo given", true, vst2::TimeFlags::tempoValid, 97.5, 44100.0, true, 97.5 },
        { "tempo of zero", true, vst2::TimeFlags::tempoValid, 0.0, 44100.0, true, 0.0 },
        { "tempo not marked valid", true, 0, 140.0, 44100.0, true, 0.0 },
        { "no sample rate", true, vst2::TimeFlags::tempoValid, 120.0, 0.0, false, -1.0 },
        { "no time information", false, 0, 0.0, 0.0, false, -1.0 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.start();

        vst2::TimeInfo time {};
        time.flags = c.flags;
        time.tempo = c.tempo;
        time.sampleRate = c.sampleRate;
        // The time information lives in this loop pass, which covers the one block that reads it.
        rig.host.time = c.answer ? &time : nullptr;

        rig.process (32);
        EXPECT_EQ (rig.processor->seen.hadPosition, c.position) << c.what;
        EXPECT_EQ (rig.processor->seen.bpm, c.bpm) << c.what;
    }
}

TEST (Vst2Plugin, EventsArriveAtTheirSamplePositions)
{
    Rig rig;
    rig.start();

    // A complete dump with its start and end bytes; all four must arrive unchanged.
    const char dump[] = { '\xf0', 0x7d, 0x01, '\xf7' };
    vst2::SysexEvent sysex {};
    sysex.type = vst2::EventType::sysex;
    sysex.byteSize = (vst2::Int32) sizeof (sysex);
    sysex.deltaFrames = 30;
    sysex.dumpBytes = 4;
    sysex.sysexDump = const_cast<char*> (dump);

    // An event type the layer does not know; the rest of the record is zero, and it must be
    // skipped.
    vst2::MidiEvent other {};
    other.type = 99;

    auto noteOn = midiEvent (10, 0x90, 60, 100);
    auto programChange = midiEvent (20, 0xc3, 5, 0);   // two bytes
    auto early = midiEvent (-4, 0xb0, 64, 127);         // before the block: at its start
    auto noStatus = midiEvent (40, 0x45, 1, 2);         // dropped
    // Sent out of time order on purpose: the processor must see them sorted by position, with the
    // event at -4 moved to 0 and placed first.
    rig.sendEvents (noteOn, programChange, early, noStatus, sysex, other);
    rig.process (64);

    using Bytes = std::vector<juce::uint8>;
    const auto& events = rig.processor->seen.events;
    // Six events go in and four come out: the one without a status byte and the one of unknown
    // type are dropped.
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].position, 0);
    EXPECT_EQ (events[0].bytes, (Bytes { 0xb0, 64, 127 }));
    EXPECT_EQ (events[1].position, 10);
    EXPECT_EQ (events[1].bytes, (Bytes { 0x90, 60, 100 }));
    EXPECT_EQ (events[2].position, 20);
    // Program change has one data byte, so the third byte of the record must not be passed on.
    EXPECT_EQ (events[2].bytes, (Bytes { 0xc3, 5 }));
    EXPECT_EQ (events[3].position, 30);
    EXPECT_EQ (events[3].bytes, (Bytes { 0xf0, 0x7d, 0x01, 0xf7 }));

    // Events belong to one block only.
    rig.processor->seen.events.clear();
    rig.process (64);
    EXPECT_TRUE (rig.processor->seen.events.empty());

    // A null list is answered with 1 like any other.
    EXPECT_EQ (rig.dispatch (op::processEvents, 0, 0, nullptr), 1);
}

TEST (Vst2Plugin, ResumeAndSuspendPrepareAndReleaseTheProcessor)
{
    Rig rig;
    rig.start (48000.0f, 256);

    EXPECT_EQ (rig.processor->seen.preparedRate, 48000.0);
    EXPECT_EQ (rig.processor->seen.preparedBlock, 256);
    EXPECT_EQ (rig.processor->getSampleRate(), 48000.0);
    EXPECT_EQ (rig.processor->getBlockSize(), 256);
    // Resuming tells the host once that the plug-in wants MIDI.
    EXPECT_EQ (rig.host.callsOf (vst2::HostOpcode::wantMidi).size(), 1u);

    rig.dispatch (op::mainsChanged, 0, 0);
    EXPECT_EQ (rig.processor->seen.releases, 1);

    // A suspended instance is not released twice.
    rig.dispatch (op::mainsChanged, 0, 0);
    EXPECT_EQ (rig.processor->seen.releases, 1);

    // A sample rate that is no number is not taken.
    rig.dispatch (op::setSampleRate, 0, 0, nullptr, std::nanf (""));
    // Resuming prepares the processor again. Had the NaN been stored, the comparison below would
    // fail, as NaN equals nothing.
    rig.dispatch (op::mainsChanged, 0, 1);
    EXPECT_EQ (rig.processor->seen.preparedRate, 48000.0);
}

TEST (Vst2Plugin, OutputBuffersAsHostsHandThemOver)
{
    Rig rig;
    rig.start (44100.0f, 64);

    // Two buffers of its own, replaced.
    rig.process (64);
    EXPECT_EQ (rig.left[0], 0.25f);
    EXPECT_EQ (rig.left[63], 0.25f);
    EXPECT_EQ (rig.right[63], -0.5f);

    // One buffer for both channels, and a block longer than announced:
    // rendered aside, written within the buffer's bounds.
    std::vector<float> shared (200 + 16, 7.0f);
    // Both channels point at the same 216 floats, of which the first 200 may be written although
    // the announced block size is 64. The test leaves open which channel wins at a sample, but the
    // last 16 floats must stay 7.
    float* aliased[2] = { shared.data(), shared.data() };
    rig.effect->processReplacing (rig.effect, nullptr, aliased, 200);

    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (shared[(size_t) i] == 0.25f || shared[(size_t) i] == -0.5f) << i;

    for (size_t i = 200; i < shared.size(); ++i)
        EXPECT_EQ (shared[i], 7.0f) << i;

    // A missing channel.
    std::vector<float> only (64, 7.0f);
    // The left pointer is null; the right channel must still get its own signal and not the left
    // one's.
    float* oneMissing[2] = { nullptr, only.data() };
    rig.effect->processReplacing (rig.effect, nullptr, oneMissing, 64);
    EXPECT_EQ (only[10], -0.5f);

    // The old accumulating call adds to what the host has.
    std::vector<float> left (64, 1.0f), right (64, 1.0f);
    float* accumulated[2] = { left.data(), right.data() };
    // 1 + 0.25 = 1.25 on the left and 1 - 0.5 = 0.5 on the right.
    rig.effect->process (rig.effect, nullptr, accumulated, 64);
    EXPECT_EQ (left[5], 1.25f);
    EXPECT_EQ (right[5], 0.5f);

    // A double-precision call, though not offered, renders the same.
    std::vector<double> leftD (64, 3.0), rightD (64, 3.0);
    double* doubles[2] = { leftD.data(), rightD.data() };
    rig.effect->processDoubleReplacing (rig.effect, nullptr, doubles, 64);
    EXPECT_EQ (leftD[7], 0.25);
    EXPECT_EQ (rightD[7], -0.5);

    // No frames, no outputs: nothing at all.
    rig.effect->processReplacing (rig.effect, nullptr, nullptr, 64);
    rig.effect->processReplacing (rig.effect, nullptr, accumulated, 0);
}

TEST (Vst2Plugin, ChunksGoThroughTheProcessorsStateCalls)
{
    Rig rig;

    // The plug-in sets this pointer to memory of its own. The test reads it before the next
    // request and does not free it.
    void* data = nullptr;
    // The answer is the size in bytes. Index 0 asks for the whole state and index 1 for the
    // current program.
    ASSERT_EQ (rig.dispatch (op::getChunk, 0, 0, &data), 5);
    EXPECT_EQ (std::memcmp (data, "whole", 5), 0);
    ASSERT_EQ (rig.dispatch (op::getChunk, 1, 0, &data), 7);
    EXPECT_EQ (std::memcmp (data, "program", 7), 0);
    // Without a place to store the address there is nothing to return, so the size is 0.
    EXPECT_EQ (rig.dispatch (op::getChunk, 0, 0, nullptr), 0);

    // The size travels in the value argument: 3 bytes of "abc", without the terminating zero.
    EXPECT_EQ (rig.dispatch (op::setChunk, 0, 3, const_cast<char*> ("abc")), 1);
    EXPECT_EQ (rig.processor->restored, "abc");
    EXPECT_EQ (rig.dispatch (op::setChunk, 1, 2, const_cast<char*> ("xy")), 1);
    EXPECT_EQ (rig.processor->restoredProgram, "xy");
}

TEST (Vst2Plugin, DisplayAndLatencyChangesReachTheHost)
{
    Rig rig;

    rig.processor->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    rig.processor->setLatencySamples (64);
    // Both notices are posted to the message queue, so the host has heard nothing for certain
    // until the queue has run.
    rig.deliverMessages();

    EXPECT_EQ (rig.host.callsOf (vst2::HostOpcode::updateDisplay).size(), 1u);
    EXPECT_EQ (rig.host.callsOf (vst2::HostOpcode::ioChanged).size(), 1u);
    // The new latency has to stand in the effect record as well, where a host reads it after
    // ioChanged.
    EXPECT_EQ (rig.effect->initialDelay, 64);
}

TEST (Vst2Plugin, NoEditorMeansNoEditorFlagAndNoWindow)
{
    Rig rig (false);
    EXPECT_EQ (rig.effect->flags & vst2::EffectFlags::hasEditor, 0);

    // Starts as null to show that a refused request leaves the caller's pointer alone.
    vst2::Rect* rect = nullptr;
    EXPECT_EQ (rig.dispatch (op::editGetRect, 0, 0, &rect), 0);
    EXPECT_EQ (rect, nullptr);
    // The handle is a made-up number that names no window; with no editor to open, the request is
    // refused.
    EXPECT_EQ (rig.dispatch (op::editOpen, 0, 0, reinterpret_cast<void*> ((std::intptr_t) 0x1234)), 0);
    EXPECT_EQ (rig.processor->getActiveEditor(), nullptr);
}

TEST (Vst2Plugin, TheEditorOpensInTheHostsWindowAndCloses)
{
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // The host's window: a plain desktop window here. It outlives the
    // instance, as a host's window does.
    juce::Component hostWindow;
    hostWindow.setSize (400, 300);
    hostWindow.setVisible (true);
    // No style flags: a bare window without title bar or buttons. Only after this call is there a
    // native handle to hand over.
    hostWindow.addToDesktop (0);
    ASSERT_NE (hostWindow.getWindowHandle(), nullptr);

    Rig rig (true);
    EXPECT_NE (rig.effect->flags & vst2::EffectFlags::hasEditor, 0);
    rig.dispatch (op::open);
    // The flag is checked before and after opening, since a host may read it at either time.
    EXPECT_NE (rig.effect->flags & vst2::EffectFlags::hasEditor, 0);

    vst2::Rect* rect = nullptr;
    ASSERT_NE (rig.dispatch (op::editGetRect, 0, 0, &rect), 0);
    ASSERT_NE (rect, nullptr);
    EXPECT_EQ (rect->top, 0);
    EXPECT_EQ (rect->left, 0);
    // Top and left are 0, so bottom is the height, 200, and right the width, 300, as set by the
    // editor.
    EXPECT_EQ (rect->bottom, 200);
    EXPECT_EQ (rect->right, 300);

    ASSERT_EQ (rig.dispatch (op::editOpen, 0, 0, hostWindow.getWindowHandle()), 1);
    auto* editor = rig.processor->getActiveEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (editor->getParentComponent(), nullptr);
    // The editor is not placed on the desktop itself: it sits in a parent component, which has the
    // native window.
    EXPECT_TRUE (editor->getParentComponent()->isOnDesktop());
    EXPECT_TRUE (editor->isShowing());
    EXPECT_EQ (rig.dispatch (op::editIdle), 0);

    // The editor grows: the host is asked to fit its window.
    editor->setSize (320, 240);
    const auto sizes = rig.host.callsOf (vst2::HostOpcode::sizeWindow);
    ASSERT_EQ (sizes.size(), 1u);
    // sizeWindow carries the width in index and the height in value.
    EXPECT_EQ (sizes[0].index, 320);
    EXPECT_EQ (sizes[0].value, 240);
    // The parent component must follow the editor, or the grown part would be cut off.
    EXPECT_EQ (editor->getParentComponent()->getWidth(), 320);

    EXPECT_EQ (rig.dispatch (op::editClose), 0);
    EXPECT_EQ (rig.processor->getActiveEditor(), nullptr);

    // Open again after a close, and close the instance with the editor open.
    ASSERT_EQ (rig.dispatch (op::editOpen, 0, 0, hostWindow.getWindowHandle()), 1);
    // The editor is left open here, so that Rig's destructor closes the instance with the editor
    // still showing.
    EXPECT_NE (rig.processor->getActiveEditor(), nullptr);
}

// Inside a host the framework's message loop runs on a thread of its own, and
// moves to the host's GUI thread (this one) while the editor is open, where
// the host's idle calls drive it. Runs in a child process, as it takes the
// message thread away from the test process.
TEST (Vst2PluginInAHost, TheEditorRunsOnTheHostsThreadWhileItIsOpen)
{
    if (! testsupport::prepareXServer())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // Runs in the child process, where a failed expectation would not reach the parent's results.
    // Checks are therefore gathered in ok and reported by the exit code.
    const auto session = []
    {
        // The host's window, made the way a host makes it.
        auto* x11 = juce::X11Symbols::getInstance();
        // The window is made over a connection of its own, so it is foreign to the framework, as a
        // real host's window is.
        auto* display = x11->xOpenDisplay (nullptr);
        const auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));
        const auto window = x11->xCreateWindow (display, root, 0, 0, 400, 300, 0, CopyFromParent,
                                                InputOutput, nullptr, 0, nullptr);
        x11->xMapWindow (display, window);
        // Waits until the server has handled the requests; the plug-in uses another connection and
        // might otherwise name a window that does not exist there yet.
        x11->xSync (display, False);

        Host host;
        auto owned = std::make_unique<StandIn> (true);
        auto* processor = owned.get();
        // With hostDriven the plug-in starts the message thread itself, unlike the external loop
        // that Rig uses.
        auto* plugin = new Vst2Plugin (&Host::callback, std::move (owned), Vst2Plugin::MessageLoop::hostDriven);
        auto* effect = plugin->getEffect();
        effect->user = &host;

        const auto dispatch = [effect] (vst2::Int32 opcode, void* ptr = nullptr)
        {
            return effect->dispatcher (effect, opcode, 0, 0, ptr, 0.0f);
        };

        auto* messages = juce::MessageManager::getInstance();
        // Before the editor opens, the message thread must be some other thread than this one.
        bool ok = ! messages->isThisTheMessageThread();

        vst2::Rect* rect = nullptr;
        // Each step runs only if the ones before it succeeded, so a first failure skips the later
        // checks, while the close calls further down run either way.
        ok = ok && dispatch (op::editGetRect, &rect) != 0 && rect != nullptr && rect->right == 300;
        // An X window is a number, not an address; it travels in the pointer argument.
        ok = ok && dispatch (op::editOpen, reinterpret_cast<void*> ((juce::pointer_sized_uint) window)) == 1;
        ok = ok && messages->isThisTheMessageThread();

        // Plays about 50 ms of a host's idle timer, during which these calls alone drive the
        // message loop on this thread.
        for (int i = 0; i < 10; ++i)
        {
            dispatch (op::editIdle);
            juce::Thread::sleep (5);
        }

        auto* editor = processor->getActiveEditor();
        ok = ok && editor != nullptr && editor->isShowing();

        dispatch (op::editClose);
        ok = ok && processor->getActiveEditor() == nullptr;
        // Closing the editor must hand the message loop back to its own thread, though the
        // instance lives on.
        ok = ok && ! messages->isThisTheMessageThread();

        // Closing the instance waits for the message thread, then ends it.
        dispatch (vst2::Opcode::close);

        // The window goes only after the instance has closed, so nothing in the plug-in still
        // refers to it.
        x11->xDestroyWindow (display, window);
        x11->xCloseDisplay (display);
        // Leaves at once, without running static destructors or exit handlers, which the child
        // shares with the test program.
        std::_Exit (ok ? 0 : 1);
    };

    EXPECT_EXIT (session(), ::testing::ExitedWithCode (0), "");
}

TEST (Vst2Plugin, AnsweredAndRefusedRequests)
{
    Rig rig;

    struct Case { vst2::Int32 opcode; vst2::IntPtr expected; };
    const Case cases[] = {
        { op::getPlugCategory, vst2::PlugCategory::synth },
        { op::getVendorVersion, 370 },
        { op::getVstVersion, 2400 },
        { op::getCurrentMidiProgram, -1 },
        { op::getNumMidiInputChannels, 16 },
        { op::getNumMidiOutputChannels, 0 },
        { op::identify, vst2::fourCharacters ("NvEf") },
        // Refused.
        { op::setBypass, 0 },
        { op::getParameterProperties, 0 },
        { op::getSpeakerArrangement, 0 },
        { op::getMidiProgramName, 0 },
        { op::getMidiKeyName, 0 },
        { op::beginSetProgram, 0 },
        { op::shellGetNextPlugin, 0 },
        { op::vendorSpecific, 0 },
        { op::offlineNotify, 0 },
        { op::editKeyDown, 0 },
        { 1000, 0 },
    };

    // Each request goes out with index 0, value 0 and a null pointer, so those that normally fill
    // a buffer must answer without writing through it.
    for (const auto& c : cases)
        EXPECT_EQ (rig.dispatch (c.opcode), c.expected) << "opcode " << c.opcode;

    // The value sent is handed back as the answer.
    EXPECT_EQ (rig.dispatch (op::setTotalSampleToProcess, 0, 777), 777);
}

TEST (Vst2Plugin, TextsFitTheRoomThatHostsGive)
{
    Rig rig (std::make_unique<Wordy>());
    // Gain, mix and the wordy one at index 2, which the parameter rows below ask for.
    ASSERT_EQ (rig.effect->numParams, 3);

    // Room in bytes, terminating zero included; the text is cut at a
    // character boundary.
    struct Case { const char* what; vst2::Int32 opcode; vst2::Int32 index; std::size_t room; };
    const Case cases[] = {
        { "parameter name", op::getParamName, 2, 16 + 1 },
        { "parameter label", op::getParamLabel, 2, 8 + 1 },
        { "parameter display", op::getParamDisplay, 2, 24 + 1 },
        { "program name", op::getProgramName, 0, 24 + 1 },
        { "indexed program name", op::getProgramNameIndexed, 0, 24 + 1 },
        { "effect name", op::getEffectName, 0, 32 + 1 },
        { "vendor", op::getVendorString, 0, 64 + 1 },
        { "product", op::getProductString, 0, 64 + 1 },
    };

    for (const auto& c : cases)
    {
        // A filler byte that marks what the plug-in did not write.
        constexpr unsigned char untouched = 0xa5;
        // Far larger than any room in the table, so an answer that is too long lands inside the
        // buffer, where it can be measured.
        std::vector<unsigned char> buffer (512, untouched);
        rig.dispatch (c.opcode, c.index, 0, buffer.data());

        std::size_t written = buffer.size();

        // Searches back from the end for the last changed byte. That counts the terminating zero
        // and any padding after it, not just the visible text.
        while (written > 0 && buffer[written - 1] == untouched)
            --written;

        EXPECT_LE (written, c.room) << c.what;

        const auto* text = reinterpret_cast<const char*> (buffer.data());
        // Bounded by the buffer: a text without a terminating zero gives a length beyond the room
        // and fails the check below instead of running on.
        const auto length = strnlen (text, buffer.size());
        ASSERT_LT (length, c.room) << c.what;

        // A whole prefix of the text, never half a character.
        const auto shown = juce::String::fromUTF8 (text, (int) length);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text, (int) length)) << c.what;

        // These three texts are not taken from Wordy's long text, so they need only be non-empty.
        // The others must be a beginning of it, longer than three characters.
        if (c.opcode == op::getEffectName || c.opcode == op::getVendorString || c.opcode == op::getProductString)
            EXPECT_GT (length, 0u) << c.what;
        else
            EXPECT_TRUE (juce::String (Wordy::longText).startsWith (shown) && shown.length() > 3) << c.what << ": " << shown;
    }

    // The texts that fit are given whole.
    char text[64] = {};
    rig.dispatch (op::getParamName, 1, 0, text);
    EXPECT_STREQ (text, "Mix");
}

TEST (Vst2Plugin, EventsSentWithoutABlockStayBounded)
{
    Rig rig;
    rig.start();

    // 20,000 note-ons, in batches, with no block in between: the oldest are
    // kept, as many as the queue's room holds, in the order sent.
    constexpr int sent = 20000;
    constexpr int perBatch = 100;

    for (int first = 0; first < sent; first += perBatch)
    {
        std::vector<vst2::MidiEvent> records;

        // Channel and key encode the event's number, so a lost or swapped event shows: event 100
        // has channel nibble 4 and key 6. The pattern repeats after 16 * 128 = 2048 events.
        for (int i = first; i < first + perBatch; ++i)
            records.push_back (midiEvent (0, (juce::uint8) (0x90 | (i % 16)), (juce::uint8) ((i / 16) % 128), 100));

        std::vector<unsigned char> memory (sizeof (vst2::Events) + records.size() * sizeof (vst2::Event*));
        auto* list = reinterpret_cast<vst2::Events*> (memory.data());
        list->numEvents = (vst2::Int32) records.size();

        // Addresses are taken after all records are in, because a growing vector moves its
        // elements.
        for (size_t i = 0; i < records.size(); ++i)
            list->events[i] = reinterpret_cast<vst2::Event*> (&records[i]);

        // The answer stays 1 for every batch, even for those that no longer fit.
        ASSERT_EQ (rig.dispatch (op::processEvents, 0, 0, list), 1);
    }

    rig.process (64);

    // A short message takes its 3 bytes, its position (4) and its size (2).
    const auto& events = rig.processor->seen.events;
    // 3 + 4 + 2 = 9 bytes an event in 65536 bytes of room: 65536 / 9 rounds down to 7281 whole
    // events of the 20000 sent.
    EXPECT_EQ (events.size(), (size_t) (64 * 1024 / 9));
    ASSERT_GT (events.size(), 1000u);

    // Compares with the pattern from event 0 on, which proves that the first events were kept and
    // the later ones dropped, with no gap between.
    for (size_t i = 0; i < events.size(); ++i)
    {
        ASSERT_EQ (events[i].bytes[0], (juce::uint8) (0x90 | (i % 16))) << "event " << i;
        ASSERT_EQ (events[i].bytes[1], (juce::uint8) ((i / 16) % 128)) << "event " << i;
    }

    // After the block the queue takes events again.
    rig.processor->seen.events.clear();
    auto noteOff = midiEvent (5, 0x80, 60, 0);
    // One event at position 5 must come through alone: the full queue was emptied by the block,
    // and nothing of the overflow turns up late.
    rig.sendEvents (noteOff);
    rig.process (64);
    ASSERT_EQ (rig.processor->seen.events.size(), 1u);
    EXPECT_EQ (rig.processor->seen.events[0].position, 5);
}
