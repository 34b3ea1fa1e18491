#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kalmiron
{

/** A source or link name as the shared region keeps it: SourceName's at most 29 bytes and a
    terminator, in atomic words that any process may read and write under the registry's lock. */
struct SharedName
{
    static constexpr int bytes = 32;

    std::atomic<uint64_t> words[bytes / 8];

    /** The name, cleaned: another process may have written it. */
    std::string load() const;

    /** Keeps the first bytes - 1 bytes of `name` (names are cleaned before they come here). */
    void store (std::string_view name) noexcept;

    bool empty() const noexcept { return (words[0].load (std::memory_order_relaxed) & 0xFF) == 0; }
    bool operator== (const SharedName& other) const noexcept;
};

/** Where one instance publishes its main input: a single-writer ring of stereo frames and a
    ring of stamps, each giving a run of frames its musical position.

    The owner's audio thread is the only writer. Readers on other audio threads, in this process
    or another, copy frames out and then check the writer's reservation counters: a run the
    writer may have overwritten while they copied is dropped (a reader that falls behind loses
    samples), and the writer never waits for anybody. The slot itself is never freed: its
    generation goes up when an instance takes it (odd: held) and when it lets go (even: free),
    so a reader holding an old generation sees that its source went away.

    Everything here is fixed-size, position-independent and lock-free atomic, as it may sit in
    memory shared between processes; what comes out of it is bounded before it is used. */
struct alignas (4096) SourceSlot
{
    static constexpr int ringFrames = 1 << 15;
    static constexpr int numStamps = 64;
    static constexpr int maxRunFrames = 4096; // a longer block is published as several runs

    /** The musical position of a run: `firstFrame` of the ring holds sample `sampleInBlock` of a
        block whose first sample sits at `ppqPosition`, at `samplesPerBeat`. */
    struct Stamp
    {
        std::atomic<uint64_t> firstFrame { 0 };
        std::atomic<int32_t> numFrames { 0 };
        std::atomic<int32_t> sampleInBlock { 0 };
        std::atomic<double> ppqPosition { 0.0 };
        std::atomic<double> samplesPerBeat { 0.0 };
    };

    std::atomic<uint32_t> generation { 0 };

    // Who holds the slot, under the registry's lock: the process (0: nobody), the time it
    // started, which tells a later process given the same id apart, and the process ids'
    // namespace, outside which the id says nothing.
    std::atomic<int32_t> ownerProcess { 0 };
    std::atomic<uint64_t> ownerStarted { 0 };
    std::atomic<uint64_t> ownerNamespace { 0 };

    // Under the registry's lock: the name the slot publishes under, whether that is a default
    // that gives way to a saved or given name, and the name each layer of the owner links to.
    SharedName name;
    std::atomic<uint32_t> nameIsDefault { 0 };
    SharedName wanted[4];

    /** What each layer of the owner shows, set under the registry's lock: 0 its own input,
        `missingSource`, or a source slot and its generation (packed by SourceRegistry::target). */
    std::atomic<uint64_t> linkTarget[4] {};

    // Written by the owner's audio thread only. The reservations go up before a run is
    // written, `runsPublished` after. Frames and stamps are stored with release and loaded
    // with acquire: a reader that loaded any of them sees the reservation made before.
    std::atomic<uint64_t> framesReserved { 0 };
    std::atomic<uint64_t> runsReserved { 0 };
    std::atomic<uint64_t> runsPublished { 0 };
    Stamp stamps[numStamps];

    /** ringFrames stereo frames (left, right), on pages of their own. */
    alignas (4096) std::atomic<float> frames[ringFrames * 2];
};

/** The instances that publish their input, by name: those of this process and, where the
    system shares memory between processes (Linux), those of every process of the user that
    maps the same segment, so that hosts running each plug-in in a process of its own still
    link them. One per process, never destroyed: instances come and go in any order while
    audio threads read.

    The slots live in a POSIX shared-memory segment, "/kalmiron-links-<uid>" or the name in
    the environment variable KALMIRON_LINKS_SEGMENT. A segment of another layout (another build)
    or of another user is left alone, and the registry keeps a region of its own, as it does on
    systems without the segment: the instances of this process still link to each other.

    Taking and letting go of slots, names and links happen off the audio thread under one lock
    that spans the processes; the audio threads only read and write the slots' atomics. A slot
    whose process has gone (crashed, killed) is freed under the lock whenever the instances are
    looked over: when one takes a slot or a name, links a layer or lists the sources. */
class SourceRegistry
{
public:
    static constexpr int numSlots = 64;
    static constexpr uint64_t missingSource = ~uint64_t { 0 };
    static constexpr const char* segmentVariable = "KALMIRON_LINKS_SEGMENT";

    static SourceRegistry& instance();

    static uint64_t target (int slot, uint32_t generation) noexcept { return ((uint64_t) generation << 32) | (uint64_t) (slot + 1); }
    static int slotOf (uint64_t target) noexcept { return (int) (uint32_t) target - 1; }
    static uint32_t generationOf (uint64_t target) noexcept { return (uint32_t) (target >> 32); }

    /** The slot `target` points to, or null for none, missingSource or anything out of range. */
    const SourceSlot* slotFor (uint64_t target) const noexcept;

    SourceSlot& slot (int index) noexcept;

    /** Frees the slots of processes that have gone without letting go (crashed, killed): the
        layers linked to them fall silent and show their source missing. Off the audio thread;
        a view that lists the instances calls it now and then. */
    void lookOverInstances();

    /** Goes up with every change of names, links or instances: for a view that lists them. */
    uint32_t changeCount() const noexcept;

    /** Whether the slots are shared with other processes (else this process's own). */
    bool sharedBetweenProcesses() const noexcept { return segmentFile >= 0; }

    /** The segment's name the registry maps, from the environment or the default. */
    static std::string segmentName();

    struct Region;

private:
    friend class LinkEndpoint;

    SourceRegistry();

    /** The registry's lock: the process's mutex, then the segment's file lock, which the system
        lets go of when a process dies holding it. Taking it frees the slots of gone processes. */
    class Lock
    {
    public:
        explicit Lock (SourceRegistry&);
        ~Lock();

        Lock (const Lock&) = delete;
        Lock& operator= (const Lock&) = delete;

    private:
        SourceRegistry& registry;
        std::lock_guard<std::mutex> threads;
    };

    /** Under the lock: a slot nobody holds, or -1. */
    int freeSlot() const noexcept;

    /** Under the lock: whether a process holds the slot. */
    bool held (int slot) const noexcept;

    /** Under the lock: the live slot holding `name`, or -1. */
    int findName (const SharedName& name) const noexcept;
    int findName (std::string_view name) const noexcept;

    /** Under the lock: the lowest "kalmiron N" no live slot holds. */
    std::string freeDefaultName() const;

    /** Under the lock: takes a free slot for this process; its new generation. */
    uint32_t take (int slot) noexcept;

    /** Under the lock: the slot freed, its links and names cleared, its generation made even. */
    void release (int slot) noexcept;

    /** Under the lock: frees the slots whose process has gone; whether there were any. */
    bool freeSlotsOfGoneProcesses() noexcept;

    /** Under the lock: every live instance's layers pointed at the slots their link names hold now. */
    void resolveLinks() noexcept;

    Region* region = nullptr;
    int segmentFile = -1;
    std::mutex lock;
    int32_t thisProcess = 0;
    uint64_t thisProcessStarted = 0, thisNamespace = 0;
};

} // namespace kalmiron
