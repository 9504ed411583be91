/*
 * Writes a single crash report per loaded library and then hands the signal to whatever handled it
 * before. Installation does the work that is unsafe in a signal handler: it copies the log path
 * and error texts into static arrays and records the previous actions, and only then puts the
 * handler in place. On a crash, control runs from the handler through the report writer to the
 * hand-over, and an atomic state lets one thread own the shared report buffer while others wait.
 * Removal depends on the previous actions recorded at installation.
 */
#include "CrashReport.h"

#include "Log.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
    // The position in this list is the slot number: previousActions[i] belongs to crashSignals[i],
    // so both are always walked with the same index.
    constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS };
    constexpr int numCrashSignals = (int) (sizeof (crashSignals) / sizeof (crashSignals[0]));

    constexpr int maxFrames = 64;
    constexpr int numErrorTexts = 134;
    constexpr size_t errorTextSize = 64;

    // Everything below is prepared before a crash can happen and only read by
    // the handler (the report buffer apart, which one crashing thread owns).
    struct sigaction previousActions[numCrashSignals];
    std::atomic<bool> installed { false };
    std::mutex installMutex;

    char logPath[4096];
    // False makes writeReport skip the log and report to standard error alone, so a cut-off path
    // is never opened.
    bool logPathFits = false;
    char errorTexts[numErrorTexts][errorTextSize];

    // 0 no report yet, 1 being written, 2 written.
    std::atomic<int> reportState { 0 };
    // Static rather than local, because the handler may run on a small alternate signal stack that
    // 64 KiB would overflow.
    char report[64 * 1024];

    //==========================================================================
    // Text building without the C library's formatting, which may allocate.
    struct Text
    {
        char* data;
        size_t capacity;
        size_t length = 0;

        // Stops at the terminator, at maxLength or when the buffer is full, and a null `s` adds
        // nothing. The test `length + 1 < capacity` keeps one byte for the terminator, so text
        // that does not fit is cut off silently.
        void append (const char* s, size_t maxLength = (size_t) -1)
        {
            for (size_t i = 0; s != nullptr && s[i] != 0 && i < maxLength && length + 1 < capacity; ++i)
                data[length++] = s[i];
            data[length] = 0;
        }

        // Keeps the end of a long text, where a path has its file name: with 250 characters and a
        // limit of 200, copying starts at character 50. `s` must not be null here, unlike in
        // append.
        void appendTail (const char* s, size_t maxLength)
        {
            const size_t n = std::strlen (s);
            append (n > maxLength ? s + (n - maxLength) : s);
        }

        void appendNumber (unsigned long long value, unsigned base = 10)
        {
            char digits[32];
            int n = 0;

            // The digits come out lowest first and are then copied backwards: 171 in base 16 gives
            // 'b', then 'a', and is written as "ab". Testing after the first pass makes 0 come out
            // as "0".
            do
            {
                const auto digit = (unsigned) (value % base);
                digits[n++] = (char) (digit < 10 ? '0' + digit : 'a' + digit - 10);
                value /= base;
            }
            while (value != 0 && n < (int) sizeof (digits));

            while (n > 0 && length + 1 < capacity)
                data[length++] = digits[--n];
            data[length] = 0;
        }
    };

    void writeAll (int fd, const char* data, size_t length)
    {
        // A write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; another error, or no progress, drops the rest, as there is
        // nowhere left to report it.
        while (length > 0)
        {
            const auto written = ::write (fd, data, length);

            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;

            data += written;
            length -= (size_t) written;
        }
    }

    // One line per frame: "n: module(symbol+0xoffset) [0xaddress]".
    void appendBacktrace (Text& text)
    {
        void* frames[maxFrames];
        // Stacks deeper than maxFrames lose their outermost frames; the ones nearest the crash are
        // kept.
        const int numFrames = ::backtrace (frames, maxFrames);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto address = reinterpret_cast<uintptr_t> (frames[i]);
            Dl_info where {};

            text.appendNumber ((unsigned) i);
            text.append (": ");

            if (::dladdr (frames[i], &where) != 0 && where.dli_fname != nullptr)
            {
                text.appendTail (where.dli_fname, 200);
                text.append ("(");

                // With a known symbol the offset counts from its start: address 0x1024 in a
                // function at 0x1000 gives "+0x24". Without one it counts from the module's load
                // address, which can still be looked up in the module's symbols.
                if (where.dli_sname != nullptr)
                {
                    text.append (where.dli_sname, 300);
                    text.append ("+0x");
                    text.appendNumber (address - reinterpret_cast<uintptr_t> (where.dli_saddr), 16);
                }
                else
                {
                    text.append ("+0x");
                    text.appendNumber (address - reinterpret_cast<uintptr_t> (where.dli_fbase), 16);
                }

                text.append (") ");
            }

            text.append ("[0x");
            text.appendNumber (address, 16);
            text.append ("]\r\n");
        }
    }

    void writeReport()
    {
        Text text { report, sizeof (report) };
        text.append ("\r\nKestrin> Crash detected:");

        // Set beforehand for the case where open is not called at all: the error branch then reads
        // this as the reason. A failing open overwrites it with its own.
        errno = ENAMETOOLONG;
        const int fd = logPathFits ? ::open (logPath, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;

        if (fd < 0)
        {
            const int error = errno;
            text.append (" cannot write stacktrace file - ");
            text.append (error >= 0 && error < numErrorTexts && errorTexts[error][0] != 0 ? errorTexts[error] : "Unknown error");
            text.append (" (");
            text.appendNumber ((unsigned) error);
            text.append (")\r\n\r\n");
            writeAll (STDERR_FILENO, text.data, text.length);
            return;
        }

        text.append ("\r\n");
        appendBacktrace (text);
        text.append ("\r\n");

        writeAll (fd, text.data, text.length);
        writeAll (STDERR_FILENO, text.data, text.length);
        ::close (fd);
    }

    // Lets the handler that was there before ours deal with the signal, the
    // way the system would have called it.
    void passOn (int slot, int signalNumber, siginfo_t* info, void* context)
    {
        // A reference into the table is enough, since the table is filled before our handler goes
        // in.
        const struct sigaction& previous = previousActions[slot];

        if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
        {
            // The default action: once our handler returns, the raised signal
            // is delivered with it. An ignored fault would only come back, so
            // it gets the default action too.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset (&byDefault.sa_mask);
            ::sigaction (signalNumber, &byDefault, nullptr);
            ::raise (signalNumber);
            return;
        }

        // The system resets such a one-shot handler to the default before calling it. It called
        // ours instead, so the reset is done here; a signal raised again by the old handler then
        // meets the default action.
        if ((previous.sa_flags & SA_RESETHAND) != 0)
        {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset (&byDefault.sa_mask);
            ::sigaction (signalNumber, &byDefault, nullptr);
        }

        // The old handler expects the signals in its own mask to be blocked while it runs, but the
        // system applied only our empty mask. The earlier mask is put back afterwards in case that
        // handler returns.
        sigset_t maskBefore;
        ::pthread_sigmask (SIG_BLOCK, &previous.sa_mask, &maskBefore);

        if ((previous.sa_flags & SA_SIGINFO) != 0)
            previous.sa_sigaction (signalNumber, info, context);
        else
            previous.sa_handler (signalNumber);

        ::pthread_sigmask (SIG_SETMASK, &maskBefore, nullptr);
    }

    int slotOf (int signalNumber)
    {
        for (int i = 0; i < numCrashSignals; ++i)
            if (crashSignals[i] == signalNumber)
                return i;
        return -1;
    }

    // Fills the table at installation, so that the handler only has to index it. A missing
    // description becomes an empty text, which writeReport replaces with "Unknown error"; longer
    // ones are cut to 63 bytes.
    void prepareErrorTexts()
    {
        for (int e = 0; e < numErrorTexts; ++e)
        {
           #if defined (__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
            // The English texts, whatever the host's locale.
            const char* description = ::strerrordesc_np (e);
           #else
            char buffer[errorTextSize] {};
            const char* description = ::strerror_r (e, buffer, sizeof (buffer));
           #endif
            std::strncpy (errorTexts[e], description != nullptr ? description : "", errorTextSize - 1);
            errorTexts[e][errorTextSize - 1] = 0;
        }
    }

    // Our handler must not outlive the library it lives in.
    struct RemoveOnUnload
    {
        // Static objects of one source file are destroyed in reverse order of definition, so
        // installMutex still exists when this takes it.
        ~RemoveOnUnload() { removeCrashHandler(); }
    } removeOnUnload;
}

