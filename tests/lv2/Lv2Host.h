#pragma once

// A small LV2 host for the plug-in's tests: lilv reads the built bundle and instantiates the
// plug-in in this process with the features JUCE's wrapper requires (URID map, options with the
// largest block, bounded block length). Every port is connected; the atom input is whatever the
// test hands to run().

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kalmiron::test
{

/** The host's URID map: every URI gets the next number, from 1. */
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); } };

private:
    std::mutex mutex;
    std::deque<std::string> uris;   // unmap hands out pointers into it: they must stay put
};

/** What a host says when it instantiates: its sample rate, and its largest block as an
    option of some atom type (a number's bytes). */
struct Instantiation
{
    double sampleRate = 48000.0;
    const char* maxBlockType = LV2_ATOM__Int;
    std::vector<uint8_t> maxBlockValue = bytesOf ((int32_t) 512);

    template<typename T>
    static std::vector<uint8_t> bytesOf (T value)
    {
        std::vector<uint8_t> bytes (sizeof value);
        std::memcpy (bytes.data(), &value, sizeof value);
        return bytes;
    }
};

/** One instance of the plug-in in its bundle, with a buffer for every port. */
class Lv2Host
{
public:
    static constexpr uint32_t maxBlock = 512;
    static constexpr uint32_t bufferFrames = 4 * maxBlock; // room for hosts that run more than they announced
    static constexpr double sampleRate = 48000.0;
    static constexpr size_t atomOutputCapacity = 8192;

    Lv2Host (const char* bundleDir, const char* pluginUri, Instantiation setup = {})
        : instantiation (std::move (setup))
    {
        world = lilv_world_new();
        std::string dir (bundleDir);

        if (dir.empty() || dir.back() != '/')
            dir += '/';

        LilvNode* bundle = lilv_new_file_uri (world, nullptr, dir.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
            return;

        LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);

            if (lilv_port_is_a (plugin, port, audioClass))
                (lilv_port_is_a (plugin, port, inputClass) ? audioInputPorts : audioOutputPorts).push_back (i);
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);

        controlInputPort = portIndex ("in");
        controlOutputPort = portIndex ("out");

        audioInputs.assign (audioInputPorts.size(), std::vector<float> (bufferFrames));
        audioOutputs.assign (audioOutputPorts.size(), std::vector<float> (bufferFrames));

        const auto maxBlockUrid = urids.map (LV2_BUF_SIZE__maxBlockLength);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, maxBlockUrid, (uint32_t) instantiation.maxBlockValue.size(),
                       urids.map (instantiation.maxBlockType), instantiation.maxBlockValue.data() };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        instance = lilv_plugin_instantiate (plugin, instantiation.sampleRate, features);

        if (instance == nullptr)
            return;

        for (size_t i = 0; i < audioInputPorts.size(); ++i)
            lilv_instance_connect_port (instance, audioInputPorts[i], audioInputs[i].data());

        for (size_t i = 0; i < audioOutputPorts.size(); ++i)
            lilv_instance_connect_port (instance, audioOutputPorts[i], audioOutputs[i].data());

        lilv_instance_connect_port (instance, controlOutputPort, atomOutput.data());

        const std::pair<const char*, float*> controls[] { { "latency", &latency }, { "freeWheeling", &freeWheeling }, { "enabled", &enabled } };

        for (const auto& [symbol, value] : controls)
            if (const auto index = portIndex (symbol); index != noPort)
                lilv_instance_connect_port (instance, index, value);

        lilv_instance_activate (instance);
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        lilv_world_free (world);
    }

    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    /** The plug-in made an instance (it may refuse what the host said). */
    bool isInstantiated() const { return instance != nullptr; }

    bool isReady() const
    {
        return instance != nullptr && controlInputPort != noPort && controlOutputPort != noPort
               && audioOutputPorts.size() == 2 && audioInputPorts.size() >= 2;
    }

    /** Fills every input with its own signal, hands the plug-in `control` on its atom input
        (null leaves the port unconnected) and runs one block. */
    void run (uint32_t numSamples, const void* control)
    {
        run (numSamples, control, [] (auto&& runPlugin) { runPlugin(); });
    }

    /** As above, with the plug-in's own run handed to `around`, which calls it once (say, to
        count what it does): the host's preparations stay outside. */
    template <typename Around>
    void run (uint32_t numSamples, const void* control, Around&& around)
    {
        numSamples = std::min (numSamples, bufferFrames);

        for (size_t c = 0; c < audioInputs.size(); ++c)
            for (uint32_t i = 0; i < numSamples; ++i)
                audioInputs[c][i] = input (c, samplesRun + i);

        for (auto& output : audioOutputs)
            std::fill (output.begin(), output.end(), -2.0f);

        // The host says how much room the output sequence has.
        LV2_Atom room { (uint32_t) (atomOutputCapacity - sizeof (LV2_Atom)), urids.map (LV2_ATOM__Chunk) };
        std::memcpy (atomOutput.data(), &room, sizeof room);

        lilv_instance_connect_port (instance, controlInputPort, const_cast<void*> (control));
        around ([this, numSamples] { lilv_instance_run (instance, numSamples); });
        samplesRun += numSamples;
        lastBlock = numSamples;
    }

    /** Output channel c of the last block equals main input channel c, sample for sample. */
    bool passedMainInputThrough() const
    {
        for (size_t c = 0; c < audioOutputs.size(); ++c)
            for (uint32_t i = 0; i < lastBlock; ++i)
                if (audioOutputs[c][i] != audioInputs[c][i])
                    return false;

        return true;
    }

    UridMap urids;

    /** What input channel c carries at a sample counted from the first block: by default a
        different pattern on every channel. */
    std::function<float (size_t c, uint64_t sample)> input = [] (size_t c, uint64_t sample)
    {
        return (float) ((sample * 7 + c * 13) % 101) / 404.0f - 0.125f;
    };

    std::vector<std::vector<float>> audioInputs, audioOutputs;

private:
    static constexpr uint32_t noPort = 0xffffffff;

    uint32_t portIndex (const char* symbol) const
    {
        LilvNode* node = lilv_new_string (world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        return port != nullptr ? lilv_port_get_index (plugin, port) : noPort;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::vector<uint32_t> audioInputPorts, audioOutputPorts;
    uint32_t controlInputPort = noPort, controlOutputPort = noPort;
    std::vector<uint64_t> atomOutput = std::vector<uint64_t> (atomOutputCapacity / sizeof (uint64_t));
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    uint64_t samplesRun = 0;
    uint32_t lastBlock = 0;

    Instantiation instantiation;
    LV2_Options_Option options[2] {};

    LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedBlockFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedBlockFeature, nullptr };
};

} // namespace kalmiron::test
