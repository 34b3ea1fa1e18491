/*
 * Passes audio through and records the four stereo input buses into tempo-locked capture buffers.
 * prepareToPlay maps the buffer pages and passes on the rate and block size. Each processBlock
 * gathers the buses' channel pointers, takes a transport report from the LV2 tap or else JUCE's
 * play head, and turns it into a block position with the follower. It then captures the block and
 * exchanges audio with linked instances. State is saved as one fixed-size record. VST 2 vendor
 * calls freeze the picture, copy a buffer out or measure the layers as text. Test builds also
 * record click positions into a file.
 */
#include "KalmironAudioProcessor.h"

#include "../common/RealtimeThread.h"
#include "../editor/KalmironAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
// One name per input bus, in bus order; the first becomes the main input, whose layout
// isBusesLayoutSupported ties to the output.
const char* const inputBusNames[kalmiron::ScopeState::numInputs] = { "Input 1-2", "3-4", "5-6", "7-8" };

/** What a JUCE play head says, as the transport follower reads it. */
kalmiron::HostTransport reportFrom (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    kalmiron::HostTransport r;

    // With no position the report is returned as default-constructed; only a present position
    // marks it new.
    if (! position.hasValue())
        return r;

    r.isNew = true;
    // Whether the transport plays is a plain bool in JUCE's position, so it is always known once a
    // position exists, unlike the optional fields below.
    r.hasPlaying = true;
    r.playing = position->getIsPlaying();

    if (const auto bpm = position->getBpm())
    {
        r.hasBpm = true;
        r.bpm = *bpm;
    }
    if (const auto ppq = position->getPpqPosition())
    {
        r.hasPpq = true;
        r.ppq = *ppq;
    }
    if (const auto samples = position->getTimeInSamples())
    {
        r.hasFrame = true;
        r.frame = (double) *samples;
    }

    if (const auto signature = position->getTimeSignature())
    {
        r.hasTimeSignature = true;
        r.beatsPerBar = signature->numerator;
        r.beatUnit = signature->denominator;
    }

    return r;
}
}

