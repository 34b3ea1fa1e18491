#include "KalmironAudioProcessor.h"

#include "../editor/KalmironAudioProcessorEditor.h"

namespace
{
    const char* const inputBusNames[kalmiron::ScopeData::numInputs] = { "Input 1-2", "3-4", "5-6", "7-8" };
}

juce::AudioProcessor::BusesProperties KalmironAudioProcessor::kalmironBuses()
{
    BusesProperties buses;

    for (auto* name : inputBusNames)
        buses = buses.withInput (name, juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

KalmironAudioProcessor::KalmironAudioProcessor()
    : AudioProcessor (kalmironBuses())
{
}

KalmironAudioProcessor::~KalmironAudioProcessor() = default;

const juce::String KalmironAudioProcessor::getName() const { return "KALMIRON"; }

void KalmironAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    data.setSampleRate (sampleRate);
    data.setBlockSize (maximumExpectedSamplesPerBlock);
}

void KalmironAudioProcessor::releaseResources() {}

void KalmironAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    kalmiron::CaptureBlock block;
    block.numSamples = buffer.getNumSamples();

    // Each input bus maps to its own pair of block channels, wherever the host's layout puts
    // them. A mono bus feeds both sides; a bus the block does not carry reads as silence.
    for (int input = 0; input < kalmiron::ScopeData::numInputs; ++input)
    {
        const auto* bus = getBus (true, input);

        if (bus == nullptr || ! bus->isEnabled())
            continue;

        const int busChannels = bus->getNumberOfChannels();

        for (int side = 0; side < 2; ++side)
        {
            if (busChannels == 0)
                break;

            const int channel = getChannelIndexInProcessBlockBuffer (true, input, std::min (side, busChannels - 1));

            if (channel >= 0 && channel < buffer.getNumChannels())
                block.channels[2 * input + side] = buffer.getReadPointer (channel);
        }
    }

    bool hasTempo = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        hasTempo = true;

        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto bpm = position->getBpm())
                positionInfo.bpm = *bpm;

            if (const auto ppq = position->getPpqPosition())
                positionInfo.ppqPosition = *ppq;
        }
    }

    const juce::ScopedNoDenormals noDenormals;
    kalmiron::captureBlock (data, cyclePhaseSamples, block, positionInfo, hasTempo);
}

double KalmironAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KalmironAudioProcessor::acceptsMidi() const            { return false; }
bool KalmironAudioProcessor::producesMidi() const           { return false; }
bool KalmironAudioProcessor::isMidiEffect() const           { return false; }

juce::AudioProcessorEditor* KalmironAudioProcessor::createEditor()
{
    return new KalmironAudioProcessorEditor (*this);
}

bool KalmironAudioProcessor::hasEditor() const { return true; }

int KalmironAudioProcessor::getNumPrograms()                                { return 1; }
int KalmironAudioProcessor::getCurrentProgram()                             { return 0; }
void KalmironAudioProcessor::setCurrentProgram (int)                        {}
const juce::String KalmironAudioProcessor::getProgramName (int)             { return {}; }
void KalmironAudioProcessor::changeProgramName (int, const juce::String&)   {}

void KalmironAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    data.saveToRecord();

    if (destData.getSize() != (size_t) kalmiron::StateRecord::size)
        destData.setSize ((size_t) kalmiron::StateRecord::size);

    destData.copyFrom (data.savedState.bytes, 0, (size_t) kalmiron::StateRecord::size);
}

void KalmironAudioProcessor::setStateInformation (const void* sourceData, int sizeInBytes)
{
    if (sourceData == nullptr || sizeInBytes != kalmiron::StateRecord::size)
        return;

    kalmiron::StateRecord record;
    std::memcpy (record.bytes, sourceData, (size_t) kalmiron::StateRecord::size);
    data.loadFromRecord (record);
}

bool KalmironAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == mainOutput;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KalmironAudioProcessor();
}
