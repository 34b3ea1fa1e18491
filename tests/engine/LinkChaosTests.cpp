// Host processes that link to each other (LinkChaosHost.cpp), stopped for seconds, killed and
// started again, and a process stuck in the registry's section, one after another for about a
// minute: no host's own call waits long on another process, no host dies of itself, no layer
// shows another source than the one it names, and a killed source shows missing within two
// seconds and is picked up again when it returns.
#include "SourceProcess.h"

#include "links/LinkEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kalmiron::test
{
namespace
{
using namespace std::chrono_literals;

constexpr int numHosts = 4, instancesEach = 3;
constexpr auto chaosLasts = 50s;

// A call that waits on nobody takes microseconds; the sanitizers slow everything down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int slowCallMs = 300;
#else
constexpr int slowCallMs = 100;
#endif

/** One host process, started again after each kill; each start reports into a file of its own. */
class ChaosHost
{
public:
    ChaosHost (int hostIndex, std::string folder) : index (hostIndex), reportsFolder (std::move (folder)) {}

    ~ChaosHost()
    {
        if (process > 0)
        {
            ::kill (process, SIGKILL);
            waitpid (process, nullptr, 0);
        }
    }

    void start()
    {
        reports.push_back (reportsFolder + "/host-" + std::to_string (index) + "-" + std::to_string (reports.size()) + ".txt");
        std::vector<std::string> arguments { KALMIRON_LINK_CHAOS_HOST, std::to_string (index), std::to_string (instancesEach),
                                             std::to_string (slowCallMs), reports.back() };
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        // A process group of its own: stopped while another member of the test's group ends,
        // it would be sent a hang-up as a member of an orphaned group.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);

        if (posix_spawn (&process, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
            process = -1;

        posix_spawnattr_destroy (&attributes);
    }

    /** An end it did not come to by the test's hand: its status, or -1 while it runs. */
    int endedByItself()
    {
        int status = 0;

        if (process <= 0 || waitpid (process, &status, WNOHANG) != process)
            return -1;

        process = -1;
        return status;
    }

    void signal (int number) const
    {
        if (process > 0)
            ::kill (process, number);
    }

    void kill()
    {
        if (process > 0)
        {
            ::kill (process, SIGKILL);
            waitpid (process, nullptr, 0);
        }

        process = -1;
    }

    /** Asked to end: its exit status. */
    int finish()
    {
        int status = -1;

        if (process > 0)
        {
            ::kill (process, SIGTERM);
            waitpid (process, &status, 0);
        }

        process = -1;
        return status;
    }

    /** Every line it reported, over all its starts. */
    std::vector<std::string> reported() const
    {
        std::vector<std::string> lines;

        for (const auto& path : reports)
        {
            std::ifstream file (path);

            for (std::string line; std::getline (file, line);)
                lines.push_back ("host " + std::to_string (index) + ": " + line);

            std::remove (path.c_str());
        }

        return lines;
    }

private:
    int index;
    std::string reportsFolder;
    std::vector<std::string> reports;
    pid_t process = -1;
};
}

TEST (LinksChaos, HostsStoppedKilledAndStuckNeverMakeOthersWaitCrashOrShowAnotherSource)
{
    // The hosts' reports, in a folder of this run's own under the system's temporary folder.
    auto pattern = (std::filesystem::temp_directory_path() / "kalmiron-chaos-XXXXXX").string();
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back (0);
    ASSERT_NE (mkdtemp (path.data()), nullptr);
    const std::string folder (path.data());

    std::vector<std::unique_ptr<ChaosHost>> hosts;
    std::vector<std::unique_ptr<LinkEndpoint>> probes; // this process's layers, one on each host's first source

    for (int h = 0; h < numHosts; ++h)
    {
        hosts.push_back (std::make_unique<ChaosHost> (h, folder));
        hosts.back()->start();
        probes.push_back (std::make_unique<LinkEndpoint>());
        probes.back()->setLink (0, "p" + std::to_string (h) + "s0");
    }

    const auto shown = [&probes] (int h) { return ! probes[(size_t) h]->linkMissing (0) && (probes[(size_t) h]->feedsForBlock().kept & 1) != 0; };
    const auto missing = [&probes] (int h) { return probes[(size_t) h]->linkMissing (0) && (probes[(size_t) h]->feedsForBlock().kept & 1) == 0; };

    for (int h = 0; h < numHosts; ++h)
        EXPECT_TRUE (within (5s, [&] { return shown (h); })) << "host " << h << " never showed up";

    std::mt19937 random (20261214);
    const auto between = [&random] (int fromMs, int toMs) { return std::chrono::milliseconds (fromMs + (int) (random() % (unsigned) (toMs - fromMs))); };
    int stops = 0, kills = 0, stuck = 0;
    const auto end = std::chrono::steady_clock::now() + chaosLasts;

    while (std::chrono::steady_clock::now() < end)
    {
        for (int h = 0; h < numHosts; ++h)
        {
            if (const int status = hosts[(size_t) h]->endedByItself(); status >= 0)
            {
                ADD_FAILURE() << "host " << h << " ended by itself: " << (WIFSIGNALED (status) ? "signal " + std::to_string (WTERMSIG (status)) : "exit " + std::to_string (WEXITSTATUS (status)));
                hosts[(size_t) h]->start();
            }
        }

        const int h = (int) (random() % numHosts);

        switch (random() % 3)
        {
            case 0:
                // Stopped as a debugger or a frozen cgroup stops it, wherever it was.
                hosts[(size_t) h]->signal (SIGSTOP);
                std::this_thread::sleep_for (between (500, 2500));
                hosts[(size_t) h]->signal (SIGCONT);
                ++stops;
                break;

            case 1:
                hosts[(size_t) h]->kill();
                EXPECT_TRUE (within (2s, [&] { return missing (h); })) << "host " << h << "'s source not missing 2 s after its kill";
                hosts[(size_t) h]->start();
                EXPECT_TRUE (within (3s, [&] { return shown (h); })) << "host " << h << "'s source not picked up after its restart";
                ++kills;
                break;

            default:
            {
                ProcessStoppedInTheSection holder;
                EXPECT_TRUE (holder.holding);
                std::this_thread::sleep_for (between (1000, 3000));
                ++stuck;
                break;
            }
        }

        std::this_thread::sleep_for (between (200, 500));
    }

    std::vector<std::string> reported;

    for (int h = 0; h < numHosts; ++h)
    {
        const auto status = hosts[(size_t) h]->finish();
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "host " << h << " status " << status;

        for (auto& line : hosts[(size_t) h]->reported())
            reported.push_back (std::move (line));
    }

    rmdir (folder.c_str());

    for (const auto& line : reported)
        ADD_FAILURE() << line;

    std::cout << "stopped " << stops << " times, killed " << kills << ", stuck in the section " << stuck << ", " << reported.size() << " reports\n";
}

} // namespace kalmiron::test
