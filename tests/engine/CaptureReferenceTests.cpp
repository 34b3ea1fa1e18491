// The capture against a plain per-sample rendering of the same arithmetic (fmod and round for
// every sample, settings read for every input of every sample, one peak update per sample and
// buffer), buffer for buffer and bit for bit, over random positions, tempos, rates, offsets,
// block lengths, channel layouts, modes, switches and peak trackers.
#include "processor/Capture.h"
#include "processor/ScopeState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace kalmiron;

namespace
{
    uint32_t referenceIndex (double positionInCycle)
    {
        const double rounded = std::round (positionInCycle);

        if (! (rounded >= 0.0) || rounded >= (double) CaptureState::lastIndex)
            return CaptureState::lastIndex;

        return (uint32_t) rounded;
    }

    float referenceSample (const CaptureBlock& block, int channel, int sample)
    {
        const float* samples = block.channels[channel];
        return samples != nullptr ? samples[sample] : 0.0f;
    }

    void referenceUpdate (PeakTracker& t, double magnitude, uint32_t index)
    {
        t.samplesSincePeak = t.samplesSincePeak + 1;

        if (magnitude > t.level && std::isfinite (magnitude))
        {
            t.level = magnitude;
            t.position = index;
            t.samplesSincePeak = 0;
            t.holdExpired = false;
            t.decaying = false;
        }

        if (t.samplesSincePeak > t.holdSamples)
            t.holdExpired = true;

        if (t.decaying)
            t.level = t.level * PeakTracker::decayPerSample;
    }

    /** The capture, one sample at a time. */
    void referenceCapture (CaptureState& data, const ScopeSettings& settings, double& cyclePhaseSamples,
                           const CaptureBlock& block, const BlockPosition& position, bool hasTempo)
    {
        data.setBlockSize (block.numSamples);

        if (hasTempo)
            data.setTempo (position.bpm);

        const double beatsPerCycle = settings.beatsPerCycle;
        const double samplesPerBeat = data.samplesPerBeat;
        const double cycleLength = samplesPerBeat * beatsPerCycle;
        data.cycleLengthSamples = cycleLength;

        if (! std::isfinite (position.ppqPosition) || ! std::isfinite (cycleLength) || ! (cycleLength > 0.0))
            return;

        data.beatPosition = position.ppqPosition;
        cyclePhaseSamples = std::fmod (position.ppqPosition, beatsPerCycle) * samplesPerBeat;

        const double latency = std::abs ((double) settings.latencyOffsetSamples.load());
        const double shift = std::max (0.0, cycleLength - std::fmod (latency, cycleLength));

        for (int i = 0; i < std::max (0, block.numSamples); ++i)
        {
            double positionInCycle = std::fmod ((double) i + cyclePhaseSamples + shift, cycleLength);

            if (positionInCycle < 0.0)
                positionInCycle += cycleLength;

            const auto index = referenceIndex (positionInCycle);
            float sum = 0.0f;

            for (int input = 0; input < CaptureState::numInputs; ++input)
            {
                float value = 0.0f;

                if (settings.inputEnabled[input])
                {
                    const float left = referenceSample (block, 2 * input, i);
                    const float right = referenceSample (block, 2 * input + 1, i);

                    switch (settings.channelMode)
                    {
                        case ScopeSettings::leftChannel:    value = left; break;
                        case ScopeSettings::rightChannel:   value = right; break;
                        case ScopeSettings::meanOfChannels: value = (left + right) * 0.5f; break;
                        default:                           break;
                    }
                }

                data.buffers[input + 1][index] = value;
                referenceUpdate (data.peaks[input + 1], std::abs ((double) value), index);
                sum += value;
            }

            data.buffers[0][index] = sum;
            referenceUpdate (data.peaks[0], std::abs ((double) sum), index);
        }
    }

    bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

    /** Two states, one captured by the product and one by the reference, that start out equal
        and must stay so. */
    struct CapturePair : testing::Test
    {
        std::unique_ptr<ScopeState> fast = std::make_unique<ScopeState>();
        std::unique_ptr<ScopeState> reference = std::make_unique<ScopeState>();
        double fastPhase = 0.0, referencePhase = 0.0;
        std::vector<std::vector<float>> channels = std::vector<std::vector<float>> (CaptureBlock::numChannels);

