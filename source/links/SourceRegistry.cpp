#include "SourceRegistry.h"

#include "LinkEndpoint.h"
#include "SourceName.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#endif

namespace kalmiron
{

/** What the registry maps: a header saying which layout follows, then the slots. Every byte
    starts as zero, which is every field's initial value. */
struct SourceRegistry::Region
{
    static constexpr uint64_t magicValue = 0x324D48534B4E4C4BULL; // "KLNKSHM2"
    static constexpr uint32_t layoutVersion = 2;

    struct alignas (4096) Header
    {
        std::atomic<uint64_t> magic;
        std::atomic<uint32_t> version;
        std::atomic<uint64_t> size;
        std::atomic<uint32_t> changes;
    };

    Header header;
    SourceSlot slots[numSlots];
};

namespace
{
    using Region = SourceRegistry::Region;

    static_assert (std::is_standard_layout_v<Region> && std::is_trivially_destructible_v<Region>);
    static_assert (std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free);
    static_assert (sizeof (std::atomic<uint64_t>) == 8 && sizeof (std::atomic<float>) == sizeof (float));
    static_assert (SharedName::bytes > SourceName::maxBytes);
    static_assert (SourceRegistry::numSlots <= 64); // one bit each in the process's mask

    /** The byte of the segment's file whose lock guards the names and links. */
    constexpr int sectionByte = SourceRegistry::numSlots;

    /** How often the watch thread wakes, and every how many wakes it looks the slots over. */
    constexpr std::chrono::milliseconds watchPeriod { 100 };
    constexpr int wakesBetweenLookOvers = 5;

    int32_t currentProcess() noexcept
    {
#if defined(_WIN32)
        return (int32_t) _getpid();
#else
        return (int32_t) getpid();
#endif
    }

