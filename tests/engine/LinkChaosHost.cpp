// kalmiron_link_chaos_host INDEX INSTANCES SLOW-MS OUTPUT: a host process with INSTANCES
// instances, for the test that stops, kills and restarts such hosts while they link to each
// other. Instance i publishes as "p<INDEX>s<i>" a signal that says who it is (a constant level
// of its own), plays a block every 10 ms, and in between does what hosts do: links layers to
// the sources of every host, saves, restores older records, lists the sources, looks the
// instances over, closes an instance and opens it again.
//
// Each linked layer is checked after every block: whatever it captured must be the level of
// the source its link names. Each call the host makes from its own thread is timed: one that
// took longer than SLOW-MS (the process was not stopped meanwhile) is reported. Reports are
// lines appended to OUTPUT; the host runs until SIGTERM and then exits 0.
#include "links/LinkEndpoint.h"
#include "links/SourceRegistry.h"
#include "processor/ScopeState.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int maxProcesses = 8, blockFrames = 480;
constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz
constexpr int checkedSlots = 8192;         // a 1/16-note cycle lies within

volatile sig_atomic_t ending = 0;
std::atomic<int> continued { 0 };

std::string sourceName (int process, int instance)
{
    return "p" + std::to_string (process) + "s" + std::to_string (instance);
}

/** The level a source publishes: one of its own. */
float levelOf (int process, int instance)
{
    return 0.01f * (float) (1 + process * 8 + instance);
}

/** The source a level tells, or an empty name. */
std::string sourceOfLevel (float level)
{
    for (int p = 0; p < maxProcesses; ++p)
        for (int i = 0; i < 8; ++i)
            if (std::abs (level - levelOf (p, i)) < 1.0e-4f)
                return sourceName (p, i);

    return "?";
}

class Reports
{
public:
    explicit Reports (const char* path) : file (open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

    void add (const std::string& line) const
    {
        const auto text = line + "\n";
        [[maybe_unused]] const auto written = write (file, text.data(), text.size());
    }

private:
    int file;
};

struct Instance
{
    std::unique_ptr<kalmiron::ScopeState> state;
    std::vector<float> level;
    std::vector<kalmiron::StateRecord> saved;
};
}

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    const int index = std::atoi (argv[1]), count = std::atoi (argv[2]);
    const auto slow = std::chrono::milliseconds (std::atoi (argv[3]));
    const Reports reports (argv[4]);

    if (index < 0 || index >= maxProcesses || count < 1 || count > 8)
        return 2;

    signal (SIGTERM, [] (int) { ending = 1; });
    signal (SIGCONT, [] (int) { continued.fetch_add (1); });

    std::mt19937 random ((unsigned) (index * 7919 + getpid()));
    const auto chance = [&random] (int n) { return (int) (random() % (unsigned) n); };

    // A call of the host's own thread, timed; a stop of this process meanwhile (SIGCONT came)
    // is no wait of its own.
    const auto call = [&] (const char* what, auto&& body) {
        const int before = continued.load();
        const auto started = std::chrono::steady_clock::now();
        body();
        const auto took = std::chrono::steady_clock::now() - started;

        if (took > slow && continued.load() == before)
            reports.add (std::string ("slow ") + what + " " + std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (took).count()) + " ms");
    };

    std::vector<Instance> instances ((size_t) count);

    const auto open = [&] (int i) {
        auto& instance = instances[(size_t) i];
        call ("open", [&] { instance.state = std::make_unique<kalmiron::ScopeState>(); });
        call ("rename", [&] { instance.state->links.renameByUser (sourceName (index, i)); });
        instance.state->settings.setBeatDivision (0); // 1/16 note
        instance.state->capture.sampleRate = 48000.0;
        instance.state->capture.samplesPerBeat = samplesPerBeat;
        instance.level.assign (blockFrames, levelOf (index, i));
        call ("prepare", [&] { instance.state->links.prepare(); });
    };

    for (int i = 0; i < count; ++i)
        open (i);

    const auto anySource = [&] {
        const int p = chance (4);
        return chance (5) == 0 ? std::string() : sourceName (p, chance (count));
    };

    auto next = std::chrono::steady_clock::now();

    for (int64_t block = 0; ending == 0; ++block)
    {
        // The audio side: publish, capture what the links bring, check it came from the
        // sources they name.
        for (int i = 0; i < count; ++i)
        {
            auto& instance = instances[(size_t) i];
            auto& state = *instance.state;
            std::string named[kalmiron::LinkEndpoint::numLayers];

            for (int layer = 0; layer < kalmiron::LinkEndpoint::numLayers; ++layer)
            {
                named[layer] = state.links.linkName (layer);
                auto* samples = state.capture.buffers[layer + 1].data();

                for (int s = 0; s < checkedSlots; ++s)
                    samples[s] = 0.0f;
            }

            const double ppq = (double) (block * blockFrames) / samplesPerBeat;
            const auto feeds = state.links.feedsForBlock();
            state.links.publish (instance.level.data(), instance.level.data(), blockFrames, ppq, samplesPerBeat);
            state.links.captureLinked (state.capture, state.settings);

            for (int layer = 0; layer < kalmiron::LinkEndpoint::numLayers; ++layer)
            {
                const auto* samples = state.capture.buffers[layer + 1].data();

                for (int s = 0; s < checkedSlots; ++s)
                {
                    const float v = samples[s].load();

                    if (v != 0.0f && sourceOfLevel (v) != named[layer])
                    {
                        auto& registry = kalmiron::SourceRegistry::instance();
                        std::string detail;

                        for (int t = 0; t < kalmiron::SourceRegistry::numSlots; ++t)
                        {
                            auto& slot = registry.slot (t);
                            if (slot.name.load() == sourceName (index, i))
                            {
                                const auto target = slot.linkTarget[layer].load();
                                const auto* source = registry.slotFor (target);
                                detail = " target slot " + std::to_string (kalmiron::SourceRegistry::slotOf (target)) + " gen " + std::to_string (kalmiron::SourceRegistry::generationOf (target))
                                         + (source != nullptr ? " holding " + source->name.load() + " gen " + std::to_string (source->generation.load()) : std::string()) + " wanted " + slot.wanted[layer].load();
                            }
                        }

                        reports.add ("foreign " + sourceName (index, i) + " layer " + std::to_string (layer) + " named " + named[layer] + " showed " + sourceOfLevel (v) + " kept " + std::to_string (feeds.kept) + detail);
                        break;
                    }
                }
            }
        }

        // The host's side, now and then.
        if (chance (4) == 0)
        {
            const int i = chance (count);
            auto& instance = instances[(size_t) i];
            auto& links = instance.state->links;

            switch (chance (7))
            {
                case 0:
                case 1: call ("link", [&] { links.setLink (chance (4), anySource()); }); break;
                case 2: call ("save", [&] { instance.saved.push_back (instance.state->save()); }); break;
                case 3:
                    if (! instance.saved.empty())
                        call ("restore", [&] { instance.state->restore (instance.saved[(size_t) chance ((int) instance.saved.size())]); });
                    break;
                case 4: call ("list", [&] { (void) links.sources(); }); break;
                case 5: call ("look over", [&] { kalmiron::SourceRegistry::instance().lookOverInstances(); }); break;
                default:
                    call ("close", [&] { instance.state.reset(); });
                    open (i);
                    break;
            }
        }

        next += std::chrono::milliseconds (10);
        std::this_thread::sleep_until (next);

        if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds (100))
            next = std::chrono::steady_clock::now(); // stopped meanwhile: no catching up
    }

    for (auto& instance : instances)
        instance.state.reset();

    return 0;
}
