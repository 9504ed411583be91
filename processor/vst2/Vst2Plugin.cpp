// The X11 declarations of the framework are needed to attach the editor to
// the host's window; they must be switched on before the first framework
// header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Vst2Plugin.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The framework's plug-in message thread and the host-driven event loop that
// replaces it while the host's GUI thread shows an editor. The VST 3 wrapper
// in the same library uses the same two, so both formats share one thread.
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
    // The instance whose parameter the host is writing on this thread: its
    // own write is not reported back to the host as automation.
    thread_local const Vst2Plugin* hostIsWriting = nullptr;

    // Room for texts that the host reads, terminating zero included. Never
    // more is written into a host's buffer.
    //
    // The interface documents 8 + 1 bytes for parameter names, labels and
    // displays. That is too short for most names, and hosts give more room,
    // but how much differs from host to host (from the documented 9 bytes up
    // to 256), so the plug-in writes no more than plug-ins have long been
    // seen to write without trouble: names of at most 16 characters (the
    // limit of the framework's own VST 2 wrapper for many versions, and of
    // other widely used wrappers), which every one of our 84 names fits; value
    // displays of at most 24 characters, the wrappers' common limit for
    // displays; labels at the documented 8, which is all that a unit needs.
    // Program names, the effect name and the vendor and product strings have
    // documented sizes that are long enough: they are used as they stand.
    constexpr std::size_t parameterNameRoom = 16 + 1;
    constexpr std::size_t parameterDisplayRoom = 24 + 1;
    constexpr std::size_t parameterLabelRoom = vst2::maxParamStrLength + 1;
    constexpr std::size_t programNameRoom = vst2::maxProgramNameLength + 1;

    void copyText (const juce::String& text, void* destination, std::size_t room)
    {
        if (destination != nullptr)
            text.copyToUTF8 (static_cast<char*> (destination), room);
    }

    juce::String readText (const void* source, std::size_t maxLength)
    {
        if (source == nullptr)
            return {};

        const auto* text = static_cast<const char*> (source);
        return juce::String::fromUTF8 (text, (int) strnlen (text, maxLength));
    }

    constexpr vst2::Int32 requestedTimeFlags = vst2::TimeFlags::tempoValid | vst2::TimeFlags::ppqPosValid
                                               | vst2::TimeFlags::barsValid | vst2::TimeFlags::timeSigValid
                                               | vst2::TimeFlags::cyclePosValid;
}

//==============================================================================
// The processor's view of the host's transport, taken from the host's time
// information once per block on the audio thread.
class Vst2Plugin::PlayHead : public juce::AudioPlayHead
{
public:
    // No time information (or one without a sample rate) means no position.
    // A host that does not mark its tempo as valid reports a tempo of 0.
    void update (const vst2::TimeInfo* time)
    {
        std::optional<PositionInfo> next;

        if (time != nullptr && time->sampleRate > 0.0)
        {
            auto& info = next.emplace();
            const auto flags = time->flags;

            info.setBpm ((flags & vst2::TimeFlags::tempoValid) != 0 ? time->tempo : 0.0);
            info.setTimeInSamples ((juce::int64) std::llround (time->samplePos));
            info.setTimeInSeconds (time->samplePos / time->sampleRate);

            if ((flags & vst2::TimeFlags::timeSigValid) != 0)
                info.setTimeSignature (TimeSignature { time->timeSigNumerator, time->timeSigDenominator });

            if ((flags & vst2::TimeFlags::ppqPosValid) != 0)
                info.setPpqPosition (time->ppqPos);

            if ((flags & vst2::TimeFlags::barsValid) != 0)
                info.setPpqPositionOfLastBarStart (time->barStartPos);

            if ((flags & vst2::TimeFlags::cyclePosValid) != 0)
                info.setLoopPoints (LoopPoints { time->cycleStartPos, time->cycleEndPos });

            info.setIsRecording ((flags & vst2::TimeFlags::transportRecording) != 0);
            info.setIsPlaying ((flags & (vst2::TimeFlags::transportPlaying | vst2::TimeFlags::transportRecording)) != 0);
            info.setIsLooping ((flags & vst2::TimeFlags::transportCycleActive) != 0);
        }

        const juce::SpinLock::ScopedLockType lock (positionLock);
        position = next;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const juce::SpinLock::ScopedLockType lock (positionLock);

        if (! position.has_value())
            return juce::nullopt;

        return *position;
    }

private:
    mutable juce::SpinLock positionLock;
    std::optional<PositionInfo> position;
};

