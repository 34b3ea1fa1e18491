/*
 * Loads a VST 2 plug-in library with dlopen, creates its effect through VSTPluginMain and wraps
 * the effect's dispatcher and processReplacing. The static hostCallback finds its host through
 * effect->user, or through a thread-local while the effect is being created. Call start() before
 * processing blocks; setTransport fills the time info that audioMasterGetTime hands out by
 * pointer. The destructor suspends, closes the effect and then unloads the library.
 */
#include "Vst2Host.h"

#include <dlfcn.h>

#include <cstring>

namespace kalmiron::host
{

namespace
{
    using PluginMain = AEffect* (*) (audioMasterCallback);

    // The version returned for audioMasterVersion.
    constexpr int hostVstVersion = 2400;
    constexpr int stringCapacity = 256;

    /** The host whose effect is being created: the callback has no `user` pointer yet then. */
    thread_local Vst2Host* hostBeingCreated = nullptr;
}

Vst2Host::Vst2Host (const std::string& libraryPath)
{
    library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        lastError = std::string ("cannot load: ") + dlerror();
        return;
    }

    auto main = reinterpret_cast<PluginMain> (dlsym (library, "VSTPluginMain"));

    if (main == nullptr)
    {
        lastError = "no VSTPluginMain";
        return;
    }

    // VSTPluginMain may call back before it returns, when effect->user is not set yet; the
    // thread-local lets the callback find this host during that window only.
    hostBeingCreated = this;
    effect = main (&Vst2Host::hostCallback);
    hostBeingCreated = nullptr;

    // A pointer without kEffectMagic is dropped, so ok() reports false.
    if (effect == nullptr || effect->magic != kEffectMagic)
    {
        effect = nullptr;
        lastError = "VSTPluginMain returned no effect";
        return;
    }

    effect->user = this;
}

Vst2Host::~Vst2Host()
{
    if (effect != nullptr)
    {
        // Suspends and closes while the library is still loaded; dlclose must come last.
        stop();
        dispatch (effClose);
    }

    if (library != nullptr)
        dlclose (library);
}

// Assumes a created effect; callers check ok() first.
VstIntPtr Vst2Host::dispatch (int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

std::string Vst2Host::stringFrom (int opcode)
{
    char text[stringCapacity] {};
    dispatch (opcode, 0, 0, text);
    // Forces a terminator, so a plug-in filling all 256 bytes still yields a bounded string.
    text[stringCapacity - 1] = 0;
    return text;
}

std::string Vst2Host::effectName() { return stringFrom (effGetEffectName); }
std::string Vst2Host::vendor() { return stringFrom (effGetVendorString); }
std::string Vst2Host::product() { return stringFrom (effGetProductString); }
int Vst2Host::vendorVersion() { return (int) dispatch (effGetVendorVersion); }
int Vst2Host::vstVersion() { return (int) dispatch (effGetVstVersion); }
int Vst2Host::category() { return (int) dispatch (effGetPlugCategory); }

void Vst2Host::start (double sampleRate, int blockSize)
{
    // Stored before the dispatches, so callbacks during them can report the rate.
    timeInfo.sampleRate = sampleRate;
    dispatch (effOpen);
    dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
    // Lets stop() send the suspend only once.
    started = true;
}

void Vst2Host::stop()
{
    if (started)
        dispatch (effMainsChanged, 0, 0);

    started = false;
}

void Vst2Host::setTransport (double bpm, double ppqPosition, double samplePosition, bool playing)
{
    timeInfo.tempo = bpm;
    timeInfo.ppqPos = ppqPosition;
    timeInfo.samplePos = samplePosition;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    timeInfo.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid | (playing ? kVstTransportPlaying : 0);
}

void Vst2Host::processReplacing (float** inputs, float** outputs, int numSamples)
{
    effect->processReplacing (effect, inputs, outputs, numSamples);
}

std::vector<uint8_t> Vst2Host::getChunk (bool programOnly)
{
    void* data = nullptr;
    // The plug-in sets data to its own buffer; the bytes are copied out, and a null pointer or a
    // size of 0 or less gives an empty vector.
    const auto size = dispatch (effGetChunk, programOnly ? 1 : 0, 0, &data);

    if (data == nullptr || size <= 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    return { bytes, bytes + size };
}

void Vst2Host::setChunk (const std::vector<uint8_t>& chunk, bool programOnly)
{
    // Hands the plug-in a mutable buffer and leaves the caller's vector untouched.
    auto copy = chunk;
    dispatch (effSetChunk, programOnly ? 1 : 0, (VstIntPtr) copy.size(), copy.data());
}

VstIntPtr VSTCALLBACK Vst2Host::hostCallback (AEffect* fx, int opcode, int, VstIntPtr, void*, float)
{
    auto* host = fx != nullptr && fx->user != nullptr ? static_cast<Vst2Host*> (fx->user) : hostBeingCreated;

    switch (opcode)
    {
        case audioMasterVersion:
            return hostVstVersion;

        case audioMasterGetTime:
            // The pointer stays valid only while the host lives.
            return host != nullptr ? reinterpret_cast<VstIntPtr> (&host->timeInfo) : 0;

        case audioMasterGetSampleRate:
            return host != nullptr ? (VstIntPtr) host->timeInfo.sampleRate : 0;

        default:
            return 0;
    }
}

} // namespace kalmiron::host
