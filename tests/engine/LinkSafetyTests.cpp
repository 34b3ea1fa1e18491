// Links between processes where another process is stopped, killed, sandboxed or short of
// shared memory, and where this one forks, runs out of slots or prepares on its audio thread:
// the host's threads never wait on another process, no page goes untouched-then-faulting, and
// a layer never shows another source than the one it names.
#include "SourceProcess.h"

#include "links/LinkEndpoint.h"
#include "links/SourceRegistry.h"
#include "processor/ScopeState.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kalmiron::test
{
namespace
{
using namespace std::chrono_literals;

SourceSlot* slotNamed (const std::string& name)
{
    auto& registry = SourceRegistry::instance();

    for (int s = 0; s < SourceRegistry::numSlots; ++s)
        if ((registry.slot (s).generation.load() & 1u) != 0 && registry.slot (s).name.load() == name)
            return &registry.slot (s);

    return nullptr;
}

/** Whether the system lets this process run a command in namespaces of its own (as root). */
bool commandRuns (const char* command)
{
    return geteuid() == 0 && std::system (command) == 0;
}

/** A source "far kick" in another process, and an instance here with a layer linked to it. */
struct LinkedAcrossProcesses
{
    explicit LinkedAcrossProcesses (int layer)
    {
        ready = source.line() == "ready shared far kick";
        receiver->links.setLink (layer, "far kick");
    }

    SourceProcess source { "far kick" };
    std::unique_ptr<ScopeState> receiver = std::make_unique<ScopeState>();
    bool ready = false;
};
}

TEST (LinksUnderFaults, NoCallOfTheHostWaitsOnAProcessStoppedInTheSection)
{
    LinkedAcrossProcesses linked (2);
    auto& receiver = linked.receiver;
    ASSERT_TRUE (linked.ready);
    ASSERT_EQ (receiver->links.feedsForBlock().kept, 4);
    auto record = receiver->save();

    ProcessStoppedInTheSection stuck;
    ASSERT_TRUE (stuck.holding);

    // Should a call wait on it, it is let go after three seconds, and the call shows as slow.
    std::mutex m;
    std::condition_variable callsDone;
    bool done = false;
    std::thread release ([&] {
        std::unique_lock<std::mutex> lock (m);
        callsDone.wait_for (lock, 3s, [&] { return done; });
        stuck.end();
    });

    std::unique_ptr<ScopeState> other;
    const struct
    {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        { "a new instance", [&] { other = std::make_unique<ScopeState>(); } },
        { "a link", [&] { receiver->links.setLink (1, "far kick"); } },
        { "a rename", [&] { receiver->links.renameByUser ("near"); } },
        { "a save", [&] { record = receiver->save(); } },
        { "a restore", [&] { other->restore (record); } },
        { "a listing", [&] { (void) receiver->links.sources(); } },
        { "a look over the instances", [&] { SourceRegistry::instance().lookOverInstances(); } },
        { "a prepare", [&] { other->links.prepare(); } },
        { "an instance closed", [&] { other.reset(); } },
    };

    for (const auto& c : calls)
    {
        const auto started = std::chrono::steady_clock::now();
        c.call();
        EXPECT_LT (std::chrono::steady_clock::now() - started, 1s) << c.what;
    }

    // What it says of itself is what it was asked; the new link shows nothing until it
    // points at its source, never what the layer showed before.
    EXPECT_EQ (receiver->links.linkName (1), "far kick");
    EXPECT_EQ (receiver->links.feedsForBlock().kept & 2, 0);

    {
        const std::lock_guard<std::mutex> lock (m);
        done = true;
    }

    callsDone.notify_all();
    release.join();

    // Once the stopped process is gone, the changes are made: by the watch thread, unasked.
    EXPECT_TRUE (within (2s, [&] { return receiver->links.feedsForBlock().kept == 6 && receiver->links.sourceName() == "near"; }));
}

TEST (LinksUnderFaults, AFullSharedMemoryLeavesLinksWithinTheProcessAndSaysWhy)
{
    // A tmpfs of 1 MB at /dev/shm, in a mount namespace of the source's own (containers give
    // 64 MB, which other programs fill).
    const std::string fullShm = "mount -t tmpfs -o size=1m tmpfs /dev/shm";

    if (! commandRuns (("unshare -m sh -c '" + fullShm + "'").c_str()))
        GTEST_SKIP() << "no mount namespace with a small tmpfs here (needs root and unshare)";

    // The segment is made and sized there; none of its pages can be had.
    SourceProcess source ("cramped", {}, { "unshare", "-m", "sh", "-c", fullShm + " && exec \"$0\" \"$@\"" });
    EXPECT_EQ (source.line(), "ready own cramped");
    EXPECT_EQ (source.ask ("reach"), "sharedMemoryFull");
    source.publish (1);
    EXPECT_EQ (source.finish(), 0);
}

TEST (LinksUnderFaults, AnOwnerIsNeverTakenForGoneOnALookThatFails)
{
    LinkedAcrossProcesses linked (1);
    auto& receiver = linked.receiver;
    ASSERT_TRUE (linked.ready);
    ASSERT_EQ (receiver->links.feedsForBlock().kept, 2);

    // The looking process at its file-descriptor limit: it can open nothing.
    rlimit limit {};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &limit), 0);
    const auto before = limit;
    limit.rlim_cur = 256;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filled;

    for (int file; (file = open ("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filled.push_back (file);

    SourceRegistry::instance().lookOverInstances();
    const auto feeds = receiver->links.feedsForBlock();

    for (const int file : filled)
        close (file);

    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ (feeds.kept, 2);
    EXPECT_FALSE (receiver->links.linkMissing (1));
    EXPECT_NE (slotNamed ("far kick"), nullptr);

    // A writer whose slot was taken from it (as only the proof of its end may) writes no more.
    LinkEndpoint writer;
    writer.renameByUser ("writer");
    auto* slot = slotNamed ("writer");
    ASSERT_NE (slot, nullptr);
    slot->generation.fetch_add (2);
    const float block[64] {};
    writer.publish (block, block, 64, 0.0, 24000.0);
    EXPECT_EQ (slot->framesReserved.load(), 0u);
    slot->generation.fetch_sub (2);
}

TEST (LinksUnderFaults, ASourceInAnotherPidNamespaceIsFreedWhenItCrashes)
{
    if (! commandRuns ("unshare -p --kill-child true"))
        GTEST_SKIP() << "no pid namespace here (needs root and unshare)";

    auto receiver = std::make_unique<ScopeState>();
    receiver->links.setLink (1, "boxed kick");

    {
        // Sandboxing hosts run plug-ins so; the id it knows itself by means nothing here.
        SourceProcess source ("boxed kick", {}, { "unshare", "-p", "--kill-child" });
        ASSERT_EQ (source.line(), "ready shared boxed kick");
        EXPECT_TRUE (within (2s, [&] { return receiver->links.feedsForBlock().kept == 2; }));
        source.kill(); // unshare, and with it the source
    }

    EXPECT_TRUE (within (2s, [&] {
        SourceRegistry::instance().lookOverInstances();
        return receiver->links.feedsForBlock().silenced == 2 && receiver->links.linkMissing (1);
    }));

    // Its name is free again.
    LinkEndpoint again;
    again.renameByUser ("boxed kick");
    EXPECT_EQ (again.sourceName(), "boxed kick");
}

TEST (LinksUnderFaults, WithEverySlotTakenALinkedLayerIsSilentAndMarkedUntilOneFrees)
{
    std::vector<std::unique_ptr<LinkEndpoint>> holders;
    std::unique_ptr<LinkEndpoint> late;

    while (late == nullptr && holders.size() <= (size_t) SourceRegistry::numSlots)
    {
        auto endpoint = std::make_unique<LinkEndpoint>();
        (endpoint->hasSlot() ? holders.emplace_back() : late) = std::move (endpoint);
    }

    ASSERT_NE (late, nullptr);
    EXPECT_EQ (holders.size(), (size_t) SourceRegistry::numSlots);
    const auto name = holders.back()->sourceName();
    late->setLink (1, name);

    // Never the instance's own input under the linked name.
    const auto feeds = late->feedsForBlock();
    EXPECT_EQ (feeds.kept, 0);
    EXPECT_EQ (feeds.silenced, 2);
    EXPECT_TRUE (late->linkMissing (1));
    EXPECT_EQ (late->linkName (1), name);

    // A slot frees: the late instance takes it, and its link with it.
    holders.front().reset();
    EXPECT_TRUE (within (2s, [&] { return late->hasSlot() && late->feedsForBlock().kept == 2; }));
    EXPECT_FALSE (late->linkMissing (1));
}

TEST (LinksUnderFaults, AForkedCopyNeitherWritesNorFreesTheParentsSlot)
{
    auto parent = std::make_unique<LinkEndpoint>();
    parent->renameByUser ("parent");
    parent->prepare();
    auto* slot = slotNamed ("parent");
    ASSERT_NE (slot, nullptr);
    const auto generation = slot->generation.load();

    // A host that forks without exec (to start a helper, say): the copy of the instance acts,
    // then goes.
    const pid_t copy = fork();

    if (copy == 0)
    {
        parent->renameByUser ("child");
        const float block[64] {};
        parent->publish (block, block, 64, 0.0, 24000.0);
        parent.reset();
        _exit (0);
    }

    int status = -1;
    ASSERT_EQ (waitpid (copy, &status, 0), copy);
    EXPECT_EQ (status, 0);
    SourceRegistry::instance().lookOverInstances();
    EXPECT_EQ (slot->generation.load(), generation);
    EXPECT_EQ (slot->name.load(), "parent");
    EXPECT_EQ (slot->framesReserved.load(), 0u);
    EXPECT_EQ (parent->sourceName(), "parent");
}

TEST (LinksUnderFaults, PreparedOnARealTimeThreadItLeavesTheRingsToTheFirstBlocks)
{
    LinkEndpoint endpoint;
    endpoint.renameByUser ("prepared");
    auto* slot = slotNamed ("prepared");
    ASSERT_NE (slot, nullptr);

    // Page faults taken on a thread while it prepares, the ring's pages unmapped before.
    const auto faultsOfPrepare = [&] (bool realtime) {
        madvise (slot->frames, sizeof (slot->frames), MADV_DONTNEED);
        long faults = -1;
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        sched_param priority {};
        priority.sched_priority = 10;

        if (realtime)
        {
            pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy (&attributes, SCHED_FIFO);
            pthread_attr_setschedparam (&attributes, &priority);
        }

        struct Job
        {
            LinkEndpoint& endpoint;
            long& faults;
        } job { endpoint, faults };

        pthread_t thread;
        const bool started = pthread_create (&thread, &attributes, [] (void* j) -> void* {
            auto& running = *static_cast<Job*> (j);
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            running.endpoint.prepare();
            getrusage (RUSAGE_THREAD, &after);
            running.faults = after.ru_minflt - before.ru_minflt;
            return nullptr;
        }, &job) == 0;

        pthread_attr_destroy (&attributes);

        if (started)
            pthread_join (thread, nullptr);

        return faults;
    };

    const auto onRealtime = faultsOfPrepare (true);

    if (onRealtime < 0)
        GTEST_SKIP() << "no real-time thread here";

    // Elsewhere the ring's 64 pages come in a few faults (the kernel maps up to 16 pages
    // around each): the measure sees them.
    EXPECT_LE (onRealtime, 1);
    EXPECT_GE (faultsOfPrepare (false), 4);
}

TEST (LinksUnderFaults, TakingAnotherInstancesDefaultNameLeavesItsFollowersWithIt)
{
    LinkEndpoint source, follower, renamed;
    const auto name = source.sourceName();
    follower.setLink (0, name);
    ASSERT_FALSE (follower.linkMissing (0));

    renamed.renameByUser (name);
    EXPECT_EQ (renamed.sourceName(), name);
    EXPECT_NE (source.sourceName(), name);
    EXPECT_EQ (follower.linkName (0), source.sourceName());
    EXPECT_FALSE (follower.linkMissing (0));
}

} // namespace kalmiron::test
