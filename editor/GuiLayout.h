// The editor's fixed pixel layout: every widget of the four pages with its
// kind, where it is drawn, where a press hits it, the command or immediate
// action of a press, its label and its field length. The page painter, the
// mouse-down handler, the art generator (which draws the labels, boxes, spin
// arrows and panels of the page backgrounds from this table) and the tests
// all read this one table, so each position is written once, in
// GuiLayout.cpp.
//
// Coordinates are window pixels of the 880 x 500 editor, x to the right and y
// downwards. A draw position is the top-left corner of what is drawn there.
// Hit rectangles are inclusive on all four edges, as `isPointInRect` tests
// them: a widget drawn 13 x 10 at (x, y) is hit at x .. x + 13, y .. y + 10.
//
// The table lists the widgets in the order in which the press handler tests
// them. Within that order a later hit overwrites the command of an earlier
// one, and each hit's immediate action is carried out when its test is made;
// the page is read afresh for every widget, so a press on a page button goes
// on to be tested against the controls of the page it has just chosen.
//
// This header has no framework dependency: the art generator builds it
// without the plug-in.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

//==============================================================================
// Editor state codes shared by painting and mouse handling.

inline constexpr int guiWidth = 880;
inline constexpr int guiHeight = 500;

enum EditorPage : int
{
    pagePartials = 0,
    pageEnvelopes = 1,
    pageFft = 2,
    pageFormant = 3
};

inline constexpr int numEditorPages = 4;

enum PartialView : int
{
    viewPhase = 0,
    viewAmp = 1,
    viewFreq = 2,
    viewPanning = 3
};

// The code of the editor control being operated, held in `guiCommand` from the
// press until its release. 0 means none; the codes are not contiguous.
enum GuiCommand : int
{
    commandNone = 0,
    commandCopyPartials = 1,
    commandPartialKnob = 2, commandPartialUp = 3, commandPartialDown = 4,
    commandPhaseKnob = 5, commandPhaseUp = 6, commandPhaseDown = 7,
    commandAmpKnob = 8, commandAmpUp = 9, commandAmpDown = 10,
    commandFreqKnob = 11, commandFreqUp = 12, commandFreqDown = 13,
    commandPanKnob = 14, commandPanUp = 15, commandPanDown = 16,
    commandPartialCountKnob = 17, commandPartialCountUp = 18, commandPartialCountDown = 19,
    commandPhaseSmearKnob = 20, commandPhaseSmearUp = 21, commandPhaseSmearDown = 22,
    commandEnsembleKnob = 23, commandEnsembleUp = 24, commandEnsembleDown = 25,
    commandFinetuneKnob = 26, commandFinetuneUp = 27, commandFinetuneDown = 28,
    commandNextProgram = 29, commandPreviousProgram = 30,
    commandGainKnob = 31, commandGainUp = 32, commandGainDown = 33,
    commandVoicesKnob = 34, commandVoicesUp = 35, commandVoicesDown = 36,
    commandPitchEnvRangeKnob = 37, commandPitchEnvRangeUp = 38, commandPitchEnvRangeDown = 39,
    commandPitchBendRangeKnob = 40, commandPitchBendRangeUp = 41, commandPitchBendRangeDown = 42,
    commandOpen = 43, commandSave = 44, commandReset = 45, commandImport = 46,
    commandDetuneKnob = 48, commandDetuneUp = 49, commandDetuneDown = 50,
    commandFilter1TypeUp = 51, commandFilter1TypeDown = 52,
    commandFilter1Cutoff = 53, commandFilter1Q = 54,
    commandFilter1VelToCut = 55, commandFilter1WhlToCut = 56, commandFilter1KbdToCut = 57,
    commandFilter1VelToRes = 58, commandFilter1WhlToRes = 59,
    commandFilter2TypeUp = 60, commandFilter2TypeDown = 61,
    commandFilter2Cutoff = 62, commandFilter2Q = 63,
    commandFilter2VelToCut = 64, commandFilter2WhlToCut = 65, commandFilter2KbdToCut = 66,
    commandFilter2VelToRes = 67, commandFilter2WhlToRes = 68,
    commandMorphVelocity = 69, commandMorphWheel = 70, commandVelToAmp = 71,
    commandScrollBar = 72,
    commandDrawPartials = 73,
    commandDragEnvelopePoint = 74, commandDragEnvelopeCurve = 75,
    commandEffectRow1 = 76, commandEffectRow2 = 77, commandEffectRow3 = 78, commandEffectRow4 = 79,
    commandEffectRow5 = 80, commandEffectRow6 = 81, commandEffectRow7 = 82, commandEffectRow8 = 83,
    commandEffectRow1Up = 84, commandEffectRow1Down = 85,
    commandEffectRow2Up = 86, commandEffectRow2Down = 87,
    commandEffectRow3Up = 88, commandEffectRow3Down = 89,
    commandEffectRow4Up = 90, commandEffectRow4Down = 91,
    commandEffectRow5Up = 92, commandEffectRow5Down = 93,
    commandEffectRow6Up = 94, commandEffectRow6Down = 95,
    commandEffectRow7Up = 96, commandEffectRow7Down = 97,
    commandEffectRow8Up = 98, commandEffectRow8Down = 99,
    commandPointIndexKnob = 100, commandPointIndexUp = 101, commandPointIndexDown = 102,
    commandPointDeltaKnob = 103, commandPointDeltaUp = 104, commandPointDeltaDown = 105,
    commandPointValueKnob = 106, commandPointValueUp = 107, commandPointValueDown = 108,
    commandPointSlopeKnob = 109, commandPointSlopeUp = 110, commandPointSlopeDown = 111,
    commandLoopStartKnob = 112, commandLoopStartUp = 113, commandLoopStartDown = 114,
    commandLoopEndKnob = 115, commandLoopEndUp = 116, commandLoopEndDown = 117,
    commandPointTotalKnob = 118, commandPointTotalUp = 119, commandPointTotalDown = 120,
    commandResetEnvelope = 121, commandCopyEnvelope = 122, commandPasteEnvelope = 123,
    commandPitchWheel = 128, commandModWheel = 129,
    commandDrawFormant = 130,
    commandLoopStartMarker = 131, commandLoopEndMarker = 132, commandPartialCountMarker = 133,
    commandFrameLengthKnob = 134, commandFrameLengthUp = 135, commandFrameLengthDown = 136,
    commandSelectedPartialMarker = 138,
    commandDrawFrames = 139,
    commandCopyFormant = 141, commandPasteFormant = 142, commandResetFormant = 143,
    commandGlideKnob = 144,
    commandPastePartials = 145,
    commandSelectRegion = 146,
    commandHfadeUp = 160, commandHfadeDown = 161, commandBoost = 162,
    commandVfadeUp = 163, commandVfadeDown = 164, commandCut = 165,
    commandFrequencyPairing = 181,
    commandFilter1Type = 250,
    commandFilter2Type = 260
};

