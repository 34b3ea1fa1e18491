#pragma once

// A minimal VST 2 host: loads a plug-in library, answers its callbacks with a transport the
// caller drives, and exposes the calls a DAW makes. The ABI is Debian's FST declaration.
#include <fst/aeffectx.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalmiron::host
{

class Vst2Host
{
public:
    /** Loads the library and creates the effect; check ok() and error(). */
    explicit Vst2Host (const std::string& libraryPath);
    ~Vst2Host();

    Vst2Host (const Vst2Host&) = delete;
    Vst2Host& operator= (const Vst2Host&) = delete;

    bool ok() const noexcept { return effect != nullptr; }
    const std::string& error() const noexcept { return lastError; }
    AEffect& plugin() const noexcept { return *effect; }

    std::string effectName();
    std::string vendor();
    std::string product();
    int vendorVersion();
    int vstVersion();
    int category();

    /** Open, rate, block size and resume, as a host does before the first block. */
    void start (double sampleRate, int blockSize);

    /** Suspend and close. */
    void stop();

    /** Sets the transport reported by audioMasterGetTime for the next blocks. */
    void setTransport (double bpm, double ppqPosition, double samplePosition, bool playing);

    void processReplacing (float** inputs, float** outputs, int numSamples);

    std::vector<uint8_t> getChunk (bool programOnly = false);
    void setChunk (const std::vector<uint8_t>& chunk, bool programOnly = false);

    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

private:
    static VstIntPtr VSTCALLBACK hostCallback (AEffect*, int opcode, int index, VstIntPtr value, void* ptr, float opt);

    std::string stringFrom (int opcode);

    void* library = nullptr;
    AEffect* effect = nullptr;
    std::string lastError;
    VstTimeInfo timeInfo {};
    bool started = false;
};

} // namespace kalmiron::host
