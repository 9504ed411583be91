// The plug-in instance that a host meets. It owns the working program, the
// 16 voices, the oscillator bank, every effect state, the editor's runtime
// state and the MIDI controller state. Methods are defined in the folder of
// the subsystem that owns them: voice management, the effect chain, import
// and host glue in processor/, the GUI logic in editor/.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include "BankLibrary.h"
#include "Dialogs.h"
#include "EffectChain.h"
#include "GuiLayout.h"
#include "OscillatorBank.h"
#include "ProgramData.h"
#include "Voice.h"
#include "VoiceOwner.h"
#include "ProgramFile.h"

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

    // Host programs (processor/HostPrograms.cpp). VST 2 hosts and every
    // other caller see one program, "Init", which changes nothing. The VST 3
    // form offers the bank library's programs as host programs, so that a
    // host which turns MIDI program changes into the program-change
    // parameter reaches them: their count is fixed when the instance is
    // created (the wrapper fixes the parameter's range then), and choosing
    // one ends in selectProgram, as a MIDI program change does.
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

    // Replaces the whole working program at once. `fill` gets a copy of the
    // current program, taken whole under `programLock`, to change (it may
    // take its time: file reading, analysis) and returns true to commit it;
    // the copy then goes into `program` under `programLock`, between two
    // rendered blocks, and `commit` runs in the same hold (to set the program
    // index and name with the sound they name). A program change that the
    // audio thread made while `fill` ran is never overwritten: `fill` runs
    // again on a copy of the program that the change brought, so it must
    // give the same result from the same copy. Should program changes keep
    // landing (more than `replaceAttempts` times), the last one wins and
    // nothing is committed: the result is false, as when `fill` gives false.
    // On the audio thread inside processBlock, which owns the block already,
    // `fill` works on `program` itself.
    template <typename Fill, typename Commit>
    bool replaceProgram (Fill&& fill, Commit&& commit);

    template <typename Fill>
    bool replaceProgram (Fill&& fill) { return replaceProgram (std::forward<Fill> (fill), [] {}); }

    static constexpr int replaceAttempts = 4;

    // Changes several fields of the working program that the voices must not
    // see half-done (an envelope's loop bytes, a waveform over all partials,
    // the copy into a linked group): `edit` works on `program` in place
    // under `programLock`, between two rendered blocks. It must be short and
    // do no file I/O or allocation: the audio thread waits for it.
    template <typename Edit>
    void editProgram (Edit&& edit);

    // A consistent copy of the working program: no whole-program replacement
    // lands halfway through it. Work on the copy outside any lock.
    std::unique_ptr<ProgramData> copyProgram();

    // True on the thread that is inside this processor's processBlock.
    bool isRenderingThread() const noexcept;

    //==========================================================================
    // Voice management and span rendering (processor/VoiceManagement.cpp)

    // A MIDI note-on, note 0..127 and velocity 1..127.
    void handleNoteOn (int note, int velocity);
    // A MIDI note-off, a note-on with velocity 0, or the pedal's release.
    void handleNoteOff (int note);
    // The voice for a new note: in Poly the first idle one of the first
    // `polyphony` voices (never past the 16th), else voice 0.
    int findFreeVoice() const;
    // Controller 120: every voice idle at once, pedal and keys cleared.
    void allSoundOff();
    // Controller 123: every voice released, keys cleared, pedal kept.
    void allNotesOff();
    // Adds every active voice into count samples of left and right.
    void renderAudio (float* left, float* right, int count);

    // Runs the effect chain in place over count samples of the two channels
    // (distortion, phaser, flanger, equaliser, compressor, chorus, stereo
    // delay, reverb), each effect only when its Active byte is set and the
    // whole chain only while effectsOn is set.
    void applyEffectChain (float* left, float* right, int count, float sampleRate);


    //==========================================================================
    // Block processing, MIDI and host parameters (processor/)

    // The host's sample rate, or 44,100 when the host has set none (0).
    double getEffectiveSampleRate() const;
    // The host tempo: 0 without a play head or a position, 120 for a tempo
    // of 0, else the host's tempo.
    double getHostBpm() const;
    // One complete MIDI message of a block, handled at its sample position.
    void dispatchMidiEvent (const juce::uint8* data, int numBytes);

    // The 84 host parameters. These indexed functions are the one place that
    // names, reads, writes and formats them; the parameter objects that the
    // framework's wrappers see forward every call here.
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    void setParameter (int index, float value) override;
    const juce::String getParameterText (int index) override;
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;

    // Tells the host the current value of every parameter that differs from
    // the value the host last had from us or wrote itself. Call it after
    // anything that changes parameter values behind the host's back: a
    // program load, reset, import or state restore. Safe on the audio thread.
    void announceParameterValues();

    // A write from the host through a parameter object: stored like
    // setParameter, and remembered as a value the host knows.
    void setParameterFromHost (int index, float value);


    //==========================================================================
    // Program files, program selection and the bank library (processor/)

    // Loads program `index` of the bank library (a flat index). An index
    // outside the library is ignored without a word. On the audio thread (a
    // MIDI program change) the program comes from the checked, inflated copy
    // that the bank scan holds: one copy of at most one block, no file I/O,
    // no allocation and no lock; its log lines and notifications follow on
    // the message thread (`deliverAudioThreadNotes`). A program that the
    // scan refused is refused at once (and its file checked again off the
    // audio thread, should it have changed). One that the memory cap leaves
    // out is read and checked by this processor's loader thread and takes
    // effect at the start of the first block after that is done, unless
    // another program change or program load came first.
    void selectProgram (int index);

    // Reads a whole program file into memory and inflates it, as far as the
    // file's one gzip member delivers content; the rest of the program keeps
    // its values. Only an intact member is loaded: a damaged one (an inflate
    // error, a member cut short, a CRC-32 or length mismatch) is logged and
    // leaves program, name and index as they were. A file that is no gzip at
    // all delivers nothing and the load completes. Sets `currentProgram` to
    // the file's place in the bank library (-1 when it is not there) and
    // `programName` to its name, and tells the editor and the host.
    void loadProgramFile (const juce::File& file);

    // Message thread: writes the log lines of the program changes that the
    // audio thread has made since the last call, and sends the notifications
    // they owe (spectrum picture, change message, host display, parameter
    // values). A timer calls it every 20 ms.
    void deliverAudioThreadNotes();

    // What the PROGRAM field shows for a flat index: the library program's
    // name, or for -1 the loaded file's name ("000 Memory" when none).
    juce::String getProgramDisplayName (int index);

    // Writes the working program to `file` as one gzip member. The file is
    // replaced only once the new one is complete.
    void saveProgramFile (const juce::File& file);

    // Stores a program name in `programName`: at most 62 characters, then cut
    // at a character boundary until it fits 63 bytes of UTF-8.
    void setProgramName (const juce::String& name);


    //==========================================================================
    // Audio and image import (processor/Import.cpp)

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

    // The GUI image slots of `guiImages`, decoded from the binary resources;
    // slot 7 shares the spectrum picture `spectrumImage`.
    enum GuiImageSlot : int
    {
        slotGroupButtons = 0,   // ab_png: 24 x 14 lamps, unlit at y 0, lit at y 14
        slotWheels = 1,         // pb_png: 128 frames of 12 x 50
        slotLeds = 2,           // led_png: 6 x 6, off at y 0, on at y 6
        slotPartialsPage = 3,   // the four 880 x 500 page backgrounds, in EditorPage order
        slotEnvelopesPage = 4,
        slotFftPage = 5,
        slotFormantPage = 6,
        slotSpectrum = 7,
        slotFont = 8,           // fixed_font_png: 95 glyph cells of 6 x 10
        slotLargeKnob = 9,      // knob_png: 129 frames of 24 x 24
        slotSmallKnob = 10,     // knob_12_png: 129 frames of 12 x 12
        slotButtonOn = 11,      // 13 x 10 buttons
        slotButtonOff = 12,
        slotButtonPushed = 13
    };

    // Fills the 14 slots in order. A resource that does not decode leaves an
    // invalid image in its slot, which draws nothing.
    void loadGuiImages();
    static juce::Image decodeGuiImage (const void* data, size_t size);

    // An n-cell text field in the bitmap font at (x, y): the first n
    // characters of the text, blank cells after a shorter one. A byte outside
    // 32..126 draws nothing and leaves its cell as it was. The text is only
    // read; it need not be writable or n + 1 bytes long.
    void drawFixedText (juce::Graphics& g, int x, int y, const char* text, int cells) const;
    // The same with the text formatted into a bounded buffer first.
    void drawFixedTextFormatted (juce::Graphics& g, int x, int y, int cells, const char* format, ...) const
        __attribute__ ((format (printf, 6, 7)));

    void drawLed (juce::Graphics& g, int x, int y, bool lit) const;
    void drawLargeKnob (juce::Graphics& g, int x, int value) const;       // at (x, 325); value limited to 0..128
    void drawSmallKnob (juce::Graphics& g, int x, int y, int value) const; // value limited to 0..128
    void drawPushButton (juce::Graphics& g, int x, int y, bool pushed) const;
    void drawToggleButton (juce::Graphics& g, int x, int y, bool on) const;
    void drawLamp (juce::Graphics& g, int x, int y, bool lit) const;       // 24 x 14 cell of ab_png
    void drawWheel (juce::Graphics& g, int x, int y, int frame) const;     // 12 x 50 cell of pb_png, frame 0..127

    // One unscaled cell of an image strip, at full opacity whatever the
    // context's colour; the part of the cell outside the image is skipped.
    static void drawImageCell (juce::Graphics& g, int x, int y, int width, int height,
                               int sourceX, int sourceY, const juce::Image& image);
    // Colours are 0xAARRGGBB. These two restore the context's state.
    static void fillRectangle (juce::Graphics& g, int x, int y, int width, int height, juce::uint32 colour);
    static void drawLineSegment (juce::Graphics& g, int x0, int y0, int x1, int y1, juce::uint32 colour);
    static void drawRightArrow (juce::Graphics& g, int x, int y, juce::uint32 colour);  // 3 x 5, tip at (x + 2, y + 2)
    static void drawLeftArrow (juce::Graphics& g, int x, int y, juce::uint32 colour);   // 3 x 5, tip at (x, y + 2)
    static void drawScrollThumb (juce::Graphics& g, int x, int width, juce::uint32 colour); // rows 254 .. 261
    static void drawTextAt (juce::Graphics& g, int x, int baselineY, const char* text);
    static void drawMarkerTab (juce::Graphics& g, int x, bool pressed, juce::uint32 colour, const char* label);
    static juce::uint32 shadeColour (juce::uint32 colour, int a, int b);
    static bool isPointInRect (int px, int py, int rx, int ry, int width, int height);
    // Leaves the context's colour set to `colour` when it draws a curve.
    static void drawEnvelopeSegment (juce::Graphics& g, int x0, int y0, int x1, int y1, float curve, juce::uint32 colour);
    // The envelope graph of the Envelopes page and its scroll bar.
    void paintEnvelope (juce::Graphics& g, juce::uint32 baseColour) const;


    //==========================================================================
    // Page painting (editor/PagePainting.cpp) and the graphs' play-head
    // overlays (editor/PageGraphs.cpp). Message thread only.

    // Every widget of the current page over the background the editor drew.
    void paintGui (juce::Graphics& g);

    // The columns at which one overlay drew its play-head lines (at most one
    // a voice, drawn or clipped away), so that the editor can repaint just
    // those columns at its next tick.
    // The value of `playheadX` for a voice that has no line placed.
    static constexpr int noPlayheadLine = 2147483647;

    struct PlayheadLines
    {
        int count = 0;
        int x[numVoices] {};
        int top = 0, bottom = 0;    // the rows every line of the overlay covers, bottom excluded
    };

    // `drawn`, when given, gets the lines of this paint.
    void paintEnvelopePlayheads (juce::Graphics& g, PlayheadLines* drawn = nullptr);
    void paintSpectrumPlayheads (juce::Graphics& g, PlayheadLines* drawn = nullptr);
    // The lines that the current page's overlay would draw if it painted
    // now, without placing them (`top` and `bottom` are left alone); none on
    // a page without play-heads.
    void predictPlayheadLines (PlayheadLines& next);


    //==========================================================================
    // Mouse handling (editor/MouseDown.cpp, editor/DragEditing.cpp,
    // editor/ReleaseCommands.cpp). Message thread only.

    // A press at (x, y), any button. Returns what the auto-repeat step run at
    // the end of the press returned.
    bool handleGuiMouseDown (int x, int y);
    void handleGuiMouseDrag (int x, int y);
    // The left button's release: runs the pending control's command.
    void handleGuiMouseUp();
    // One auto-repeat step of the control in guiCommand; true when it changed
    // something.
    bool handleGuiRepeat();


    //==========================================================================
    // Program editing operations (editor/ProgramEditing.cpp)

    void applyGroupLink();
    // The selected envelope, or nullptr when selectedEnvelope is not 0..5.
    EnvelopeData* getSelectedEnvelope();
    // The point (or, with curveHandles, the curve handle) of the selected
    // envelope under (x, y), or -1. pointX, when given, gets the hit's x.
    int findEnvelopePoint (int x, int y, float* pointX, bool curveHandles);
    void beginEnvelopeDrag (int x, int y);
    // Changes host parameter `index` by delta / scale through a gesture the
    // host can record: inside the held gesture when it is that parameter's,
    // else in a gesture of its own.
    void nudgeParameter (int index, uint8_t current, int delta, int scale);
    // The gesture that a press on a host parameter's knob, field or spin
    // arrow opens and its release closes, so that every change of the press
    // lies inside one gesture (a host's Touch mode records only inside one).
    // Opening one closes the one held before; closing is harmless when none
    // is held.
    void beginHeldGesture (int index);
    void endHeldGesture();
    void generateOscillatorWaveform();


    //==========================================================================
    // Dialogs (editor/ImportCommand.cpp, processor/ProgramDialogs.cpp). Each
    // opens its dialog and returns at once; the answer is acted on later, on
    // the message thread (see Dialogs.h).

    // Import into the selected group. Chosen or cancelled, the answer sends a
    // change message and a host display update.
    void openImportDialog();
    // Loads the chosen program file, its extension set to ".kpf".
    void openProgramDialog();
    // Saves the working program to the chosen file, which gets the extension
    // ".kpf" when it has none; the dialog starts in the "Banks" folder.
    void saveProgramDialog();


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
    // The flat index of the loaded program: read and written from any thread.
    std::atomic<int> currentProgram { -1 };
    // Written only while `programLock` is held (the audio thread holds it for
    // its whole block); read under it from any other thread.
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
    // The host parameter whose gesture the editor holds open, or -1.
    int heldGesture = -1;
    EffectChain effects;  // phaserLeft/Right ... reverb: the thirteen effect states
    juce::Colour colourMap[1280];
    juce::Image guiImages[numGuiImages];
    juce::Image spectrumImage;
    juce::File importFolder;

    // The dialog that is open, or null. A new dialog closes the one before;
    // the processor's destruction closes it, so no answer outlives us.
    std::unique_ptr<dialogs::Dialog> openDialog;

    // Held by the audio thread for each whole block, and by writers of a whole
    // program for the copy into `program` (see ProgramData.h).
    juce::CriticalSection programLock;

    // Counts the changes of the whole program (a program change, a
    // replacement's commit); moved only while `programLock` is held.
    std::atomic<unsigned> programChanges { 0 };

