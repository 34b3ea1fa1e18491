#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kalmiron
{

class LinkEndpoint;

/** A source or link name as the shared region keeps it: SourceName's at most 29 bytes and a
    terminator, in atomic words that any process may read and write. */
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
    samples), and the writer never waits for anybody. The slot itself is never unmapped: its
    generation goes up when an instance takes it (odd: held) and when it lets go or its process
    is proven gone (even: free), so a reader holding an old generation sees that its source went
    away, and a writer whose generation changed stops writing.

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

    /** The process that holds the slot, as that process sees its own id: for a person looking
        at the segment only. Whether the holder lives is the kernel's lock on the slot's byte. */
    std::atomic<int32_t> ownerProcess { 0 };

    // Under the registry's section: the name the slot publishes under, whether that is a
    // default that gives way to a saved or given name, and the name each layer of the owner
    // links to.
    SharedName name;
    std::atomic<uint32_t> nameIsDefault { 0 };
    SharedName wanted[4];

    /** What each layer of the owner shows, set under the registry's section: 0 its own input,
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

    The slots live in a POSIX shared-memory segment, "/kalmiron-links-2-<uid>" or the name in
    the environment variable KALMIRON_LINKS_SEGMENT, every page of it reserved before it is
    touched. A segment of another layout (another build) or of another user is left alone, and
    the registry keeps a region of its own, as it does on systems without the segment or when
    the shared memory is full: the instances of this process still link to each other.

    Another process may be stopped, killed or hostile at any moment, so nothing here waits on
    one without a bound:
    - A slot is held through the kernel: its holder keeps a lock on the slot's byte of the
      segment's file (an open-file-description lock, which the kernel lets go of when the
      holding process ends, whatever namespace it runs in). A slot is taken by taking that
      lock, never waiting; a slot whose lock anybody else can take has no living holder, and
      only then is it freed.
    - Names and links are changed under a section spanning the processes (the lock on one more
      byte), tried for at most `sectionWait`. Each instance keeps its own name and links
      itself (LinkEndpoint), so a save or a listing never needs the section; a change that
      does not get it in time is carried out by the registry's watch thread as soon as it can.
    - The watch thread, running while this process has instances, looks the slots over twice
      a second and frees those whose process has gone, and follows changes other processes
      made.
    The audio threads only read and write the slots' atomics. */
class SourceRegistry
{
public:
    static constexpr int numSlots = 64;
    static constexpr uint64_t missingSource = ~uint64_t { 0 };
    static constexpr const char* segmentVariable = "KALMIRON_LINKS_SEGMENT";

    /** The longest a thread of the host waits for the section before leaving the change to
        the watch thread. */
    static constexpr std::chrono::milliseconds sectionWait { 20 };

    /** How the slots are reached. */
    enum class Reach
    {
        processes, // a segment shared with the user's other processes
        noSharedMemory, // this system has none: this process only
        sharedMemoryFull, // the segment's pages could not be reserved: this process only
        segmentNotUsable // another build's, another user's or damaged: this process only
    };

    static SourceRegistry& instance();

    static uint64_t target (int slot, uint32_t generation) noexcept { return ((uint64_t) generation << 32) | (uint64_t) (slot + 1); }
    static int slotOf (uint64_t target) noexcept { return (int) (uint32_t) target - 1; }
    static uint32_t generationOf (uint64_t target) noexcept { return (uint32_t) (target >> 32); }

    /** The slot `target` points to, or null for none, missingSource or anything out of range. */
    const SourceSlot* slotFor (uint64_t target) const noexcept;

    SourceSlot& slot (int index) noexcept;

    /** Frees the slots of processes that have gone without letting go (crashed, killed): the
        layers linked to them fall silent and show their source missing. Never waits longer
        than `sectionWait`; the watch thread does the same on its own. */
    void lookOverInstances();

    /** Goes up with every change of names, links or instances: for a view that lists them. */
    uint32_t changeCount() const noexcept;

    /** Whether the slots are shared with other processes (else this process's own). */
    bool sharedBetweenProcesses() const noexcept { return segmentFile >= 0; }
    Reach reach() const noexcept { return reachNow; }

    /** The segment's name the registry maps, from the environment or the default. */
    static std::string segmentName();

    struct Region;

private:
    friend class LinkEndpoint;

    SourceRegistry();

    /** The section across processes in which names and links change: this process's own
        mutex, then the lock on the segment's section byte, each tried until a deadline. */
    class Section
    {
    public:
        explicit Section (SourceRegistry&, std::chrono::milliseconds wait = sectionWait);
        ~Section();

        Section (const Section&) = delete;
        Section& operator= (const Section&) = delete;

        bool entered() const noexcept { return inside; }

    private:
        SourceRegistry& registry;
        bool threadsHeld = false, inside = false;
    };

    // This process's instances, for the watch thread ----------------------------------------
    void join (LinkEndpoint&);
    void leave (LinkEndpoint&);
    void watch();
    void wakeWatcher();

    /** In the section: every instance of this process brings its changes in and takes those
        of others out, dead slots are freed and every layer is pointed at its source again. */
    void bringUpToDate() noexcept;

    /** Brings everything up to date when the section can be had within `sectionWait`; else
        leaves it to the watch thread. */
    void syncNow() noexcept;

    // Slots ----------------------------------------------------------------------------------
    /** Takes a slot nobody holds, never waiting; -1 when all are held. Its generation goes to
        `generation`. */
    int takeFreeSlot (uint32_t& generation) noexcept;

    /** Lets go of a slot this process holds: its generation made even, the kernel's lock gone. */
    void releaseSlot (int slot, uint32_t generation) noexcept;

    /** Whether a process holds the slot (its generation is odd). */
    bool held (int slot) const noexcept;

    /** Frees the held slots whose lock nobody holds: their process has gone. Whether any was. */
    bool freeSlotsOfGoneProcesses() noexcept;

    bool tryLockByte (int offset) noexcept;
    void unlockByte (int offset) noexcept;

    // In the section -------------------------------------------------------------------------
    /** The live slot holding `name`, or -1, and the generation of its holder. Also outside the
        section, as a look. */
    int findName (const SharedName& name, uint32_t* generation = nullptr) const noexcept;
    int findName (std::string_view name) const noexcept;

    /** The lowest "kalmiron N" no live slot holds. */
    std::string freeDefaultName() const;

    /** Every live instance's layers pointed at the slots their link names hold now. */
    void resolveLinks() noexcept;

    static void beforeFork() noexcept;
    static void afterForkInParent() noexcept;
    static void afterForkInChild() noexcept;

    Region* region = nullptr;
    int segmentFile = -1;
    Reach reachNow = Reach::noSharedMemory;

    std::mutex sectionThreads; // this process's threads, one in the section at a time
    std::mutex slotsLock; // this process's own slots; held briefly, never waits on another process
    uint64_t slotsHere = 0; // under slotsLock: the slots this process holds

    std::mutex instancesLock; // the instances list and the watch thread's start and stop
    std::vector<LinkEndpoint*> instances;
    std::thread* watcher = nullptr; // leaked in a forked copy, where its thread does not exist
    std::mutex watchLock;
    std::condition_variable watchWake;
    bool watchStop = false, watchNudged = false;
    std::atomic<bool> forkedCopy { false };
    std::atomic<bool> workPending { false }; // a change waits for the section
    std::atomic<uint32_t> changesSeen { 0 }; // the change count after this process's last update
};

} // namespace kalmiron
