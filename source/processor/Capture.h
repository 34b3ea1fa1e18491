#pragma once

#include "CaptureState.h"
#include "ScopeSettings.h"

namespace kalmiron
{

/** One host block as the capture sees it: up to eight input channels, input k (0..3) on
    channels 2k (left) and 2k + 1 (right). A channel the block does not carry is null and
    reads as silence.
*/
struct CaptureBlock
{
    static constexpr int numChannels = 2 * CaptureState::numInputs;

    const float* channels[numChannels] {};
    int numSamples = 0;
};

/** The musical position of a block's first sample, in quarter notes, and the tempo there. */
struct BlockPosition
{
    double bpm = 0.0;
    double ppqPosition = 0.0;
};

/** Which inputs a block does not bring itself (bit k for input k). A kept input's buffer is
    left as it is and the sum reads it there: its samples come from elsewhere (a link). A
    silenced input records zeros, as a switched-off one does. */
struct LayerFeeds
{
    uint8_t kept = 0;
    uint8_t silenced = 0;
};

/** A run of stereo frames another instance published, with the position of its block's first
    sample and the source's samples per beat: frame j is sample `sampleInBlock` + j of that
    block, at quarter note ppqPosition + (sampleInBlock + j) / samplesPerBeat. */
struct LinkedRun
{
    const float* left = nullptr;
    const float* right = nullptr;
    int numFrames = 0;
    int sampleInBlock = 0;
    double ppqPosition = 0.0;
    double samplesPerBeat = 0.0;
};

/** The last frame a linked input placed, for that input's next run to join: its samples, where
    it landed in the cycle (the latency's shift added, 0..cycleLength), and the cycle, shift and
    step (this instance's samples per source frame) it was placed with. */
struct LinkedRunEnd
{
    bool held = false;
    float left = 0.0f, right = 0.0f;
    double position = 0.0;
    double cycleLength = 0.0, shift = 0.0, step = 0.0;
};

/** A linked input's run that covers a whole block, offered to captureBlock with the link's
    latency and the input's last frame. Where its frames land exactly where the block's own
    samples do (this instance's samples per beat, the block's position, no further shift, every
    slot of the block a new one), the block takes them as that input's samples in its own pass,
    with the very result captureLinkedRun gives after it, `end` included, and sets `taken`. */
struct LinkedBlockRun
{
    int input = -1;
    LinkedRun run;
    int32_t linkLatency = 0;
    LinkedRunEnd* end = nullptr;
    float* sums = nullptr; // room for run.numFrames floats, which captureBlock writes
    bool taken = false;
};

/** Records one block into the capture buffers of `capture`, as `settings` choose the channels
    and the cycle length.

    Takes the tempo when `hasTempo` is set, recomputes the cycle length, places the block's
    first sample at its position within the cycle (stored in `cyclePhaseSamples`) and writes
    every sample of every input, and their sum, at its cycle index, following the peak of
    each buffer. The latency offset moves every write |offset| samples earlier in the cycle.
    Every position, before the song's start too and whatever the offset, wraps into the cycle
    as a remainder towards minus infinity. A position that is not a finite number records
    nothing. The settings are read once, at the start of the block. Last, the chunks of the
    buffers the block wrote are published (CaptureState::takeWritten). `feeds` names the
    inputs the block does not bring. While the capture is frozen (CaptureState::frozen, read
    once) the block changes nothing at all. `linkedRun`, when given, is taken in as
    LinkedBlockRun says, for the only kept input; otherwise it is left for captureLinkedRun.

    Runs on the audio thread: no allocation, no lock.
*/
void captureBlock (CaptureState& capture, const ScopeSettings& settings, double& cyclePhaseSamples, const CaptureBlock& block,
                   const BlockPosition& position, bool hasTempo, LayerFeeds feeds = {}, LinkedBlockRun* linkedRun = nullptr) noexcept;

/** Records a run of another instance's frames as input `input` (0..3), each frame at its musical
    position in this instance's cycle (`capture`'s samples per beat, the settings' cycle
    length), the settings' channel mode, switch and latency offset applied, moved by a further
    `linkLatency` samples of this instance. Where the source's samples per beat are this
    instance's, each frame lands exactly where the same sample would have landed had it come in
    on that input in the block the run's stamp names. Otherwise the frames are resampled onto
    the slots: a slot between two frames takes the linear interpolation of the two at its
    position. `end` carries the input's last frame from run to run, so that a run that goes on
    where the last one ended joins it without a gap; anything else starts afresh from its first
    frame's nearest slot. A run that spans more than a cycle writes its last cycle only. Each
    slot's sum is formed again from the four buffers, and the peaks and written chunks follow.
    Runs on the audio thread: no allocation, no lock. */
void captureLinkedRun (CaptureState& capture, const ScopeSettings& settings, int input, const LinkedRun& run,
                       int32_t linkLatency, LinkedRunEnd& end) noexcept;

/** The buffer slot for a position within the cycle, in samples: rounded to the nearest
    sample, halves away from zero; negative positions, and every position from the last
    slot on, land in the last slot. */
uint32_t captureIndex (double positionInCycle) noexcept;

} // namespace kalmiron