//==============================================================================
// The layout table.

namespace gui
{
    // Pages a widget belongs to, one bit per EditorPage.
    enum PageMask : uint8_t
    {
        onPartials = 1 << pagePartials,
        onEnvelopes = 1 << pageEnvelopes,
        onFft = 1 << pageFft,
        onFormant = 1 << pageFormant,
        onPartialsAndFft = onPartials | onFft,
        onAllButFft = onPartials | onEnvelopes | onFormant,
        onAllPages = onPartials | onEnvelopes | onFft | onFormant
    };

    constexpr uint8_t pageBit (int page) noexcept
    {
        return page >= 0 && page < numEditorPages ? (uint8_t) (1u << page) : (uint8_t) 0;
    }

    // What is drawn (and hit) at a place. The sizes are those of the pictures.
    enum class Part : uint8_t
    {
        lamp,        // 24 x 14 cell of ab_png (group buttons, Solo)
        toggle,      // 13 x 10 toggle or radio button
        push,        // 13 x 10 push button
        led,         // 6 x 6 cell of led_png
        smallKnob,   // 12 x 12 frame of knob_12_png
        largeKnob,   // 24 x 24 frame of knob_png, always at y 325
        wheel,       // 12 x 50 frame of pb_png
        field,       // value text of `cells` characters in a dark box of the background
        upArrow,     // spin arrows: hit only, the glyph belongs to the background
        downArrow,
        area,        // a graph or part of one, drawn by the graph painters
        scrollBar,   // the scroll-bar row under a graph
        tab,         // a marker tab of the FFT page (its rectangle moves, see Anchor)
        readout      // a text drawn by a graph painter, without a box
    };

    // Immediate actions of a press (the command, if any, is set as well).
    enum class Action : uint8_t
    {
        none,
        selectGroup,           // selectedGroup = value, then rebuild the spectrum picture
        toggleLink,            // groupLink toggled
        selectPage,            // editorPage = value
        setPlayMode,           // program playMode = value
        toggleAutoGlide,       // program autoGlide toggled
        setPartialView,        // partialView = value
        toggleSolo,            // soloPartial toggled
        pickPartial,           // Partials graph: selectedPartial from the press column
        selectEnvelope,        // selectedEnvelope = value
        beginEnvelopeDrag,     // Envelopes graph: Kestrin::beginEnvelopeDrag with the press
        startSelection,        // FFT spectrum: both corners of spectrumSelection at the press
        drawFrame,             // FFT frame strip: writes the frame under the press
        setHarmonize,          // harmonize of the selected group = value
        setSpectrumDisplay,    // spectrumDisplay = value, then rebuild the spectrum picture
        drawFormant,           // Formant graph: writes the curve point under the press
        toggleHighQuality,     // highQuality toggled
        programMenu,           // the program menu; loads the chosen program
        setZoom,               // zoom = value
        setFftWindow,          // fftWindow = value
        setFftSize,            // fftSize = value
        setOscillatorShape,    // oscillatorShape = value, generate the waveform, rebuild
        toggleFilterRouting,   // program filterRouting toggled
        toggleEffectsOn,       // effectsOn toggled
        selectEffect,          // selectedEffect = value
        toggleEffectActive,    // selectedEffect = value and that effect's Active byte toggled
        toggleFilterEnable     // selectedEnvelope = value and filterEnable[value] toggled
    };