//==============================================================================
// The framework's message thread inside a host (see the class comment).
struct Vst2Plugin::LinuxMessageLoop
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

namespace
{
    // While it lives, the calling host thread is the framework's message
    // thread (for editor calls, which come from the host's GUI thread).
    class HostThreadScope
    {
    public:
        explicit HostThreadScope (bool hostDriven)
        {
            if (hostDriven)
                loop.emplace();
        }

        void pump()
        {
            if (loop.has_value())
                (*loop)->processPendingEvents();
        }

    private:
        std::optional<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> loop;
    };
}

//==============================================================================
namespace
{
    // Catches the X errors of the framework's own display while it lives:
    // requests on our window, whose parent the host may have destroyed
    // already. A GTK host's error handler ends the process on any X error, so
    // such an error must never reach it. Errors of other displays (the
    // host's) go on to the handler that was installed before. X error
    // handlers are process-wide: the trap is set and removed on the thread
    // that makes the requests, around them only, and requests made before it
    // are synchronised first so that their errors still go where they always
    // went. Message thread only; traps do not nest.
    class OwnWindowErrorTrap
    {
    public:
        OwnWindowErrorTrap()
            : x11 (juce::X11Symbols::getInstance()),
              display (juce::XWindowSystem::getInstance()->getDisplay())
        {
            if (display == nullptr)
                return;

            x11->xSync (display, False);
            trappedDisplay = display;
            errors = 0;
            previous = x11->xSetErrorHandler (&handleError);
        }

        ~OwnWindowErrorTrap()
        {
            if (display == nullptr)
                return;

            x11->xSync (display, False);
            x11->xSetErrorHandler (previous);
            trappedDisplay = nullptr;
            previous = nullptr;
        }

        // Whether any request so far failed (after waiting for the answers).
        bool caughtError()
        {
            if (display == nullptr)
                return false;

            x11->xSync (display, False);
            return errors != 0;
        }

        ::Display* getDisplay() const noexcept { return display; }

    private:
        static int handleError (::Display* d, XErrorEvent* event)
        {
            if (d == trappedDisplay)
            {
                ++errors;
                return 0;
            }

            return previous != nullptr ? previous (d, event) : 0;
        }

        juce::X11Symbols* x11;
        ::Display* display;

        static inline ::Display* trappedDisplay = nullptr;
        static inline XErrorHandler previous = nullptr;
        static inline int errors = 0;
    };

    ::Window windowOf (juce::ComponentPeer& peer)
    {
        return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    }
}

//==============================================================================
// The component that carries the processor's editor into the host's window.
//
// Its native window lives as long as the plug-in instance, not as long as
// one opening of the editor: between a close and the next open it waits,
// unmapped, at the root window, and the next open moves it into the host's
// new window. Hosts remember the plug-in's window: Ardour keeps the window
// that it saw reparented into its own and moves it to the origin whenever its
// window changes size, also after the editor has been closed and opened
// again. A window destroyed at the close would make that a request on a
// window that no longer exists, and Ardour ends on the X error. The
// processor's editor itself is deleted at every close, as hosts expect.
//
// When the host destroys its window while the editor is open (and with it
// ours, its child), the next idle call notices, deletes the editor and
// forgets the window without a request that could fail outside the trap;
// the next open makes a new one.
class Vst2Plugin::EditorHolder : public juce::Component
{
public:
    explicit EditorHolder (Vst2Plugin& o) : owner (o)
    {
        setOpaque (true);
    }

    ~EditorHolder() override
    {
        removeEditor();
        OwnWindowErrorTrap trap;
        removeFromDesktop();
    }

    bool hasEditor() const noexcept { return editor != nullptr; }

    // The host's thread is the framework's message thread while the editor
    // exists, as it was while it was made.
    void setEditor (juce::AudioProcessorEditor& e)
    {
        hostThread.emplace (owner.messageLoop != nullptr);
        editor.reset (&e);
        addAndMakeVisible (e);
        setSize (e.getWidth(), e.getHeight());
    }

    void removeEditor()
    {
        if (editor == nullptr)
            return;

        owner.processor->editorBeingDeleted (editor.get());
        editor.reset();
        hostThread.reset();
    }