juce::AudioProcessor::BusesProperties KalmironAudioProcessor::kalmironBuses()
{
    BusesProperties buses;

    // Every input bus is declared stereo and enabled by default, in the order of inputBusNames.
    for (auto* name : inputBusNames)
        buses = buses.withInput (name, juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

thread_local kalmiron::HostTransportTap* kalmiron::tapForNextProcessor = nullptr;

// std::exchange takes the tap and resets the thread-local pointer in one step, so a processor made
// later on this thread outside the LV2 entry starts with a null tap.
KalmironAudioProcessor::KalmironAudioProcessor()
    : AudioProcessor (kalmironBuses()),
      transportTap (std::exchange (kalmiron::tapForNextProcessor, nullptr))
{
#if KALMIRON_CAPTURE_PROBE
    // Entries are separated by ';'; empty ones are dropped so a trailing separator adds nothing.
    probeLinks.addTokens (juce::SystemStats::getEnvironmentVariable ("KALMIRON_PROBE_LINKS", {}), ";", {});
    probeLinks.removeEmptyStrings();
#endif
}

KalmironAudioProcessor::~KalmironAudioProcessor()
{
#if KALMIRON_CAPTURE_PROBE
    probe.write (*this);
#endif
}

#if KALMIRON_CAPTURE_PROBE
void KalmironAudioProcessor::CaptureProbe::listen (const float* samples, int numSamples, double cyclePhase, double cycleLength) noexcept
{
    // A click's first audible sample, after a quiet spell, marks it; it rings on for a while.
    constexpr float threshold = 0.01f;
    constexpr int64_t quietSamples = 4800;

    // samplesSinceClick counts across blocks, so a quiet spell may span several; a null channel
    // records nothing.
    for (int i = 0; i < numSamples && samples != nullptr; ++i, ++samplesSinceClick)
    {
        if (std::abs (samples[i]) > threshold)
        {
            // A sample counts as a new click only after more than 4800 quiet samples;
            // samplesSinceClick starts at 1 << 30 so the first one counts, and clicks beyond 8192
            // are dropped. Adding cycleLength before fmod keeps the dividend positive for any
            // phase above minus one cycle: phase 16000, i 500, cycle 16384 gives 32884, fmod 116.
            if (samplesSinceClick > quietSamples && count < capacity)
                indices[count++] = kalmiron::captureIndex (std::fmod ((double) i + cyclePhase + cycleLength, cycleLength));

            samplesSinceClick = 0;
        }
    }
}

namespace
{
/** Names as one word each in the probe's line. */
juce::String probeWord (const std::string& name)
{
    return juce::String (name).replaceCharacter (' ', '_');
}

/** Where the clicks start in the last cycle's picture of one buffer: every slot above the
    threshold after a quiet spell, reading the cycle round (its end runs on into its start). */
juce::String pictureOnsets (const kalmiron::CaptureState& capture, int buffer)
{
    constexpr float threshold = 0.01f;
    // The cycle is rounded and clamped to 1..441000 slots; the quiet spell is at most a quarter
    // cycle so short cycles can still show onsets.
    const int length = juce::jlimit (1, kalmiron::CaptureState::bufferLength, juce::roundToInt (capture.cycleLengthSamples.load()));
    const int quietSamples = std::min (4800, length / 4);
    const auto samples = capture.buffers[buffer];
    juce::String onsets;
    int sinceLoud = 0;

    // The first lap only primes sinceLoud with the cycle's tail; onsets are written on the second
    // lap, each once. With loud slots 0..10 of 16384, lap one ends with sinceLoud 16373, so slot 0
    // is reported.
    for (int lap = 0; lap < 2; ++lap)
    {
        for (int i = 0; i < length; ++i, ++sinceLoud)
        {
            if (std::abs (samples[(size_t) i].load()) <= threshold)
                continue;

            if (lap == 1 && sinceLoud > quietSamples)
                onsets << " " << buffer << ":" << i;

            sinceLoud = 0;
        }
    }

    return onsets;
}
}

void KalmironAudioProcessor::CaptureProbe::write (const KalmironAudioProcessor& p) const
{
    juce::String line;
    line << juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType)
         << " bpm " << p.state.capture.bpm.load() << " cycle " << p.state.capture.cycleLengthSamples.load()
         << " source " << probeWord (p.state.links.sourceName()) << " links";

    // Layers appear numbered from 1; layers with no link name are left out.
    for (int layer = 0; layer < kalmiron::LinkEndpoint::numLayers; ++layer)
        if (const auto name = p.state.links.linkName (layer); ! name.empty())
            line << " " << layer + 1 << "=" << probeWord (name);

    line << " picture";

    for (int input = 1; input <= kalmiron::ScopeState::numInputs; ++input)
        line << pictureOnsets (p.state.capture, input);

    line << " clicks";

    for (int i = 0; i < count; ++i)
        line << " " << (int) indices[i];

    // One line is appended per processor destroyed.
    juce::File (KALMIRON_CAPTURE_PROBE_FILE).appendText (line + "\n");
}
#endif

const juce::String KalmironAudioProcessor::getName() const
{
    return "KALMIRON";
}

void KalmironAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The capture buffers' pages are mapped here, once per instance, unless this runs on a
    // thread scheduled for real time, as audio threads are: JUCE's VST 2 wrapper prepares from
    // the first block when the host never resumed. There the capture maps the few pages each
    // block writes as it goes, rather than all 8.8 MB in one block; a later prepare off the
    // audio thread maps the rest.
    if (! kalmiron::isRealtimeThread())
        state.capture.buffers.prefault();

    // Links are prepared before the rate and block size are passed on; an out-of-range rate leaves
    // the previous one.
    state.links.prepare();
    state.capture.setSampleRate (sampleRate);
    state.capture.setBlockSize (maximumExpectedSamplesPerBlock);
}

void KalmironAudioProcessor::releaseResources() {}

void KalmironAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    kalmiron::CaptureBlock block;
    block.numSamples = buffer.getNumSamples();

    // Each input bus maps to its own pair of block channels, wherever the host's layout puts
    // them. A mono bus feeds both sides; a bus the block does not carry reads as silence.
    for (int input = 0; input < kalmiron::ScopeState::numInputs; ++input)
    {
        const auto* bus = getBus (true, input);

        if (bus == nullptr || ! bus->isEnabled())
            continue;

        const int busChannels = bus->getNumberOfChannels();

        for (int side = 0; side < 2; ++side)
        {
            // A bus with no channels leaves both sides unset, which reads as silence.
            if (busChannels == 0)
                break;

            // For a mono bus side 1 clamps to channel 0, so both sides read the same samples.
            const int channel = getChannelIndexInProcessBlockBuffer (true, input, std::min (side, busChannels - 1));

            // The host's buffer may carry fewer channels than the layout names; such an index is
            // skipped.
            if (channel >= 0 && channel < buffer.getNumChannels())
                block.channels[2 * input + side] = buffer.getReadPointer (channel);
        }
    }

    const auto* hostPlayHead = getPlayHead();
    kalmiron::HostTransport report;

    // The LV2 tap is preferred even when a play head exists, as its reports include the bar; with
    // neither, the default report reaches the follower.
    if (transportTap != nullptr)
        report = transportTap->take();
    else if (hostPlayHead != nullptr)
        report = reportFrom (hostPlayHead->getPosition());

    // The follower needs the block length and rate to carry the position on through blocks whose
    // report is not new.
    positionInfo = transport.next (report, block.numSamples, state.capture.sampleRate);

    const juce::ScopedNoDenormals noDenormals;
    // Tempo counts as known whenever a transport source exists at all, even if this block's report
    // is empty.
    const bool hasTempo = hostPlayHead != nullptr || transportTap != nullptr;
    const auto feeds = state.links.feedsForBlock();
    // The linked run is taken for this block before capture and handed to it.
    auto* linkedRun = state.links.runForBlock (state.capture, block.numSamples, positionInfo.ppqPosition);
    kalmiron::captureBlock (state.capture, state.settings, cyclePhaseSamples, block, positionInfo, hasTempo, feeds, linkedRun);

    // The main input as it came, for layers of other instances linked to this one, at the
    // block's own tempo whether this instance's picture is frozen or not; then what the
    // sources of this instance's linked layers published since the last block.
    const double samplesPerBeat = hasTempo ? state.capture.samplesPerBeatAt (positionInfo.bpm) : state.capture.samplesPerBeat.load();
    // Only the main input's two channels are published to linked instances.
    state.links.publish (block.channels[0], block.channels[1], block.numSamples, positionInfo.ppqPosition, samplesPerBeat);
    state.links.captureLinked (state.capture, state.settings);

#if KALMIRON_CAPTURE_PROBE
    // The probe listens only while the position is finite.
    if (std::isfinite (positionInfo.ppqPosition))
        probe.listen (block.channels[0], block.numSamples, cyclePhaseSamples, state.capture.cycleLengthSamples);
#endif
}

void KalmironAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // VST3 hosts name the track: the source name other instances find this one by.
    if (properties.name.isNotEmpty())
        state.links.setHostTrackName (properties.name.toStdString());

#if KALMIRON_CAPTURE_PROBE
    // Each entry "TRACK:LAYER=SOURCE" applies when TRACK matches the host's name; getIntValue
    // reads the leading digits of "LAYER=SOURCE", so "Drums:2=Bass" links layer index 1 to "Bass".
    for (const auto& entry : probeLinks)
        if (entry.upToFirstOccurrenceOf (":", false, false) == properties.name)
            state.links.setLink (entry.fromFirstOccurrenceOf (":", false, false).getIntValue() - 1,
                                 entry.fromFirstOccurrenceOf ("=", false, false).toStdString());
#endif
}

double KalmironAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KalmironAudioProcessor::acceptsMidi() const { return false; }
bool KalmironAudioProcessor::producesMidi() const { return false; }
bool KalmironAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KalmironAudioProcessor::createEditor()
{
    return new KalmironAudioProcessorEditor (*this);
}

bool KalmironAudioProcessor::hasEditor() const { return true; }

