#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kalmiron::test
{

/** Fails the run, loudly, when one step of a test does not return in time: a hang (a message
    loop that never empties, a paint that never ends) would otherwise stall the suite until
    ctest's own timeout, with nothing said of what hung. The report names the step and what
    the test chose to show with it (a record in hex), then aborts. */
class StepWatchdog
{
public:
    explicit StepWatchdog (std::chrono::milliseconds stepLimit)
        : limit (stepLimit),
          watcher ([this] { watch(); })
    {
    }

    ~StepWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        wake.notify_all();
        watcher.join();
    }

    /** A step begins: it must end within the limit. */
    void begin (std::string what, std::string context)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        step = std::move (what);
        stepContext = std::move (context);
        started = std::chrono::steady_clock::now();
        running = true;
    }

    void end()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        running = false;
    }

    /** How long a step may take: a second, longer under ThreadSanitizer, which runs the
        same code many times slower. */
    static std::chrono::milliseconds defaultLimit()
    {
#if defined(__SANITIZE_THREAD__)
        return std::chrono::milliseconds (5000);
#else
        return std::chrono::milliseconds (1000);
#endif
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! stopping)
        {
            wake.wait_for (lock, std::chrono::milliseconds (20));

            if (running && std::chrono::steady_clock::now() - started > limit)
            {
                std::fprintf (stderr, "\nStep did not return within %lld ms: %s\n%s\n", (long long) limit.count(),
                              step.c_str(), stepContext.c_str());
                std::fflush (stderr);
                std::abort();
            }
        }
    }

    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::string step, stepContext;
    std::chrono::steady_clock::time_point started;
    bool running = false, stopping = false;
    std::thread watcher;
};

} // namespace kalmiron::test
