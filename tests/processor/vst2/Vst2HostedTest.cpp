// The built library, loaded by our own VST 2 host the way a Linux VST 2 host
// loads it: dlopen, the entry point, the effect record and the dispatcher.
#include "Vst2Host.h"
#include "ParameterNames.h"
#include "Vst2TestSupport.h"

#include "ProgramData.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
    // The library has its editor window: the record says so, and the test of
    // a library without one skips.
    constexpr bool editorBuilt = true;

    using vst2host::Instance;
    using vst2host::Library;
    namespace op = vst2::Opcode;

    // The library is opened on the first call, and the static pointer keeps it loaded until the
    // process ends, so the tests share one loaded image. A failed open is recorded against the
    // test that asked first. Later calls return the same null pointer without another message, so
    // tests that use the library directly assert it first.
    std::shared_ptr<Library> kestrinLibrary()
    {
        static const auto library = []
        {
            std::string error;
            auto l = Library::open (KESTRIN_VST2_PATH, error);
            EXPECT_NE (l, nullptr) << error;
            return l;
        }();

        return library;
    }

    // A null result is recorded here with EXPECT_NE because the ASSERT macros return void and
    // cannot be used in a function that returns a value. The calling test therefore has to follow
    // with its own ASSERT_NE before it touches the instance. The entry name chooses which exported
    // symbol creates the plug-in.
    std::unique_ptr<Instance> createKestrin (const char* entryName = "VSTPluginMain")
    {
        std::string error;
        auto instance = Instance::create (kestrinLibrary(), error, entryName);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    //==========================================================================
    // The host state: "KSTS", version, current program, 64 bytes of program
    // name, then the program block as one gzip member.
    constexpr std::size_t stateHeaderSize = 4 + 4 + 4 + 64;

    // Packs the whole block with a single deflate call. That works because the output buffer is
    // sized for the worst case beforehand, so Z_FINISH can end the stream at once and has to
    // report Z_STREAM_END.
    std::vector<std::uint8_t> gzip (const void* data, std::size_t size)
    {
        // Zero initialisation leaves the allocator pointers null, which makes zlib use its own
        // default allocator.
        z_stream z {};
        // Window bits of 15 select the largest window, and adding 16 asks for a gzip wrapper
        // instead of the zlib one. The inflating side passes the same sum and would reject a zlib
        // wrapper.
        EXPECT_EQ (deflateInit2 (&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // The bound depends on the parameters given to deflateInit2, so it is computed after that
        // call.
        std::vector<std::uint8_t> out (deflateBound (&z, (uLong) size) + 64);
        z.next_in = (Bytef*) const_cast<void*> (data);
        z.avail_in = (uInt) size;
        z.next_out = out.data();
        z.avail_out = (uInt) out.size();
        EXPECT_EQ (deflate (&z, Z_FINISH), Z_STREAM_END);
        out.resize (z.total_out);
        deflateEnd (&z);
        return out;
    }

    // Inflates one gzip member into `program`; the number of bytes delivered.
    std::size_t gunzip (const std::uint8_t* data, std::size_t size, ProgramData& program)
    {
        // The 15 + 16 accepts gzip data and nothing else. Input with another header fails in
        // inflate and delivers no bytes.
        z_stream z {};
        EXPECT_EQ (inflateInit2 (&z, 15 + 16), Z_OK);
        z.next_in = const_cast<Bytef*> (data);
        z.avail_in = (uInt) size;
        z.next_out = reinterpret_cast<Bytef*> (&program);
        // The room is exactly one ProgramData, so a stream that unpacks to more cannot write past
        // the end of the program.
        z.avail_out = (uInt) sizeof (ProgramData);
        // The caller judges the outcome by the byte count and not by this call's result: a cut
        // stream delivers fewer bytes than sizeof (ProgramData).
        inflate (&z, Z_FINISH);
        const auto delivered = (std::size_t) z.total_out;
        inflateEnd (&z);
        return delivered;
    }

    // The decoded form of a state chunk. The initial values stand for a chunk that was not
    // recognised. Since -1 is also a legitimate program index in a good chunk, test complete, not
    // currentProgram, to learn whether decoding worked.
    struct State
    {
        std::int32_t currentProgram = -1;
        std::string programName;
        std::unique_ptr<ProgramData> program = std::make_unique<ProgramData>();
        bool complete = false;
    };

    // Reads the tag at offset 0, the program index at 8, the name at 12 and the gzip member from
    // 76 onwards. It returns a State in every case. A bad header leaves the defaults, while a good
    // header with a cut program fills in index and name but leaves complete false.
    State decodeState (const std::vector<std::uint8_t>& chunk)
    {
        State state;

        // The length is tested first, so neither the tag comparison nor the fixed offsets below
        // can read beyond a short or empty chunk.
        if (chunk.size() < stateHeaderSize || std::memcmp (chunk.data(), "KSTS", 4) != 0)
            return state;

        std::memcpy (&state.currentProgram, chunk.data() + 8, 4);
        // The name field need not end in a zero: strnlen stops after 64 bytes, so a completely
        // filled field does not run on into the compressed data.
        state.programName.assign (reinterpret_cast<const char*> (chunk.data() + 12), strnlen (reinterpret_cast<const char*> (chunk.data() + 12), 64));
        state.complete = gunzip (chunk.data() + stateHeaderSize, chunk.size() - stateHeaderSize, *state.program) == sizeof (ProgramData);
        return state;
    }

    // Builds a chunk as a host would have stored it, with the layout decodeState reads. Integers
    // are copied in the byte order of the machine.
    std::vector<std::uint8_t> encodeState (std::int32_t currentProgram, const std::string& name, const ProgramData& program)
    {
        std::vector<std::uint8_t> chunk (stateHeaderSize, 0);
        std::memcpy (chunk.data(), "KSTS", 4);
        const std::uint32_t version = 1;
        std::memcpy (chunk.data() + 4, &version, 4);
        std::memcpy (chunk.data() + 8, &currentProgram, 4);
        // At most 63 bytes are copied into the zero-filled field, so the last byte stays zero and
        // the name is terminated. A name of 70 characters is stored as its first 63.
        std::memcpy (chunk.data() + 12, name.data(), std::min<std::size_t> (name.size(), 63));
        const auto packed = gzip (&program, sizeof (ProgramData));
        chunk.insert (chunk.end(), packed.begin(), packed.end());
        return chunk;
    }

    // Compares raw memory, including any padding between fields. This fits the state format, which
    // carries the program as a plain memory image, and it also catches a change in a field that no
    // test names.
    bool sameProgram (const ProgramData& a, const ProgramData& b)
    {
        return std::memcmp (&a, &b, sizeof (ProgramData)) == 0;
    }

    // Each call gives a separate copy, so a test may edit its program without affecting the
    // reference that another comparison uses.
    std::unique_ptr<ProgramData> defaultProgram()
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        return program;
    }

    using testsupport::parameterNames;

    // Looks at the half-open range from `from` up to but excluding `to`, which must not exceed the
    // size of the vector. The comparison is exact: even a tiny non-zero sample counts as sound. An
    // empty range is silent.
    bool isSilent (const std::vector<float>& samples, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            if (samples[i] != 0.0f)
                return false;

        return true;
    }

    // Largest absolute value in the same kind of half-open range, or 0 when the range is empty.
    float peak (const std::vector<float>& samples, std::size_t from, std::size_t to)
    {
        float result = 0.0f;

        for (std::size_t i = from; i < to; ++i)
            result = std::max (result, std::abs (samples[i]));

        return result;
    }

    // uname describes the kernel, not this process, so a 32-bit test program on a 64-bit x86
    // system can still get true. The banner test relies on that difference.
    bool isMachine64Bit()
    {
        utsname name {};
        return uname (&name) == 0 && std::string (name.machine) == "x86_64";
    }

    // Physical memory in whole megabytes, in 64-bit arithmetic in every build.
    long long physicalMegabytes()
    {
        struct sysinfo info {};

        // The -1 can never match a size in the log, so a failed query makes the banner test fail
        // visibly.
        if (sysinfo (&info) != 0)
            return -1;

        // totalram counts units of mem_unit bytes and is only 32 bits wide in a 32-bit build, so
        // it is widened before the multiplication. For example, 2097152 units of 4096 bytes give
        // 8192 megabytes. A unit of 0 is treated as single bytes.
        return (long long) ((unsigned long long) info.totalram * (info.mem_unit != 0 ? info.mem_unit : 1) / (1024ull * 1024ull));
    }
}

//==============================================================================
TEST (Vst2Record, DescribesTheKestrinSynth)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    const auto& effect = kestrin->effect();

    EXPECT_EQ (effect.magic, vst2::fourCharacters ("VstP"));
    EXPECT_EQ (effect.uniqueID, vst2::fourCharacters ("KST2"));
    // The same number has to come back from getVendorVersion, and the log banner spells it as
    // v3.7.0, so a version change touches all three tests.
    EXPECT_EQ (effect.version, 370);
    EXPECT_EQ (effect.numPrograms, 1);
    EXPECT_EQ (effect.numInputs, 0);
    EXPECT_EQ (effect.numOutputs, 2);
    EXPECT_EQ (effect.initialDelay, 0);
    EXPECT_NE (effect.object, nullptr);

    EXPECT_NE (effect.dispatcher, nullptr);
    EXPECT_NE (effect.processReplacing, nullptr);
    EXPECT_NE (effect.setParameter, nullptr);
    EXPECT_NE (effect.getParameter, nullptr);

    // Replacing output, state as chunks, an instrument; no double precision.
    // The editor flag follows whether the processor has an editor.
    auto expected = vst2::EffectFlags::canReplacing | vst2::EffectFlags::programChunks | vst2::EffectFlags::isSynth;

    if (editorBuilt)
        expected |= vst2::EffectFlags::hasEditor;

    // The whole flag word is compared, so an additional flag fails the test just as a missing one
    // does.
    EXPECT_EQ (effect.flags, expected);

    // The flags stay so after the host opens the instance.
    kestrin->dispatch (op::open);
    EXPECT_EQ (kestrin->effect().flags, expected);
}

