/*
 * Loads a VST 2 shared library, creates an effect from its entry point and drives it as a small
 * host that records what the effect calls back. Library::open gives a shared handle,
 * Instance::create turns it into a running effect, and each instance keeps its library loaded.
 * Between start and stop the caller sends MIDI and processes blocks. Callbacks may come on other
 * threads, so the call log and the time information are shared under one lock.
 */
#include "Vst2Host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vst2host
{
    namespace
    {
        // The instance being created: the plug-in asks for the host's version
        // before its effect record exists.
        thread_local Instance* creating = nullptr;
    }

    //==========================================================================
    std::string Library::whyNotLoadable (const std::string& path)
    {
        // An empty result means that no reason was found, not that dlopen will succeed. stat
        // follows symbolic links, so a link to a library passes.
        struct stat info {};

        if (::stat (path.c_str(), &info) != 0)
            return std::strerror (errno);

        if (S_ISDIR (info.st_mode))
            return "a directory, not a library";

        // Tested before the file is opened, because opening a FIFO would wait for a writer.
        if (! S_ISREG (info.st_mode))
            return "not a regular file";

        // The ELF identification: magic, then the word size of the library.
        unsigned char ident[5] {};
        std::FILE* file = std::fopen (path.c_str(), "rb");

        if (file == nullptr)
            return std::strerror (errno);

        const auto got = std::fread (ident, 1, sizeof (ident), file);
        // Closed before the content is judged, so the returns below have nothing to clean up.
        std::fclose (file);

        // A file shorter than five bytes lands here too. The literal is in two parts because the E
        // would otherwise be read as another hex digit of the escape.
        if (got < sizeof (ident) || std::memcmp (ident, "\x7f" "ELF", 4) != 0)
            return "not an ELF shared library";

        // The word size of this process, taken from its pointers, in the numbering that the ELF
        // header uses.
        constexpr unsigned char ownClass = sizeof (void*) == 8 ? 2 : 1;   // ELFCLASS64 or ELFCLASS32
        const auto bits = [] (unsigned char elfClass) { return elfClass == 2 ? "64-bit" : elfClass == 1 ? "32-bit" : "unknown word size"; };

        // On a 64-bit host a library of class 1 gives "a 32-bit library, and this host is 64-bit:
        // it needs a 32-bit host".
        if (ident[4] != ownClass)
            return std::string ("a ") + bits (ident[4]) + " library, and this host is " + bits (ownClass)
                   + ": it needs a " + bits (ident[4]) + " host";

        return {};
    }

    std::shared_ptr<Library> Library::open (const std::string& path, std::string& error)
    {
        // The reasons that dlopen reports least clearly are checked first.
        if (const auto reason = whyNotLoadable (path); ! reason.empty())
        {
            error = "cannot load " + path + ": " + reason;
            return nullptr;
        }

        // RTLD_NOW makes missing symbols fail here, where they can be reported, rather than at the
        // first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
        void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            // Read at once, since dlerror tells only of the most recent failure and forgets it
            // after one call.
            const char* reason = dlerror();
            error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
            return nullptr;
        }

        return std::shared_ptr<Library> (new Library (handle, path));
    }

    Library::Library (void* h, std::string p) : handle (h), path (std::move (p)) {}

    // Runs when the last shared owner goes. Code and data of the library are invalid from then on,
    // which is why instances share ownership.
    Library::~Library()
    {
        dlclose (handle);
    }

    void* Library::symbol (const char* name) const
    {
        return dlsym (handle, name);
    }

    //==========================================================================
    Instance::Instance (std::shared_ptr<Library> l) : library (std::move (l)) {}

    // Calls the entry point, checks the record it returns and ties record and instance together.
    // The caller gets either an instance with a usable record or null with the error set.
    std::unique_ptr<Instance> Instance::create (std::shared_ptr<Library> library, std::string& error, const char* entryName)
    {
        if (library == nullptr)
        {
            // An error already present is kept, so the result of open can be passed straight in
            // and its reason survives.
            if (error.empty())
                error = "no library";
            return nullptr;
        }

        auto entry = reinterpret_cast<vst2::EntryProc> (library->symbol (entryName));

        if (entry == nullptr)
        {
            error = std::string ("the library has no entry point ") + entryName;
            return nullptr;
        }

        std::unique_ptr<Instance> instance (new Instance (library));
        // Set only around the entry call, when the effect has no user pointer to find the instance
        // by. Being thread-local, it does not mix up two instances created on different threads.
        creating = instance.get();
        auto* record = entry (&Instance::callback);
        creating = nullptr;

        if (record == nullptr)
        {
            error = "the entry point returned no effect";
            return nullptr;
        }

        if (record->magic != vst2::effectMagic)
        {
            error = "the effect record has the wrong magic number";
            return nullptr;
        }

        // From here on callback finds the instance through the effect. The address holds because
        // the object stays on the heap when its unique_ptr is moved.
        record->user = instance.get();
        instance->record = record;
        return instance;
    }

    Instance::~Instance()
    {
        // Sent in the destructor's body, while the members still exist: the plug-in may call back
        // during close, and its code must still be loaded.
        if (record != nullptr)
            record->dispatcher (record, vst2::Opcode::close, 0, 0, nullptr, 0.0f);
    }

    vst2::IntPtr Instance::dispatch (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt)
    {
        return record->dispatcher (record, opcode, index, value, ptr, opt);
    }

    std::string Instance::text (vst2::Int32 opcode, vst2::Int32 index, std::size_t room, std::size_t* written)
    {
        // A pattern that no text contains shows how far the plug-in wrote.
        constexpr char untouched = '\x7f';
        // The 64 spare bytes catch a plug-in that writes past the room it was promised.
        std::vector<char> buffer (room + 64, untouched);

        dispatch (opcode, index, 0, buffer.data());

        if (written != nullptr)
        {
            // Searches back from the end for the last changed byte. "Lead" with its terminator
            // gives 5, and a count above the room shows an overrun.
            std::size_t last = buffer.size();

            while (last > 0 && buffer[last - 1] == untouched)
                --last;

            *written = last;
        }

        // Done after the count, which it would otherwise change. The returned text is cut at the
        // room even if the plug-in wrote more.
        buffer.back() = 0;
        return std::string (buffer.data(), strnlen (buffer.data(), room));
    }

    vst2::IntPtr Instance::canDo (const char* what)
    {
        return dispatch (vst2::Opcode::canDo, 0, 0, const_cast<char*> (what));
    }

    void Instance::start (float rate, int size)
    {
        // Stored before the first dispatch, because the plug-in may ask for either while it opens.
        // Rate and block size are then sent before processing is switched on.
        sampleRate = rate;
        blockSize = size;
        dispatch (vst2::Opcode::open);
        dispatch (vst2::Opcode::setSampleRate, 0, 0, nullptr, rate);
        dispatch (vst2::Opcode::setBlockSize, 0, size);
        dispatch (vst2::Opcode::mainsChanged, 0, 1);
        dispatch (vst2::Opcode::startProcess);
    }

    // Undoes the last two steps of start in reverse. The effect stays open until the destructor
    // closes it.
    void Instance::stop()
    {
        dispatch (vst2::Opcode::stopProcess);
        dispatch (vst2::Opcode::mainsChanged, 0, 0);
    }

    void Instance::sendMidi (const std::vector<Midi>& messages)
    {
        std::vector<vst2::MidiEvent> events (messages.size());
        // The list is a header followed by one pointer for each message, so its size is known only
        // at run time. Both buffers are locals and live until the dispatch returns.
        std::vector<unsigned char> listMemory (sizeof (vst2::Events) + messages.size() * sizeof (vst2::Event*));
        auto* list = reinterpret_cast<vst2::Events*> (listMemory.data());
        list->numEvents = (vst2::Int32) messages.size();

        for (std::size_t i = 0; i < messages.size(); ++i)
        {
            auto& e = events[i];
            e = {};
            e.type = vst2::EventType::midi;
            e.byteSize = (vst2::Int32) sizeof (vst2::MidiEvent);
            e.deltaFrames = messages[i].deltaFrames;
            std::memcpy (e.midiData, messages[i].bytes, 3);
            // The pointer stays valid because the events vector got its full size above and does
            // not grow.
            list->events[i] = reinterpret_cast<vst2::Event*> (&e);
        }

        // The plug-in takes the events over during the call.
        dispatch (vst2::Opcode::processEvents, 0, 0, list);
    }

    void Instance::process (int frames, std::vector<float>& left, std::vector<float>& right)
    {
        // Frames that the plug-in leaves unwritten keep this value, so they can be told from
        // silence. No input buffers are passed.
        left.assign ((std::size_t) frames, 1234.0f);
        right.assign ((std::size_t) frames, 1234.0f);
        float* outputs[2] = { left.data(), right.data() };
        record->processReplacing (record, nullptr, outputs, frames);
    }

    std::vector<std::uint8_t> Instance::getChunk (bool programOnly)
    {
        void* data = nullptr;
        const auto size = dispatch (vst2::Opcode::getChunk, programOnly ? 1 : 0, 0, &data);

        if (data == nullptr || size <= 0)
            return {};

        // The plug-in owns this memory and only lends it, so the bytes are copied before any
        // further call can change them.
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        return { bytes, bytes + size };
    }

    vst2::IntPtr Instance::setChunk (const void* data, std::size_t size, bool programOnly)
    {
        return dispatch (vst2::Opcode::setChunk, programOnly ? 1 : 0, (vst2::IntPtr) size, const_cast<void*> (data));
    }

    // Null makes later time requests go unanswered. The structure is copied, so the caller need
    // not keep it.
    void Instance::setTimeInfo (const vst2::TimeInfo* info)
    {
        const std::lock_guard<std::mutex> guard (lock);
        answerTime = info != nullptr;

        if (info != nullptr)
            timeInfo = *info;
    }

    std::vector<HostCall> Instance::takeCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<HostCall> result;
        // Swapping under the lock hands over the log and empties it in one step, so a call
        // arriving meanwhile is neither lost nor returned twice.
        result.swap (calls);
        return result;
    }

    bool Instance::waitForCall (vst2::Int32 opcode, int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (lock);

        // The log is searched before any waiting, so a call that came earlier counts. Nothing is
        // removed: to wait for a new call, empty the log with takeCalls first.
        return callArrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
        {
            for (const auto& call : calls)
                if (call.opcode == opcode)
                    return true;

            return false;
        });
    }

    int Instance::countTimeRequests() const
    {
        // Requests count even when no time information was set for them.
        const std::lock_guard<std::mutex> guard (lock);
        return timeRequests;
    }

    //==========================================================================
    vst2::IntPtr Instance::callback (vst2::Effect* effect, vst2::Int32 opcode, vst2::Int32 index,
                                     vst2::IntPtr value, void* ptr, float opt)
    {
        // The effect's user pointer comes first. During the entry call there is none yet, and the
        // instance being created on this thread stands in.
        auto* instance = effect != nullptr && effect->user != nullptr ? static_cast<Instance*> (effect->user) : creating;

        // Answered before the null test, since this reply needs no instance. It is not logged.
        if (opcode == vst2::HostOpcode::version)
            return vst2::interfaceVersion;

        if (instance == nullptr)
            return 0;

        return instance->answer (opcode, index, value, ptr, opt);
    }

    vst2::IntPtr Instance::answer (vst2::Int32 opcode, vst2::Int32 index, vst2::IntPtr value, void* ptr, float opt)
    {
        // Held for the whole answer. The lock is not recursive, so a method that holds it must not
        // dispatch: the plug-in could call back on the same thread and wait for ever.
        const std::lock_guard<std::mutex> guard (lock);

        switch (opcode)
        {
            case vst2::HostOpcode::getTime:
                ++timeRequests;

                if (! answerTime)
                    return 0;

                // The plug-in gets a pointer to a separate copy, which setTimeInfo does not
                // change. It holds until the next time request overwrites it.
                timeAnswer = timeInfo;
                return reinterpret_cast<vst2::IntPtr> (&timeAnswer);

            case vst2::HostOpcode::getSampleRate:
                return (vst2::IntPtr) sampleRate;

            case vst2::HostOpcode::getBlockSize:
                return blockSize;

            case vst2::HostOpcode::getVendorString:
                if (ptr != nullptr)
                    std::strcpy (static_cast<char*> (ptr), "Kestrin test host");
                return 1;

            case vst2::HostOpcode::getProductString:
                if (ptr != nullptr)
                    std::strcpy (static_cast<char*> (ptr), "vst2host");
                return 1;

            case vst2::HostOpcode::canDo:
                if (ptr != nullptr && std::strcmp (static_cast<const char*> (ptr), "sizeWindow") == 0)
                    return 1;
                return 0;

            // The queries above have returned by now, so takeCalls and waitForCall see only the
            // other opcodes.
            default:
                break;
        }

        // Logged before the reply is chosen, so opcodes that are answered with 0 are recorded as
        // well.
        calls.push_back ({ opcode, index, value, opt });
        callArrived.notify_all();

        switch (opcode)
        {
            case vst2::HostOpcode::wantMidi:
            case vst2::HostOpcode::updateDisplay:
            case vst2::HostOpcode::sizeWindow:
            case vst2::HostOpcode::ioChanged:
            case vst2::HostOpcode::beginEdit:
            case vst2::HostOpcode::endEdit:
                return 1;
            default:
                return 0;
        }
    }
}
