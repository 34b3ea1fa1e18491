#include "CaptureState.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kalmiron
{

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