TEST (Vst2Record, NamesVendorVersionAndCategory)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    // The room is the longest permitted text plus one for the terminating zero. Besides the text
    // itself, the loop checks that the amount written stays within it.
    struct TextCase { vst2::Int32 opcode; const char* expected; std::size_t room; };
    const TextCase texts[] = {
        { op::getEffectName, "Kestrin", vst2::maxEffectNameLength + 1 },
        { op::getProductString, "Kestrin", vst2::maxProductStringLength + 1 },
        { op::getVendorString, "Tamblerk", vst2::maxVendorStringLength + 1 },
    };

    for (const auto& t : texts)
    {
        std::size_t written = 0;
        EXPECT_EQ (kestrin->text (t.opcode, 0, t.room, &written), t.expected) << "opcode " << t.opcode;
        EXPECT_LE (written, t.room) << "opcode " << t.opcode;
    }

    EXPECT_EQ (kestrin->dispatch (op::getVendorVersion), 370);
    EXPECT_EQ (kestrin->dispatch (op::getPlugCategory), vst2::PlugCategory::synth);
    // 2400 is how the interface states version 2.4.
    EXPECT_EQ (kestrin->dispatch (op::getVstVersion), 2400);
    EXPECT_EQ (kestrin->dispatch (op::getNumMidiInputChannels), 16);
    EXPECT_EQ (kestrin->dispatch (op::getNumMidiOutputChannels), 0);
    EXPECT_EQ (kestrin->dispatch (op::getTailSize), 0);
    EXPECT_EQ (kestrin->dispatch (op::setProcessPrecision, 0, vst2::ProcessPrecision::single), 1);
    // Refusing double precision agrees with the effect flags, which the record test expects to be
    // without a double precision bit.
    EXPECT_EQ (kestrin->dispatch (op::setProcessPrecision, 0, vst2::ProcessPrecision::dual), 0);
    EXPECT_EQ (kestrin->dispatch (op::setBypass, 0, 1), 0);
}