private:
    void addHostParameters();

    // The host programs' side of processBlock: ends the hold of a state
    // restore and loads a host program chosen off the message thread.
    void applyPendingHostProgram();
    // After a restored state: a host program write still waiting for its
    // block is dropped, and new ones are ignored until the next block, so
    // that a host restoring its saved program-parameter value (or one that
    // no longer means the same program) cannot replace the program that the
    // state brought back.
    void holdHostProgramAfterRestore();

    int hostProgramCount = 1;
    std::atomic<int> pendingHostProgram { -1 };
    std::atomic<bool> holdingRestoredProgram { false };

    enum class ProgramLoad { loaded, cannotOpen, damaged };

    // loadProgramFile's work; selectProgram puts the index back after a
    // damaged file.
    ProgramLoad loadProgram (const juce::File& file);
    void selectProgramOnAudioThread (int index);
    void announceProgramLoad();

    // What the audio thread leaves for the message thread: one note per
    // program change, in a ring that only the audio thread fills and only
    // the message thread empties (a note's path is empty while it is free, so
    // filling it frees nothing).
    struct AudioThreadNote
    {
        int index = 0;
        bool damaged = false;
        juce::String path;
    };

    static constexpr int numAudioThreadNotes = 16;
    AudioThreadNote audioThreadNotes[numAudioThreadNotes];
    std::atomic<unsigned> audioThreadNotesWritten { 0 };
    std::atomic<unsigned> audioThreadNotesRead { 0 };
    std::atomic<unsigned> audioThreadNotesDropped { 0 };
    std::atomic<bool> programLoadPending { false };

    // Program changes that the audio thread could not take from memory go to
    // the loader thread; it leaves the checked program in `deferred`, which
    // the audio thread copies at the start of its next block.
    // `programRequests` counts the program changes and program loads: a
    // deferred program whose request is no longer the latest is dropped.
    std::atomic<unsigned> programRequests { 0 };

    struct DeferredProgram
    {
        std::unique_ptr<ProgramData> content;   // owned by the loader while `filled` is false
        std::size_t delivered = 0;
        unsigned request = 0;
        int index = -1;
        char name[64] {};
        std::atomic<bool> filled { false };
    };

    DeferredProgram deferred;

    class ProgramLoader;
    std::unique_ptr<ProgramLoader> programLoader;
    void startProgramLoader();
    void stopProgramLoader();

    // The audio thread: asks the loader for program `index` (no lock, no
    // allocation; the latest request replaces one not yet taken).
    void requestDeferredProgram (unsigned request, int index, bool recheck) noexcept;
    // The loader thread: serves one request.
    void serveDeferredProgram (unsigned request, int index, bool recheck);
    // The audio thread, at a block's start: takes a deferred program in.
    // The audio thread's program change, inside the block that owns the
    // program: the checked bytes, name and index at once.
    void takeProgramOnAudioThread (const void* content, size_t size, const char (&name)[64], int index) noexcept;
    void takeDeferredProgram() noexcept;

    // One program's index and name with the sound, for a state save.
    void copyProgramAndName (ProgramData& copy, int& index, char (&name)[64]);

    // The value of each host parameter as the host last saw it.
    std::atomic<float> hostKnownValues[84] {};

    struct DeferredCall : juce::AsyncUpdater
    {
        std::function<void()> call;
        void handleAsyncUpdate() override { if (call) call(); }
    };

    DeferredCall spectrumRebuild;
    DeferredCall hostProgramSync;   // tells the host the program again after an ignored write

    struct NoteTimer : juce::Timer
    {
        explicit NoteTimer (Kestrin& owner) : processor (owner) {}
        void timerCallback() override { processor.deliverAudioThreadNotes(); }
        Kestrin& processor;
    };

    // Last: stopped before anything it reaches is destroyed.
    NoteTimer noteTimer { *this };

    // Lets a menu or dialog that returns late find out that we have gone.
    JUCE_DECLARE_WEAK_REFERENCEABLE (Kestrin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Kestrin)
};