        /** The same sample rate, tempo and settings for both. */
        void set (double rate, double bpm, int division, int32_t latency, int32_t channelMode = ScopeSettings::meanOfChannels)
        {
            // The rate is written as it is, past the rates a host may set: the capture's
            // arithmetic must hold for cycles of any length, below a sample or beyond 2^31.
            for (auto* state : { fast.get(), reference.get() })
            {
                state->capture.sampleRate = rate;
                state->capture.setTempo (bpm);
                state->capture.samplesPerBeat = state->capture.secondsPerBeat * rate;
                state->settings.setBeatDivision (division);
                state->settings.latencyOffsetSamples = latency;
                state->settings.channelMode = channelMode;
            }
        }

        /** The fast state's inputs and trackers, copied to the reference. */
        void copyInputsAndPeaks()
        {
            for (int input = 0; input < CaptureState::numInputs; ++input)
                reference->settings.inputEnabled[input] = fast->settings.inputEnabled[input];

            for (int b = 0; b < CaptureState::numBuffers; ++b)
                reference->capture.peaks[b] = fast->capture.peaks[b];
        }

        double cycleLength() const { return reference->capture.samplesPerBeat * reference->settings.beatsPerCycle; }

        /** The shift the capture adds for the latency offset. */
        double shift() const
        {
            const double length = cycleLength();
            return std::max (0.0, length - std::fmod (std::abs ((double) reference->settings.latencyOffsetSamples.load()), length));
        }

        /** A quarter-note position whose first sample lies about `place` samples into the cycle. */
        double ppqFor (double place) const
        {
            const double length = cycleLength();
            const double phase = std::fmod (std::fmod (place - shift(), length) + length, length);
            return phase / reference->capture.samplesPerBeat;
        }

        void capture (double bpm, double ppq, bool hasTempo, const std::vector<bool>& missing = {})
        {
            CaptureBlock block;
            block.numSamples = (int) channels[0].size();

            for (int c = 0; c < CaptureBlock::numChannels; ++c)
                block.channels[c] = c < (int) missing.size() && missing[(size_t) c] ? nullptr : channels[(size_t) c].data();

            captureBlock (fast->capture, fast->settings, fastPhase, block, { bpm, ppq }, hasTempo);
            referenceCapture (reference->capture, reference->settings, referencePhase, block, { bpm, ppq }, hasTempo);
        }

        /** Every channel a ramp of distinct values, so that a sample in the wrong slot shows. */
        void ramp (int length)
        {
            for (int c = 0; c < CaptureBlock::numChannels; ++c)
            {
                channels[(size_t) c].resize ((size_t) length);
                for (int i = 0; i < length; ++i)
                    channels[(size_t) c][(size_t) i] = (float) (i + 1) * (c % 2 == 0 ? 1.0f : -0.5f);
            }
        }

        void expectSame (const testing::Message& what)
        {
            const auto& f = fast->capture;
            const auto& r = reference->capture;

            ASSERT_TRUE (sameBits (fastPhase, referencePhase)) << what;
            ASSERT_TRUE (sameBits (f.cycleLengthSamples, r.cycleLengthSamples)) << what;
            ASSERT_TRUE (sameBits (f.beatPosition, r.beatPosition)) << what;

            for (int b = 0; b < CaptureState::numBuffers; ++b)
            {
                // The bytes first (one thread writes and reads here), then the place of a difference.
                if (std::memcmp (f.buffers[b].data(), r.buffers[b].data(), f.buffers[b].size() * sizeof (float)) != 0)
                {
                    const auto sameSample = [] (float x, float y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
                    const auto difference = std::mismatch (f.buffers[b].begin(), f.buffers[b].end(), r.buffers[b].begin(), sameSample);
                    FAIL() << what << ", buffer " << b << ", slot " << difference.first - f.buffers[b].begin() << ": "
                           << *difference.first << " against " << *difference.second;
                }

                const auto &fp = f.peaks[b], &rp = r.peaks[b];
                ASSERT_TRUE (sameBits (fp.level, rp.level)) << what << ", peak " << b << ": " << fp.level << " against " << rp.level;
                ASSERT_EQ (fp.position, rp.position) << what << ", peak " << b;
                ASSERT_EQ (fp.samplesSincePeak, rp.samplesSincePeak) << what << ", peak " << b;
                ASSERT_EQ (fp.holdExpired, rp.holdExpired) << what << ", peak " << b;
                ASSERT_EQ (fp.decaying, rp.decaying) << what << ", peak " << b;
            }
        }
    };

