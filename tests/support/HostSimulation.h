#pragma once

#include "processor/KalmironAudioProcessor.h"

#include <memory>

namespace kalmiron::test
{

/** A transport the test sets: tempo and quarter-note position, or nothing at all. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! supplies)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }

    bool supplies = true;
    bool playing = true;
    double bpm = 120.0;
    double ppq = 0.0;
};

/** A processor as a host drives it: prepared, with a play head, fed eight-channel blocks. */
struct HostedProcessor
{
    HostedProcessor (double sampleRate = 48000.0, int blockSize = 512)
    {
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    ~HostedProcessor() { processor->setPlayHead (nullptr); }

    /** One block; the buffer is processed in place, as hosts do. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    std::unique_ptr<KalmironAudioProcessor> processor = std::make_unique<KalmironAudioProcessor>();
    TestPlayHead playHead;
};

} // namespace kalmiron::test
