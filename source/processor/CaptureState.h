#pragma once

#include "../common/Relaxed.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kalmiron
{

/** The held peak of one capture buffer. Written by the capture, but for `decaying`, which the
    editor's timer sets once the hold has expired.
*/
struct PeakTracker
{
    static constexpr uint32_t defaultHoldSamples = 44100;
    static constexpr double decayPerSample = 0.9999;

    Relaxed<double> level { 0.0 };
    Relaxed<uint32_t> position { 0 };
    Relaxed<uint32_t> holdSamples { defaultHoldSamples };
    Relaxed<uint32_t> samplesSincePeak { 0 };
    Relaxed<bool> holdExpired { false };
    Relaxed<bool> decaying { false };
};

/** The capture buffers: five buffers of 441000 samples (8.8 MB) in zeroed pages mapped
    straight from the system (an anonymous mapping, of huge pages where the system offers them;
    reserved and committed memory on Windows), between two guard pages that end the process at
    any stray access. Creating them touches none of those pages, whichever instance of the
    process it is: a host that creates an instance only to ask its identity pays for none of it.
    `prefault` touches every page once, before the first block, so that the audio thread never
    waits for the system to map one. A closed instance's pages, once all touched, are cleared
    and kept for the next instance (two of them at the most): a track closed and another opened
    pays for no new page.

    buffers[b] is one buffer: buffers[b][i] is its sample i, `for (auto& sample : buffers[b])`
    runs over all of them, and it converts to a pointer to its first sample (also `data()`).
*/
class CaptureBuffers
{
public:
    static constexpr int numBuffers = 5;
    static constexpr int bufferLength = 441000;

    /** One buffer's samples, `Sample` being Relaxed<float> or const Relaxed<float>. */
    template<typename Sample>
    class Buffer
    {
    public:
        explicit Buffer (Sample* first) noexcept
            : samples (first)
        {}

        Sample& operator[] (size_t index) const noexcept { return samples[index]; }
        operator Sample* () const noexcept { return samples; }
        Sample* data() const noexcept { return samples; }
        Sample* begin() const noexcept { return samples; }
        Sample* end() const noexcept { return samples + bufferLength; }
        static constexpr size_t size() noexcept { return (size_t) bufferLength; }

    private:
        Sample* samples;
    };

    /** All samples zero. Throws std::bad_alloc when the memory is not there. */
    CaptureBuffers();
    ~CaptureBuffers();

    CaptureBuffers (const CaptureBuffers&) = delete;
    CaptureBuffers& operator= (const CaptureBuffers&) = delete;

    Buffer<Relaxed<float>> operator[] (int buffer) noexcept
    {
        return Buffer<Relaxed<float>> (mapping.samples + (size_t) buffer * bufferLength);
    }

    Buffer<const Relaxed<float>> operator[] (int buffer) const noexcept
    {
        return Buffer<const Relaxed<float>> (mapping.samples + (size_t) buffer * bufferLength);
    }

    /** Touches every page of the buffers once, keeping the samples as they are; later calls
        do nothing. Each page has one sample rewritten with a compare-exchange
        (Relaxed::rewrite), so a block captured or a clear made meanwhile on another thread is
        never undone. Belongs off the audio thread (prepareToPlay), but is safe anywhere. */
    void prefault() noexcept;

    /** Whether every page has been touched. */
    bool isPrefaulted() const noexcept { return prefaulted.load(); }

    /** The reservation that holds the guard pages and the buffers' pages between them, where
        the samples start in it, and whether a closed instance has touched every page already. */
    struct Mapping
    {
        void* base = nullptr;
        size_t length = 0;
        Relaxed<float>* samples = nullptr;
        bool resident = false;
    };

private:
    Mapping mapping;
    std::atomic<bool> prefaulted { false };
};

/** What the audio thread writes and the editor reads: the capture buffers, their peaks, and
    the tempo and position of the last block. Every field is a relaxed atomic scalar; nothing
    is locked and nobody waits.
*/
struct CaptureState
{
    static constexpr int numInputs = 4;
    static constexpr int numBuffers = CaptureBuffers::numBuffers; // 0 is the sum, 1..4 the inputs
    static constexpr int bufferLength = CaptureBuffers::bufferLength;
    static constexpr uint32_t lastIndex = bufferLength - 1;

    static_assert (numBuffers == numInputs + 1);

    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 300.0;

    /** The sample rates taken from a host, far beyond any audio interface's either way. Within
        them every derived value stays finite, a cycle below 2^31 samples, and a sample's time
        within what a read-out shows. */
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 10000000.0;

    /** The stretches of the buffers that blocks have written, for a reader that redraws only
        what changed. The buffers are cut into chunks of `writtenChunkLength` slots (chunk c holds
        slots c * writtenChunkLength up to the next chunk's first, the last chunk shorter); a set
        of chunks is a bitmask of `WrittenChunks::numWords` words, chunk c at bit c % 64 of word
        c / 64. */
    static constexpr int writtenChunkShift = 8;
    static constexpr int writtenChunkLength = 1 << writtenChunkShift;
    static constexpr int numWrittenChunks = (bufferLength + writtenChunkLength - 1) / writtenChunkLength;

    struct WrittenChunks
    {
        static constexpr int numWords = (numWrittenChunks + 63) / 64;

        uint64_t words[numWords] {};

        /** Adds the chunks that hold slots `firstSlot` to `lastSlot` (both included; first <= last). */
        void add (uint32_t firstSlot, uint32_t lastSlot) noexcept;

        bool contains (int chunk) const noexcept;
        bool empty() const noexcept;
    };

    CaptureBuffers buffers; // zeroed by construction
    PeakTracker peaks[numBuffers];

    Relaxed<double> sampleRate { 44100.0 };
    Relaxed<int32_t> blockSize { 256 };
    Relaxed<double> bpm { 150.01 };
    Relaxed<double> secondsPerBeat { 0.3715170278637771 };
    Relaxed<double> msPerBeat { 371.5170278637771 };
    Relaxed<double> samplesPerBeat { 16384.0 };
    Relaxed<double> beatPosition { 0.0 };
    Relaxed<double> cycleLengthSamples { 16384.0 };

    /** Holds the picture: while set, blocks change nothing here (buffers, peaks, tempo and
        position keep what the last block before left), as if the host bypassed the capture;
        the audio passes through as always. The first block after it clears is captured at its
        own position. Set by the editor's freeze control (or a host's vendor call), read by the
        capture at the start of every block and by the editor; not part of the saved record. */
    Relaxed<bool> frozen { false };

    /** Takes a tempo, clamped to 20..300 BPM (NaN and anything below 20 become 20), and the
        values derived from it. The same tempo again changes nothing. */
    void setTempo (double newBpm) noexcept;

    /** The samples per beat setTempo gives for `newBpm` at the present sample rate, changing
        nothing: what a block at that tempo is captured with, frozen or not. */
    double samplesPerBeatAt (double newBpm) const noexcept;

    /** Takes the host's block length (any length; a negative one is ignored). */
    void setBlockSize (int numSamples) noexcept;

    /** Takes a new sample rate; a rate outside minSampleRate..maxSampleRate (NaN too) keeps
        the old one. */
    void setSampleRate (double newRate) noexcept;

    /** Audio thread, once per block after its samples are stored: adds the chunks the block
        wrote to those not yet taken. Lock-free (one atomic OR per word that has a chunk). */
    void publishWritten (const WrittenChunks& chunks) noexcept;

    /** Reader's thread (the editor's timer): the chunks written since the last call, which are
        cleared as they are taken. No write is lost between two calls: a block that runs while
        chunks are taken shows up now or in the next call. Every sample stored before its chunk
        was published is visible to the caller once the chunk is taken; a chunk may also be
        reported whose newest samples are already read. Lock-free. */
    WrittenChunks takeWritten() noexcept;

private:
    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    // Written with release and taken with acquire, so that a reader sees the samples of every
    // chunk it takes.
    std::atomic<uint64_t> writtenWords[WrittenChunks::numWords] {};
};

} // namespace kalmiron
