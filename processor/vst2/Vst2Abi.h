// The binary interface between a VST 2 host and a plug-in, as far as Kestrin
// uses it: the effect record that the entry point returns, the two opcode
// sets (host to plug-in and plug-in to host), the event list, the time
// information and the small records that travel with some opcodes.
//
// Written from the interface's published binary layout; every record here is
// laid out by the platform's normal C rules (natural alignment, no packing),
// and the static_asserts at the end pin the sizes and offsets on both x86-64
// and 32-bit x86. The test host uses this header too, so those asserts are
// what keeps the two sides honest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst2
{
    using Int32 = std::int32_t;
    using IntPtr = std::intptr_t;

    struct Effect;

    // The host's callback: (effect or null, opcode, index, value, pointer, option).
    using HostCallback = IntPtr (*) (Effect*, Int32, Int32, IntPtr, void*, float);

    using DispatcherProc = IntPtr (*) (Effect*, Int32, Int32, IntPtr, void*, float);
    using ProcessProc = void (*) (Effect*, float**, float**, Int32);
    using ProcessDoubleProc = void (*) (Effect*, double**, double**, Int32);
    using SetParameterProc = void (*) (Effect*, Int32, float);
    using GetParameterProc = float (*) (Effect*, Int32);

    // The entry point's own signature: VSTPluginMain (and "main").
    using EntryProc = Effect* (*) (HostCallback);

    constexpr Int32 fourCharacters (const char (&text)[5]) noexcept
    {
        return (Int32) (((std::uint32_t) (unsigned char) text[0] << 24)
                        | ((std::uint32_t) (unsigned char) text[1] << 16)
                        | ((std::uint32_t) (unsigned char) text[2] << 8)
                        | (std::uint32_t) (unsigned char) text[3]);
    }

    constexpr Int32 effectMagic = fourCharacters ("VstP");
    constexpr Int32 interfaceVersion = 2400;

    // The record a plug-in hands to its host.
    struct Effect
    {
        Int32 magic;
        DispatcherProc dispatcher;
        ProcessProc process;               // accumulating process (old hosts)
        SetParameterProc setParameter;
        GetParameterProc getParameter;
        Int32 numPrograms;
        Int32 numParams;
        Int32 numInputs;
        Int32 numOutputs;
        Int32 flags;
        IntPtr reserved1;
        IntPtr reserved2;
        Int32 initialDelay;
        Int32 realQualities;               // unused
        Int32 offQualities;                // unused
        float ioRatio;                     // unused
        void* object;                      // the plug-in's own pointer
        void* user;                        // the host's own pointer
        Int32 uniqueID;
        Int32 version;
        ProcessProc processReplacing;
        ProcessDoubleProc processDoubleReplacing;
        char future[56];
    };

    namespace EffectFlags
    {
        constexpr Int32 hasEditor = 1 << 0;
        constexpr Int32 canReplacing = 1 << 4;
        constexpr Int32 programChunks = 1 << 5;
        constexpr Int32 isSynth = 1 << 8;
        constexpr Int32 noSoundInStop = 1 << 9;
        constexpr Int32 canDoubleReplacing = 1 << 12;
    }

    // Host to plug-in, through Effect::dispatcher.
    namespace Opcode
    {
        constexpr Int32 open = 0;
        constexpr Int32 close = 1;
        constexpr Int32 setProgram = 2;
        constexpr Int32 getProgram = 3;
        constexpr Int32 setProgramName = 4;
        constexpr Int32 getProgramName = 5;
        constexpr Int32 getParamLabel = 6;
        constexpr Int32 getParamDisplay = 7;
        constexpr Int32 getParamName = 8;
        constexpr Int32 getVu = 9;
        constexpr Int32 setSampleRate = 10;
        constexpr Int32 setBlockSize = 11;
        constexpr Int32 mainsChanged = 12;
        constexpr Int32 editGetRect = 13;
        constexpr Int32 editOpen = 14;
        constexpr Int32 editClose = 15;
        constexpr Int32 editDraw = 16;
        constexpr Int32 editMouse = 17;
        constexpr Int32 editKey = 18;
        constexpr Int32 editIdle = 19;
        constexpr Int32 editTop = 20;
        constexpr Int32 editSleep = 21;
        constexpr Int32 identify = 22;
        constexpr Int32 getChunk = 23;
        constexpr Int32 setChunk = 24;
        constexpr Int32 processEvents = 25;
        constexpr Int32 canBeAutomated = 26;
        constexpr Int32 string2Parameter = 27;
        constexpr Int32 getNumProgramCategories = 28;
        constexpr Int32 getProgramNameIndexed = 29;
        constexpr Int32 copyProgram = 30;
        constexpr Int32 connectInput = 31;
        constexpr Int32 connectOutput = 32;
        constexpr Int32 getInputProperties = 33;
        constexpr Int32 getOutputProperties = 34;
        constexpr Int32 getPlugCategory = 35;
        constexpr Int32 getCurrentPosition = 36;
        constexpr Int32 getDestinationBuffer = 37;
        constexpr Int32 offlineNotify = 38;
        constexpr Int32 offlinePrepare = 39;
        constexpr Int32 offlineRun = 40;
        constexpr Int32 processVarIo = 41;
        constexpr Int32 setSpeakerArrangement = 42;
        constexpr Int32 setBlockSizeAndSampleRate = 43;
        constexpr Int32 setBypass = 44;
        constexpr Int32 getEffectName = 45;
        constexpr Int32 getErrorText = 46;
        constexpr Int32 getVendorString = 47;
        constexpr Int32 getProductString = 48;
        constexpr Int32 getVendorVersion = 49;
        constexpr Int32 vendorSpecific = 50;
        constexpr Int32 canDo = 51;
        constexpr Int32 getTailSize = 52;
        constexpr Int32 idle = 53;
        constexpr Int32 getIcon = 54;
        constexpr Int32 setViewPosition = 55;
        constexpr Int32 getParameterProperties = 56;
        constexpr Int32 keysRequired = 57;
        constexpr Int32 getVstVersion = 58;
        constexpr Int32 editKeyDown = 59;
        constexpr Int32 editKeyUp = 60;
        constexpr Int32 setEditKnobMode = 61;
        constexpr Int32 getMidiProgramName = 62;
        constexpr Int32 getCurrentMidiProgram = 63;
        constexpr Int32 getMidiProgramCategory = 64;
        constexpr Int32 hasMidiProgramsChanged = 65;
        constexpr Int32 getMidiKeyName = 66;
        constexpr Int32 beginSetProgram = 67;
        constexpr Int32 endSetProgram = 68;
        constexpr Int32 getSpeakerArrangement = 69;
        constexpr Int32 shellGetNextPlugin = 70;
        constexpr Int32 startProcess = 71;
        constexpr Int32 stopProcess = 72;
        constexpr Int32 setTotalSampleToProcess = 73;
        constexpr Int32 setPanLaw = 74;
        constexpr Int32 beginLoadBank = 75;
        constexpr Int32 beginLoadProgram = 76;
        constexpr Int32 setProcessPrecision = 77;
        constexpr Int32 getNumMidiInputChannels = 78;
        constexpr Int32 getNumMidiOutputChannels = 79;
    }

    // Plug-in to host, through the HostCallback.
    namespace HostOpcode
    {
        constexpr Int32 automate = 0;
        constexpr Int32 version = 1;
        constexpr Int32 currentId = 2;
        constexpr Int32 idle = 3;
        constexpr Int32 wantMidi = 6;
        constexpr Int32 getTime = 7;
        constexpr Int32 processEvents = 8;
        constexpr Int32 ioChanged = 13;
        constexpr Int32 sizeWindow = 15;
        constexpr Int32 getSampleRate = 16;
        constexpr Int32 getBlockSize = 17;
        constexpr Int32 getCurrentProcessLevel = 23;
        constexpr Int32 getVendorString = 32;
        constexpr Int32 getProductString = 33;
        constexpr Int32 getVendorVersion = 34;
        constexpr Int32 canDo = 37;
        constexpr Int32 updateDisplay = 42;
        constexpr Int32 beginEdit = 43;
        constexpr Int32 endEdit = 44;
    }

    namespace PlugCategory
    {
        constexpr Int32 unknown = 0;
        constexpr Int32 effect = 1;
        constexpr Int32 synth = 2;
    }

    namespace ProcessPrecision
    {
        constexpr IntPtr single = 0;
        constexpr IntPtr dual = 1;
    }

    namespace ProcessLevel
    {
        constexpr IntPtr offline = 4;
    }

    // String limits of the interface, without the terminating zero: the host
    // gives the plug-in a buffer of the limit + 1 bytes. Parameter names,
    // labels and displays are documented as 8 characters (see Vst2Plugin.cpp
    // for what the plug-in writes there).
    constexpr std::size_t maxParamStrLength = 8;
    constexpr std::size_t maxProgramNameLength = 24;
    constexpr std::size_t maxEffectNameLength = 32;
    constexpr std::size_t maxVendorStringLength = 64;
    constexpr std::size_t maxProductStringLength = 64;
    constexpr std::size_t maxLabelLength = 64;
    constexpr std::size_t maxShortLabelLength = 8;

    //==========================================================================
    // Events: the host passes a list of pointers to events before a block.

    namespace EventType
    {
        constexpr Int32 midi = 1;
        constexpr Int32 sysex = 6;
    }

    struct Event
    {
        Int32 type;
        Int32 byteSize;      // size of the event after these two fields
        Int32 deltaFrames;   // sample offset inside the coming block
        Int32 flags;
        char data[16];
    };

    struct MidiEvent
    {
        Int32 type;          // EventType::midi
        Int32 byteSize;
        Int32 deltaFrames;
        Int32 flags;
        Int32 noteLength;
        Int32 noteOffset;
        char midiData[4];    // one short message; the fourth byte is zero
        char detune;
        char noteOffVelocity;
        char reserved1;
        char reserved2;
    };

    struct SysexEvent
    {
        Int32 type;          // EventType::sysex
        Int32 byteSize;
        Int32 deltaFrames;
        Int32 flags;
        Int32 dumpBytes;
        IntPtr reserved1;
        char* sysexDump;
        IntPtr reserved2;
    };

    // The list itself: the host allocates it with room for numEvents pointers.
    struct Events
    {
        Int32 numEvents;
        IntPtr reserved;
        Event* events[2];
    };

    //==========================================================================
    // Time information that the host returns for HostOpcode::getTime.

    namespace TimeFlags
    {
        constexpr Int32 transportChanged = 1 << 0;
        constexpr Int32 transportPlaying = 1 << 1;
        constexpr Int32 transportCycleActive = 1 << 2;
        constexpr Int32 transportRecording = 1 << 3;
        constexpr Int32 nanosValid = 1 << 8;
        constexpr Int32 ppqPosValid = 1 << 9;
        constexpr Int32 tempoValid = 1 << 10;
        constexpr Int32 barsValid = 1 << 11;
        constexpr Int32 cyclePosValid = 1 << 12;
        constexpr Int32 timeSigValid = 1 << 13;
        constexpr Int32 smpteValid = 1 << 14;
        constexpr Int32 clockValid = 1 << 15;
    }

    struct TimeInfo
    {
        double samplePos;
        double sampleRate;
        double nanoSeconds;
        double ppqPos;
        double tempo;
        double barStartPos;
        double cycleStartPos;
        double cycleEndPos;
        Int32 timeSigNumerator;
        Int32 timeSigDenominator;
        Int32 smpteOffset;
        Int32 smpteFrameRate;
        Int32 samplesToNextClock;
        Int32 flags;
    };

    //==========================================================================
    // The editor's size, for Opcode::editGetRect.
    struct Rect
    {
        std::int16_t top, left, bottom, right;
    };

    // One audio pin, for Opcode::getInputProperties / getOutputProperties.
    namespace PinFlags
    {
        constexpr Int32 isActive = 1 << 0;
        constexpr Int32 isStereo = 1 << 1;
        constexpr Int32 useSpeaker = 1 << 2;
    }

    namespace SpeakerArrangementType
    {
        constexpr Int32 empty = -1;
        constexpr Int32 mono = 0;
        constexpr Int32 stereo = 1;
    }

    struct PinProperties
    {
        char label[maxLabelLength];
        Int32 flags;
        Int32 arrangementType;
        char shortLabel[maxShortLabelLength];
        char future[48];
    };

    // The head of a speaker arrangement (Opcode::setSpeakerArrangement); the
    // per-speaker records that follow are not read.
    struct SpeakerArrangementHead
    {
        Int32 type;
        Int32 numChannels;
    };

    //==========================================================================
    // The layout, pinned.
    static_assert (sizeof (Event) == 32);
    static_assert (sizeof (MidiEvent) == 32);
    static_assert (offsetof (MidiEvent, midiData) == 24);
    static_assert (sizeof (TimeInfo) == 88);
    static_assert (offsetof (TimeInfo, tempo) == 32);
    static_assert (offsetof (TimeInfo, flags) == 84);
    static_assert (sizeof (Rect) == 8);
    static_assert (sizeof (PinProperties) == 128);

   #if INTPTR_MAX == INT64_MAX
    static_assert (sizeof (Effect) == 192);
    static_assert (offsetof (Effect, dispatcher) == 8);
    static_assert (offsetof (Effect, numPrograms) == 40);
    static_assert (offsetof (Effect, flags) == 56);
    static_assert (offsetof (Effect, initialDelay) == 80);
    static_assert (offsetof (Effect, object) == 96);
    static_assert (offsetof (Effect, uniqueID) == 112);
    static_assert (offsetof (Effect, processReplacing) == 120);
    static_assert (offsetof (Effect, future) == 136);
    static_assert (offsetof (Events, events) == 16);
    static_assert (offsetof (SysexEvent, sysexDump) == 32);
   #elif INTPTR_MAX == INT32_MAX
    static_assert (sizeof (Effect) == 144);
    static_assert (offsetof (Effect, dispatcher) == 4);
    static_assert (offsetof (Effect, numPrograms) == 20);
    static_assert (offsetof (Effect, flags) == 36);
    static_assert (offsetof (Effect, initialDelay) == 48);
    static_assert (offsetof (Effect, object) == 64);
    static_assert (offsetof (Effect, uniqueID) == 72);
    static_assert (offsetof (Effect, processReplacing) == 80);
    static_assert (offsetof (Effect, future) == 88);
    static_assert (offsetof (Events, events) == 8);
    static_assert (offsetof (SysexEvent, sysexDump) == 24);
   #endif
}