    // Puts our window into the host's. The host moves and sizes its window
    // right after this call: the X server knows that ours is its child by
    // then.
    void attach (void* parentWindow)
    {
        OwnWindowErrorTrap trap;
        setVisible (false);

        if (! ownWindowExists (trap))
            removeFromDesktop();

        if (getPeer() == nullptr)
            addToDesktop (0, parentWindow);

        if (auto* peer = getPeer(); peer != nullptr && trap.getDisplay() != nullptr)
            juce::X11Symbols::getInstance()->xReparentWindow (trap.getDisplay(), windowOf (*peer),
                                                              (::Window) (juce::pointer_sized_uint) parentWindow, 0, 0);

        setVisible (true);
        attached = true;
    }

    // Takes our window out of the host's before the host destroys its own.
    void detach()
    {
        if (! attached)
            return;

        attached = false;

        {
            OwnWindowErrorTrap trap;
            setVisible (false);

            if (auto* peer = getPeer(); peer != nullptr && trap.getDisplay() != nullptr)
            {
                auto* x11 = juce::X11Symbols::getInstance();
                x11->xReparentWindow (trap.getDisplay(), windowOf (*peer), x11->xDefaultRootWindow (trap.getDisplay()), 0, 0);
            }

            // Gone with the host's window already: a new one at the next open.
            if (trap.caughtError())
                removeFromDesktop();
        }
    }

    bool isAttached() const noexcept { return attached; }

    vst2::Rect getHostRect() const
    {
        return { 0, 0, (std::int16_t) juce::jmin (getHeight(), (int) INT16_MAX),
                 (std::int16_t) juce::jmin (getWidth(), (int) INT16_MAX) };
    }

    // One idle call of the host while the editor is open: the framework's
    // events, timers and repaints, unless the host's window (and ours with
    // it) is gone, in which case the editor goes too.
    void idle()
    {
        if (attached)
        {
            OwnWindowErrorTrap trap;

            if (! ownWindowExists (trap))
            {
                removeFromDesktop();
                attached = false;
                removeEditor();
                return;
            }
        }

        if (hostThread.has_value())
            hostThread->pump();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // The editor changed its own size: follow it, and ask the host to fit
    // its window around it.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child != editor.get() || (child->getWidth() == getWidth() && child->getHeight() == getHeight()))
            return;

        const int width = child->getWidth(), height = child->getHeight();

        if (attached && owner.callHost (vst2::HostOpcode::canDo, 0, 0, const_cast<char*> ("sizeWindow")) == 1)
            owner.callHost (vst2::HostOpcode::sizeWindow, width, height);

        setSize (width, height);
    }

private:
    // Whether our native window is there and still exists on the server.
    bool ownWindowExists (OwnWindowErrorTrap& trap)
    {
        auto* peer = getPeer();

        if (peer == nullptr || trap.getDisplay() == nullptr)
            return peer != nullptr;

        XWindowAttributes attributes {};
        const auto found = juce::X11Symbols::getInstance()->xGetWindowAttributes (trap.getDisplay(), windowOf (*peer), &attributes);
        return found != 0 && ! trap.caughtError();
    }

    Vst2Plugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    // While the editor exists, the host's GUI thread is the framework's
    // message thread.
    std::optional<HostThreadScope> hostThread;
    bool attached = false;
};

//==============================================================================
Vst2Plugin::Vst2Plugin (vst2::HostCallback hostCallback, std::unique_ptr<juce::AudioProcessor> p, MessageLoop loop)
    : messageLoop (loop == MessageLoop::hostDriven ? std::make_unique<LinuxMessageLoop>() : nullptr),
      host (hostCallback),
      processor (std::move (p)),
      playHead (std::make_unique<PlayHead>())
{
    jassert (processor != nullptr);

    // The interface has no way to switch buses off: every bus is on.
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails (0.0, 0);
    processor->setPlayHead (playHead.get());
    processor->addListener (this);
    midi.ensureSize (pendingEventRoom);

    parameters = processor->getParameters();

    for (auto* parameter : parameters)
        parameter->addListener (this);

    effect.magic = vst2::effectMagic;
    effect.dispatcher = &dispatcherEntry;
    effect.process = &processEntry;
    effect.setParameter = &setParameterEntry;
    effect.getParameter = &getParameterEntry;
    effect.numPrograms = juce::jmax (1, processor->getNumPrograms());
    effect.numParams = parameters.size();
    effect.numInputs = processor->getTotalNumInputChannels();
    effect.numOutputs = processor->getTotalNumOutputChannels();
    effect.flags = vst2::EffectFlags::canReplacing | vst2::EffectFlags::programChunks | vst2::EffectFlags::isSynth;
    effect.initialDelay = processor->getLatencySamples();
    effect.ioRatio = 1.0f;
    effect.object = this;
    effect.uniqueID = uniqueId;
    effect.version = vendorVersion;
    effect.processReplacing = &processReplacingEntry;
    effect.processDoubleReplacing = &processDoubleReplacingEntry;
    updateEditorFlag();
}

