// A limit on how long a test step may take, for steps that could loop for
// ever (an import of a damaged file): past the limit the test process ends
// with a failure instead of holding the run. The step cannot be stopped from
// outside, so the whole process goes, and its temporary HOME with it.
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{
    // Far more than the small imports of the tests need on a loaded machine.
    inline constexpr std::chrono::seconds importLimit { 20 };

    class Watchdog
    {
    public:
        Watchdog (const juce::String& what, std::chrono::seconds limit = importLimit)
            : thread ([this, task = what.toStdString(), limit]
              {
                  std::unique_lock<std::mutex> lock (mutex);

                  if (! finished.wait_for (lock, limit, [this] { return done; }))
                  {
                      std::fprintf (stderr, "Failure: %s did not return within %d s\n", task.c_str(), (int) limit.count());
                      std::fflush (stderr);
                      temporaryHome().deleteRecursively();
                      std::_Exit (1);
                  }
              })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }
            finished.notify_one();
            thread.join();
        }

        Watchdog (const Watchdog&) = delete;
        Watchdog& operator= (const Watchdog&) = delete;

    private:
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread thread;   // last: it starts once the rest is there
    };
}