template <typename Fill, typename Commit>
bool Kestrin::replaceProgram (Fill&& fill, Commit&& commit)
{
    if (isRenderingThread())
    {
        if (! fill (program))
            return false;

        commit();
        programChanges.fetch_add (1, std::memory_order_relaxed);
        return true;
    }

    auto scratch = std::make_unique<ProgramData>();

    for (int attempt = 0; attempt < replaceAttempts; ++attempt)
    {
        unsigned base = 0;

        // Host threads read and write parameter fields of `program` without
        // the lock: both copies keep to their atomics.
        {
            const juce::ScopedLock renderLock (programLock);
            copyProgramData (*scratch, program);
            base = programChanges.load (std::memory_order_relaxed);
        }

        if (! fill (*scratch))
            return false;

        const juce::ScopedLock renderLock (programLock);

        // A program change landed while `fill` ran: fill again on it.
        if (programChanges.load (std::memory_order_relaxed) != base)
            continue;

        copyProgramData (program, *scratch);
        commit();
        programChanges.fetch_add (1, std::memory_order_relaxed);
        return true;
    }

    return false;
}

template <typename Edit>
void Kestrin::editProgram (Edit&& edit)
{
    if (isRenderingThread())
    {
        edit (program);
        return;
    }

    const juce::ScopedLock renderLock (programLock);
    edit (program);
}