Vst2Plugin::~Vst2Plugin()
{
    cancelPendingUpdate();
    deleteEditorWindow();

    // The framework's message thread may be delivering something to the
    // processor right now: take it out of the way first.
    std::optional<juce::MessageManagerLock> messageManagerLock;

    if (messageLoop != nullptr)
        messageManagerLock.emplace();

    for (auto* parameter : parameters)
        parameter->removeListener (this);

    processor->removeListener (this);

    // Nothing can ask for an update any more: drop one that came meanwhile.
    cancelPendingUpdate();

    processor->setPlayHead (nullptr);
    processor.reset();
    playHead.reset();
}

//==============================================================================
vst2::IntPtr Vst2Plugin::dispatcherEntry (vst2::Effect* e, vst2::Int32 opcode, vst2::Int32 index,
                                          vst2::IntPtr value, void* ptr, float opt)
{
    auto* plugin = e != nullptr ? static_cast<Vst2Plugin*> (e->object) : nullptr;

    if (plugin == nullptr)
        return 0;

    if (opcode == vst2::Opcode::close)
    {
        delete plugin;
        return 1;
    }

    try
    {
        return plugin->dispatch (opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        // Nothing may unwind into the host.
        return 0;
    }
}

void Vst2Plugin::processReplacingEntry (vst2::Effect* e, float**, float** outputs, vst2::Int32 frames)
{
    static_cast<Vst2Plugin*> (e->object)->render (outputs, frames, Output::replace);
}

void Vst2Plugin::processEntry (vst2::Effect* e, float**, float** outputs, vst2::Int32 frames)
{
    static_cast<Vst2Plugin*> (e->object)->render (outputs, frames, Output::accumulate);
}

// Not offered (the flag is not set), but a host that calls it anyway gets
// the single-precision rendering instead of a jump through a null pointer.
void Vst2Plugin::processDoubleReplacingEntry (vst2::Effect* e, double**, double** outputs, vst2::Int32 frames)
{
    auto& plugin = *static_cast<Vst2Plugin*> (e->object);
    const int numOutputs = plugin.effect.numOutputs;

    if (outputs == nullptr || frames <= 0 || numOutputs <= 0)
        return;

    if (! plugin.active)
        plugin.resume();

    const juce::ScopedLock lock (plugin.processor->getCallbackLock());

    if (plugin.scratch.getNumChannels() < numOutputs || plugin.scratch.getNumSamples() < frames)
        plugin.scratch.setSize (numOutputs, frames, false, false, true);

    float* channels[32] {};
    const int count = juce::jmin (numOutputs, (int) std::size (channels));

    for (int c = 0; c < count; ++c)
        channels[c] = plugin.scratch.getWritePointer (c);

    plugin.render (channels, frames, Output::replace);

    for (int c = 0; c < count; ++c)
        if (outputs[c] != nullptr)
            for (int i = 0; i < frames; ++i)
                outputs[c][i] = (double) channels[c][i];
}

void Vst2Plugin::setParameterEntry (vst2::Effect* e, vst2::Int32 index, float value)
{
    static_cast<Vst2Plugin*> (e->object)->setParameter (index, value);
}

float Vst2Plugin::getParameterEntry (vst2::Effect* e, vst2::Int32 index)
{
    if (auto* parameter = static_cast<Vst2Plugin*> (e->object)->parameterAt (index))
        return parameter->getValue();

    return 0.0f;
}

//==============================================================================
vst2::IntPtr Vst2Plugin::dispatch (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt)
{
    namespace op = vst2::Opcode;

    switch (opcode)
    {
        case op::open:
            updateEditorFlag();
            return 0;

        //----------------------------------------------------------------------
        // Programs
        case op::setProgram:
            if (juce::isPositiveAndBelow (value, (vst2::IntPtr) processor->getNumPrograms()))
                processor->setCurrentProgram ((int) value);
            return 0;

        case op::getProgram:
            return processor->getNumPrograms() > 0 ? processor->getCurrentProgram() : 0;

        case op::setProgramName:
            if (ptr != nullptr && processor->getNumPrograms() > 0)
                processor->changeProgramName (processor->getCurrentProgram(), readText (ptr, vst2::maxProgramNameLength));
            return 0;

        case op::getProgramName:
            copyText (processor->getNumPrograms() > 0 ? processor->getProgramName (processor->getCurrentProgram())
                                                       : juce::String(),
                      ptr, programNameRoom);
            return 0;

        case op::getProgramNameIndexed:
            if (ptr == nullptr || ! juce::isPositiveAndBelow (index, processor->getNumPrograms()))
                return 0;
            copyText (processor->getProgramName (index), ptr, programNameRoom);
            return 1;

        //----------------------------------------------------------------------
        // Parameters
        case op::getParamLabel:
            if (auto* parameter = parameterAt (index))
                copyText (parameter->getLabel(), ptr, parameterLabelRoom);
            return 0;

        case op::getParamDisplay:
            if (auto* parameter = parameterAt (index))
                copyText (parameter->getCurrentValueAsText(), ptr, parameterDisplayRoom);
            return 0;

        case op::getParamName:
            if (auto* parameter = parameterAt (index))
                copyText (parameter->getName ((int) parameterNameRoom - 1), ptr, parameterNameRoom);
            return 0;

        case op::canBeAutomated:
            if (auto* parameter = parameterAt (index))
                return parameter->isAutomatable() ? 1 : 0;
            return 0;

        case op::string2Parameter:
            if (auto* parameter = parameterAt (index))
            {
                // Without a text the host asks whether texts are understood.
                if (ptr != nullptr)
                    setParameter (index, parameter->getValueForText (readText (ptr, 256)));
                return 1;
            }
            return 0;

        //----------------------------------------------------------------------
        // Set-up and processing
        case op::setSampleRate:
            if (std::isfinite (opt) && opt >= 0.0f)
                sampleRate = opt;
            return 0;

        case op::setBlockSize:
            blockSize = (int) juce::jlimit ((vst2::IntPtr) 1, (vst2::IntPtr) INT_MAX, value);
            return 0;

        case op::setBlockSizeAndSampleRate:
            blockSize = (int) juce::jlimit ((vst2::IntPtr) 1, (vst2::IntPtr) INT_MAX, value);
            if (std::isfinite (opt) && opt >= 0.0f)
                sampleRate = opt;
            return 0;

        case op::mainsChanged:
            if (value != 0)
                resume();
            else
                suspend();
            return 0;

        case op::processEvents:
            addEvents (static_cast<const vst2::Events*> (ptr));
            return 1;

        case op::setProcessPrecision:
            return value == vst2::ProcessPrecision::single ? 1 : 0;

        case op::setTotalSampleToProcess:
            return value;

        case op::getTailSize:
        {
            const double seconds = processor->getTailLengthSeconds();

            if (! (seconds > 0.0))
                return 0;

            return (vst2::IntPtr) juce::jmin ((double) INT_MAX, seconds * sampleRate);
        }

        //----------------------------------------------------------------------
        // State
        case op::getChunk:
            return getChunk (index != 0, static_cast<void**> (ptr));

        case op::setChunk:
            return setChunk (index != 0, ptr, value);

        //----------------------------------------------------------------------
        // Editor
        case op::editGetRect:
            return getEditorRect (static_cast<vst2::Rect**> (ptr));

        case op::editOpen:
            return openEditor (ptr);

        case op::editClose:
            closeEditor();
            return 0;

        case op::editIdle:
            editorIdle();
            return 0;

        //----------------------------------------------------------------------
        // What the plug-in is
        case op::getPlugCategory:
            return vst2::PlugCategory::synth;

        case op::getEffectName:
            copyText (effectName, ptr, vst2::maxEffectNameLength + 1);
            return ptr != nullptr ? 1 : 0;

        case op::getProductString:
            copyText (productString, ptr, vst2::maxProductStringLength + 1);
            return ptr != nullptr ? 1 : 0;

        case op::getVendorString:
            copyText (vendorString, ptr, vst2::maxVendorStringLength + 1);
            return ptr != nullptr ? 1 : 0;

        case op::getVendorVersion:
            return vendorVersion;

        case op::getVstVersion:
            return vst2::interfaceVersion;

        case op::identify:
            return vst2::fourCharacters ("NvEf");

        case op::canDo:
            return canDo (static_cast<const char*> (ptr));

        case op::getCurrentMidiProgram:
            return -1;

        case op::getNumMidiInputChannels:
            return processor->acceptsMidi() ? 16 : 0;

        case op::getNumMidiOutputChannels:
            return processor->producesMidi() ? 16 : 0;

        case op::getInputProperties:
            return 0;

        case op::getOutputProperties:
            return getOutputProperties (index, static_cast<vst2::PinProperties*> (ptr));

        case op::setSpeakerArrangement:
            return setSpeakerArrangement (reinterpret_cast<const vst2::SpeakerArrangementHead*> (value),
                                          static_cast<const vst2::SpeakerArrangementHead*> (ptr));

        default:
            // Refused: bypass, speaker arrangement queries, parameter
            // properties, MIDI program names, key events, offline processing,
            // shell plug-ins, vendor extensions and every opcode the
            // interface has retired.
            return 0;
    }
}

//==============================================================================
juce::AudioProcessorParameter* Vst2Plugin::parameterAt (vst2::Int32 index) const
{
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters.getUnchecked (index) : nullptr;
}

void Vst2Plugin::setParameter (vst2::Int32 index, float value)
{
    auto* parameter = parameterAt (index);

    if (parameter == nullptr)
        return;

    const auto* previous = hostIsWriting;
    hostIsWriting = this;
    parameter->setValueNotifyingHost (value);
    hostIsWriting = previous;
}

void Vst2Plugin::parameterValueChanged (int parameterIndex, float newValue)
{
    if (hostIsWriting == this)
        return;

    callHost (vst2::HostOpcode::automate, parameterIndex, 0, nullptr, newValue);
}

void Vst2Plugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    callHost (gestureIsStarting ? vst2::HostOpcode::beginEdit : vst2::HostOpcode::endEdit, parameterIndex);
}