    /** Zeroed pages of this process alone, or null. */
    Region* mapOwnRegion() noexcept
    {
#if defined(_WIN32)
        return static_cast<Region*> (VirtualAlloc (nullptr, sizeof (Region), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        void* base = mmap (nullptr, sizeof (Region), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return base == MAP_FAILED ? nullptr : static_cast<Region*> (base);
#endif
    }

    /** A usable segment name: one leading '/', no other, not too long. */
    bool validSegmentName (const char* name) noexcept
    {
        const auto length = name == nullptr ? 0 : std::strlen (name);
        return length >= 2 && length <= 200 && name[0] == '/' && std::strchr (name + 1, '/') == nullptr;
    }

#if defined(__linux__)
    /** The segment, opened, every page of it reserved, mapped, its header checked or written;
        the file's descriptor goes to `file`. Null (and `file` -1) when it cannot be used, with
        the reason in `reach`. Nothing of the mapping is touched before its pages are reserved:
        on a full tmpfs a first touch of a page that is not would kill the process (SIGBUS). */
    Region* mapSharedRegion (const std::string& name, int& file, SourceRegistry::Reach& reach) noexcept
    {
        using Reach = SourceRegistry::Reach;
        file = shm_open (name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        reach = Reach::noSharedMemory;

        if (file < 0)
            return nullptr;

        Region* region = nullptr;
        struct stat status
        {};

        // Only the user's own segment, which nobody else may write, and of this layout's size
        // (an empty one was just made: it takes the size).
        reach = Reach::segmentNotUsable;

        if (fstat (file, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 077) == 0 && (status.st_size == (off_t) sizeof (Region) || status.st_size == 0))
        {
            // Reserves what another process may have only sized, too; the size it gives is
            // the layout's whoever made the file.
            int reserved = 0;

            while ((reserved = posix_fallocate (file, 0, (off_t) sizeof (Region))) == EINTR)
            {
            }

            if (reserved != 0)
                reach = Reach::sharedMemoryFull;
            else if (fstat (file, &status) == 0 && status.st_size == (off_t) sizeof (Region))
                if (void* base = mmap (nullptr, sizeof (Region), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0); base != MAP_FAILED)
                    region = static_cast<Region*> (base);
        }

        if (region != nullptr)
        {
            auto& header = region->header;

            if (header.magic.load() == 0 && header.version.load() == 0 && header.size.load() == 0)
            {
                // A new segment: every slot is free as its zeroed bytes are. Another process
                // may be writing the same values at the same moment.
                header.version.store (Region::layoutVersion);
                header.size.store (sizeof (Region));
                header.magic.store (Region::magicValue);
            }

            // A process that made the segment a moment ago has written the version first.
            for (int tries = 0; tries < 100 && header.magic.load() == 0 && header.version.load() == Region::layoutVersion; ++tries)
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            if (header.magic.load() != Region::magicValue || header.version.load() != Region::layoutVersion || header.size.load() != sizeof (Region))
            {
                munmap (region, sizeof (Region));
                region = nullptr;
            }
        }

        if (region == nullptr)
        {
            close (file);
            file = -1;
            return nullptr;
        }

        reach = Reach::processes;
        return region;
    }
#endif

    void clearSlot (SourceSlot& slot) noexcept
    {
        slot.name.store ({});
        slot.nameIsDefault.store (0, std::memory_order_relaxed);

        for (int layer = 0; layer < 4; ++layer)
        {
            slot.wanted[layer].store ({});
            slot.linkTarget[layer].store (0, std::memory_order_release);
        }

        slot.ownerProcess.store (0, std::memory_order_relaxed);
    }
}

// SharedName -------------------------------------------------------------------------------

std::string SharedName::load() const
{
    char text[bytes + 1] {};

    for (int w = 0; w < bytes / 8; ++w)
    {
        const auto word = words[w].load (std::memory_order_relaxed);

        for (int b = 0; b < 8; ++b)
            text[w * 8 + b] = (char) (uint8_t) (word >> (8 * b));
    }

    return SourceName::clean (std::string_view (text, std::strlen (text)));
}

bool SharedName::operator== (const SharedName& other) const noexcept
{
    for (int w = 0; w < bytes / 8; ++w)
        if (words[w].load (std::memory_order_relaxed) != other.words[w].load (std::memory_order_relaxed))
            return false;

    return true;
}

void SharedName::store (std::string_view name) noexcept
{
    const auto length = std::min (name.size(), (size_t) bytes - 1);

    for (int w = 0; w < bytes / 8; ++w)
    {
        uint64_t word = 0;

        for (int b = 0; b < 8; ++b)
            if (const auto i = (size_t) (w * 8 + b); i < length)
                word |= (uint64_t) (uint8_t) name[i] << (8 * b);

        words[w].store (word, std::memory_order_relaxed);
    }
}

// SourceRegistry ---------------------------------------------------------------------------

SourceRegistry& SourceRegistry::instance()
{
    // Never destroyed: an instance may go after the process's static objects.
    static auto* const registry = new SourceRegistry();
    return *registry;
}

std::string SourceRegistry::segmentName()
{
    const char* fromEnvironment = std::getenv (segmentVariable);

    if (validSegmentName (fromEnvironment))
        return fromEnvironment;

#if defined(_WIN32)
    return "/kalmiron-links-2";
#else
    return "/kalmiron-links-2-" + std::to_string ((unsigned long) geteuid());
#endif
}

SourceRegistry::SourceRegistry()
{
#if defined(__linux__)
    region = mapSharedRegion (segmentName(), segmentFile, reachNow);
    pthread_atfork (&SourceRegistry::beforeFork, &SourceRegistry::afterForkInParent, &SourceRegistry::afterForkInChild);
#endif

    if (region == nullptr)
        region = mapOwnRegion();

    if (region == nullptr)
        throw std::bad_alloc();
}

const SourceSlot* SourceRegistry::slotFor (uint64_t t) const noexcept
{
    const int s = slotOf (t);
    return t == missingSource || s < 0 || s >= numSlots ? nullptr : &region->slots[s];
}

SourceSlot& SourceRegistry::slot (int index) noexcept
{
    return region->slots[index];
}

uint32_t SourceRegistry::changeCount() const noexcept
{
    return region->header.changes.load (std::memory_order_relaxed);
}

bool SourceRegistry::held (int s) const noexcept
{
    return (region->slots[s].generation.load (std::memory_order_acquire) & 1u) != 0;
}

// The kernel's locks ------------------------------------------------------------------------

bool SourceRegistry::tryLockByte ([[maybe_unused]] int offset) noexcept
{
#if defined(__linux__)
    struct flock byte
    {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = offset;
    byte.l_len = 1;
    int result = 0;

    while ((result = fcntl (segmentFile, F_OFD_SETLK, &byte)) != 0 && errno == EINTR)
    {
    }

    return result == 0;
#else
    return false;
#endif
}

void SourceRegistry::unlockByte ([[maybe_unused]] int offset) noexcept
{
#if defined(__linux__)
    struct flock byte
    {};
    byte.l_type = F_UNLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = offset;
    byte.l_len = 1;

    while (fcntl (segmentFile, F_OFD_SETLK, &byte) != 0 && errno == EINTR)
    {
    }
#endif
}

SourceRegistry::Section::Section (SourceRegistry& r, std::chrono::milliseconds wait)
    : registry (r)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;

    // Tried, never waited for: this process's thread in the section may be trying another's.
    while (! (threadsHeld = registry.sectionThreads.try_lock()))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (registry.segmentFile < 0)
    {
        inside = true;
        return;
    }

    // Whoever holds the byte may be stopped: tried until the deadline, never waited for.
    for (;;)
    {
        if (registry.tryLockByte (sectionByte))
        {
            inside = true;
            return;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    registry.sectionThreads.unlock();
    threadsHeld = false;
}

SourceRegistry::Section::~Section()
{
    if (inside && registry.segmentFile >= 0)
        registry.unlockByte (sectionByte);

    if (threadsHeld)
        registry.sectionThreads.unlock();
}

// Slots -------------------------------------------------------------------------------------

int SourceRegistry::takeFreeSlot (uint32_t& generation) noexcept
{
    const std::lock_guard<std::mutex> own (slotsLock);

    for (int s = 0; s < numSlots; ++s)
    {
        const auto bit = uint64_t { 1 } << s;

        if ((slotsHere & bit) != 0)
            continue;

        // In a shared segment the lock is the slot: nobody alive holds it when it can be taken,
        // whatever its bytes say. In a region of this process's own, the mask says it all.
        if (segmentFile >= 0 && ! tryLockByte (s))
            continue;

        auto& slot = region->slots[s];
        const auto before = slot.generation.load (std::memory_order_relaxed);
        clearSlot (slot);

        // A holder killed while it published leaves a run reserved and stamped but never
        // published: readers of the new holder start after it, never reading it as the new one's.
        slot.runsPublished.store (slot.runsReserved.load (std::memory_order_relaxed), std::memory_order_relaxed);
        slot.ownerProcess.store (currentProcess(), std::memory_order_relaxed);
        generation = (before | 1u) + 2u; // odd, and new
        slot.generation.store (generation, std::memory_order_release);
        slotsHere |= bit;
        region->header.changes.fetch_add (1, std::memory_order_relaxed);
        return s;
    }

    return -1;
}

void SourceRegistry::releaseSlot (int s, uint32_t generation) noexcept
{
    if (s < 0 || s >= numSlots)
        return;

    const std::lock_guard<std::mutex> own (slotsLock);
    const auto bit = uint64_t { 1 } << s;

    if ((slotsHere & bit) == 0)
        return; // not this process's (a forked copy's instance, say)

    auto& slot = region->slots[s];

    if (slot.generation.load (std::memory_order_relaxed) == generation)
    {
        // Readers see the new generation first and stop; then the slot is emptied.
        slot.generation.store (generation + 1u, std::memory_order_release);
        clearSlot (slot);
    }

    slotsHere &= ~bit;

    if (segmentFile >= 0)
        unlockByte (s);

    region->header.changes.fetch_add (1, std::memory_order_relaxed);
}

bool SourceRegistry::freeSlotsOfGoneProcesses() noexcept
{
    if (segmentFile < 0)
        return false;

    const std::lock_guard<std::mutex> own (slotsLock);
    bool freed = false;

    for (int s = 0; s < numSlots; ++s)
    {
        auto& slot = region->slots[s];
        const auto generation = slot.generation.load (std::memory_order_acquire);

        if ((slotsHere & (uint64_t { 1 } << s)) != 0 || (generation & 1u) == 0)
            continue;

        // Taking the lock is the proof: the kernel gives it up only when every process that
        // held it has ended. A process that is merely stopped, slow or unseen keeps it.
        if (! tryLockByte (s))
            continue;

        if (slot.generation.load (std::memory_order_acquire) == generation)
        {
            slot.generation.store (generation + 1u, std::memory_order_release);
            clearSlot (slot);
            freed = true;
        }

        unlockByte (s);
    }

    if (freed)
        region->header.changes.fetch_add (1, std::memory_order_relaxed);

    return freed;
}

// Names and links ---------------------------------------------------------------------------

int SourceRegistry::findName (const SharedName& name, uint32_t* generation) const noexcept
{
    if (name.empty())
        return -1;

    for (int s = 0; s < numSlots; ++s)
    {
        // Slots are taken and let go outside the section: the name counts for the holder whose
        // generation was there before and after it was read, never for the next one.
        const auto& slot = region->slots[s];
        const auto before = slot.generation.load (std::memory_order_acquire);

        if ((before & 1u) != 0 && slot.name == name && slot.generation.load (std::memory_order_acquire) == before)
        {
            if (generation != nullptr)
                *generation = before;

            return s;
        }
    }

    return -1;
}

int SourceRegistry::findName (std::string_view name) const noexcept
{
    SharedName key;
    key.store (name);
    return findName (key);
}

std::string SourceRegistry::freeDefaultName() const
{
    for (int number = 1;; ++number)
    {
        auto name = "kalmiron " + std::to_string (number);

        if (findName (name) < 0)
            return name;
    }
}

void SourceRegistry::resolveLinks() noexcept
{
    bool changed = false;

    for (int r = 0; r < numSlots; ++r)
    {
        if (! held (r))
            continue;

        auto& receiver = region->slots[r];

        for (int layer = 0; layer < 4; ++layer)
        {
            uint64_t t = 0;

            if (const auto& wanted = receiver.wanted[layer]; ! wanted.empty())
            {
                uint32_t generation = 0;
                const int s = findName (wanted, &generation);
                t = s < 0 ? missingSource : target (s, generation);
            }

            if (receiver.linkTarget[layer].load (std::memory_order_relaxed) != t)
            {
                receiver.linkTarget[layer].store (t, std::memory_order_release);
                changed = true;
            }
        }
    }

    if (changed)
        region->header.changes.fetch_add (1, std::memory_order_relaxed);
}

void SourceRegistry::bringUpToDate() noexcept
{
    freeSlotsOfGoneProcesses();
    const std::lock_guard<std::mutex> listed (instancesLock);

    for (auto* endpoint : instances)
        endpoint->bringIn();

    resolveLinks();

    for (auto* endpoint : instances)
        endpoint->takeOut();

    changesSeen.store (changeCount(), std::memory_order_relaxed);
    workPending.store (false, std::memory_order_relaxed);
}

void SourceRegistry::syncNow() noexcept
{
    const Section section (*this);

    if (section.entered())
        bringUpToDate();
    else
        workPending.store (true, std::memory_order_relaxed);
}

void SourceRegistry::lookOverInstances()
{
    const bool freed = freeSlotsOfGoneProcesses();

    if (freed || workPending.load (std::memory_order_relaxed) || changeCount() != changesSeen.load (std::memory_order_relaxed))
        syncNow();
}

// This process's instances and the watch thread ---------------------------------------------

void SourceRegistry::join (LinkEndpoint& endpoint)
{
    const std::lock_guard<std::mutex> listed (instancesLock);
    instances.push_back (&endpoint);

    if (watcher == nullptr)
    {
        {
            const std::lock_guard<std::mutex> wake (watchLock);
            watchStop = false;
        }

        watcher = new std::thread ([this] { watch(); });
    }
}

void SourceRegistry::leave (LinkEndpoint& endpoint)
{
    std::thread* stopping = nullptr;

    {
        const std::lock_guard<std::mutex> listed (instancesLock);
        instances.erase (std::remove (instances.begin(), instances.end(), &endpoint), instances.end());

        if (instances.empty() && watcher != nullptr)
        {
            std::swap (stopping, watcher);
            const std::lock_guard<std::mutex> wake (watchLock);
            watchStop = true;
            watchWake.notify_all();
        }
    }

    // Its round is bounded like every other wait on the section.
    if (stopping != nullptr)
    {
        stopping->join();
        delete stopping;
    }
}

void SourceRegistry::wakeWatcher()
{
    workPending.store (true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> wake (watchLock);
    watchNudged = true;
    watchWake.notify_all();
}

void SourceRegistry::watch()
{
    for (int wakes = 1;; ++wakes)
    {
        {
            std::unique_lock<std::mutex> wake (watchLock);
            watchWake.wait_for (wake, watchPeriod, [this] { return watchStop || watchNudged; });

            if (watchStop)
                return;

            watchNudged = false;
        }

        if (forkedCopy.load())
            return;

        // Changes that could not be made in time, changes of other processes, and now and
        // then a look for processes that have gone.
        const bool freed = wakes % wakesBetweenLookOvers == 0 && freeSlotsOfGoneProcesses();

        if (freed || workPending.load (std::memory_order_relaxed) || changeCount() != changesSeen.load (std::memory_order_relaxed))
            syncNow();
    }
}

// A process that forks without exec -----------------------------------------------------------
// The copy inherits the mapping and the segment's open file, and with it the parent's locks: it
// must neither write the parent's slots nor let go of them. It keeps a region of its own.

void SourceRegistry::beforeFork() noexcept
{
    auto& r = instance();
    r.sectionThreads.lock();
    r.instancesLock.lock();
    r.slotsLock.lock();
}

void SourceRegistry::afterForkInParent() noexcept
{
    auto& r = instance();
    r.slotsLock.unlock();
    r.instancesLock.unlock();
    r.sectionThreads.unlock();
}

void SourceRegistry::afterForkInChild() noexcept
{
    auto& r = instance();
    r.forkedCopy.store (true);

#if defined(__linux__)
    if (r.segmentFile >= 0)
    {
        // Zeroed private pages in place of the shared ones: every pointer into the region stays
        // valid, and every slot reads free. Closing this copy of the file keeps the parent's
        // locks, which belong to the open file the parent still has.
        mmap (r.region, sizeof (Region), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        close (r.segmentFile);
        r.segmentFile = -1;
        r.reachNow = Reach::noSharedMemory;
    }
#endif

    r.slotsHere = 0;
    r.watcher = nullptr; // its thread is the parent's
    r.slotsLock.unlock();
    r.instancesLock.unlock();
    r.sectionThreads.unlock();
}

} // namespace kalmiron
