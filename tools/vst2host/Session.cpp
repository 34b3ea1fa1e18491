#include "Session.h"

#include <cmath>

namespace kalmiron::host
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** Repeatable white noise in -1..1 for a sample index and a voice. */
    float noise (int64_t sample, uint32_t voice) noexcept
    {
        auto x = (uint32_t) sample * 2654435761u ^ voice * 2246822519u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return (float) (x & 0xFFFFFF) / (float) 0x800000 - 1.0f;
    }
}

Session::Session (double rate, double bpm) noexcept
    : sampleRate (rate),
      secondsPerBeat (60.0 / bpm)
{
}

void Session::render (float* const* channels, int numSamples, int64_t startSample) const noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = startSample + i;
        const double seconds = (double) sample / sampleRate;
        const double beats = seconds / secondsPerBeat;
        const double sinceBeat = (beats - std::floor (beats)) * secondsPerBeat;
        const double sinceOffBeat = std::fmod (beats + 0.5, 1.0) * secondsPerBeat;
        const double sinceBurst = std::fmod (beats + 0.25, 2.0) * secondsPerBeat;

        // Kick: a falling sine, 150 ms, on every beat.
        const double kickPhase = twoPi * (45.0 * sinceBeat + 75.0 * 0.03 * (1.0 - std::exp (-sinceBeat / 0.03)));
        const float kick = sinceBeat < 0.15 ? (float) (0.9 * std::exp (-sinceBeat / 0.05) * std::sin (kickPhase)) : 0.0f;

        // Bass: 55 Hz, ducked under the kick and swelling back over 120 ms.
        const float bass = (float) (0.5 * std::min (1.0, sinceBeat / 0.12) * std::sin (twoPi * 55.0 * seconds));

        // Hat: 30 ms of noise on the off-beats, a little wider on the right.
        const float hatEnvelope = sinceOffBeat < 0.03 ? (float) std::exp (-sinceOffBeat / 0.01) * 0.3f : 0.0f;

        // Noise bursts: 100 ms, from three quarters into every second beat.
        const float burst = sinceBurst < 0.1 ? 0.4f : 0.0f;

        channels[0][i] = kick;
        channels[1][i] = kick;
        channels[2][i] = bass;
        channels[3][i] = bass;
        channels[4][i] = hatEnvelope * noise (sample, 1);
        channels[5][i] = hatEnvelope * noise (sample, 2);
        channels[6][i] = burst * noise (sample, 3);
        channels[7][i] = burst * noise (sample, 4);
    }
}

} // namespace kalmiron::host