void Vst2Plugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        latencyChanged = true;

    if (details.parameterInfoChanged || details.programChanged)
        displayChanged = true;

    // May come from the audio thread (a MIDI program change): the host hears
    // of it from the message thread.
    triggerAsyncUpdate();
}

void Vst2Plugin::handleAsyncUpdate()
{
    if (processor == nullptr)
        return;

    if (latencyChanged.exchange (false))
    {
        effect.initialDelay = processor->getLatencySamples();
        callHost (vst2::HostOpcode::ioChanged);
    }

    if (displayChanged.exchange (false))
        callHost (vst2::HostOpcode::updateDisplay);
}

vst2::IntPtr Vst2Plugin::callHost (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt)
{
    return host != nullptr ? host (&effect, opcode, index, value, ptr, opt) : 0;
}

//==============================================================================
void Vst2Plugin::resume()
{
    const bool offline = callHost (vst2::HostOpcode::getCurrentProcessLevel) == vst2::ProcessLevel::offline;

    {
        const juce::ScopedLock lock (processor->getCallbackLock());

        processor->setNonRealtime (offline);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        scratch.setSize (juce::jmax (1, effect.numOutputs), blockSize, false, false, true);
        midi.clear();
        active = true;
    }

    effect.initialDelay = processor->getLatencySamples();

    // Retired in the interface's last version, but some hosts still send
    // MIDI only to plug-ins that ask for it.
    callHost (vst2::HostOpcode::wantMidi, 0, 1);
}

