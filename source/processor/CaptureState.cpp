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
#include <cmath>
#include <iterator>
#include <limits>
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

    /** The buffers' bytes rounded up to whole pages. */
    size_t bufferPagesLength (size_t page) noexcept { return (totalBytes + page - 1) / page * page; }

    /** A guard page, the buffers' pages, a guard page: zeroed pages nobody has touched, or null. */
    void* mapBuffers (size_t page) noexcept
    {
        const size_t length = bufferPagesLength (page) + 2 * page;

#if defined(_WIN32)
        // Address space for all, memory for the buffers alone: the guard pages stay reserved.
        auto* base = static_cast<char*> (VirtualAlloc (nullptr, length, MEM_RESERVE, PAGE_NOACCESS));

        if (base != nullptr && VirtualAlloc (base + page, bufferPagesLength (page), MEM_COMMIT, PAGE_READWRITE) == nullptr)
        {
            VirtualFree (base, 0, MEM_RELEASE);
            base = nullptr;
        }

        return base;
#else
        void* base = mmap (nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (base == MAP_FAILED)
            return nullptr;

        if (mprotect (static_cast<char*> (base) + page, bufferPagesLength (page), PROT_READ | PROT_WRITE) != 0)
        {
            munmap (base, length);
            return nullptr;
        }

        return base;
#endif
    }

    void unmapBuffers (void* base, size_t page) noexcept
    {
#if defined(_WIN32)
        static_cast<void> (page);
        VirtualFree (base, 0, MEM_RELEASE);
#else
        munmap (base, bufferPagesLength (page) + 2 * page);
#endif
    }
}

CaptureBuffers::CaptureBuffers()
{
    const size_t page = pageSize();
    mapping = mapBuffers (page);

    if (mapping == nullptr)
        throw std::bad_alloc();

    samples = reinterpret_cast<Relaxed<float>*> (static_cast<char*> (mapping) + page);
}

CaptureBuffers::~CaptureBuffers()
{
    unmapBuffers (mapping, pageSize());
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
        samples[i].rewrite();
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