TEST (Vst2Record, AnswersWhatItCanDo)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    // In this interface 1 means yes, -1 means no and 0 means that the plug-in does not know the
    // question. An unknown word and an empty one therefore expect 0, not -1.
    const std::pair<const char*, vst2::IntPtr> cases[] = {
        { "receiveVstEvents", 1 },
        { "receiveVstMidiEvent", 1 },
        { "receiveVstMidiEvents", 1 },
        { "receiveVstTimeInfo", 1 },
        { "sendVstEvents", -1 },
        { "sendVstMidiEvent", -1 },
        { "sendVstMidiEvents", -1 },
        { "bypass", -1 },
        { "offline", -1 },
        { "somethingNobodyAsks", 0 },
        { "", 0 },
    };

    for (const auto& [what, answer] : cases)
        EXPECT_EQ (kestrin->canDo (what), answer) << what;

    // The null text goes straight through the dispatcher here, and the plug-in has to answer 0
    // without reading it.
    EXPECT_EQ (kestrin->dispatch (op::canDo, 0, 0, nullptr), 0);
}

TEST (Vst2Record, OneProgramNamedInitAndTwoOutputPins)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    EXPECT_EQ (kestrin->dispatch (op::getProgram), 0);
    EXPECT_EQ (kestrin->text (op::getProgramName), "Init");

    char name[64] = {};
    EXPECT_EQ (kestrin->dispatch (op::getProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ (name, "Init");
    // With one program the only valid index is 0, so the nearest number on either side, 1 and -1,
    // is refused.
    EXPECT_EQ (kestrin->dispatch (op::getProgramNameIndexed, 1, 0, name), 0);
    EXPECT_EQ (kestrin->dispatch (op::getProgramNameIndexed, -1, 0, name), 0);

    // The program can be "selected" and "renamed"; neither changes anything.
    kestrin->dispatch (op::setProgram, 0, 0);
    // The dispatcher takes an untyped, non-const pointer for every opcode, hence the cast of the
    // literal.
    kestrin->dispatch (op::setProgramName, 0, 0, const_cast<char*> ("Other"));
    EXPECT_EQ (kestrin->text (op::getProgramName), "Init");

    struct PinCase { int index; const char* label; vst2::Int32 flags; };
    // The first pin of the pair carries the stereo flag, and the second belongs to it without
    // carrying the flag itself.
    const PinCase pins[] = {
        { 0, "Output L", vst2::PinFlags::isActive | vst2::PinFlags::isStereo | vst2::PinFlags::useSpeaker },
        { 1, "Output R", vst2::PinFlags::isActive | vst2::PinFlags::useSpeaker },
    };

    for (const auto& pin : pins)
    {
        vst2::PinProperties properties {};
        ASSERT_EQ (kestrin->dispatch (op::getOutputProperties, pin.index, 0, &properties), 1);
        EXPECT_STREQ (properties.label, pin.label);
        EXPECT_EQ (properties.flags, pin.flags);
        EXPECT_EQ (properties.arrangementType, vst2::SpeakerArrangementType::stereo);
    }

    vst2::PinProperties none {};
    // Index 2 is the first past the two outputs. The synth has no inputs, so even input pin 0 is
    // refused.
    EXPECT_EQ (kestrin->dispatch (op::getOutputProperties, 2, 0, &none), 0);
    EXPECT_EQ (kestrin->dispatch (op::getInputProperties, 0, 0, &none), 0);

    // Only the layout it has: no inputs, two outputs.
    vst2::SpeakerArrangementHead noInput { vst2::SpeakerArrangementType::empty, 0 };
    vst2::SpeakerArrangementHead stereo { vst2::SpeakerArrangementType::stereo, 2 };
    vst2::SpeakerArrangementHead mono { vst2::SpeakerArrangementType::mono, 1 };
    // This opcode takes the input arrangement as an address in the integer argument and the output
    // arrangement in the pointer argument. The next two calls each change one side, to show that
    // either mismatch alone causes a refusal.
    EXPECT_EQ (kestrin->dispatch (op::setSpeakerArrangement, 0, (vst2::IntPtr) &noInput, &stereo), 1);
    EXPECT_EQ (kestrin->dispatch (op::setSpeakerArrangement, 0, (vst2::IntPtr) &noInput, &mono), 0);
    EXPECT_EQ (kestrin->dispatch (op::setSpeakerArrangement, 0, (vst2::IntPtr) &stereo, &stereo), 0);
}

TEST (Vst2Record, NoEditorWindowWhileThereIsNoEditor)
{
    // This test and the next one read the same constant in opposite ways, so one of them skips and
    // the other does the checks.
    if (editorBuilt)
        GTEST_SKIP() << "the editor exists: its window is tested with the editor";

    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    vst2::Rect* rect = nullptr;
    EXPECT_EQ (kestrin->dispatch (op::editGetRect, 0, 0, &rect), 0);
    EXPECT_EQ (rect, nullptr);

    // Never touches the "window": there is none to attach.
    EXPECT_EQ (kestrin->dispatch (op::editOpen, 0, 0, reinterpret_cast<void*> ((std::intptr_t) 0x1234)), 0);
    EXPECT_EQ (kestrin->dispatch (op::editIdle), 0);
    EXPECT_EQ (kestrin->dispatch (op::editClose), 0);
}

TEST (Vst2Record, TheEditorWindowIs880By500)
{
    if (! editorBuilt)
        GTEST_SKIP() << "needs the editor, which is not in this library yet";

    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    EXPECT_NE (kestrin->effect().flags & vst2::EffectFlags::hasEditor, 0);

    // The plug-in fills in a pointer instead of copying a rectangle, which is why the address of
    // the pointer is passed. The rectangle is read here and not freed.
    vst2::Rect* rect = nullptr;
    ASSERT_NE (kestrin->dispatch (op::editGetRect, 0, 0, &rect), 0);
    ASSERT_NE (rect, nullptr);
    EXPECT_EQ (rect->top, 0);
    EXPECT_EQ (rect->left, 0);
    EXPECT_EQ (rect->bottom, 500);
    EXPECT_EQ (rect->right, 880);
    // No window was opened before this, so the call also shows that closing an editor that is not
    // open is accepted.
    EXPECT_EQ (kestrin->dispatch (op::editClose), 0);
}

//==============================================================================
TEST (Vst2EntryPoint, MainAliasOnlyInThe32BitLibrary)
{
    const auto library = kestrinLibrary();
    ASSERT_NE (library, nullptr);
    EXPECT_NE (library->symbol ("VSTPluginMain"), nullptr);

    // The pointer size of the test program decides what is expected, because a process can only
    // load a library of its own word size.
    if (sizeof (void*) == 4)
    {
        ASSERT_NE (library->symbol ("main"), nullptr);
        const auto kestrin = createKestrin ("main");
        ASSERT_NE (kestrin, nullptr);
        EXPECT_EQ (kestrin->effect().uniqueID, vst2::fourCharacters ("KST2"));
        EXPECT_EQ (kestrin->text (op::getEffectName), "Kestrin");
    }
    else
    {
        EXPECT_EQ (library->symbol ("main"), nullptr);
    }
}

TEST (Vst2EntryPoint, TheLibraryExportsItsEntryPointsAndNotItsInsides)
{
    // Lookups go by linker name, so the internal functions and data in the second list are spelled
    // in their mangled form. If such a signature changes, its entry must change too, or the null
    // result no longer says anything about it.
    const auto library = kestrinLibrary();
    ASSERT_NE (library, nullptr);

    for (const char* entry : { "VSTPluginMain", "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (library->symbol (entry), nullptr) << entry;

    // The engine, the processor, the pictures and the framework stay inside.
    for (const char* inside : { "_Z16resetProgramDataR11ProgramData", "_Z18createPluginFilterv",
                                "_ZN7KestrinC1Ev", "_ZN10BinaryData8knob_pngE", "_ZN4juce6StringC1EPKc" })
        EXPECT_EQ (library->symbol (inside), nullptr) << inside;
}

TEST (Vst2EntryPoint, FilesThatAreNoLibraryForThisHostSayWhy)
{
    namespace fs = std::filesystem;
    // The process number keeps test runs that overlap in time from sharing a folder.
    const auto folder = fs::temp_directory_path() / ("kestrin-vst2-libraries-" + std::to_string (::getpid()));
    // Creating the nested directory also creates the outer one, which the files written below
    // need.
    fs::create_directories (folder / "folder.so");

    const auto write = [&] (const char* name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned and opened.
        std::ofstream (folder / name, std::ios::binary) << bytes;
        return (folder / name).string();
    };

    // An ELF identification of the other word size, and a cut one of ours.
    const char otherClass = sizeof (void*) == 8 ? 1 : 2;
    // The fifth byte of an ELF file gives its class: 1 for 32-bit, 2 for 64-bit.
    const char ownClass = sizeof (void*) == 8 ? 2 : 1;
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x escape.
    std::string other ("\x7f" "ELF", 4), cut ("\x7f" "ELF", 4);
    // 4 + 3 + 57 bytes make 64, the size of a full 64-bit ELF header, so this file has to be
    // turned down for its class and not for its length.
    other += std::string ({ otherClass, 1, 1 }) + std::string (57, '\0');
    // 4 + 3 + 9 bytes make 16, just the identification. The class is right, so the refusal is left
    // to dlopen.
    cut += std::string ({ ownClass, 1, 1 }) + std::string (9, '\0');

    const std::string otherBits = sizeof (void*) == 8 ? "32-bit" : "64-bit";
    const std::string ownBits = sizeof (void*) == 8 ? "64-bit" : "32-bit";

    struct Case { std::string path; std::string reason; };
    const Case cases[] = {
        { (folder / "missing.so").string(), "No such file or directory" },
        { (folder / "folder.so").string(), "a directory, not a library" },
        { write ("text.so", "not a library at all\n"), "not an ELF shared library" },
        { write ("empty.so", ""), "not an ELF shared library" },
        { write ("other.so", other), "a " + otherBits + " library, and this host is " + ownBits },
        { write ("cut.so", cut), "cut.so" },   // dlopen's own words
    };

    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ (Library::open (c.path, error), nullptr) << c.path;
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ (error.rfind ("cannot load " + c.path + ": ", 0), 0u) << error;
        EXPECT_NE (error.find (c.reason), std::string::npos) << error;

        // The reason survives an attempt to create an instance anyway.
        const auto kept = error;
        // A null library must make creation fail without overwriting the text, so that the caller
        // still sees why loading failed.
        EXPECT_EQ (Instance::create (nullptr, error), nullptr);
        EXPECT_EQ (error, kept);
    }

    std::string error;
    EXPECT_TRUE (Library::whyNotLoadable (KESTRIN_VST2_PATH).empty());
    EXPECT_NE (Library::open (KESTRIN_VST2_PATH, error), nullptr) << error;
    fs::remove_all (folder);
}

TEST (Vst2EntryPoint, RefusesAHostThatReportsNoVersion)
{
    const auto library = kestrinLibrary();
    ASSERT_NE (library, nullptr);

    const auto entry = reinterpret_cast<vst2::EntryProc> (library->symbol ("VSTPluginMain"));
    ASSERT_NE (entry, nullptr);

    // A lambda without captures converts to the plain function pointer the entry point expects. It
    // answers 0 to everything, including the question for the host's version.
    const vst2::HostCallback silentHost = [] (vst2::Effect*, vst2::Int32, vst2::Int32, vst2::IntPtr, void*, float) -> vst2::IntPtr
    {
        return 0;
    };

    EXPECT_EQ (entry (silentHost), nullptr);
    EXPECT_EQ (entry (nullptr), nullptr);
    // The log gathers output from the whole run, so the text is searched for anywhere in it
    // instead of being compared with the end.
    EXPECT_NE (vst2test::readLog().find ("Kestrin> VST2: the host reports no interface version, no plug-in created\r\n"),
               std::string::npos);
}

TEST (Vst2EntryPoint, SeveralInstancesLiveSideBySide)
{
    auto first = createKestrin();
    auto second = createKestrin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first->effect().object, second->effect().object);

    // Different rates and block sizes make it show if the two instances shared their settings.
    first->start (44100.0f, 256);
    second->start (48000.0f, 128);

    std::vector<float> left, right;
    first->process (256, left, right);
    second->process (128, left, right);

    // The first instance is destroyed while the second is still running, and the second has to
    // render another block afterwards.
    first.reset();
    second->process (128, left, right);
    second->stop();
}

//==============================================================================
TEST (Vst2Audio, ABlockWithoutNotesIsSilentAndReplacesTheBuffer)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    std::vector<float> left, right;

    // A host that processes before resuming still gets a rendered block.
    kestrin->process (64, left, right);
    EXPECT_TRUE (isSilent (left, 0, 64));
    EXPECT_TRUE (isSilent (right, 0, 64));

    kestrin->start (44100.0f, 512);
    // This is the second block, which is why at least two time requests are expected below. It is
    // a lower bound, so asking more often is allowed.
    kestrin->process (512, left, right);
    EXPECT_TRUE (isSilent (left, 0, 512));
    EXPECT_TRUE (isSilent (right, 0, 512));

    // The host was asked for its time information for every block.
    EXPECT_GE (kestrin->countTimeRequests(), 2);

    // Suspend and resume again, at another rate.
    kestrin->stop();
    kestrin->start (96000.0f, 1024);
    kestrin->process (1024, left, right);
    EXPECT_TRUE (isSilent (left, 0, 1024));
    kestrin->stop();
}