void handleCrash (int signalNumber, siginfo_t* info, void* context)
{
    // Writing the report changes errno; the previous handler should see the value from the moment
    // of the signal.
    const int savedErrno = errno;
    const int slot = slotOf (signalNumber);

    if (slot < 0)
        return;

    // A signal that another process sent and that was ignored before we came
    // is no crash: it stays ignored.
    if (info != nullptr && info->si_code <= 0 && previousActions[slot].sa_handler == SIG_IGN)
        return;

    int expected = 0;

    // The state never returns to 0, so a later crash signal skips both the report and the wait and
    // goes straight to passOn.
    if (reportState.compare_exchange_strong (expected, 1))
    {
        writeReport();
        reportState = 2;
    }
    else
    {
        // Another thread is writing the report: give it time to finish
        // before this one may end the process.
        for (int i = 0; i < 300 && reportState.load() != 2; ++i)
        {
            // 10 ms a round, so 300 rounds wait about 3 seconds at most. The limit also frees a
            // thread that crashed with a different signal inside writeReport and would otherwise
            // wait for itself.
            const timespec pause { 0, 10 * 1000 * 1000 };
            ::nanosleep (&pause, nullptr);
        }
    }

    errno = savedErrno;
    passOn (slot, signalNumber, info, context);
}

