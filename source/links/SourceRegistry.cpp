#include "SourceRegistry.h"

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
#include <sys/file.h>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#endif

namespace kalmiron
{

/** What the registry maps: a header saying which layout follows, then the slots. Every byte
    starts as zero, which is every field's initial value. */
struct SourceRegistry::Region
{
    static constexpr uint64_t magicValue = 0x314D48534B4E4C4BULL; // "KLNKSHM1"
    static constexpr uint32_t layoutVersion = 1;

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

    int32_t currentProcess() noexcept
    {
#if defined(_WIN32)
        return (int32_t) _getpid();
#else
        return (int32_t) getpid();
#endif
    }

    /** When a process started, in clock ticks since boot; 0 when there is no such process, or
        it has ended and waits to be reaped. Together with its id this names one process: ids
        come round again, start times do not. */
    uint64_t processStarted ([[maybe_unused]] int32_t process)
    {
#if defined(__linux__)
        if (process <= 0)
            return 0;

        std::ifstream stat ("/proc/" + std::to_string (process) + "/stat");
        std::string line;

        if (! std::getline (stat, line))
            return 0;

        // The command in parentheses may hold anything; the fields after its last ')' are
        // plain: state is the 3rd field, the start time the 22nd.
        const auto close = line.rfind (')');

        if (close == std::string::npos)
            return 0;

        std::istringstream fields (line.substr (close + 1));
        std::string field;

        if (! (fields >> field) || field == "Z" || field == "X")
            return 0;

        for (int n = 4; n < 22 && fields >> field; ++n)
        {
        }

        uint64_t started = 0;
        return fields >> started ? started : 0;
#else
        return 0;
#endif
    }