TEST (Vst2Audio, ANoteOnWithADeltaOfTenSoundsFromSampleTen)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    kestrin->start (44100.0f, 512);

    // Events are handed over before the block they belong to, and the leading 10 is their offset
    // into it. 0x90 is a note-on on the first channel, here for key 60 with velocity 100.
    kestrin->sendMidi ({ { 10, { 0x90, 60, 100 } } });

    std::vector<float> left, right;
    kestrin->process (512, left, right);

    // Samples 0 to 9 must be exactly zero, so a note that started at the beginning of the block
    // would fail here.
    EXPECT_TRUE (isSilent (left, 0, 10));
    EXPECT_TRUE (isSilent (right, 0, 10));
    // One channel is enough, and the small threshold asks for audible output without fixing the
    // level of the default sound.
    EXPECT_GT (std::max (peak (left, 10, 512), peak (right, 10, 512)), 1.0e-3f);

    kestrin->sendMidi ({ { 0, { 0x80, 60, 0 } } });
    kestrin->process (512, left, right);
    kestrin->stop();
}

//==============================================================================
TEST (Vst2Parameters, EightyFourNamedParametersWithDisplays)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    // A different count ends the test here, because the loop below indexes the table of names with
    // the same 84.
    ASSERT_EQ (kestrin->effect().numParams, 84);

    for (int i = 0; i < 84; ++i)
    {
        std::size_t written = 0;
        EXPECT_EQ (kestrin->text (op::getParamName, i, 64, &written), parameterNames[i]) << "parameter " << i;
        EXPECT_LE (written, 16u + 1u) << "parameter " << i;
        EXPECT_EQ (kestrin->dispatch (op::canBeAutomated, i), 1) << "parameter " << i;

        kestrin->text (op::getParamDisplay, i, 64, &written);
        EXPECT_LE (written, 24u + 1u) << "parameter " << i;
    }

    // Values written by the host, read back and shown.
    struct DisplayCase { int index; float written; float readBack; const char* display; };
    // Byte parameters are steps of 1/128: 0.8125 * 128 = 104. Parameter 0 has steps of 1/256.
    // Exact halves are expected to go to the even step: 0.5 * 5 = 2.5 becomes 2, shown as 2/5, and
    // 0.5 * 3 = 1.5 becomes 2, shown as 2/3. The switch differs, with 0.5 already on. Texts have
    // six significant digits, so 0.3515625 appears as 0.351562.
    const DisplayCase displays[] = {
        { 11, 0.8125f, 0.8125f, "0.8125" },       // byte: 104
        { 3, 0.5f, 0.5f, "0.5" },                 // byte: 64
        { 2, 45.0f / 128.0f, 45.0f / 128.0f, "0.351562" },
        { 0, 0.25f, 0.25f, "0.25" },              // count: 64
        { 12, 0.5f, 2.0f / 5.0f, "0.4" },         // filter type: 2.5 rounds to 2
        { 28, 0.49f, 0.0f, "0" },                 // switch
        { 28, 0.5f, 1.0f, "1" },
        { 82, 0.5f, 2.0f / 3.0f, "0.666667" },    // Harmonize mode 2
    };

    for (const auto& d : displays)
    {
        kestrin->setParameter (d.index, d.written);
        EXPECT_FLOAT_EQ (kestrin->getParameter (d.index), d.readBack) << "parameter " << d.index;
        EXPECT_EQ (kestrin->text (op::getParamDisplay, d.index), d.display) << "parameter " << d.index;
    }

    // Indices outside the table: nothing is written, nothing is read.
    std::size_t written = 1;
    // The counter starts at 1, so the 0 expected next must have come from this call.
    kestrin->text (op::getParamName, 84, 64, &written);
    EXPECT_EQ (written, 0u);
    EXPECT_EQ (kestrin->getParameter (84), 0.0f);
    EXPECT_EQ (kestrin->getParameter (-1), 0.0f);
    // These writes return nothing to check. They show that an index just outside either end of the
    // table is tolerated.
    kestrin->setParameter (84, 0.7f);
    kestrin->setParameter (-1, 0.7f);

    // The host's own writes are not reported back to it as automation.
    for (const auto& call : kestrin->takeCalls())
        EXPECT_NE (call.opcode, vst2::HostOpcode::automate) << "parameter " << call.index;
}