void installCrashHandler()
{
    const std::lock_guard<std::mutex> lock (installMutex);

    // A second pass would record handleCrash as its own predecessor, and passOn would then call it
    // without end.
    if (installed)
        return;

    // `path` must stay a named variable: `utf8` points into its text.
    const auto path = getLogFile().getFullPathName();
    const auto* utf8 = path.toRawUTF8();
    logPathFits = std::strlen (utf8) < sizeof (logPath);
    std::strncpy (logPath, logPathFits ? utf8 : "", sizeof (logPath) - 1);

    prepareErrorTexts();

    // The first backtrace loads the unwinder; do that now, not in a crash.
    void* frames[4];
    (void) ::backtrace (frames, 4);

    // A null new action only queries. All slots are filled before the first handler goes in, so
    // handleCrash cannot meet an empty one.
    for (int i = 0; i < numCrashSignals; ++i)
        ::sigaction (crashSignals[i], nullptr, &previousActions[i]);

    for (int i = 0; i < numCrashSignals; ++i)
    {
        struct sigaction action {};
        action.sa_sigaction = handleCrash;
        sigemptyset (&action.sa_mask);
        // SA_SIGINFO gives the three-argument form whose values passOn forwards. SA_ONSTACK uses
        // the thread's alternate stack if it has one, without which a stack overflow could not be
        // reported.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction (crashSignals[i], &action, nullptr);
    }

    installed = true;
}

void removeCrashHandler()
{
    const std::lock_guard<std::mutex> lock (installMutex);

    if (! installed)
        return;

    for (int i = 0; i < numCrashSignals; ++i)
    {
        // sa_sigaction is meaningful only with SA_SIGINFO set, so the flag is tested before the
        // pointer is compared.
        struct sigaction current {};

        if (::sigaction (crashSignals[i], nullptr, &current) == 0
            && (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == handleCrash)
            ::sigaction (crashSignals[i], &previousActions[i], nullptr);
    }

    installed = false;
}
