// The plug-in instance that a host meets. It owns the working program, the
// 16 voices, the oscillator bank, every effect state, the editor's runtime
// state and the MIDI controller state. Methods are defined in the folder of
// the subsystem that owns them: voice management and import in engine/, host
// glue in processor/, the GUI logic in editor/.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include "Effects.h"
#include "OscillatorBank.h"
#include "ProgramData.h"
#include "Voice.h"
#include "VoiceOwner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class Kestrin : public juce::AudioProcessor,
                public juce::ChangeBroadcaster,
                public VoiceOwner
{
public:
    static constexpr int numVoices = 16;
    static constexpr int numGuiImages = 14;

    Kestrin();
    ~Kestrin() override;

    //==========================================================================
    // Framework overrides
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==========================================================================
    // Program block
    void resetProgram();

    // Replaces the whole working program at once. `fill` gets a scratch copy
    // of the current program to change (it may take its time: file reading,
    // analysis) and returns true to commit it; the copy then goes into
    // `program` under `programLock`, between two rendered blocks. On the audio
    // thread inside processBlock, which owns the block already, `fill` works
    // on `program` itself.
    template <typename Fill>
    bool replaceProgram (Fill&& fill);

    // True on the thread that is inside this processor's processBlock.
    bool isRenderingThread() const noexcept;

    //==========================================================================
    // Voice management and span rendering (engine/)


    //==========================================================================
    // Block processing, MIDI and host parameters (processor/)


    //==========================================================================
    // Program files, program selection and the bank library (processor/)


    //==========================================================================
    // Audio and image import (engine/)

    // The one entry of every import (Import command, dropped file), on the
    // message thread: logs the file, then analyses an audio file or maps a
    // picture (".png", ".jpg", ".bmp") into the selected group, or both
    // groups when linked, and redraws the spectrum picture. The result goes
    // into the program whole; a file that cannot be read leaves it as it was.
    // Sends no change message: the callers do.
    void importFile (const juce::File& file);

    // The picture road of importFile.
    void importImage (const juce::File& file);

    // Sorts the selected group's partials by rising ratio.
    void sortPartialsByRatio();

    // A BMP file as an RGB image of its size (invalid when it cannot be read).
    static juce::Image loadBmpImage (const juce::File& file);

    //==========================================================================
    // Spectrum picture and FFT-page edits (editor/)
    enum SpectrumDisplay : int { displayAmp = 0, displayFreq = 1 };
    enum SpectrumEdit : int
    {
        editHfadeUp = 0,
        editHfadeDown = 1,
        editBoost = 2,
        editVfadeUp = 3,
        editVfadeDown = 4,
        editCut = 5
    };

    void computeColourMap();
    void rebuildSpectrumImage();
    // Safe from any thread: rebuilds at once on the message thread, otherwise
    // leaves the rebuild to the message thread, so the audio thread never
    // draws into a picture the editor may be painting.
    void requestSpectrumImageRebuild();
    void pairFrequencies();
    void applySpectrumEdit (int edit);


    //==========================================================================
    // Drawing helpers and GUI images (editor/)


    //==========================================================================
    // Members, in the order of the processor's member table

    std::unique_ptr<Voice> voices[numVoices];
    ProgramData program;
    std::atomic<int> guiDirty { 0 };
    int selectedGroup = 0;
    int groupLink = 0;
    int editorPage = 0;
    int lastMouseX = 0, lastMouseY = 0;
    int repeatTicks = 0;
    int selectedPartial = 0;
    int partialView = 2;
    int partialScroll = 0;
    int soloPartial = 0;
    int zoom = 0;
    uint8_t fftWindow = 3;
    uint8_t fftSize = 2;
    uint8_t oscillatorShape = 0;
    float oscillatorDetune = 1.01f;
    int currentProgram = -1;
    char programName[64] {};
    int selectedEffect = 0;
    int effectsOn = 1;
    int lastVelocity = 0;
    int lastNote = 60;
    float pitchBend = 0.5f;
    float modWheel = 0.0f;
    int sustain = 0;
    bool keyDown[128] {};
    int guiCommand = 0;
    uint8_t selectedEnvelope = 0;
    int selectedPoint = 0;
    float envelopeScroll = 0.0f;
    float dragPointX = 0.0f;
    int dragPointKind = 0;
    uint8_t formantClipboard[128] {};
    int spectrumSelection[4] {};
    int spectrumDisplay = 0;
    // highQuality, curveGainTable, chunkLeft and chunkRight: see VoiceOwner.
    OscillatorBank oscillatorBank;
    float partialClipboard[4][numPartials] {};
    EnvelopeData envelopeClipboard {};
    uint8_t envelopeClipboardValid = 0;
    int playheadX[numVoices] {};
    Phaser phaserLeft, phaserRight;
    Flanger flangerLeft, flangerRight;
    Equaliser equaliserLeft, equaliserRight;
    Compressor compressorLeft, compressorRight;
    StereoChorus chorus;
    StereoDelay stereoDelay;
    PlateReverb reverb;
    juce::Colour colourMap[1280];
    juce::Image guiImages[numGuiImages];
    juce::Image spectrumImage;
    juce::File importFolder;

    // Held by the audio thread for each whole block, and by writers of a whole
    // program for the copy into `program` (see ProgramData.h).
    juce::CriticalSection programLock;

private:
    struct DeferredCall : juce::AsyncUpdater
    {
        std::function<void()> call;
        void handleAsyncUpdate() override { if (call) call(); }
    };

    DeferredCall spectrumRebuild;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Kestrin)
};

template <typename Fill>
bool Kestrin::replaceProgram (Fill&& fill)
{
    if (isRenderingThread())
        return fill (program);

    auto scratch = std::make_unique<ProgramData> (program);

    if (! fill (*scratch))
        return false;

    const juce::ScopedLock renderLock (programLock);
    program = *scratch;
    return true;
}