//==============================================================================
TEST (Vst2State, ChunksCarryTheProgramBothWays)
{
    const auto source = createKestrin();
    ASSERT_NE (source, nullptr);

    // A new instance with an empty bank library holds the default program.
    const auto fresh = decodeState (source->getChunk());
    ASSERT_TRUE (fresh.complete);
    EXPECT_EQ (fresh.currentProgram, -1);
    EXPECT_EQ (fresh.programName, "");
    EXPECT_TRUE (sameProgram (*fresh.program, *defaultProgram()));

    // A different program goes in through a chunk and comes out again.
    auto edited = defaultProgram();
    // The three edits lie in a single value, an array of counts and an array of partials, so
    // different regions of the block have to survive the trip.
    edited->gain = 77;
    edited->partialCount[0] = 12;
    edited->partials[3].amplitude[1] = 0.25f;
    const auto editedChunk = encodeState (4, "Edited", *edited);

    const auto target = createKestrin();
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->setChunk (editedChunk.data(), editedChunk.size()), 1);

    // Later comparisons use this chunk and not editedChunk. The plug-in stores -1 where the test
    // wrote 4, and its compressor may produce other bytes for the same program.
    const auto restoredChunk = target->getChunk();
    const auto restored = decodeState (restoredChunk);
    ASSERT_TRUE (restored.complete);
    EXPECT_EQ (restored.currentProgram, -1);   // index 4 names no program of the empty library
    EXPECT_EQ (restored.programName, "Edited");
    EXPECT_TRUE (sameProgram (*restored.program, *edited));

    // The host hears that the plug-in's values changed.
    EXPECT_TRUE (target->waitForCall (vst2::HostOpcode::updateDisplay, 5000));

    // Byte for byte: what the plug-in gives back is what it takes.
    EXPECT_EQ (source->setChunk (restoredChunk.data(), restoredChunk.size()), 1);
    // The source held the default program until now, so equality proves that it took over the
    // index, the name and the program.
    EXPECT_EQ (source->getChunk(), restoredChunk);

    // The program-only chunk is the same state.
    EXPECT_EQ (source->getChunk (true), restoredChunk);
    EXPECT_EQ (target->setChunk (restoredChunk.data(), restoredChunk.size(), true), 1);
    EXPECT_EQ (target->getChunk (true), restoredChunk);

    const auto log = vst2test::readLog();
    EXPECT_NE (log.find ("Kestrin> Plugin: Saving internal state information...\r\n"), std::string::npos);
    EXPECT_NE (log.find ("Kestrin> Plugin: Loading internal state information...\r\n"), std::string::npos);
}

