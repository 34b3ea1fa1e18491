// A headless VST3 host for Windows: loads the KALMIRON.vst3 module through its factory, checks
// the component, its buses, processing, state and editor, and unloads it again. The interfaces
// come from the VST3 SDK headers that JUCE ships.
//
//   kalmiron_vst3_winhost.exe PATH\KALMIRON.vst3\Contents\x86_64-win\KALMIRON.vst3 [editor.bmp]

#include "EditorWindow.h"
#include "HostChecks.h"
#include "HostRun.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace Steinberg
{
// Defines storage for the IDs of IPlugView and IPlugFrame, which HostObject's queryInterface and
// the view calls compare against.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
}

using namespace kalmiron::winhost;
using namespace Steinberg;

namespace
{
// The same settings are passed in setupProcessing and the process context.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
// Four stereo input buses and one stereo output bus: eight input channels and two output channels.
constexpr int numInputBuses = 4, numOutputBuses = 1, channelsPerBus = 2;

//==============================================================================
// The host's own objects live as long as the run; their reference counts are not used to free.
// The SDK's interfaces, COM-like, have no virtual destructors: objects go through release().
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template<typename Interface>
class HostObject : public Interface
{
public:
    // A virtual destructor, so derived host objects are destroyed normally at the end of their
    // scope rather than through release.
    virtual ~HostObject() = default;

    // Hands out only FUnknown and the one interface this object implements. Any other ID is
    // refused, with object set to null.
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        if (FUnknownPrivate::iidEqual (queried, FUnknown::iid) || FUnknownPrivate::iidEqual (queried, Interface::iid))
        {
            *object = static_cast<Interface*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    // Both return a constant and never free, since each of these objects is owned by its scope or
    // is a global.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class HostApplication : public HostObject<Vst::IHostApplication>
{
public:
    // Copies the name character by character into the UTF-16 buffer, including the terminating
    // zero, since sizeof counts it.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "kalmiron_vst3_winhost";
        for (size_t i = 0; i < sizeof text; ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        return kResultOk;
    }

    // The host creates no objects for the plug-in, and kResultFalse tells it so.
    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kResultFalse;
    }
};

/** A growable block of memory as a stream, for the component's state. */
class MemoryStream : public HostObject<IBStream>
{
public:
    // Public so that getState can take what the component wrote, and setState can load bytes
    // before handing the stream over.
    std::vector<unsigned char> bytes;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Count is the smaller of the request and the bytes left after the position, and never
        // below zero. For example, with 10 bytes, position 8 and a request for 4, count is 2.
        const auto available = static_cast<int32> (bytes.size() - position);
        const auto count = std::max<int32> (0, std::min (numBytes, available));
        std::memcpy (buffer, bytes.data() + position, static_cast<size_t> (count));
        position += static_cast<size_t> (count);
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        // A read past the end still returns kResultOk; the shorter count is reported through
        // numBytesRead.
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // A write past the end grows the vector to fit, while a write inside it overwrites in
        // place.
        if (bytes.size() < position + static_cast<size_t> (numBytes))
            bytes.resize (position + static_cast<size_t> (numBytes));
        std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
        position += static_cast<size_t> (numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // The base is 0 for kIBSeekSet, the position for kIBSeekCur, and the size for any other
        // mode.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64> (position)
                                                                       : static_cast<int64> (bytes.size());
        const int64 target = base + pos;
        // Only targets from 0 to the size are accepted, so every read and write starts within the
        // bytes or at their end.
        if (target < 0 || target > static_cast<int64> (bytes.size()))
            return kInvalidArgument;
        position = static_cast<size_t> (target);
        if (result != nullptr)
            *result = target;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = static_cast<int64> (position);
        return kResultOk;
    }

    void rewind() { position = 0; }

private:
    // Starts at 0, so a fresh stream reads or writes from the beginning.
    size_t position = 0;
};

/** The host's side of an open editor: the plug-in asks it for a new size. */
class PlugFrame : public HostObject<IPlugFrame>
{
public:
    // Keeps a reference to the window, so the frame must not outlive it. checkEditor creates both
    // in the same block.
    explicit PlugFrame (HostWindow& w)
        : window (w)
    {}

