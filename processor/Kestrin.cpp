#include "Kestrin.h"

#include "KestrinEditor.h"
#include "Log.h"
#include "ProgramFile.h"
#include "ProgramLoader.h"
#include "RenderingScope.h"

#include <cstring>

namespace
{
    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }

    // The host state: a small header, then the program block as the same
    // gzip stream that a program file holds.
    constexpr char stateMagic[4] = { 'K', 'S', 'T', 'S' };
    constexpr juce::uint32 stateVersion = 1;
    constexpr int stateHeaderSize = 4 + 4 + 4 + 64;

    // The processor whose block this thread is rendering, if any.
    thread_local const Kestrin* renderingProcessor = nullptr;
}

RenderingScope::RenderingScope (const Kestrin* processor) noexcept : previous (renderingProcessor)
{
    renderingProcessor = processor;
}

RenderingScope::~RenderingScope()
{
    renderingProcessor = previous;
}

Kestrin::Kestrin()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // 1. The bases are built above; the 84 host parameters join the
    // AudioProcessor as the parameter objects that its wrappers see.
    addHostParameters();

    // 2. The oscillator bank is a member; the effect states are set up here.
    // The member constructors of the effect chain have built the phasers, flangers, equalisers,
    // compressors, the chorus (its lines stay empty until prepareToPlay) and
    // the stereo delay, and have initialised and prepared the reverb for
    // 44,100 Hz.

    // 3. The spectrum picture, cleared.
    spectrumImage = juce::Image (juce::Image::RGB, 512, 256, true);

    // 4.
    log ("Plugin: Opening plugin...");

    // 5.
    importFolder = getApplicationDataFolder().getChildFile ("Banks");

    // 6. Runtime state (the member initialisers hold the same values).
    std::memset (formantClipboard, 0, sizeof (formantClipboard));
    guiDirty = 0;
    selectedGroup = groupLink = editorPage = 0;
    lastMouseX = lastMouseY = 0;
    repeatTicks = selectedPartial = partialScroll = soloPartial = zoom = 0;
    selectedEffect = guiCommand = 0;
    selectedEnvelope = 0;
    selectedPoint = 0;
    envelopeScroll = 0.0f;
    oscillatorShape = 0;
    std::memset (spectrumSelection, 0, sizeof (spectrumSelection));
    spectrumDisplay = 0;
    partialView = 2;
    effectsOn = 1;
    fftWindow = 3;
    fftSize = 2;
    oscillatorDetune = 1.01f;
    highQuality = 1;
    for (auto& x : playheadX)
        x = -1;

    // 7.
    resetProgram();

    // 8. MIDI state.
    lastVelocity = 0;
    lastNote = 60;
    pitchBend = 0.5f;
    modWheel = 0.0f;
    sustain = 0;
    for (auto& key : keyDown)
        key = false;

    // 9. The 16 voices.
    for (auto& voice : voices)
    {
        voice = std::make_unique<Voice> (this);
        voice->program = &program;
        voice->bendSource = &pitchBend;
        voice->wheelSource = &modWheel;
    }

    // 10. The partial clipboard.
    for (int k = 0; k < numPartials; ++k)
    {
        partialClipboard[0][k] = 0.0f;
        partialClipboard[1][k] = 1.0f;
        partialClipboard[2][k] = (float) (k + 1);
        partialClipboard[3][k] = 0.5f;
    }
    envelopeClipboardValid = 0;

    // 11. The GUI images.
    loadGuiImages();

    // 12. The colour map.
    computeColourMap();
    spectrumRebuild.call = [this] { rebuildSpectrumImage(); };

    // 13.
    fillCurveGainTable (curveGainTable);

    // The host programs that the VST 3 form offers: the bank library as
    // this creation's rescan found it.
    hostProgramCount = wrapperType == wrapperType_VST3 ? juce::jmax (1, BankLibrary::getNumPrograms()) : 1;
    hostProgramSync.call = [this] { updateHostDisplay (ChangeDetails().withProgramChanged (true)); };

    // What a program change on the audio thread needs, made ready here.
    startProgramLoader();
    noteTimer.startTimer (20);

    // 14. Program 0 of the bank library.
    selectProgram (0);
}

Kestrin::~Kestrin()
{
    log ("Plugin: Closing plugin...");

    // Nothing may be loading for us once our members start to go.
    stopProgramLoader();

    // An open dialog closes with us; its answer would find nobody.
    openDialog.reset();

    for (auto& voice : voices)
        voice.reset();
}

//==============================================================================
const juce::String Kestrin::getName() const { return "Kestrin"; }

void Kestrin::prepareToPlay (double sampleRate, int)
{
    const auto fs = (float) sampleRate;

    // The chorus lines are resized here: never while a block renders.
    const juce::ScopedLock renderLock (programLock);
    effects.prepare (fs);
}