TEST (Vst2State, TheHostMayHandBackThePluginsOwnChunkMemory)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    auto edited = defaultProgram();
    edited->gain = 33;
    const auto editedChunk = encodeState (-1, "Own", *edited);
    kestrin->setChunk (editedChunk.data(), editedChunk.size());

    // Some hosts restore straight from the pointer the plug-in gave them.
    void* data = nullptr;
    // The return value is the size, and data now points at memory owned by the plug-in.
    const auto size = kestrin->dispatch (op::getChunk, 0, 0, &data);
    ASSERT_GT (size, 0);
    ASSERT_NE (data, nullptr);
    // The bytes are copied before the pointer is handed back, because setting the chunk may change
    // that memory and would spoil the comparison.
    const std::vector<std::uint8_t> copy (static_cast<std::uint8_t*> (data), static_cast<std::uint8_t*> (data) + size);

    EXPECT_EQ (kestrin->dispatch (op::setChunk, 0, size, data), 1);
    EXPECT_EQ (kestrin->getChunk(), copy);
}

TEST (Vst2State, AForeignOrEmptyChunkLeavesTheProgramAlone)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    auto edited = defaultProgram();
    edited->gain = 90;
    const auto editedChunk = encodeState (2, "Kept", *edited);
    kestrin->setChunk (editedChunk.data(), editedChunk.size());
    const auto before = kestrin->getChunk();

    // At 300 bytes this is longer than the 76-byte header, so it has to be recognised as foreign
    // by its content and not by its length.
    const std::vector<std::uint8_t> foreign (300, 0x5a);
    auto damaged = editedChunk;
    // This keeps the valid header and 40 bytes of compressed data, 116 bytes in all. The tag is
    // right but the program cannot be completed.
    damaged.resize (stateHeaderSize + 40);

    // The return value does not tell whether the state was adopted: unusable data still answers 1,
    // while a null pointer or a size of zero answers 0. The comparison with `before` is what shows
    // that nothing changed.
    EXPECT_EQ (kestrin->setChunk (foreign.data(), foreign.size()), 1);
    EXPECT_EQ (kestrin->setChunk (damaged.data(), damaged.size()), 1);
    EXPECT_EQ (kestrin->setChunk (nullptr, 100), 0);
    EXPECT_EQ (kestrin->setChunk (foreign.data(), 0), 0);

    EXPECT_EQ (kestrin->getChunk(), before);
    EXPECT_NE (vst2test::readLog().find ("State information is empty or not ours"), std::string::npos);
}

