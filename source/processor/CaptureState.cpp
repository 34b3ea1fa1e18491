#include "CaptureState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>

namespace kalmiron
{

// The buffers' samples are never constructed one by one, which would write every page: the
// block from calloc is taken as the samples it holds. That asks of Relaxed<float> what the
// platforms give: the layout of a float, no lock, nothing to destroy, and zero bytes reading
// as 0.0f.
static_assert (sizeof (Relaxed<float>) == sizeof (float) && alignof (Relaxed<float>) == alignof (float));
static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::is_standard_layout_v<Relaxed<float>> && std::is_trivially_destructible_v<Relaxed<float>>);
static_assert (std::numeric_limits<float>::is_iec559);

namespace
{
    constexpr size_t totalSamples = (size_t) CaptureBuffers::numBuffers * CaptureBuffers::bufferLength;

    /** No page is smaller. */
    constexpr size_t samplesPerPage = 4096 / sizeof (float);
}

CaptureBuffers::CaptureBuffers()
{
    // A block this large comes straight from the system's zeroed pages, untouched.
    void* storage = std::calloc (totalSamples, sizeof (float));

    if (storage == nullptr)
        throw std::bad_alloc();

    samples = static_cast<Relaxed<float>*> (storage);
}

CaptureBuffers::~CaptureBuffers()
{
    std::free (samples);
}

void CaptureBuffers::prefault() noexcept
{
    if (prefaulted.exchange (true))
        return;

    for (size_t i = 0; i < totalSamples; i += samplesPerPage)
        samples[i].store (samples[i].load());

    samples[totalSamples - 1].store (samples[totalSamples - 1].load());
}

void CaptureState::setTempo (double newBpm) noexcept
{
    if (newBpm == bpm)
        return;

    // NaN fails both comparisons of a clamp, so it is caught first.
    const auto clamped = std::isnan (newBpm) ? minBpm : std::clamp (newBpm, minBpm, maxBpm);

    bpm = clamped;
    secondsPerBeat = 60.0 / clamped;
    msPerBeat = secondsPerBeat * 1000.0;
    samplesPerBeat = secondsPerBeat * sampleRate;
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
    if (! std::isfinite (newRate) || newRate <= 0.0 || newRate == sampleRate)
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