    // A rectangle that moves with a program value, read when the FFT block of
    // the press handler starts (see MarkerPositions).
    enum class Anchor : uint8_t
    {
        none,
        loopStart,        // x + frameLoopStart
        loopEnd,          // x + frameLoopEnd
        partialCount,     // y - partialCount
        selectedPartial   // y - selectedPartial
    };

    // Identity of a control. A control may have several parts (a value row
    // has a knob, a field and two arrows; an effect has a button and an LED).
    enum class Control : uint8_t
    {
        // Every page: group, link, page, play mode, glide.
        groupA, groupB, link,
        pagePartialsButton, pageEnvelopesButton, pageFftButton, pageFormantButton,
        playPoly, playLegato, playMono,
        glide, autoGlide,

        // Partials and FFT pages: EDIT panel and OPTIONS Partials.
        editPartial, editPhase, editAmp, editFreq, editPanning,
        optionsPartials,
        solo,

        // Partials page.
        viewPhaseButton, viewAmpButton, viewFreqButton, viewPanningButton,
        copyPartials, pastePartials,
        optionsDephs, optionsEns, optionsTune,
        partialsScrollBar, partialsGraph,

        // Envelopes page.
        envelopeCutoff1, envelopeCutoff2, envelopePitch,
        envelopeAmplitude, envelopeMorphing, envelopeStretch,
        pointIndex, pointDelta, pointValue, pointSlope, pointLoopStart, pointLoopEnd, pointTotal,
        copyEnvelope, pasteEnvelope, resetEnvelope,
        envelopeScrollBar, envelopeGraph,

        // FFT page.
        hfadeUp, hfadeDown, boost, vfadeUp, vfadeDown, cut,
        spectrum,
        loopStartTab, loopEndTab, partialCountTab, selectedPartialTab,
        frameLength,
        frameStrip, frameBar,
        harmonizeOff, harmonizeOn, harmonizeOdd, harmonizeFundamental,
        displayAmpButton, displayFreqButton,

        // Formant page.
        copyFormant, pasteFormant, resetFormant,
        formantGraph, formantFrequencyReadout, formantLevelReadout,

        // Every page: wheels, top strip, right column.
        pitchWheel, modWheel,
        highQuality,
        program,
        zoom1x, zoom2x, zoom4x, zoom8x,
        gain, voices, pitchEnvRange, pitchBendRange,
        open, save, reset,
        import, frequencyPairing,
        windowHann, windowBartlett, windowBlackman, windowHamming,
        size1024, size2048, size4096, size8192,
        oscSaw, oscSquare, oscTriangle, osc2xSaw, osc2xSquare, osc2xTriangle,
        detune,

        // Every page but FFT: filters, routing, morphing, effects.
        filter1Type, filter1Cutoff, filter1Q,
        filter1VelToCut, filter1WhlToCut, filter1KbdToCut, filter1VelToRes, filter1WhlToRes,
        filter2Type, filter2Cutoff, filter2Q,
        filter2VelToCut, filter2WhlToCut, filter2KbdToCut, filter2VelToRes, filter2WhlToRes,
        routing,
        morphVelocity, morphWheel, velToAmp,
        effectsMaster,
        effectDistortion, effectFlanger, effectPhaser, effectEqualizer,
        effectCompressor, effectChorus, effectDelay, effectReverb,
        effectRow1, effectRow2, effectRow3, effectRow4,
        effectRow5, effectRow6, effectRow7, effectRow8,
        filter1Enable, filter2Enable
    };

    // Where the host parameter that a widget shows and edits comes from.
    enum class ParameterSource : uint8_t
    {
        none,
        fixed,       // host parameter `parameter`
        perGroup,    // `parameter` for Group A, the next index for Group B
        effectRow    // the row's parameter of the selected effect (effectRowParameter)
    };

    inline constexpr int noParameter = -1;

    // Inclusive rectangle: contains (x, y) when x0 <= x <= x1 and y0 <= y <= y1.
    struct HitRect
    {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;