    /** The namespace of process ids this process sees; 0 when unknown. */
    uint64_t processNamespace() noexcept
    {
#if defined(__linux__)
        struct stat status
        {};
        return stat ("/proc/self/ns/pid", &status) == 0 ? (uint64_t) status.st_ino : 0;
#else
        return 0;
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
    void lockFile (int file) noexcept
    {
        while (flock (file, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }

    void unlockFile (int file) noexcept { flock (file, LOCK_UN); }

    /** The segment, opened and mapped, its header checked or written under its lock; the
        file's descriptor goes to `file`. Null (and `file` -1) when it cannot be used. */
    Region* mapSharedRegion (const std::string& name, int& file) noexcept
    {
        file = shm_open (name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (file < 0)
            return nullptr;

        lockFile (file);
        Region* region = nullptr;
        struct stat status
        {};

        // Only the user's own segment, which nobody else may write, and of this layout's size
        // (an empty one was just made: it takes the size).
        if (fstat (file, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 077) == 0 && (status.st_size == (off_t) sizeof (Region) || (status.st_size == 0 && ftruncate (file, (off_t) sizeof (Region)) == 0)))
        {
            void* base = mmap (nullptr, sizeof (Region), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);

            if (base != MAP_FAILED)
            {
                region = static_cast<Region*> (base);
                auto& header = region->header;

                if (header.magic.load() == 0 && header.version.load() == 0 && header.size.load() == 0)
                {
                    // A new segment: every slot is free as its zeroed bytes are.
                    header.version.store (Region::layoutVersion);
                    header.size.store (sizeof (Region));
                    header.magic.store (Region::magicValue);
                }

                if (header.magic.load() != Region::magicValue || header.version.load() != Region::layoutVersion || header.size.load() != sizeof (Region))
                {
                    munmap (base, sizeof (Region));
                    region = nullptr;
                }
            }
        }

        unlockFile (file);

        if (region == nullptr)
        {
            close (file);
            file = -1;
        }

        return region;
    }
#endif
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
    return "/kalmiron-links";
#else
    return "/kalmiron-links-" + std::to_string ((unsigned long) geteuid());
#endif
}

SourceRegistry::SourceRegistry()
    : thisProcess (currentProcess()),
      thisProcessStarted (processStarted (currentProcess())),
      thisNamespace (processNamespace())
{
#if defined(__linux__)
    region = mapSharedRegion (segmentName(), segmentFile);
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

void SourceRegistry::lookOverInstances()
{
    // Taking the lock looks them over.
    const Lock held (*this);
}

uint32_t SourceRegistry::changeCount() const noexcept
{
    return region->header.changes.load (std::memory_order_relaxed);
}

SourceRegistry::Lock::Lock (SourceRegistry& r)
    : registry (r),
      threads (r.lock)
{
#if defined(__linux__)
    if (registry.segmentFile >= 0)
        lockFile (registry.segmentFile);
#endif

    if (registry.freeSlotsOfGoneProcesses())
        registry.resolveLinks();
}

SourceRegistry::Lock::~Lock()
{
#if defined(__linux__)
    if (registry.segmentFile >= 0)
        unlockFile (registry.segmentFile);
#endif
}

bool SourceRegistry::held (int s) const noexcept
{
    return region->slots[s].ownerProcess.load (std::memory_order_relaxed) != 0;
}

int SourceRegistry::freeSlot() const noexcept
{
    for (int s = 0; s < numSlots; ++s)
        if (! held (s))
            return s;

    return -1;
}

int SourceRegistry::findName (const SharedName& name) const noexcept
{
    if (name.empty())
        return -1;

    for (int s = 0; s < numSlots; ++s)
        if (held (s) && region->slots[s].name == name)
            return s;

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

uint32_t SourceRegistry::take (int s) noexcept
{
    auto& slot = region->slots[s];
    const auto generation = (slot.generation.load (std::memory_order_relaxed) | 1u) + 2u; // odd, and new
    slot.name.store ({});

    for (int layer = 0; layer < 4; ++layer)
    {
        slot.wanted[layer].store ({});
        slot.linkTarget[layer].store (0, std::memory_order_relaxed);
    }

    slot.ownerProcess.store (thisProcess, std::memory_order_relaxed);
    slot.ownerStarted.store (thisProcessStarted, std::memory_order_relaxed);
    slot.ownerNamespace.store (thisNamespace, std::memory_order_relaxed);
    slot.generation.store (generation, std::memory_order_release);
    return generation;
}

void SourceRegistry::release (int s) noexcept
{
    auto& slot = region->slots[s];
    slot.name.store ({});
    slot.nameIsDefault.store (0, std::memory_order_relaxed);

    for (int layer = 0; layer < 4; ++layer)
    {
        slot.wanted[layer].store ({});
        slot.linkTarget[layer].store (0, std::memory_order_release);
    }

    slot.generation.store ((slot.generation.load (std::memory_order_relaxed) + 2u) & ~1u, std::memory_order_release); // even, and new
    slot.ownerProcess.store (0, std::memory_order_relaxed);
    slot.ownerStarted.store (0, std::memory_order_relaxed);
    slot.ownerNamespace.store (0, std::memory_order_relaxed);
}

bool SourceRegistry::freeSlotsOfGoneProcesses() noexcept
{
    // Every slot is this process's, or there is no telling which processes run.
    if (segmentFile < 0 || thisProcessStarted == 0)
        return false;

    bool freed = false;

    for (int s = 0; s < numSlots; ++s)
    {
        const auto& slot = region->slots[s];
        const auto process = slot.ownerProcess.load (std::memory_order_relaxed);
        const auto started = slot.ownerStarted.load (std::memory_order_relaxed);

        // This process's slots, and those of processes whose ids this one cannot look up.
        if (process == 0 || (process == thisProcess && started == thisProcessStarted) || slot.ownerNamespace.load (std::memory_order_relaxed) != thisNamespace)
            continue;

        uint64_t actual = 0;

        try
        {
            actual = processStarted (process);
        }
        catch (...)
        {
            continue; // not known to be gone
        }

        if (actual == 0 || actual != started)
        {
            release (s);
            freed = true;
        }
    }

    return freed;
}

void SourceRegistry::resolveLinks() noexcept
{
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
                const int s = findName (wanted);
                t = s < 0 ? missingSource : target (s, region->slots[s].generation.load (std::memory_order_relaxed));
            }

            receiver.linkTarget[layer].store (t, std::memory_order_release);
        }
    }

    region->header.changes.fetch_add (1, std::memory_order_relaxed);
}

} // namespace kalmiron