TEST (Vst2State, AChunkUndoesParameterChanges)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    // 0.25 and 0.75 are 32 and 96 steps of 1/128, so both are stored without rounding and can be
    // read back as written.
    kestrin->setParameter (11, 0.25f);
    const auto saved = kestrin->getChunk();

    kestrin->setParameter (11, 0.75f);
    EXPECT_FLOAT_EQ (kestrin->getParameter (11), 0.75f);

    kestrin->setChunk (saved.data(), saved.size());
    EXPECT_FLOAT_EQ (kestrin->getParameter (11), 0.25f);
    EXPECT_EQ (kestrin->getChunk(), saved);
}

//==============================================================================
namespace
{
    // A bank library on disk for as long as the object lives. Declare it before the instance: the
    // programs are then there when the plug-in is created, and the folder is removed after the
    // plug-in is gone.
    class TestBank
    {
    public:
        TestBank()
        {
            folder = std::filesystem::path (vst2test::applicationDataFolder()) / "Banks" / "Test Bank";
            std::filesystem::create_directories (folder);

            alpha = defaultProgram();
            alpha->gain = 10;
            beta = defaultProgram();
            beta->gain = 100;
            beta->partialCount[0] = 7;
            beta->reverbActive = 1;

            // The file name without its extension is the program name the tests expect. Alpha is
            // expected as program 0 and Beta as program 1.
            write ("Alpha.kpf", *alpha);
            write ("Beta.kpf", *beta);
        }

