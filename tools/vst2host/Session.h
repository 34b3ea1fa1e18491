#pragma once

#include <cstdint>

namespace kalmiron::host
{

/** A generated four-track session on eight channels, as a DAW would feed the plug-in:
    a kick on input 1 on every beat, a bass on input 2 that ducks under the kick, a hat on
    input 3 on the off-beats and noise bursts on input 4 late in every second beat. */
class Session
{
public:
    static constexpr int numChannels = 8;

    Session (double sampleRate, double bpm) noexcept;

    /** Renders the samples from `startSample` on into the eight channels. */
    void render (float* const* channels, int numSamples, int64_t startSample) const noexcept;

private:
    double sampleRate, secondsPerBeat;
};

} // namespace kalmiron::host