    /** Draws the cases. */
    class RandomCase
    {
    public:
        explicit RandomCase (std::mt19937_64& r) : random (r) {}

        template <typename T>
        T pick (std::initializer_list<T> choices)
        {
            return choices.begin()[std::uniform_int_distribution<size_t> (0, choices.size() - 1) (random)];
        }

        int integer (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
        double uniform (double low, double high) { return std::uniform_real_distribution<double> (low, high) (random); }
        bool chance (double p) { return std::bernoulli_distribution (p) (random); }

        double sampleRate()
        {
            // Odd rates; 3.3 GHz stretches "2 bars" past 2^31 samples, 1e15 Hz past 2^53 (where
            // positions step by more than a sample), 0.37 Hz shrinks every cycle below a sample.
            return chance (0.3) ? uniform (4000.0, 200000.0)
                                : pick ({ 44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 11025.5, 44099.99, 1.0e6, 3.3e9, 1.0e15, 0.37 });
        }

        double bpm()
        {
            return chance (0.8) ? uniform (20.0, 300.0) : pick ({ 20.0, 300.0, 120.0, 0.0, 1000.0, std::nan ("") });
        }

        int32_t latency()
        {
            return chance (0.3) ? (int32_t) random()
                                : pick<int32_t> ({ 0, 1, -1, 100, 16777215, -16777215, INT32_MIN, INT32_MAX, 12000, 48000 });
        }

        int blockLength()
        {
            return chance (0.4) ? integer (0, 2000) : pick ({ 0, 1, 2, 255, 256, 257, 511, 512, 513, 1024, 4096, 8192 });
        }

        /** A place before the start, near it, far out, or one where the block's first sample,
            or the first past a later whole cycle, lies half a slot off: there a few units in the
            last place either way decide the rounding. */
        double ppq (const CapturePair& pair)
        {
            switch (integer (0, 5))
            {
                case 0:  return uniform (-8.0, 8.0);
                case 1:  return uniform (-1000.0, 1000.0);
                case 2:  return uniform (-1.0, 1.0) * pick ({ 1.0e9, 1.0e15, 1.0e300 });
                case 3:  return pick ({ 0.0, -0.0, -4.0, -0.25, 1.0e-300, -1.0e-300 });
                default:
                {
                    const double cycles = std::fmod (integer (0, 4) * pair.cycleLength(), 1.0);
                    double near = pair.ppqFor (std::floor (uniform (0.0, 50000.0)) + 0.5 + cycles) - pick ({ 0.0, 1.0, 4.0, 8.0 });
                    const double towards = chance (0.5) ? 1.0e300 : -1.0e300;

                    for (int steps = integer (0, 12); steps > 0; --steps)
                        near = std::nextafter (near, towards);

                    return near;
                }
            }
        }

        float sampleValue (int style)
        {
            if (chance (0.03))
                return pick ({ std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -0.0f, 1.0e-40f, -1.0e30f });

            // A few levels, so that equal magnitudes compete for the peak.
            if (style == 1)
                return pick ({ 0.5f, -0.5f, 0.25f, 0.0f, -0.0f, 1.0f });

            return (float) uniform (-1.0, 1.0) * (style == 2 ? 1.0e-3f : 1.0f);
        }

        void settle (ScopeSettings& s, PeakTracker (&peaks)[CaptureState::numBuffers])
        {
            for (auto& enabled : s.inputEnabled)
                enabled = chance (0.8);

            for (auto& t : peaks)
            {
                if (chance (0.3))
                    t.level = pick ({ 0.0, 0.3, 1.0e-3, 2.0, std::nan ("") });

                t.decaying = chance (0.3);
                t.holdSamples = pick<uint32_t> ({ 44100, 44100, 0, 10, 300, UINT32_MAX });
                t.holdExpired = chance (0.2);

                if (chance (0.2))
                    t.samplesSincePeak = pick<uint32_t> ({ 0, 44099, 44100, UINT32_MAX - 5, UINT32_MAX, (uint32_t) random() });
            }
        }

        std::mt19937_64& random;
    };

