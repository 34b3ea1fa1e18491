#include "CaptureState.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

namespace kalmiron
{

// The buffers' samples are never constructed one by one, which would write every page: the
// mapped pages are taken as the samples they hold. That asks of Relaxed<float> what the
// platforms give: the layout of a float, no lock, nothing to destroy, and zero bytes reading
// as 0.0f.
static_assert (sizeof (Relaxed<float>) == sizeof (float) && alignof (Relaxed<float>) == alignof (float));
static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::is_standard_layout_v<Relaxed<float>> && std::is_trivially_destructible_v<Relaxed<float>>);
static_assert (std::numeric_limits<float>::is_iec559);

namespace
{
    constexpr size_t totalSamples = (size_t) CaptureBuffers::numBuffers * CaptureBuffers::bufferLength;
    constexpr size_t totalBytes = totalSamples * sizeof (float);

    /** The samples start on a cache line. */
    constexpr size_t samplesAlignment = 64;

    constexpr size_t roundUp (size_t bytes, size_t unit) noexcept { return (bytes + unit - 1) / unit * unit; }

    size_t pageSize() noexcept
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo (&info);
        return (size_t) info.dwPageSize;
#else
        return (size_t) sysconf (_SC_PAGESIZE);
#endif
    }

#if defined(__linux__)
    /** The size of the transparent huge pages the system can back a mapping with, or 0. Read
        once: the file tells the hardware's size, which does not change while the process runs. */
    size_t hugePageSize() noexcept
    {
        static const size_t size = [] {
            unsigned long long bytes = 0;

            if (auto* file = std::fopen ("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r"))
            {
                if (std::fscanf (file, "%llu", &bytes) != 1)
                    bytes = 0;

                std::fclose (file);
            }

            const auto page = pageSize();
            return bytes > page && bytes % page == 0 ? (size_t) bytes : (size_t) 0;
        }();

        return size;
    }
#endif

    /** A guard page, the buffers' pages, a guard page: zeroed pages nobody has touched. Where
        the system backs memory with huge pages on request (Linux's transparent huge pages), the
        buffers' pages are whole huge pages on huge-page boundaries, asked for as such: the first
        touch then costs five faults rather than 2,154, at the price of the last huge page's
        unused part (10.5 MB resident rather than 8.8). The samples end as close to the guard
        page after them as their alignment allows, where a stray index past the end would land.
        False when the memory is not there. */
    bool mapBuffers (CaptureBuffers::Mapping& mapping) noexcept
    {
        const size_t page = pageSize();

#if defined(_WIN32)
        const size_t bufferPages = roundUp (totalBytes, page);
        mapping.length = bufferPages + 2 * page;

        // Address space for all, memory for the buffers alone: the guard pages stay reserved.
        auto* base = static_cast<char*> (VirtualAlloc (nullptr, mapping.length, MEM_RESERVE, PAGE_NOACCESS));

        if (base == nullptr)
            return false;

        if (VirtualAlloc (base + page, bufferPages, MEM_COMMIT, PAGE_READWRITE) == nullptr)
        {
            VirtualFree (base, 0, MEM_RELEASE);
            return false;
        }

        mapping.base = base;
        mapping.samples = reinterpret_cast<Relaxed<float>*> (base + page);
        return true;
#else
#if defined(__linux__)
        const size_t huge = hugePageSize();
#else
        const size_t huge = 0;
#endif
        const size_t unit = huge != 0 ? huge : page;
        const size_t bufferPages = roundUp (totalBytes, unit);

        // The buffers' pages start at the first unit boundary after a guard page, which lies at
        // most `unit` into the reservation.
        mapping.length = unit + bufferPages + page;
        void* base = mmap (nullptr, mapping.length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (base == MAP_FAILED)
            return false;

        auto* pages = reinterpret_cast<char*> (roundUp (reinterpret_cast<uintptr_t> (base) + page, unit));

        if (mprotect (pages, bufferPages, PROT_READ | PROT_WRITE) != 0)
        {
            munmap (base, mapping.length);
            return false;
        }

#if defined(MADV_HUGEPAGE)
        // Only a request: where it is refused, or no huge page is free, the pages are small.
        if (huge != 0)
            madvise (pages, bufferPages, MADV_HUGEPAGE);
#endif

        mapping.base = base;
        mapping.samples = reinterpret_cast<Relaxed<float>*> (pages + (bufferPages - totalBytes) / samplesAlignment * samplesAlignment);
        return true;
#endif
    }

    void unmapBuffers (const CaptureBuffers::Mapping& mapping) noexcept
    {
#if defined(_WIN32)
        VirtualFree (mapping.base, 0, MEM_RELEASE);
#else
        munmap (mapping.base, mapping.length);
#endif
    }

    /** The mappings of closed instances whose every page was touched, each sample zero again,
        for the next instances to take, so that a host that closes a track and opens another,
        or loads a project again, does not pay for the same pages twice. Holds `capacity` of
        them at the most (21 MB with huge pages), until the library is unloaded. Instances are created and
        destroyed off the audio thread: the lock never meets it. */
    class ClosedMappings
    {
    public:
        static constexpr size_t capacity = 2;

        ~ClosedMappings()
        {
            gone = true;

            for (size_t i = 0; i < count; ++i)
                unmapBuffers (held[i]);
        }

        /** Set when the static objects go: an instance closed after them maps and unmaps its own. */
        static inline std::atomic<bool> gone { false };

        bool hasRoom()
        {
            const std::scoped_lock hold (lock);
            return count < capacity;
        }

        /** Takes in a mapping whose every page is touched and every sample zero; false when
            there is no room. */
        bool keep (const CaptureBuffers::Mapping& mapping)
        {
            const std::scoped_lock hold (lock);

            if (count == capacity)
                return false;

            held[count] = mapping;
            held[count++].resident = true;
            return true;
        }

        /** Hands out a mapping kept, which no one else holds from then on; false when none is. */
        bool take (CaptureBuffers::Mapping& mapping)
        {
            const std::scoped_lock hold (lock);

            if (count == 0)
                return false;

            mapping = held[--count];
            return true;
        }

    private:
        std::mutex lock;
        std::array<CaptureBuffers::Mapping, capacity> held {};
        size_t count = 0;
    };

    ClosedMappings& closedMappings()
    {
        static ClosedMappings mappings;
        return mappings;
    }
}

