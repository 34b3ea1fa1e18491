// Measuring through a link: two instances in one process, the receiver's layer 1 linked to the
// source's main input, which carries the receiver's kick 37 samples late. The vendor call and
// the labels find the offset; a click on the label lines the layer up, and the picture then
// shows the two alike, sample for sample.
#include "HostSimulation.h"
#include "MessagePump.h"
#include "editor/KalmironAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kalmiron::test::HostedProcessor;

namespace
{
constexpr double rate = 48000.0, bpm = 120.0;
constexpr int blockSize = 512, late = 37;

/** A kick on every beat (24000 samples at 120 BPM and 48 kHz). */
float kickAt (int64_t sample)
{
    const auto t = (double) (sample % 24000) / rate;
    return (float) (0.8 * std::exp (-t / 0.05) * std::sin (2.0 * 3.14159265358979 * (50.0 * t + 2.0 * (1.0 - std::exp (-t / 0.02)))));
}

struct LinkedKicks
{
    LinkedKicks()
    {
        for (auto* host : { &source, &receiver })
        {
            host->playHead.bpm = bpm;
            host->processor->state.settings.setDisplayMode (kalmiron::ScopeSettings::layers);
        }

        receiver.processor->state.links.setLink (1, source.processor->state.links.sourceName());
    }

    /** Blocks for `beats` beats: the source gets the kick `late` samples late, the receiver the
        kick on its main input and nothing on its side-chains. */
    void play (double beats)
    {
        for (int b = 0; b < (int) (beats * 24000 / blockSize); ++b)
        {
            sourceBlock.clear();
            receiverBlock.clear();

            for (int i = 0; i < blockSize; ++i)
                for (int side = 0; side < 2; ++side)
                {
                    sourceBlock.setSample (side, i, played + i >= late ? kickAt (played + i - late) : 0.0f);
                    receiverBlock.setSample (side, i, kickAt (played + i));
                }

            for (auto* host : { &source, &receiver })
                host->playHead.ppq = (double) played / 24000.0;

            source.process (sourceBlock);
            receiver.process (receiverBlock);
            played += blockSize;
        }
    }

    /** The vendor call's line for input 1. */
    std::string measuredLine()
    {
        char text[4096] {};
        const auto length = receiver.processor->handleVstManufacturerSpecific (kalmiron::vendorCalls::measureLayers, 0, text, (float) sizeof (text));
        const std::string all (text, (size_t) std::max<juce::pointer_sized_int> (0, length));
        const auto start = all.find ("input 1: ");
        return start == std::string::npos ? std::string() : all.substr (start, all.find ('\n', start) - start);
    }

    HostedProcessor source, receiver;
    juce::AudioBuffer<float> sourceBlock { 2, blockSize }, receiverBlock { 8, blockSize };
    int64_t played = 0;
};
} // namespace

TEST (LinkedMeasurement, ALinkedLayerIsMeasuredAndLinedUpByItsLabel)
{
    LinkedKicks session;
    session.play (3.0);

    const auto line = session.measuredLine();
    EXPECT_EQ (line.rfind ("input 1: +0.77 ms (+37.0 smp) in phase, alike 1.00", 0), 0u) << line;

    // The editor's label says the same and lines the layer up on a click.
    KalmironAudioProcessorEditor editor (*session.receiver.processor);
    editor.getMeasureControl().choose (kalmiron::MeasureControl::switchId);
    auto& labels = editor.getMeasureLabels();
    ASSERT_TRUE (kalmiron::test::pumpUntil ([&] {
        editor.timerCallback();
        return labels.getLabels().size() == 4;
    }));

    const auto& layer = labels.getLabels()[1];
    ASSERT_TRUE (layer.applies);
    EXPECT_NEAR (layer.offsetSamples, late, 0.1);

    const auto at = layer.area.getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    labels.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &labels, &labels, now, at, now, 1, false));
    EXPECT_EQ (session.receiver.processor->state.links.linkLatency (1), late);

    // Two beats later the layer's picture is the kick's own, where both were written since.
    session.play (2.0);
    const auto& capture = session.receiver.processor->state.capture;
    const auto cycle = (uint32_t) std::lround ((double) capture.cycleLengthSamples);
    int differing = 0;

    for (uint32_t i = blockSize; i < cycle - blockSize; ++i)
        differing += std::abs (capture.buffers[2][i].load() - capture.buffers[1][i].load()) > 1.0e-6f;

    EXPECT_EQ (differing, 0);
    EXPECT_EQ (session.measuredLine().rfind ("input 1: +0.00 ms (+0.0 smp) in phase, alike 1.00", 0), 0u) << session.measuredLine();
}