void Vst2Plugin::suspend()
{
    const juce::ScopedLock lock (processor->getCallbackLock());

    if (active)
        processor->releaseResources();

    midi.clear();
    active = false;
}

void Vst2Plugin::readHostTime()
{
    const auto answer = callHost (vst2::HostOpcode::getTime, 0, requestedTimeFlags);
    playHead->update (reinterpret_cast<const vst2::TimeInfo*> (answer));
}

bool Vst2Plugin::queueEvent (const void* data, int size, int position)
{
    // Each queued event takes its bytes, its position and its size.
    const auto needed = (std::size_t) size + sizeof (juce::int32) + sizeof (juce::uint16);

    if ((std::size_t) midi.data.size() + needed > pendingEventRoom)
        return false;

    midi.addEvent (data, size, position);
    return true;
}

void Vst2Plugin::addEvents (const vst2::Events* events)
{
    if (events == nullptr)
        return;

    for (vst2::Int32 i = 0; i < events->numEvents; ++i)
    {
        const auto* event = events->events[i];

        if (event == nullptr)
            continue;

        const int position = juce::jmax (0, (int) event->deltaFrames);

        if (event->type == vst2::EventType::midi)
        {
            const auto* m = reinterpret_cast<const vst2::MidiEvent*> (event);
            const auto status = (juce::uint8) m->midiData[0];

            // A short message: its length follows from the status byte.
            if (status < 0x80 || status == 0xf0)
                continue;

            const int length = juce::MidiMessage::getMessageLengthFromFirstByte (status);
            queueEvent (m->midiData, juce::jlimit (1, 3, length), position);
        }
        else if (event->type == vst2::EventType::sysex)
        {
            const auto* s = reinterpret_cast<const vst2::SysexEvent*> (event);

            if (s->sysexDump != nullptr && s->dumpBytes > 0 && (std::size_t) s->dumpBytes <= pendingEventRoom)
                queueEvent (s->sysexDump, (int) s->dumpBytes, position);
        }
    }
}

