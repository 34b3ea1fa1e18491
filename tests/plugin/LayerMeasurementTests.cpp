#include "measure/LayerMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using kalmiron::LayerMeasurer;

constexpr double pi = 3.14159265358979323846;

/** A kick: a sine sweeping down from 150 to 45 Hz under a fast attack and an exponential
    decay, with the beater's click (a burst of noise of a few milliseconds, `clickLevel` its RMS
    at the start) at its start. */
std::vector<double> kick (size_t length, size_t start, double rate, double clickLevel = 0.6)
{
    std::vector<double> out (length, 0.0);
    std::mt19937 clickNoise (7);
    std::normal_distribution<double> click (0.0, clickLevel);
    double phase = 0.0;

    for (size_t i = start; i < length; ++i)
    {
        const auto t = (double) (i - start) / rate;
        const auto frequency = 45.0 + 105.0 * std::exp (-t / 0.03);
        phase += 2.0 * pi * frequency / rate;
        const auto envelope = std::min (1.0, t / 0.0005) * std::exp (-t / 0.12);
        out[i] = 0.9 * envelope * std::sin (phase) + click (clickNoise) * std::exp (-t / 0.002);
    }

    return out;
}

/** A plucked bass note: 55 Hz with three harmonics, decaying. */
std::vector<double> bassNote (size_t length, size_t start, double rate)
{
    std::vector<double> out (length, 0.0);

    for (size_t i = start; i < length; ++i)
    {
        const auto t = (double) (i - start) / rate;
        const auto envelope = std::min (1.0, t / 0.002) * std::exp (-t / 0.06);
        double tone = 0.0;

        for (int h = 1; h <= 4; ++h)
            tone += std::sin (2.0 * pi * 55.0 * h * t) / h;

        out[i] = 0.5 * envelope * tone;
    }

    return out;
}

/** A broadband burst: white noise under a decaying envelope. */
std::vector<double> noiseBurst (size_t length, size_t start, std::mt19937& random, double rate)
{
    std::normal_distribution<double> noise (0.0, 0.3);
    std::vector<double> out (length, 0.0);

    for (size_t i = start; i < length; ++i)
        out[i] = noise (random) * std::exp (-(double) (i - start) / rate / 0.02);

    return out;
}

/** `signal` delayed by `delay` samples (any real number) through a Blackman-windowed sinc of 64
    lags either side: band-limited, so fractional delays are exact up to near the Nyquist. */
std::vector<double> delayed (const std::vector<double>& signal, double delay)
{
    constexpr int halfWidth = 64;
    const auto length = (int) signal.size();
    const auto whole = (int) std::floor (delay);
    const auto fraction = delay - whole;
    std::vector<double> taps (2 * halfWidth + 1);

    for (int k = -halfWidth; k <= halfWidth; ++k)
    {
        const auto x = k - fraction; // y[n] = sum x[n - whole - k] h(k - fraction)
        const auto sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const auto phase = pi * (x / (halfWidth + 1) + 1.0);
        taps[(size_t) (k + halfWidth)] = sinc * (0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase));
    }

    std::vector<double> out (signal.size(), 0.0);

    for (int n = 0; n < length; ++n)
    {
        double sum = 0.0;

        for (int k = -halfWidth; k <= halfWidth; ++k)
        {
            const auto m = n - whole - k;

            if (m >= 0 && m < length)
                sum += signal[(size_t) m] * taps[(size_t) (k + halfWidth)];
        }

        out[(size_t) n] = sum;
    }

    return out;
}

/** The signal as floats, times `gain`, with white noise `snrDb` below its RMS added. */
std::vector<float> withNoise (const std::vector<double>& signal, double gain, double snrDb, std::mt19937& random)
{
    double sumOfSquares = 0.0;

    for (auto v : signal)
        sumOfSquares += v * v;

    const auto noiseRms = std::sqrt (sumOfSquares / (double) signal.size()) * std::pow (10.0, -snrDb / 20.0);
    std::normal_distribution<double> noise (0.0, noiseRms);
    std::vector<float> out (signal.size());

    for (size_t i = 0; i < signal.size(); ++i)
        out[i] = (float) (gain * signal[i] + (std::isfinite (snrDb) ? noise (random) : 0.0));

    return out;
}

enum class Kind
{
    kick,
    bass,
    broadband
};

struct OffsetCase
{
    Kind kind;
    double rate, bpm, shift, snrDb, tolerance;
    bool inverted;
};