    // Resizes the host window's client area first, then tells the view its new size and returns
    // the view's answer.
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        window.setClientSize (newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
    }

private:
    HostWindow& window;
};

// One host application for the run, passed to the initialize call of both the component and the
// controller.
HostApplication hostApplication;

// Asks an object for another interface. The result is null for a null object or a refused query,
// and the callers here release each non-null result.
template<typename Interface>
Interface* queryAs (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// Turns a UTF-16 name into ASCII for comparison. Any character at 128 or above becomes '?', so a
// non-ASCII name never matches an ASCII expectation.
std::string narrow (const Vst::TChar* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += *text < 128 ? static_cast<char> (*text) : '?';
    return result;
}

//==============================================================================
/** Finds the audio effect class of the factory and checks what the factory says of it. */
bool findAudioEffect (Checks& checks, IPluginFactory* factory, TUID classId)
{
    // The factory's vendor is checked only if getFactoryInfo succeeds.
    PFactoryInfo factoryInfo;
    if (checks.expectEqual (factory->getFactoryInfo (&factoryInfo), kResultOk, "getFactoryInfo"))
        checks.expectEqual (std::string (factoryInfo.vendor), std::string ("Zarv"), "factory vendor");

    // Takes the first class whose category is the audio effect class, skipping classes whose info
    // fails or whose category differs.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        checks.expectEqual (std::string (info.name), std::string ("KALMIRON"), "audio effect class name");

        // The vendor, version and subcategories need IPluginFactory2; a factory without it skips
        // those checks.
        if (auto* factory2 = queryAs<IPluginFactory2> (factory))
        {
            PClassInfo2 info2;
            if (factory2->getClassInfo2 (i, &info2) == kResultOk)
            {
                checks.expectEqual (std::string (info2.vendor), std::string ("Zarv"), "audio effect class vendor");
                checks.expectEqual (std::string (info2.version), std::string ("1.0.2"), "audio effect class version");
                checks.expect (std::strstr (info2.subCategories, "Fx") != nullptr, "audio effect class is an Fx",
                               info2.subCategories);
            }
            // Releases the reference that queryAs obtained.
            factory2->release();
        }

        // Copies the class ID out for createInstance in the caller.
        std::memcpy (classId, info.cid, sizeof (TUID));
        return true;
    }

    // If no class matches, the check fails, and its false result tells the caller to stop.
    return checks.expect (false, "the factory offers an audio effect class");
}

//==============================================================================
void checkBuses (Checks& checks, Vst::IComponent* component)
{
    // Checks the counts first, then each bus in turn against its expected name, channel count and
    // type.
    checks.expectEqual (component->getBusCount (Vst::kAudio, Vst::kInput), numInputBuses, "audio input buses");
    checks.expectEqual (component->getBusCount (Vst::kAudio, Vst::kOutput), numOutputBuses, "audio output buses");
    checks.expectEqual (component->getBusCount (Vst::kEvent, Vst::kInput), 0, "event input buses");

    const struct
    {
        Vst::BusDirection direction;
        int32 index;
        const char* name;
        Vst::BusType type;
    } buses[] = {
        { Vst::kInput, 0, "Input 1-2", Vst::kMain },
        { Vst::kInput, 1, "3-4", Vst::kAux },
        { Vst::kInput, 2, "5-6", Vst::kAux },
        { Vst::kInput, 3, "7-8", Vst::kAux },
        { Vst::kOutput, 0, "Output", Vst::kMain },
    };

    for (const auto& bus : buses)
    {
        Vst::BusInfo info {};
        const auto what = std::string (bus.direction == Vst::kInput ? "input" : "output") + " bus " + std::to_string (bus.index);

        // A bus whose info cannot be read is skipped, so its remaining checks are not run against
        // an empty BusInfo.
        if (! checks.expectEqual (component->getBusInfo (Vst::kAudio, bus.direction, bus.index, info), kResultOk, what + " info"))
            continue;

        // The name is narrowed to ASCII before comparison, so for example "Input 1-2" must match
        // character for character.
        checks.expectEqual (narrow (info.name), std::string (bus.name), what + " name");
        checks.expectEqual (info.channelCount, channelsPerBus, what + " channels");
        checks.expectEqual (info.busType, bus.type, what + " type");

        checks.expect ((info.flags & Vst::BusInfo::kDefaultActive) != 0, what + " is active by default");

        // A VST3 host switches on every bus it feeds or reads, the side chains included.
        checks.expectEqual (component->activateBus (Vst::kAudio, bus.direction, bus.index, true), kResultOk, what + " activates");
    }
}

//==============================================================================
void checkProcessing (Checks& checks, Vst::IComponent* component, Vst::IAudioProcessor* processor)
{
    // Every input bus is stereo, and so is the single output.
    std::array<Vst::SpeakerArrangement, numInputBuses> inputArrangements;
    inputArrangements.fill (Vst::SpeakerArr::kStereo);
    Vst::SpeakerArrangement outputArrangement = Vst::SpeakerArr::kStereo;

    checks.expectEqual (processor->setBusArrangements (inputArrangements.data(), numInputBuses, &outputArrangement, 1),
                        kResultTrue, "four stereo inputs and a stereo output are accepted");
    checks.expectEqual (processor->canProcessSampleSize (Vst::kSample32), kResultTrue, "processes 32-bit samples");
    checks.expect (processor->canProcessSampleSize (Vst::kSample64) != kResultTrue, "no 64-bit processing");
    checks.expectEqual (processor->getTailSamples(), static_cast<uint32> (0), "no tail");

    // The fields in order are realtime mode, 32-bit samples, the maximum block size and the sample
    // rate. Setup and activation come before setProcessing(true).
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
    checks.expectEqual (processor->setupProcessing (setup), kResultOk, "setupProcessing");
    checks.expectEqual (component->setActive (true), kResultOk, "component activates");
    processor->setProcessing (true);

    // Storage per bus and channel, a pointer array per bus, and one AudioBusBuffers per bus
    // pointing at those arrays. ProcessData points into all of them, so they stay alive across
    // every process call.
    std::array<std::array<std::vector<float>, channelsPerBus>, numInputBuses> inputs;
    std::array<std::array<float*, channelsPerBus>, numInputBuses> inputPointers;
    std::array<Vst::AudioBusBuffers, numInputBuses> inputBuffers;
    std::array<std::vector<float>, channelsPerBus> outputs;
    std::array<float*, channelsPerBus> outputPointers;
    Vst::AudioBusBuffers outputBuffer;

    for (int bus = 0; bus < numInputBuses; ++bus)
    {
        for (int channel = 0; channel < channelsPerBus; ++channel)
        {
            inputs[bus][channel].resize (blockSize);
            inputPointers[bus][channel] = inputs[bus][channel].data();
        }
        inputBuffers[bus].numChannels = channelsPerBus;
        inputBuffers[bus].channelBuffers32 = inputPointers[bus].data();
    }

    for (int channel = 0; channel < channelsPerBus; ++channel)
    {
        outputs[channel].resize (blockSize);
        outputPointers[channel] = outputs[channel].data();
    }
    outputBuffer.numChannels = channelsPerBus;
    outputBuffer.channelBuffers32 = outputPointers.data();

    Vst::ProcessContext context {};
    // Playing, with valid tempo, musical position and time signature, like the VST 2 host's
    // transport.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kTimeSigValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;

    // Only the audio buffers, the sizes and the context are filled in; no events or parameter
    // changes are passed.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = numInputBuses;
    data.numOutputs = numOutputBuses;
    data.inputs = inputBuffers.data();
    data.outputs = &outputBuffer;
    data.processContext = &context;

    constexpr int blocks = 40;
    int failedCalls = 0, mismatchedBlocks = 0;

    for (int block = 0; block < blocks; ++block)
    {
        // Project time moves on one block per call. For example, block 2 starts at sample 1024, or
        // 1024 / 44100 * 120 / 60 ≈ 0.0464 quarter notes.
        context.projectTimeSamples = static_cast<Vst::TSamples> (block) * blockSize;
        context.projectTimeMusic = static_cast<double> (context.projectTimeSamples) / sampleRate * context.tempo / 60.0;

        // The signal index runs across buses, so bus 1 channel 0 gets signal 2. The eight inputs
        // then carry the same signals as the VST 2 host's eight channels.
        for (int bus = 0; bus < numInputBuses; ++bus)
            for (int channel = 0; channel < channelsPerBus; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    inputs[bus][channel][i] = testSignal (bus * channelsPerBus + channel, block * blockSize + i);

        // The outputs are filled with 7.0, so output that is not written, or is mixed into the
        // buffer, shows as a mismatch.
        for (auto& output : outputs)
            std::fill (output.begin(), output.end(), 7.0f);

        if (processor->process (data) != kResultOk)
            ++failedCalls;

        // Only bus 0, the main input, must reach the output; the three aux buses are fed but not
        // compared.
        if (outputs[0] != inputs[0][0] || outputs[1] != inputs[0][1])
            ++mismatchedBlocks;
    }

    checks.expectEqual (failedCalls, 0, "process calls that failed");
    checks.expectEqual (mismatchedBlocks, 0, "blocks whose output differs from the main input");

    // Processing is stopped before the component is deactivated, the reverse of the start order.
    processor->setProcessing (false);
    component->setActive (false);
}

//==============================================================================
std::vector<unsigned char> getState (Vst::IComponent* component)
{
    // Uses a fresh stream per call. A failed getState gives an empty vector, which checkState
    // treats as too short.
    MemoryStream stream;
    return component->getState (&stream) == kResultOk ? stream.bytes : std::vector<unsigned char> {};
}

// The bytes are moved into a fresh stream whose position is 0, so the component reads from the
// start.
bool setState (Vst::IComponent* component, std::vector<unsigned char> bytes)
{
    MemoryStream stream;
    stream.bytes = std::move (bytes);
    return component->setState (&stream) == kResultOk;
}

// The component's state is the plug-in's record followed by the framework's own data.
void checkState (Checks& checks, Vst::IComponent* component)
{
    // The whole state, the record and the framework's data after it, is given to
    // checkNewInstanceRecord.
    const auto fresh = getState (component);
    checkNewInstanceRecord (checks, fresh);

    // A state shorter than one record cannot be split into its record, so nothing more is checked.
    if (fresh.size() < stateRecordSize)
        return;

    // Only the leading record is compared from here on; the framework's data after it is not.
    const std::vector<unsigned char> freshRecord (fresh.begin(), fresh.begin() + stateRecordSize);
    const auto changed = changedRecord (freshRecord);

    // The changed record is restored alone first. Then the whole fresh state is restored, which
    // must bring the fresh record back after the change.
    const struct
    {
        const char* name;
        std::vector<unsigned char> state;
        const std::vector<unsigned char>* recordAfter;
    } restores[] = {
        { "restore of a changed record alone", changed, &changed },
        { "restore of a whole saved state", fresh, &freshRecord },
    };

    for (const auto& restore : restores)
    {
        checks.expect (setState (component, restore.state), std::string (restore.name) + " is accepted");
        const auto after = getState (component);
        // Compares the leading bytes of the state read back with the expected record. The size
        // test comes first, so std::equal never reads past the end of after.
        checks.expect (after.size() >= stateRecordSize && std::equal (restore.recordAfter->begin(), restore.recordAfter->end(), after.begin()),
                       restore.name);
    }
}

//==============================================================================
void checkEditor (Checks& checks, Vst::IEditController* controller, const std::string& snapshotPath)
{
    // The view is released at the end of this function, after the window and frame are gone.
    auto* view = controller->createView (Vst::ViewType::kEditor);

    if (! checks.expect (view != nullptr, "the controller creates an editor view"))
        return;

    checks.expectEqual (view->isPlatformTypeSupported (kPlatformTypeHWND), kResultTrue, "the view supports HWND");

    ViewRect size;
    if (checks.expectEqual (view->getSize (&size), kResultOk, "the view has a size"))
    {
        checks.expectEqual (size.getWidth(), 960, "editor width");
        checks.expectEqual (size.getHeight(), 240, "editor height");
    }

    {
        // The window and frame live in this block, so both are destroyed only after
        // setFrame(nullptr) has cleared the view's pointer to the frame.
        HostWindow window (960, 240);
        PlugFrame frame (window);
        // The frame is set before attaching, so resize requests made while attaching reach the
        // window.
        view->setFrame (&frame);

        if (checks.expectEqual (view->attached (window.handle(), kPlatformTypeHWND), kResultOk, "the view attaches to the host's window"))
        {
            pumpUntilPainted (window);
            checkOpenEditor (checks, window, snapshotPath);
            // Detaches the view. The message pump that follows lets the editor's window be
            // destroyed before the child check.
            checks.expectEqual (view->removed(), kResultOk, "the view detaches");
            pumpMessages (300);
            checks.expect (window.child() == nullptr, "detaching removes the editor's window");
        }

        view->setFrame (nullptr);
    }

    view->release();
}

//==============================================================================
/** The plug-in as the factory makes it: component, processing, state, controller and editor. */
void checkFactoryProducts (Checks& checks, IPluginFactory* factory, const std::string& snapshotPath)
{
    TUID classId {};

    if (! findAudioEffect (checks, factory, classId))
        return;

    Vst::IComponent* component = nullptr;
    // The component comes straight from the factory, asked for by its IComponent interface.
    factory->createInstance (classId, Vst::IComponent::iid, reinterpret_cast<void**> (&component));

    if (! checks.expect (component != nullptr, "the factory creates the component"))
        return;

    // Everything else needs an initialised component. If initialize fails, only the release at the
    // end is done.
    if (checks.expectEqual (component->initialize (&hostApplication), kResultOk, "the component initialises"))
    {
        checkBuses (checks, component);

        if (auto* processor = queryAs<Vst::IAudioProcessor> (component))
        {
            checkProcessing (checks, component, processor);
            processor->release();
        }
        else
        {
            checks.expect (false, "the component is an audio processor");
        }

        // The state is checked after checkProcessing has stopped processing and deactivated the
        // component.
        checkState (checks, component);

        TUID controllerId {};
        Vst::IEditController* controller = nullptr;

        // The controller is created only if the component names a controller class. Otherwise it
        // stays null and the check below fails.
        if (component->getControllerClassId (controllerId) == kResultOk)
            factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));

        // The && short-circuits, so initialize is never called on a null controller.
        if (checks.expect (controller != nullptr, "the factory creates the edit controller") && checks.expectEqual (controller->initialize (&hostApplication), kResultOk, "the controller initialises"))
        {
            checks.expectEqual (controller->getParameterCount(), 0, "parameters");

            auto* componentPoint = queryAs<Vst::IConnectionPoint> (component);
            auto* controllerPoint = queryAs<Vst::IConnectionPoint> (controller);

            if (checks.expect (componentPoint != nullptr && controllerPoint != nullptr, "component and controller connect"))
            {
                // Connected both ways before the editor opens, and disconnected afterwards in the
                // reverse order.
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);

                checkEditor (checks, controller, snapshotPath);

                controllerPoint->disconnect (componentPoint);
                componentPoint->disconnect (controllerPoint);
            }

            if (componentPoint != nullptr)
                componentPoint->release();
            if (controllerPoint != nullptr)
                controllerPoint->release();
            // terminate is called only for a controller whose initialize succeeded; release
            // follows for any controller created.
            controller->terminate();
        }