void Vst2Plugin::render (float** outputs, vst2::Int32 frames, Output mode)
{
    const int numOutputs = effect.numOutputs;

    if (outputs == nullptr || frames <= 0)
    {
        midi.clear();
        return;
    }

    // Some hosts process without resuming the plug-in first.
    if (! active)
        resume();

    readHostTime();

    const juce::ScopedLock lock (processor->getCallbackLock());

    if (processor->isSuspended())
    {
        if (mode == Output::replace)
            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[c], frames);

        midi.clear();
        return;
    }

    // Render straight into the host's buffers when they are distinct and
    // the host wants them replaced; otherwise into our own and copy.
    bool inPlace = mode == Output::replace;

    for (int c = 0; c < numOutputs && inPlace; ++c)
    {
        inPlace = outputs[c] != nullptr;

        for (int d = 0; d < c && inPlace; ++d)
            inPlace = outputs[d] != outputs[c];
    }

    float* scratchChannels[32] {};
    float** channels = outputs;

    if (! inPlace)
    {
        // The host promised at most blockSize frames; a larger block grows
        // the buffer here rather than overrunning it.
        if (scratch.getNumChannels() < numOutputs || scratch.getNumSamples() < frames)
            scratch.setSize (juce::jmax (1, numOutputs), frames, false, false, true);

        for (int c = 0; c < juce::jmin (numOutputs, (int) std::size (scratchChannels)); ++c)
            scratchChannels[c] = scratch.getWritePointer (c);

        channels = scratchChannels;
    }

    const int numChannels = juce::jmin (numOutputs, (int) std::size (scratchChannels));

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (channels[c], frames);

    juce::AudioBuffer<float> buffer (channels, numChannels, frames);
    processor->processBlock (buffer, midi);
    midi.clear();

    if (! inPlace)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            if (outputs[c] == nullptr)
                continue;

            if (mode == Output::replace)
                juce::FloatVectorOperations::copy (outputs[c], channels[c], frames);
            else
                juce::FloatVectorOperations::add (outputs[c], channels[c], frames);
        }
    }
}

//==============================================================================
vst2::IntPtr Vst2Plugin::getChunk (bool currentProgramOnly, void** data)
{
    if (data == nullptr)
        return 0;

    juce::MemoryBlock block;

    if (currentProgramOnly)
        processor->getCurrentProgramStateInformation (block);
    else
        processor->getStateInformation (block);

    // The host reads the block after this call returns: it stays here until
    // the next request or the end of the instance.
    chunk = std::move (block);
    *data = chunk.getData();
    return (vst2::IntPtr) chunk.getSize();
}

vst2::IntPtr Vst2Plugin::setChunk (bool currentProgramOnly, const void* data, vst2::IntPtr size)
{
    // The data may be the block that getChunk handed out: it is read in
    // place and kept alive until the processor is done with it.
    if (data == nullptr || size <= 0 || size > (vst2::IntPtr) INT_MAX)
        return 0;

    if (currentProgramOnly)
        processor->setCurrentProgramStateInformation (data, (int) size);
    else
        processor->setStateInformation (data, (int) size);

    return 1;
}

//==============================================================================
void Vst2Plugin::updateEditorFlag()
{
    if (processor->hasEditor())
        effect.flags |= vst2::EffectFlags::hasEditor;
    else
        effect.flags &= ~vst2::EffectFlags::hasEditor;
}