        constexpr bool isEmpty() const noexcept { return x1 < x0 || y1 < y0; }
        constexpr bool contains (int x, int y) const noexcept { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
        constexpr bool intersects (const HitRect& o) const noexcept
        {
            return ! isEmpty() && ! o.isEmpty() && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
        }
        constexpr HitRect translated (int dx, int dy) const noexcept { return { x0 + dx, y0 + dy, x1 + dx, y1 + dy }; }
        constexpr bool operator== (const HitRect&) const = default;
    };

    // Pixel rectangle (x, y, width, height), as drawn.
    struct Box
    {
        int x = 0, y = 0, width = 0, height = 0;

        constexpr bool isEmpty() const noexcept { return width <= 0 || height <= 0; }
        constexpr int right() const noexcept { return x + width; }
        constexpr int bottom() const noexcept { return y + height; }
        constexpr bool intersects (const Box& o) const noexcept
        {
            return ! isEmpty() && ! o.isEmpty() && x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
        }
        constexpr bool contains (const Box& o) const noexcept
        {
            return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
        }
        constexpr bool operator== (const Box&) const = default;
    };

    enum class Align : uint8_t { left, centre, right };

    // A label of the page background, set in the bitmap font with
    // proportional spacing. Its text starts at (x, y) for `left`, is centred
    // on x for `centre` and ends just before x for `right`; y is the top of
    // the 10-row font cell.
    struct Label
    {
        const char* text = nullptr;
        int x = 0, y = 0;
        Align align = Align::left;

        bool isEmpty() const noexcept { return text == nullptr || *text == 0; }
    };

    struct Widget
    {
        Control control {};
        Part part {};
        uint8_t pages = 0;           // PageMask
        Box drawn;                   // where the widget is drawn (empty when only hit)
        HitRect hit;                 // where a press hits it (empty when never hit)
        int command = commandNone;   // GuiCommand set by a press
        Action action = Action::none;
        int value = 0;               // the value of the action
        int cells = 0;               // field length of a field or readout
        Anchor anchor = Anchor::none;
        bool winsOverlap = false;    // overlaps earlier widgets on purpose: its hit wins
        ParameterSource parameterSource = ParameterSource::none;
        int parameter = noParameter; // host parameter index, see ParameterSource
        Label label;                 // background label (absolute position)

        bool isOnPage (int page) const noexcept { return (pages & pageBit (page)) != 0; }
        bool isHitTested() const noexcept { return ! hit.isEmpty(); }
    };

    // A panel of the page backgrounds: a framed area with an optional title.
    struct Panel
    {
        uint8_t pages = 0;
        Box bounds;
        const char* title = nullptr;
        bool isGraph = false;        // the dark frame around a page graph
    };

    // A free-standing caption of the page backgrounds (PROGRAM, ZOOM ...).
    struct Caption
    {
        uint8_t pages = 0;
        Label label;
    };

    // The program values that place the moving FFT-page rectangles.
    struct MarkerPositions
    {
        int frameLoopStart = 0;
        int frameLoopEnd = 0;
        int partialCount = 0;
        int selectedPartial = 0;
    };

    // Every widget of every page, in the press handler's test order.
    const std::vector<Widget>& widgets();

    // The panels and captions of the page backgrounds.
    const std::vector<Panel>& panels();
    const std::vector<Caption>& captions();

    // The widgets of one page, in test order.
    std::vector<const Widget*> widgetsOnPage (int page);

    // The part of a control, or nullptr when it has none of that kind.
    const Widget* find (Control control, Part part);

    // The first part of a control in table order (a row's knob, a button).
    const Widget* find (Control control);

    // The first widget in table order that sets a GuiCommand code, or nullptr.
    const Widget* findCommand (int command);

    // The host parameter index of value row n (1..8) of effect e (0..7, the
    // `selectedEffect` order), or noParameter for a row beyond the effect's
    // count and for anything out of range.
    int effectRowParameter (int effect, int row) noexcept;

    // The effect value row (1..8) of a widget of the effect rows, else 0.
    int effectRowOf (const Widget& widget) noexcept;

    // The host parameter that a widget edits with the given selections, or
    // noParameter.
    int widgetParameter (const Widget& widget, int selectedGroup, int selectedEffect) noexcept;

    // The hit rectangle and the drawn box with the moving widgets placed.
    HitRect placedHit (const Widget& widget, const MarkerPositions& markers) noexcept;
    Box placedBox (const Widget& widget, const MarkerPositions& markers) noexcept;

    // The drawn size of a part (0 x 0 for the parts whose size is given per widget).
    Box partSize (Part part) noexcept;

    // The background label's pixel box (font cell rows 0..9), from the font metrics.
    Box labelBox (const Label& label) noexcept;
    int labelLeft (const Label& label) noexcept;

    // The dark value box the background draws behind a field of n cells at (x, y).
    Box valueBox (const Box& field) noexcept;
}