        ~TestBank()
        {
            // With an error code remove_all reports failure instead of throwing, and an exception
            // leaving a destructor would end the process.
            std::error_code ignored;
            // The parent is the whole Banks folder. Removing it restores the empty library that
            // other tests depend on, such as the one expecting program index -1 in a new instance.
            std::filesystem::remove_all (folder.parent_path(), ignored);
        }

        std::unique_ptr<ProgramData> alpha, beta;

    private:
        void write (const char* name, const ProgramData& program)
        {
            // A program file is the bare gzip member, without the 76-byte header that a host state
            // has in front.
            const auto packed = gzip (&program, sizeof (ProgramData));
            std::ofstream file (folder / name, std::ios::binary | std::ios::trunc);
            file.write (reinterpret_cast<const char*> (packed.data()), (std::streamsize) packed.size());
        }

        std::filesystem::path folder;
    };
}

TEST (Vst2Midi, ANewInstanceStartsWithProgramZeroOfTheBankLibrary)
{
    const TestBank bank;
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    const auto state = decodeState (kestrin->getChunk());
    ASSERT_TRUE (state.complete);
    EXPECT_EQ (state.currentProgram, 0);
    EXPECT_EQ (state.programName, "Alpha");
    EXPECT_TRUE (sameProgram (*state.program, *bank.alpha));
}

TEST (Vst2Midi, AProgramChangeSelectsAProgramOfTheBankLibrary)
{
    const TestBank bank;
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);

    kestrin->start (44100.0f, 256);
    std::vector<float> left, right;

    // Program change 1, on another channel than the first.
    kestrin->takeCalls();
    // 0xC3 is a program change on the fourth channel and 1 selects Beta. The message has two
    // bytes, so the third is only filler.
    kestrin->sendMidi ({ { 5, { 0xC3, 1, 0 } } });
    kestrin->process (256, left, right);

    auto state = decodeState (kestrin->getChunk());
    EXPECT_EQ (state.currentProgram, 1);
    EXPECT_EQ (state.programName, "Beta");
    EXPECT_TRUE (sameProgram (*state.program, *bank.beta));

    // The host is told the new values, as automation of each parameter, from
    // the message thread soon after the block.
    EXPECT_FLOAT_EQ (kestrin->getParameter (11), 100.0f / 128.0f);
    // The comparison in the loop can be exact because 100/128 = 0.78125 has an exact float
    // representation.
    bool gainAnnounced = false;

    // One wait is not enough: a call for some other parameter can end it, and the announcements
    // may arrive in several batches. The loop stops as soon as parameter 11 has come with the
    // right value, or after 500 rounds.
    for (int wait = 0; wait < 500 && ! gainAnnounced; ++wait)
    {
        kestrin->waitForCall (vst2::HostOpcode::automate, 10);

        for (const auto& call : kestrin->takeCalls())
            if (call.opcode == vst2::HostOpcode::automate && call.index == 11)
                gainAnnounced = call.opt == 100.0f / 128.0f;
    }

    EXPECT_TRUE (gainAnnounced);

    // A program number past the library changes nothing.
    kestrin->sendMidi ({ { 0, { 0xC0, 9, 0 } } });
    // The library holds programs 0 and 1, so number 9 selects nothing and Beta has to stay.
    kestrin->process (256, left, right);
    state = decodeState (kestrin->getChunk());
    EXPECT_EQ (state.currentProgram, 1);
    EXPECT_TRUE (sameProgram (*state.program, *bank.beta));

    kestrin->stop();
}

//==============================================================================
TEST (Vst2Banner, TellsTheBitsOfTheBuildAndOfTheSystem)
{
    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    const auto log = vst2test::readLog();

    const std::string buildBits = sizeof (void*) == 8 ? "64bit" : "32bit";
    // A 64-bit process implies a 64-bit system, so the kernel is asked only in a 32-bit build.
    const std::string systemBits = sizeof (void*) == 8 || isMachine64Bit() ? "64bit" : "32bit";

    EXPECT_NE (log.find ("Version:  Kestrin v3.7.0 build 20180422 (" + buildBits + ")\r\n"), std::string::npos) << log;
    // The leading line break ties the match to the start of a line.
    EXPECT_NE (log.find ("\r\nSystem:   " + systemBits + " "), std::string::npos) << log;

    // The memory size, which overflows 32 bits on most machines: the last
    // System line ends with the whole megabytes.
    const auto systemLine = log.rfind ("\r\nSystem:   ");
    ASSERT_NE (systemLine, std::string::npos);
    // The search starts two characters on, past the line break that begins the match. Otherwise it
    // would find that same break and give an empty line.
    const auto lineEnd = log.find ("\r\n", systemLine + 2);
    const auto line = log.substr (systemLine + 2, lineEnd - systemLine - 2);
    // The size is the last word of the line, so whatever the system description contains before it
    // does not matter.
    const auto megabytes = line.substr (line.rfind (' ') + 1);
    EXPECT_EQ (megabytes, std::to_string (physicalMegabytes()) + "MB") << line;
}