std::string describe (const OffsetCase& c)
{
    const char* names[] = { "kick", "bass", "broadband" };
    return std::string (names[(int) c.kind]) + " at " + std::to_string (c.rate) + " Hz, " + std::to_string (c.bpm)
           + " BPM, shift " + std::to_string (c.shift) + (c.inverted ? " inverted" : "") + ", SNR " + std::to_string (c.snrDb) + " dB";
}

/** Every rate and tempo, each kind of signal, shifts from -960 to +960 samples with fractions,
    every other one inverted: the kick at 0 dB SNR within a sample, the others at 20 dB within a
    tenth of a sample (broadband) or a sample (the bass note's few low harmonics). */
std::vector<OffsetCase> offsetCases()
{
    const double shifts[] = { -960.0, -517.25, -100.5, -0.3, 0.0, 3.7, 250.5, 960.0, 41.125, -7.75 };
    std::vector<OffsetCase> cases;
    size_t next = 0;

    for (auto rate : { 44100.0, 48000.0, 96000.0 })
        for (auto bpm : { 60.0, 120.0, 174.0 })
            for (auto kind : { Kind::kick, Kind::bass, Kind::broadband })
                for (int repeat = 0; repeat < 3; ++repeat, ++next)
                {
                    // The kick at 0 dB: its low sweep alone places it within a few samples; its
                    // click, a few milliseconds above the noise, within one.
                    const auto snr = kind == Kind::kick ? 0.0 : 20.0;
                    const auto tolerance = kind == Kind::broadband ? 0.1 : 1.0;
                    cases.push_back ({ kind, rate, bpm, shifts[next % std::size (shifts)], snr, tolerance, next % 2 == 1 });
                }

    return cases;
}

TEST (LayerMeasurement, FindsTheOffsetAndPolarityOfShiftedCopies)
{
    std::mt19937 random (28);
    LayerMeasurer measurer;

    for (const auto& c : offsetCases())
    {
        SCOPED_TRACE (describe (c));
        // The window is one beat, the hit a fifth of the way in.
        const auto length = (size_t) std::lround (60.0 / c.bpm * c.rate);
        const auto start = length / 5;
        const auto source = c.kind == Kind::kick ? kick (length, start, c.rate)
                          : c.kind == Kind::bass ? bassNote (length, start, c.rate)
                                                 : noiseBurst (length, start, random, c.rate);

        const auto reference = withNoise (source, 1.0, c.snrDb, random);
        const auto layer = withNoise (delayed (source, c.shift), c.inverted ? -0.7 : 0.7, c.snrDb, random);
        const auto results = measurer.measure (reference, { layer }, c.rate, 50.0);

        ASSERT_EQ (results.size(), 1u);
        const auto& offset = results[0].offset;
        ASSERT_TRUE (offset.clear);
        EXPECT_NEAR (offset.samples, c.shift, c.tolerance);
        EXPECT_NEAR (offset.milliseconds, c.shift * 1000.0 / c.rate, c.tolerance * 1000.0 / c.rate);
        EXPECT_EQ (offset.inverted, c.inverted);
        EXPECT_GT (offset.similarity, 0.3);
        EXPECT_LE (offset.similarity, 1.0);
        EXPECT_GE (offset.similarityAtZero, 0.0);
        EXPECT_LE (offset.similarityAtZero, 1.0);

        if (std::abs (c.shift) > 100.0)
        {
            EXPECT_LT (offset.similarityAtZero, offset.similarity);
        }
    }
}