        if (controller != nullptr)
            controller->release();

        // The component terminates only after the controller is done, and it is released after
        // that.
        checks.expectEqual (component->terminate(), kResultOk, "the component terminates");
    }

    component->release();
}

} // namespace

// Runs the VST3 checks from runHost. InitDll and ExitDll are called around everything else when
// the module exports them, while a missing GetPluginFactory fails the factory check.
int wmain (int argc, wchar_t** argv)
{
    return runHost ("vst3", argc, argv, "kalmiron_vst3_winhost PATH\\KALMIRON.vst3 [editor.bmp]",
                    [] (Checks& checks, HMODULE module, const HostArguments& arguments) {
                        using EntryFunction = bool (*)();
                        const auto initDll = exported<EntryFunction> (module, "InitDll");
                        const auto exitDll = exported<EntryFunction> (module, "ExitDll");
                        const auto getFactory = exported<IPluginFactory*(PLUGIN_API*) ()> (module, "GetPluginFactory");

                        if (initDll != nullptr)
                            checks.expect (initDll(), "InitDll succeeds");

                        // Without the export, factory stays null, so the check below fails and no
                        // factory work is done.
                        auto* factory = getFactory != nullptr ? getFactory() : nullptr;

                        if (checks.expect (factory != nullptr, "GetPluginFactory gives a factory"))
                        {
                            checkFactoryProducts (checks, factory, arguments.snapshotPath);
                            factory->release();
                        }

                        if (exitDll != nullptr)
                            checks.expect (exitDll(), "ExitDll succeeds");
                    });
}