    using CaptureReference = CapturePair;
}

TEST_F (CaptureReference, FirstSamplesHalfASlotOffAndCyclesBeyondExactSteps)
{
    // Positions just below a half at the start of a run that crosses a power of two, where the
    // spacing of doubles doubles: rounded one by one, the slots do not always rise by one.
    set (48000.0, 120.0, 2, 0);
    ramp (1024);
    for (int ulps = -40; ulps <= 40; ++ulps)
    {
        double ppq = ppqFor (8100.5);   // 32768 is reached at sample 668
        for (int k = 0; k < std::abs (ulps); ++k)
            ppq = std::nextafter (ppq, ulps < 0 ? -1.0 : 1.0);

        capture (120.0, ppq, true);
        ASSERT_NO_FATAL_FAILURE (expectSame (testing::Message() << ulps << " units off"));
    }

    // Blocks several cycles long where the first sample past two or three whole cycles lies
    // half a slot off, with a cycle length whose multiples are not exact doubles.
    set (44100.0, 271.9, 0, 0);   // 3 L rounds down as a double
    ramp (8192);
    for (int cycles : { 1, 2 })
        for (int ulps = -40; ulps <= 40; ++ulps)
        {
            double ppq = ppqFor (100.5 + std::fmod (cycles * cycleLength(), 1.0));
            for (int k = 0; k < std::abs (ulps); ++k)
                ppq = std::nextafter (ppq, ulps < 0 ? -1.0 : 1.0);

            capture (271.9, ppq, true);
            ASSERT_NO_FATAL_FAILURE (expectSame (testing::Message() << cycles << " cycles on, " << ulps << " units off"));
        }

    // Cycles past 2^53 samples, where a position moves by more than a sample at a time.
    for (int32_t latency : { 0, 1, 12345 })
        for (double ppq : { 0.0, 1.0e-300, 3.7 })
        {
            set (1.0e15, 20.0, 5, latency);
            capture (20.0, ppq, true);
            ASSERT_NO_FATAL_FAILURE (expectSame (testing::Message() << "latency " << latency << ", " << ppq << " beats"));
        }
}

TEST_F (CaptureReference, EveryBufferAndPeakMatchesThePerSampleArithmetic)
{
    // Each case is checked on the state the cases before it left behind.
    std::mt19937_64 random (20240611);
    RandomCase make (random);

    for (int round = 0; round < 600; ++round)
    {
        const double rate = make.sampleRate(), bpm = make.bpm();
        set (rate, bpm, make.integer (0, 5), make.latency(), make.pick<int32_t> ({ 0, 1, 2, 2, 2, 3, -1, INT32_MIN }));
        make.settle (fast->settings, fast->capture.peaks);
        copyInputsAndPeaks();

        const bool hasTempo = make.chance (0.9);
        double ppq = make.ppq (*this);
        const int numBlocks = make.integer (1, 3);

        for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
        {
            const int length = make.blockLength();
            const int style = make.integer (0, 2);
            std::vector<bool> missing;

            for (int c = 0; c < CaptureBlock::numChannels; ++c)
            {
                channels[(size_t) c].resize ((size_t) length);
                for (auto& v : channels[(size_t) c])
                    v = make.sampleValue (style);

                missing.push_back (make.chance (0.15));
            }

            capture (bpm, ppq, hasTempo, missing);

            // Mostly the host's next block; now and then a jump.
            ppq = make.chance (0.8) ? ppq + length / (double) reference->capture.samplesPerBeat : make.ppq (*this);
        }

        ASSERT_NO_FATAL_FAILURE (expectSame (testing::Message() << "round " << round << ": rate " << rate << ", bpm " << bpm << ", cycle "
                                                               << reference->capture.cycleLengthSamples << ", offset "
                                                               << reference->settings.latencyOffsetSamples << ", phase " << referencePhase));
    }
}