void Kestrin::releaseResources()
{
    const juce::ScopedLock renderLock (programLock);
    effects.reset();
}

void Kestrin::copyProgramAndName (ProgramData& copy, int& index, char (&name)[64])
{
    const juce::ScopedLock renderLock (programLock);
    copyProgramData (copy, program);
    index = currentProgram;
    std::memcpy (name, programName, sizeof (name));
}

std::unique_ptr<ProgramData> Kestrin::copyProgram()
{
    auto copy = std::make_unique<ProgramData>();

    if (isRenderingThread())
    {
        copyProgramData (*copy, program);
    }
    else
    {
        const juce::ScopedLock renderLock (programLock);
        copyProgramData (*copy, program);
    }

    return copy;
}

bool Kestrin::isRenderingThread() const noexcept
{
    return renderingProcessor == this;
}

double Kestrin::getTailLengthSeconds() const { return 0.0; }
bool Kestrin::acceptsMidi() const { return true; }
bool Kestrin::producesMidi() const { return false; }

// The framework's wrapper owns the editor and deletes it.
juce::AudioProcessorEditor* Kestrin::createEditor() { return new CKestrinEditor (*this); }
bool Kestrin::hasEditor() const { return true; }

//==============================================================================
void Kestrin::getStateInformation (juce::MemoryBlock& destData)
{
    log ("Plugin: Saving internal state information...");

    destData.reset();
    juce::MemoryOutputStream out (destData, false);

    out.write (stateMagic, sizeof (stateMagic));
    out.writeInt ((int) stateVersion);

    // Index, name and sound as one: no program change lands between them.
    auto copy = std::make_unique<ProgramData>();
    int index = -1;
    char name[64];
    copyProgramAndName (*copy, index, name);

    out.writeInt (index);
    out.write (name, sizeof (name));
    writeProgramStream (out, *copy);
}

void Kestrin::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
{
    getStateInformation (destData);
}

void Kestrin::setStateInformation (const void* data, int sizeInBytes)
{
    log ("Plugin: Loading internal state information...");

    const auto* bytes = static_cast<const char*> (data);

    if (bytes == nullptr || sizeInBytes < stateHeaderSize
        || std::memcmp (bytes, stateMagic, sizeof (stateMagic)) != 0
        || (juce::uint32) juce::ByteOrder::littleEndianInt (bytes + 4) != stateVersion)
    {
        log ("Plugin: State information is empty or not ours (" + juce::String (juce::jmax (0, sizeInBytes))
             + " bytes), program left as it was");
        return;
    }

    // The header comes from outside: an index that names no program of the
    // library becomes -1, and the name is mended as a loaded file's would be.
    int savedProgram = (int) juce::ByteOrder::littleEndianInt (bytes + 8);
    if (savedProgram != -1 && ! juce::isPositiveAndBelow (savedProgram, BankLibrary::getNumPrograms()))
        savedProgram = -1;

    char savedName[64];
    storeProgramName (readStoredName (bytes + 12, 64), savedName);

    // The whole block from an intact member (its CRC-32 and length checked),
    // or nothing.
    const auto inflater = std::make_unique<ProgramInflater>();
    const bool restored = replaceProgram ([&] (ProgramData& scratch)
    {
        const auto result = inflater->inflate (bytes + stateHeaderSize, (size_t) (sizeInBytes - stateHeaderSize), scratch);
        return result.outcome == ProgramInflater::Outcome::intact && result.delivered == sizeof (ProgramData);
    },
    [&]
    {
        currentProgram = savedProgram;
        std::memcpy (programName, savedName, sizeof (programName));
        programRequests.fetch_add (1);   // a program still on its way from the loader is older
    });

    if (! restored)
    {
        log ("Plugin: State information is damaged (" + juce::String (sizeInBytes)
             + " bytes), program left as it was");
        return;
    }

    holdHostProgramAfterRestore();

    requestSpectrumImageRebuild();
    guiDirty = 1;
    sendChangeMessage();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true).withProgramChanged (true));
    announceParameterValues();
}

void Kestrin::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
{
    setStateInformation (data, sizeInBytes);
}

//==============================================================================
const juce::String Kestrin::getInputChannelName (int channelIndex) const { return juce::String (channelIndex); }
const juce::String Kestrin::getOutputChannelName (int channelIndex) const { return juce::String (channelIndex); }
bool Kestrin::isInputChannelStereoPair (int) const { return false; }
bool Kestrin::isOutputChannelStereoPair (int) const { return true; }

bool Kestrin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void Kestrin::resetProgram()
{
    replaceProgram ([] (ProgramData& scratch)
    {
        resetProgramData (scratch);
        return true;
    },
    [this]
    {
        currentProgram = -1;
        std::memset (programName, 0, sizeof (programName));
        programRequests.fetch_add (1);
    });

    sendChangeMessage();
    announceParameterValues();
}