int KalmironAudioProcessor::getNumPrograms() { return 1; }
int KalmironAudioProcessor::getCurrentProgram() { return 0; }
void KalmironAudioProcessor::setCurrentProgram (int) {}
const juce::String KalmironAudioProcessor::getProgramName (int) { return {}; }
void KalmironAudioProcessor::changeProgramName (int, const juce::String&) {}

void KalmironAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The saved state is exactly the record's bytes, nothing more.
    const auto record = state.save();
    destData.replaceAll (record.bytes, sizeof (record.bytes));
}

void KalmironAudioProcessor::setStateInformation (const void* sourceData, int sizeInBytes)
{
    // Data of any other size is ignored and the current state stays.
    if (sourceData == nullptr || sizeInBytes != kalmiron::StateRecord::size)
        return;

    kalmiron::StateRecord record;
    std::memcpy (record.bytes, sourceData, (size_t) kalmiron::StateRecord::size);
    state.restore (record);
}

bool KalmironAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();

    // Only the main buses are checked: output mono or stereo, and the main input must match it;
    // the auxiliary inputs are left as the host offers them.
    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == mainOutput;
}

juce::pointer_sized_int KalmironAudioProcessor::handleVstManufacturerSpecific (juce::int32 index, juce::pointer_sized_int value, void* ptr, float opt)
{
    if (index == kalmiron::vendorCalls::freeze)
    {
        // Any nonzero value freezes; 1 answers that the call was handled.
        state.capture.frozen = value != 0;
        return 1;
    }

    // readPicture: value is the buffer (0 sum, 1..4 inputs), ptr the destination floats, opt the
    // room in floats.
    if (index == kalmiron::vendorCalls::readPicture && ptr != nullptr && value >= 0 && value < kalmiron::CaptureState::numBuffers)
    {
        constexpr double longest = kalmiron::CaptureState::bufferLength;
        const double cycle = state.capture.cycleLengthSamples;
        const double room = opt;

        // The negated comparison also turns away a NaN room.
        if (! std::isfinite (cycle) || ! (room >= 1.0))
            return 0;

        const auto samples = state.capture.buffers[(int) value];
        // Example: cycle 16384.4 and room 10000.7 give min(16384, 10000, 441000) = 10000 floats
        // copied and returned.
        const int length = (int) std::min ({ std::max (1.0, std::round (cycle)), std::floor (room), longest });
        auto* destination = static_cast<float*> (ptr);

        for (int i = 0; i < length; ++i)
            destination[i] = samples[(size_t) i].load();

        return length;
    }

    if (index == kalmiron::vendorCalls::measuring)
    {
        measureSettings.on = value != 0;
        return 1;
    }

    // measureLayers: value is the reference input, ptr the text buffer, opt its room in bytes.
    if (index == kalmiron::vendorCalls::measureLayers)
        return answerMeasurement ((int) value, static_cast<char*> (ptr), opt);

    return 0;
}

juce::pointer_sized_int KalmironAudioProcessor::answerMeasurement (int reference, char* text, float room) const
{
    // Reference must be an input 0..3, and the room must hold at least the terminating zero.
    if (text == nullptr || reference < 0 || reference >= kalmiron::CaptureState::numInputs || ! (room >= 1.0f))
        return 0;

    kalmiron::MeasureSettings settings;
    settings.referenceInput = reference;
    settings.searchLimitMs = measureSettings.limitMs();
    // The window 0..1 covers the whole current cycle.
    const auto request = kalmiron::MeasureRequest::forWindow (0.0, 1.0, state.capture.cycleLengthSamples, settings, state.capture.sampleRate);

    kalmiron::WindowSamples samples;
    samples.copyFrom (state.capture, request);
    kalmiron::LayerMeasurer measurer;
    const auto answer = kalmiron::describeReport (kalmiron::measureWindow (samples, request, measurer));
    // At most room minus one characters fit beside the terminator: room 64 gives up to 63, room
    // 1.5 gives 0.5, which converts to 0, so only the zero is written.
    const auto length = std::min (answer.size(), (size_t) std::min (room - 1.0f, 1.0e6f));
    std::copy_n (answer.data(), length, text);
    text[length] = 0;
    return (juce::pointer_sized_int) length;
}

// JUCE's wrappers call this to make each instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KalmironAudioProcessor();
}