CaptureBuffers::CaptureBuffers()
{
    if ((ClosedMappings::gone || ! closedMappings().take (mapping)) && ! mapBuffers (mapping))
        throw std::bad_alloc();
}

CaptureBuffers::~CaptureBuffers()
{
    // Every page of a touched mapping is resident: clearing it costs far less than the next
    // instance's first touch of new pages would. No other thread holds the samples any more.
    if ((isPrefaulted() || mapping.resident) && ! ClosedMappings::gone && closedMappings().hasRoom())
    {
        std::memset (static_cast<void*> (mapping.samples), 0, totalBytes);

        if (closedMappings().keep (mapping))
            return;
    }

    unmapBuffers (mapping);
}

void CaptureBuffers::prefault() noexcept
{
    if (prefaulted.exchange (true))
        return;

    // Each page is written from here, by the compare-exchange: pages the system populates on
    // its own (MADV_POPULATE_WRITE, MAP_POPULATE) can still cost the first write from user
    // space as much as a fault on a virtual machine, which would land on the audio thread.
    const size_t page = pageSize();

    for (size_t i = 0; i < totalSamples; i += page / sizeof (float))
        mapping.samples[i].rewrite();
}

namespace
{
    double tempoInRange (double bpm) noexcept
    {
        // NaN fails both comparisons of a clamp, so it is caught first.
        return std::isnan (bpm) ? CaptureState::minBpm : std::clamp (bpm, CaptureState::minBpm, CaptureState::maxBpm);
    }
}

void CaptureState::setTempo (double newBpm) noexcept
{
    if (newBpm == bpm)
        return;

    const auto clamped = tempoInRange (newBpm);

    bpm = clamped;
    secondsPerBeat = 60.0 / clamped;
    msPerBeat = secondsPerBeat * 1000.0;
    samplesPerBeat = secondsPerBeat * sampleRate;
}

double CaptureState::samplesPerBeatAt (double newBpm) const noexcept
{
    return 60.0 / tempoInRange (newBpm) * sampleRate;
}

void CaptureState::setBlockSize (int numSamples) noexcept
{
    if (numSamples == blockSize || numSamples < 0)
        return;

    blockSize = numSamples;
    samplesPerBeat = sampleRate * secondsPerBeat;
}

void CaptureState::setSampleRate (double newRate) noexcept
{
    if (! (newRate >= minSampleRate && newRate <= maxSampleRate) || newRate == sampleRate)
        return;

    sampleRate = newRate;
    samplesPerBeat = newRate * secondsPerBeat;
}

void CaptureState::WrittenChunks::add (uint32_t firstSlot, uint32_t lastSlot) noexcept
{
    const uint32_t firstChunk = firstSlot >> writtenChunkShift, lastChunk = lastSlot >> writtenChunkShift;

    for (uint32_t word = firstChunk / 64; word <= lastChunk / 64 && word < (uint32_t) numWords; ++word)
    {
        const uint32_t low = std::max (firstChunk, word * 64) - word * 64;
        const uint32_t high = std::min (lastChunk, word * 64 + 63) - word * 64;
        const uint64_t upToHigh = high == 63 ? ~uint64_t {} : (uint64_t { 1 } << (high + 1)) - 1;
        words[word] |= upToHigh & (~uint64_t {} << low);
    }
}

bool CaptureState::WrittenChunks::contains (int chunk) const noexcept
{
    return chunk >= 0 && chunk < numWrittenChunks && ((words[chunk / 64] >> (chunk % 64)) & 1u) != 0;
}

bool CaptureState::WrittenChunks::empty() const noexcept
{
    return std::all_of (std::begin (words), std::end (words), [] (uint64_t word) { return word == 0; });
}

void CaptureState::publishWritten (const WrittenChunks& chunks) noexcept
{
    for (int word = 0; word < WrittenChunks::numWords; ++word)
        if (chunks.words[word] != 0)
            writtenWords[word].fetch_or (chunks.words[word], std::memory_order_release);
}

CaptureState::WrittenChunks CaptureState::takeWritten() noexcept
{
    WrittenChunks taken;

    // A word seen empty is left alone: a chunk marked right after the look is taken next time.
    for (int word = 0; word < WrittenChunks::numWords; ++word)
        if (writtenWords[word].load (std::memory_order_relaxed) != 0)
            taken.words[word] = writtenWords[word].exchange (0, std::memory_order_acquire);

    return taken;
}

} // namespace kalmiron