TEST (LayerMeasurement, AKickWithoutItsClickKeepsTheOffsetItsSweepGives)
{
    // Nothing in the click band but noise: no peak there is clear, and the offset stays where
    // the low sweep puts it, within a few samples at 0 dB SNR.
    std::mt19937 random (31);
    LayerMeasurer measurer;

    for (auto rate : { 44100.0, 48000.0, 96000.0 })
        for (auto shift : { -300.25, 12.5, 700.0 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, shift " + std::to_string (shift));
            const auto length = (size_t) rate / 2;
            const auto source = kick (length, length / 5, rate, 0.0);
            const auto reference = withNoise (source, 1.0, 0.0, random);
            const auto layer = withNoise (delayed (source, shift), -0.7, 0.0, random);
            const auto offset = measurer.measure (reference, { layer }, rate, 20.0)[0].offset;

            ASSERT_TRUE (offset.clear);
            EXPECT_NEAR (offset.samples, shift, 8.0);
            EXPECT_TRUE (offset.inverted);
        }
}

TEST (LayerMeasurement, AWholeCycleWrapsRound)
{
    // A kick at the cycle's start, and a copy earlier by a fraction of a sample more than a
    // hundred: its start comes in at the cycle's end, where a cycle's picture shows it.
    const auto rate = 48000.0;
    const auto length = (size_t) 24000;
    const auto one = kick (length, 0, rate);
    std::vector<double> tiled;

    for (int copy = 0; copy < 3; ++copy)
        tiled.insert (tiled.end(), one.begin(), one.end());

    const auto shifted = delayed (tiled, -120.25);
    std::mt19937 random (9);
    const auto reference = withNoise (one, 1.0, 20.0, random);
    const auto layer = withNoise (std::vector<double> (shifted.begin() + (std::ptrdiff_t) length, shifted.begin() + 2 * (std::ptrdiff_t) length), -1.0, 20.0, random);

    LayerMeasurer measurer;
    const auto wrapped = measurer.measure (reference, { layer }, rate, 20.0, true)[0].offset;
    ASSERT_TRUE (wrapped.clear);
    EXPECT_NEAR (wrapped.samples, -120.25, 0.5);
    EXPECT_TRUE (wrapped.inverted);
    EXPECT_GT (wrapped.similarity, 0.9);
}

TEST (LayerMeasurement, SustainedTonesAndSilenceGiveNoOffset)
{
    std::mt19937 random (5);
    LayerMeasurer measurer;
    const auto rate = 48000.0;
    const auto length = (size_t) rate;

    const auto sine = [&] (double frequency, double phase) {
        std::vector<double> out (length);

        for (size_t i = 0; i < length; ++i)
            out[i] = 0.5 * std::sin (2.0 * pi * frequency * (double) i / rate + phase);

        return out;
    };

    const std::vector<float> silence (length, 0.0f);
    const auto kickSignal = withNoise (kick (length, length / 4, rate), 1.0, 40.0, random);

    struct Case
    {
        const char* name;
        std::vector<float> reference, layer;
        double limitMs;
    };

    const Case cases[] = {
        { "100 Hz sine against itself shifted", withNoise (sine (100.0, 0.0), 1.0, 30.0, random), withNoise (sine (100.0, 1.0), 1.0, 30.0, random), 20.0 },
        { "440 Hz sine, 5 ms", withNoise (sine (440.0, 0.0), 1.0, 30.0, random), withNoise (sine (440.0, 2.0), 1.0, 30.0, random), 5.0 },
        { "40 Hz sine, 5 ms: the lobe does not close", withNoise (sine (40.0, 0.0), 1.0, 30.0, random), withNoise (sine (40.0, 0.5), 1.0, 30.0, random), 5.0 },
        { "1 kHz sine, 50 ms", withNoise (sine (1000.0, 0.0), 1.0, 60.0, random), withNoise (sine (1000.0, 0.3), 1.0, 60.0, random), 50.0 },
        { "silent layer", kickSignal, silence, 20.0 },
        { "silent reference", silence, kickSignal, 20.0 },
        { "both silent", silence, silence, 20.0 },
        { "a layer far beyond the limit", kickSignal, withNoise (delayed (kick (length, length / 4, rate), 700.0), 1.0, 40.0, random), 5.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto results = measurer.measure (c.reference, { c.layer }, rate, c.limitMs);
        ASSERT_EQ (results.size(), 1u);
        EXPECT_FALSE (results[0].offset.clear) << results[0].offset.samples;
        EXPECT_EQ (results[0].offset.samples, 0.0);
    }
}

TEST (LayerMeasurement, HostileInputGivesFiniteAnswersOrNone)
{
    LayerMeasurer measurer;
    std::vector<float> reference (4800, 0.0f), layer (4800, 0.0f);
    reference[100] = std::numeric_limits<float>::quiet_NaN();
    reference[200] = std::numeric_limits<float>::infinity();
    reference[300] = 1.0e30f;
    layer[310] = -3.0e38f;
    layer[400] = -std::numeric_limits<float>::infinity();

    for (auto rate : { 48000.0, 0.0, -1.0, std::nan (""), 1.0e300 })
        for (auto limit : { 20.0, 0.0, std::nan (""), 1.0e9 })
        {
            for (bool wraps : { false, true })
            {
            const auto results = measurer.measure (reference, { layer, {}, std::vector<float> (10, 1.0f) }, rate, limit, wraps);
            ASSERT_EQ (results.size(), 3u);

            for (const auto& r : results)
            {
                for (auto v : { r.offset.samples, r.offset.milliseconds, r.offset.similarity, r.offset.similarityAtZero,
                                r.level.peakDb, r.level.rmsDb, r.ducking.depthDb, r.ducking.recoveryMs })
                    EXPECT_TRUE (std::isfinite (v));
            }
            }
        }

    EXPECT_TRUE (measurer.measure ({}, { layer }, 48000.0, 20.0)[0].level.peakDb > 0.0);
}

TEST (LayerMeasurement, LevelsInDbfs)
{
    std::vector<float> sine (48000);

    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) (0.5 * std::sin (2.0 * pi * 1000.0 * (double) i / 48000.0));

    const auto levels = LayerMeasurer::levels (sine);
    EXPECT_FALSE (levels.silent);
    EXPECT_NEAR (levels.peakDb, 20.0 * std::log10 (0.5), 0.01);
    EXPECT_NEAR (levels.rmsDb, 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.01);

    const auto silent = LayerMeasurer::levels (std::vector<float> (100, 0.0f));
    EXPECT_TRUE (silent.silent);
    EXPECT_EQ (silent.peakDb, kalmiron::LevelMeasurement::floorDb);
}

/** A bass under a kick on every beat of a bar, ducked by a gain that falls to -depth dB in 2 ms,
    holds 40 ms and comes back linearly in dB over `release` ms. */
struct DuckCase
{
    double rate, bpm, depthDb, releaseMs, bassHz;
};

TEST (LayerMeasurement, DuckingDepthAndRecoveryUnderTheReferenceHits)
{
    constexpr double attackMs = 2.0, holdMs = 40.0;
    const DuckCase cases[] = {
        { 48000.0, 120.0, 6.0, 100.0, 110.0 },
        { 44100.0, 120.0, 12.0, 200.0, 55.0 },
        { 96000.0, 60.0, 9.0, 150.0, 82.4 },
        { 48000.0, 174.0, 3.0, 80.0, 110.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.depthDb) + " dB, " + std::to_string (c.releaseMs) + " ms");
        const auto beat = (size_t) std::lround (60.0 / c.bpm * c.rate);
        const auto length = 4 * beat;
        std::vector<double> reference (length, 0.0), bass (length, 0.0);

        for (size_t b = 0; b < 4; ++b)
        {
            const auto hit = kick (length, b * beat + beat / 8, c.rate);

            for (size_t i = b * beat; i < length; ++i)
                reference[i] += b + 1 < 4 && i >= (b + 1) * beat + beat / 8 ? 0.0 : hit[i];
        }

        for (size_t i = 0; i < length; ++i)
        {
            const auto sinceHitMs = std::fmod ((double) i - (double) (beat / 8) + (double) length, (double) beat) * 1000.0 / c.rate;
            double gainDb = 0.0;

            if (sinceHitMs < attackMs)
                gainDb = -c.depthDb * sinceHitMs / attackMs;
            else if (sinceHitMs < attackMs + holdMs)
                gainDb = -c.depthDb;
            else if (sinceHitMs < attackMs + holdMs + c.releaseMs)
                gainDb = -c.depthDb * (1.0 - (sinceHitMs - attackMs - holdMs) / c.releaseMs);

            // The dip before the first hit belongs to no hit of the window: start unducked.
            if ((double) i < (double) (beat / 8))
                gainDb = 0.0;

            bass[i] = 0.5 * std::pow (10.0, gainDb / 20.0) * std::sin (2.0 * pi * c.bassHz * (double) i / c.rate);
        }

        std::mt19937 random (1);
        const auto result = LayerMeasurer::ducking (withNoise (reference, 1.0, INFINITY, random), withNoise (bass, 1.0, INFINITY, random), c.rate);
        const auto expectedRecoveryMs = attackMs + holdMs + c.releaseMs * (c.depthDb - 1.0) / c.depthDb;

        EXPECT_EQ (result.hits, 4);
        EXPECT_GE (result.recovered, 3);
        EXPECT_NEAR (result.depthDb, c.depthDb, 0.5);
        EXPECT_NEAR (result.recoveryMs, expectedRecoveryMs, 5.0);
    }
}

TEST (LayerMeasurement, NoHitsWithoutAReference)
{
    std::vector<float> bass (48000);

    for (size_t i = 0; i < bass.size(); ++i)
        bass[i] = (float) (0.5 * std::sin (2.0 * pi * 55.0 * (double) i / 48000.0));

    const auto silent = LayerMeasurer::ducking (std::vector<float> (bass.size(), 0.0f), bass, 48000.0);
    EXPECT_EQ (silent.hits, 0);
    EXPECT_EQ (silent.depthDb, 0.0);

    // A sustained tone has no hit either: it never falls to re-arm.
    const auto tone = LayerMeasurer::ducking (bass, bass, 48000.0);
    EXPECT_EQ (tone.hits, 0);
}

} // namespace
