// A small VST 2 host without any framework: it loads a plug-in library with
// dlopen, creates instances through the library's entry point and talks to
// them through the effect record. Its host callback answers the version and
// time-information requests and records everything else the plug-in asks
// (automation, edit gestures, display updates), so tests can check them.
#pragma once

#include "../../processor/vst2/Vst2Abi.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vst2host
{
    // A loaded library. Kept open for the life of the object.
    class Library
    {
    public:
        // Null on failure, with the reason in `error`: a missing file, a
        // directory, a file that is no ELF library, a library of the other
        // word size, or what dlopen reports (a missing dependency, say).
        static std::shared_ptr<Library> open (const std::string& path, std::string& error);

        // Why the file at `path` cannot be a library for this process, or
        // empty when it may be one.
        static std::string whyNotLoadable (const std::string& path);
        ~Library();

        void* symbol (const char* name) const;
        const std::string& getPath() const noexcept { return path; }

    private:
        Library (void* handle, std::string path);
        void* handle;
        std::string path;
    };

    // One request that the plug-in sent to the host.
    struct HostCall
    {
        vst2::Int32 opcode;
        vst2::Int32 index;
        vst2::IntPtr value;
        float opt;
    };

    // One plug-in instance and the host side of it.
    class Instance
    {
    public:
        // Calls the named entry point; null (with the reason) when the
        // library does not have it or it returns no valid effect record.
        static std::unique_ptr<Instance> create (std::shared_ptr<Library> library, std::string& error,
                                                 const char* entryName = "VSTPluginMain");
        ~Instance();   // closes the instance

        vst2::Effect& effect() const noexcept { return *record; }

        vst2::IntPtr dispatch (vst2::Int32 opcode, vst2::Int32 index = 0, vst2::IntPtr value = 0,
                               void* ptr = nullptr, float opt = 0.0f);

        // A text request (names, displays, vendor strings) into a buffer of
        // `room` bytes; `written` tells how many bytes the plug-in touched.
        std::string text (vst2::Int32 opcode, vst2::Int32 index = 0, std::size_t room = 256,
                          std::size_t* written = nullptr);

        vst2::IntPtr canDo (const char* what);

        // Sample rate, block size and resume, as a host does before audio.
        void start (float sampleRate, int blockSize);
        void stop();

        // Sends the events for the next block (short MIDI messages).
        struct Midi { int deltaFrames; std::uint8_t bytes[3]; };
        void sendMidi (const std::vector<Midi>& messages);

        // processReplacing into two channels of `frames` samples.
        void process (int frames, std::vector<float>& left, std::vector<float>& right);

        float getParameter (int index) { return record->getParameter (record, index); }
        void setParameter (int index, float value) { record->setParameter (record, index, value); }

        std::vector<std::uint8_t> getChunk (bool programOnly = false);
        vst2::IntPtr setChunk (const void* data, std::size_t size, bool programOnly = false);

        // What the host answers for time information; null answers nothing.
        void setTimeInfo (const vst2::TimeInfo* info);

        // Recorded requests of the plug-in, and waiting for one.
        std::vector<HostCall> takeCalls();
        bool waitForCall (vst2::Int32 opcode, int timeoutMs);
        int countTimeRequests() const;

    private:
        Instance (std::shared_ptr<Library>);
        static vst2::IntPtr callback (vst2::Effect*, vst2::Int32, vst2::Int32, vst2::IntPtr, void*, float);
        vst2::IntPtr answer (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt);

        std::shared_ptr<Library> library;
        vst2::Effect* record = nullptr;

        mutable std::mutex lock;
        std::condition_variable callArrived;
        std::vector<HostCall> calls;
        int timeRequests = 0;
        bool answerTime = true;
        vst2::TimeInfo timeInfo {};
        vst2::TimeInfo timeAnswer {};
        float sampleRate = 44100.0f;
        int blockSize = 512;
    };
}