bool Vst2Plugin::makeEditor()
{
    if (editor == nullptr)
        editor = std::make_unique<EditorHolder> (*this);

    if (! editor->hasEditor())
    {
        if (auto* e = processor->createEditorIfNeeded())
        {
            editor->setEditor (*e);
        }
        else
        {
            effect.flags &= ~vst2::EffectFlags::hasEditor;
            return false;
        }
    }

    return true;
}

vst2::IntPtr Vst2Plugin::getEditorRect (vst2::Rect** rect)
{
    if (rect == nullptr || ! processor->hasEditor())
        return 0;

    const HostThreadScope hostThread (messageLoop != nullptr);

    if (! makeEditor())
        return 0;

    editorRect = editor->getHostRect();
    *rect = &editorRect;
    return 1;
}

vst2::IntPtr Vst2Plugin::openEditor (void* parentWindow)
{
    if (parentWindow == nullptr || ! processor->hasEditor())
        return 0;

    const HostThreadScope hostThread (messageLoop != nullptr);

    // A second open without a close starts again with a fresh editor.
    if (editor != nullptr && editor->isAttached())
        closeEditor();

    if (! makeEditor())
        return 0;

    editor->attach (parentWindow);
    return 1;
}

void Vst2Plugin::closeEditor()
{
    if (editor == nullptr)
        return;

    const HostThreadScope hostThread (messageLoop != nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    editor->detach();
    editor->removeEditor();
}

void Vst2Plugin::deleteEditorWindow()
{
    if (editor == nullptr)
        return;

    closeEditor();

    const HostThreadScope hostThread (messageLoop != nullptr);
    editor.reset();
}

void Vst2Plugin::editorIdle()
{
    if (editor != nullptr)
        editor->idle();
}

//==============================================================================
vst2::IntPtr Vst2Plugin::canDo (const char* text) const
{
    if (text == nullptr)
        return 0;

    const auto is = [text] (const char* word) { return std::strcmp (text, word) == 0; };

    if (is ("receiveVstEvents") || is ("receiveVstMidiEvent") || is ("receiveVstMidiEvents"))
        return processor->acceptsMidi() ? 1 : -1;

    if (is ("sendVstEvents") || is ("sendVstMidiEvent") || is ("sendVstMidiEvents"))
        return processor->producesMidi() ? 1 : -1;

    if (is ("receiveVstTimeInfo"))
        return 1;

    if (is ("bypass") || is ("offline") || is ("midiProgramNames"))
        return -1;

    return 0;
}

vst2::IntPtr Vst2Plugin::getOutputProperties (vst2::Int32 index, vst2::PinProperties* properties) const
{
    if (properties == nullptr || ! juce::isPositiveAndBelow (index, effect.numOutputs))
        return 0;

    std::memset (properties, 0, sizeof (*properties));

    int bus = 0;
    const int channel = processor->getOffsetInBusBufferForAbsoluteChannelIndex (false, index, bus);

    if (channel < 0)
        return 0;

    const auto& layout = processor->getBus (false, bus)->getCurrentLayout();
    const auto type = layout.getTypeOfChannel (channel);
    juce::String label = processor->getBus (false, bus)->getName();

    if (layout.size() > 1)
        label << " " << juce::AudioChannelSet::getAbbreviatedChannelTypeName (type);

    properties->flags = vst2::PinFlags::isActive;

    if (layout == juce::AudioChannelSet::stereo())
    {
        properties->arrangementType = vst2::SpeakerArrangementType::stereo;
        properties->flags |= vst2::PinFlags::useSpeaker;

        // The first channel of a stereo pair carries the pair's flag.
        if (type == juce::AudioChannelSet::left)
            properties->flags |= vst2::PinFlags::isStereo;
    }
    else
    {
        properties->arrangementType = layout.size() == 1 ? vst2::SpeakerArrangementType::mono
                                                         : vst2::SpeakerArrangementType::empty;
    }

    copyText (label, properties->label, sizeof (properties->label));
    copyText (label, properties->shortLabel, sizeof (properties->shortLabel));
    return 1;
}

vst2::IntPtr Vst2Plugin::setSpeakerArrangement (const vst2::SpeakerArrangementHead* input,
                                                const vst2::SpeakerArrangementHead* output) const
{
    // Only the layout the plug-in has: no inputs and its own outputs.
    const bool inputFits = input == nullptr || input->numChannels == effect.numInputs;
    const bool outputFits = output == nullptr || output->numChannels == effect.numOutputs;
    return inputFits && outputFits ? 1 : 0;
}
