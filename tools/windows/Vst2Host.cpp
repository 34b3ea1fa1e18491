// A headless VST 2 host for Windows: loads KALMIRON.dll, checks it the way a host sees it and
// unloads it again. The ABI comes from Debian's FST headers.
//
//   kalmiron_vst2_winhost.exe PATH\KALMIRON.dll [editor.bmp]

#include "EditorWindow.h"
#include "HostChecks.h"
#include "HostRun.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace kalmiron::winhost;

namespace
{
// The sample rate and block size are reported to the plug-in through the host callback and also
// drive the transport and the processing calls, so both sides work with the same values.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
// Eight inputs and two outputs: checkIdentity expects these counts from the effect, and
// checkPassThrough sizes its buffers and pointer arrays by them.
constexpr int numInputs = 8, numOutputs = 2;

// What the host tells the plug-in, and what the plug-in asked of it.
struct HostState
{
    // The transport handed out for audioMasterGetTime. checkPassThrough fills it and moves its
    // position before each block, and the plug-in reads it through the pointer the callback
    // returns.
    VstTimeInfo timeInfo {};
    // Counts audioMasterGetTime calls so checkPassThrough can tell whether the plug-in asked at
    // least once per block.
    int timeRequests = 0;
    // Counts audioMasterSizeWindow requests, whether or not a window is open to take them.
    int sizeRequests = 0;
    // The window the editor is open in. checkEditor sets it only while it runs and clears it at
    // the end; otherwise it is null, so size requests are counted but change nothing.
    HostWindow* frame = nullptr;
};

// One host state for the whole run, because the callback gets no context pointer through which it
// could reach a local one.
HostState host;

// Answers the plug-in's requests from the host state and the constants above. Any opcode not
// listed returns 0.
VstIntPtr hostCallback (AEffect*, int opcode, int index, VstIntPtr value, void* ptr, float)
{
    switch (opcode)
    {
        case audioMasterVersion: return kVstVersion;
        // Returns the address of the shared time info, so the plug-in sees whatever
        // checkPassThrough last wrote there.
        case audioMasterGetTime: ++host.timeRequests; return reinterpret_cast<VstIntPtr> (&host.timeInfo);
        case audioMasterGetSampleRate: return static_cast<VstIntPtr> (sampleRate);
        case audioMasterGetBlockSize: return blockSize;
        case audioMasterGetCurrentProcessLevel: return 0;

        // The editor asks for a new size with the width in index and the height in value. The
        // frame's client area is resized to match when a frame is open, and 1 is returned either
        // way.
        case audioMasterSizeWindow:
            ++host.sizeRequests;
            if (host.frame != nullptr)
                host.frame->setClientSize (index, static_cast<int> (value));
            return 1;

        // The vendor and product strings are copied into the buffer the plug-in passes in ptr.
        case audioMasterGetVendorString: std::strcpy (static_cast<char*> (ptr), "Zarv test"); return 1;
        case audioMasterGetProductString: std::strcpy (static_cast<char*> (ptr), "kalmiron_vst2_winhost"); return 1;
        case audioMasterGetVendorVersion: return 1;
        default: return 0;
    }
}

// Calls the effect's dispatcher, with the arguments that most opcodes here do not use defaulted to
// zero.
VstIntPtr dispatch (AEffect* effect, int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

// Runs a string-returning opcode into a zeroed 256-byte buffer, so a plug-in that writes nothing
// gives an empty string.
std::string stringOf (AEffect* effect, int opcode)
{
    char text[256] = {};
    dispatch (effect, opcode, 0, 0, text);
    return text;
}

//==============================================================================
void checkIdentity (Checks& checks, AEffect* effect)
{
    // Checks what a host reads before using the effect: the header fields, the strings and
    // versions from the dispatcher, the channel, program and parameter counts, and the flags.
    checks.expectEqual (static_cast<uint32_t> (effect->magic), static_cast<uint32_t> (0x56737450), "AEffect magic 'VstP'");
    checks.expectEqual (stringOf (effect, effGetEffectName), std::string ("KALMIRON"), "effect name");
    checks.expectEqual (stringOf (effect, effGetProductString), std::string ("KALMIRON"), "product string");
    checks.expectEqual (stringOf (effect, effGetVendorString), std::string ("Zarv"), "vendor string");
    checks.expectEqual (dispatch (effect, effGetVendorVersion), static_cast<VstIntPtr> (65538), "vendor version");
    checks.expectEqual (static_cast<uint32_t> (effect->uniqueID), static_cast<uint32_t> (0x536C7A6B), "unique id 'Slzk'");
    checks.expectEqual (dispatch (effect, effGetPlugCategory), static_cast<VstIntPtr> (kPlugCategEffect), "category effect");
    checks.expectEqual (dispatch (effect, effGetVstVersion), static_cast<VstIntPtr> (2400), "VST version");
    // These counts must match the arrays in checkPassThrough, which passes exactly this many
    // channel pointers to processReplacing.
    checks.expectEqual (effect->numInputs, numInputs, "audio inputs");
    checks.expectEqual (effect->numOutputs, numOutputs, "audio outputs");
    checks.expectEqual (effect->numPrograms, 1, "programs");
    checks.expectEqual (effect->numParams, 0, "parameters");

    // Each flag is listed with whether it must be set, so a flag that must be absent is checked as
    // strictly as one that must be present.
    const struct
    {
        VstIntPtr flag;
        bool wanted;
        const char* name;
    } flags[] = {
        { effFlagsHasEditor, true, "has editor" },
        { effFlagsCanReplacing, true, "can replace" },
        { effFlagsProgramChunks, true, "program chunks" },
        { effFlagsNoSoundInStop, true, "no sound in stop" },
        { effFlagsIsSynth, false, "is synth" },
        { effFlagsCanDoubleReplacing, false, "can double replace" },
    };

    // Masks each flag out of effect->flags and compares the result as a bool with the wanted
    // value.
    for (const auto& flag : flags)
        checks.expectEqual ((effect->flags & flag.flag) != 0, flag.wanted, std::string ("flag ") + flag.name);

    // checkPassThrough calls this pointer directly, so whether it is set is checked here first.
    checks.expect (effect->processReplacing != nullptr, "processReplacing is set");

    // Prefilled with text, so the check can tell an empty name written by the plug-in from a
    // buffer it left untouched.
    char programName[64] = "untouched";
    dispatch (effect, effGetProgramName, 0, 0, programName);
    checks.expectEqual (std::string (programName), std::string(), "program name is empty");
}

//==============================================================================
// Eight distinct input signals; the main pair must come out unchanged, whatever the output
// buffers held before, while the host's transport runs.
void checkPassThrough (Checks& checks, AEffect* effect)
{
    // Storage is one vector per channel, and processReplacing takes an array of channel pointers
    // per direction, so a pointer array is kept for each.
    std::array<std::vector<float>, numInputs> inputs;
    std::array<std::vector<float>, numOutputs> outputs;
    std::array<float*, numInputs> inputPointers;
    std::array<float*, numOutputs> outputPointers;

    for (int channel = 0; channel < numInputs; ++channel)
    {
        inputs[channel].resize (blockSize);
        inputPointers[channel] = inputs[channel].data();
    }

    for (int channel = 0; channel < numOutputs; ++channel)
    {
        outputs[channel].resize (blockSize);
        outputPointers[channel] = outputs[channel].data();
    }

    // The transport plays at 120 bpm in 4/4. The flags tell the plug-in that it is playing and
    // which fields are valid.
    host.timeInfo.sampleRate = sampleRate;
    host.timeInfo.tempo = 120.0;
    host.timeInfo.timeSigNumerator = 4;
    host.timeInfo.timeSigDenominator = 4;
    host.timeInfo.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;

    constexpr int blocks = 40;
    // Requests made before this point are subtracted, so that only those made while processing are
    // counted.
    const int requestsBefore = host.timeRequests;
    int mismatchedBlocks = 0;

    for (int block = 0; block < blocks; ++block)
    {
        // The position moves on one block per call. For example, block 3 starts at sample 1536,
        // which at 44100 Hz and 120 bpm gives 1536 / 44100 * 120 / 60 ≈ 0.0697 quarter notes.
        host.timeInfo.samplePos = static_cast<double> (block * blockSize);
        host.timeInfo.ppqPos = host.timeInfo.samplePos / sampleRate * host.timeInfo.tempo / 60.0;

        // testSignal is given the channel and the absolute sample index, so each channel carries a
        // different signal and that signal continues across blocks.
        for (int channel = 0; channel < numInputs; ++channel)
            for (int i = 0; i < blockSize; ++i)
                inputs[channel][i] = testSignal (channel, block * blockSize + i);

        // The outputs are filled with 7.0 before each call, so a plug-in that leaves them
        // unwritten, or adds to them, no longer matches the input.
        for (auto& output : outputs)
            std::fill (output.begin(), output.end(), 7.0f);

        effect->processReplacing (effect, inputPointers.data(), outputPointers.data(), blockSize);

        // Only the main pair, inputs 0 and 1, must reach the outputs; the other six inputs are fed
        // but not compared. Vectors compare element by element, so one differing sample marks the
        // whole block.
        if (outputs[0] != inputs[0] || outputs[1] != inputs[1])
            ++mismatchedBlocks;
    }

    checks.expectEqual (mismatchedBlocks, 0, "blocks whose output differs from the main input");
    // At least one transport request per block is required, and more are allowed.
    checks.expect (host.timeRequests - requestsBefore >= blocks, "the plug-in reads the transport on every block",
                   std::to_string (host.timeRequests - requestsBefore) + " requests in " + std::to_string (blocks) + " blocks");
}

//==============================================================================
std::vector<unsigned char> getChunk (AEffect* effect, int index)
{
    // effGetChunk sets data to a buffer held by the plug-in and returns its size. Index 0 asks for
    // the bank chunk and 1 for the program chunk.
    void* data = nullptr;
    const auto size = dispatch (effect, effGetChunk, index, 0, &data);

    // No buffer, or a size of zero or less, gives an empty vector, which then fails the size check
    // in checkState.
    if (data == nullptr || size <= 0)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    // The bytes are copied out at once, because the buffer belongs to the plug-in.
    return { bytes, bytes + size };
}

// Reads the fresh state, then restores three records one after another, reading the bank chunk
// back after each. Each step starts from the state the previous one left.
void checkState (Checks& checks, AEffect* effect)
{
    const auto fresh = getChunk (effect, 0);

    // Without a full-size record the later comparisons would mean nothing, so the rest is skipped.
    if (! checks.expectEqual (fresh.size(), stateRecordSize, "chunk size"))
        return;

    checkNewInstanceRecord (checks, fresh);
    // With its single program, the plug-in must give the same bytes for the program chunk as for
    // the bank chunk.
    checks.expect (getChunk (effect, 1) == fresh, "program chunk equals bank chunk");

    // A changed record comes back as it was restored, the bytes the plug-in does not use included;
    // a record one byte short is ignored.
    const auto changed = changedRecord (fresh);
    // One byte shorter than the changed record, to check that a truncated chunk leaves the state
    // as it was.
    auto shortRecord = changed;
    shortRecord.pop_back();

    // The order matters. The first entry sets the changed record through the bank chunk, and the
    // second puts the fresh one back through the program chunk. The third, being ignored, must
    // then leave the fresh record in place.
    const struct
    {
        const char* name;
        int index;
        const std::vector<unsigned char>* record;
        const std::vector<unsigned char>* after;
    } restores[] = {
        { "restore through the bank chunk", 0, &changed, &changed },
        { "restore through the program chunk", 1, &fresh, &fresh },
        { "a 631-byte chunk is ignored", 0, &shortRecord, &fresh },
    };

    for (const auto& restore : restores)
    {
        // A copy, because effSetChunk takes a pointer to bytes it may modify.
        auto bytes = *restore.record;
        // The byte count goes in the value argument and the bytes in ptr.
        dispatch (effect, effSetChunk, restore.index, static_cast<VstIntPtr> (bytes.size()), bytes.data());
        checks.expect (getChunk (effect, 0) == *restore.after, restore.name);
    }
}

//==============================================================================
void idleEditor (void* effect)
{
    // Passed to the message pumps as their idle callback, with the effect as an untyped context,
    // so the editor gets effEditIdle while the host waits.
    dispatch (static_cast<AEffect*> (effect), effEditIdle);
}

// Opens the editor in a host window twice, with a close in between. It checks the editor's size,
// its painting, and that closing removes its child window.
void checkEditor (Checks& checks, AEffect* effect, const std::string& snapshotPath)
{
    // The plug-in sets rect to point at a rectangle of its own; the host only reads it.
    ERect* rect = nullptr;
    dispatch (effect, effEditGetRect, 0, 0, &rect);

    // The window uses this size if the plug-in gives no rectangle.
    int width = 960, height = 240;

    if (checks.expect (rect != nullptr, "effEditGetRect gives the editor's bounds"))
    {
        // The size comes from the edges: left 0 and right 960 give a width of 960.
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        checks.expectEqual (width, 960, "editor width");
        checks.expectEqual (height, 240, "editor height");
    }

    HostWindow frame (width, height);
    // Set before effEditOpen, so size requests made while opening resize this window.
    host.frame = &frame;

    // The window handle goes in ptr as the parent of the editor's own window.
    dispatch (effect, effEditOpen, 0, 0, frame.handle());
    pumpUntilPainted (frame, idleEditor, effect);

    checkOpenEditor (checks, frame, snapshotPath);

    dispatch (effect, effEditClose);
    // Keeps pumping messages, with idle calls, so the close is processed before the child window
    // is checked.
    pumpMessages (300, idleEditor, effect);
    checks.expect (frame.child() == nullptr, "closing the editor removes its window");

    // Hosts close and reopen editors all the time; the second one must come up like the first.
    dispatch (effect, effEditOpen, 0, 0, frame.handle());
    pumpUntilPainted (frame, idleEditor, effect);
    // The reopened editor must have a window, and its pixels must match the same colour probes
    // used for the first opening.
    checks.expect (frame.child() != nullptr && coloursMatch (frame.grab(), editorColourProbes()),
                   "the editor opens and paints again after closing");
    dispatch (effect, effEditClose);
    pumpMessages (300, idleEditor, effect);
    // Cleared because the frame is destroyed on return, and a later size request must not reach
    // it.
    host.frame = nullptr;
}

} // namespace

// Gives runHost the usage line and a check routine that receives the loaded module. The routine
// drives the effect in the order a host does.
int wmain (int argc, wchar_t** argv)
{
    return runHost ("vst2", argc, argv, "kalmiron_vst2_winhost PATH\\KALMIRON.dll [editor.bmp]",
                    [] (Checks& checks, HMODULE module, const HostArguments& arguments) {
                        // VSTPluginMain takes the host callback and returns the effect; from then
                        // on the plug-in can call hostCallback.
                        const auto entry = exported<AEffect* (*) (audioMasterCallback)> (module, "VSTPluginMain");

                        if (! checks.expect (entry != nullptr, "VSTPluginMain is exported"))
                            return;

                        auto* effect = entry (hostCallback);

                        if (! checks.expect (effect != nullptr, "VSTPluginMain creates an effect"))
                            return;

                        // effOpen comes before any query. The effect is then set up and switched
                        // on with effMainsChanged 1 before processing. At the end it is switched
                        // off and closed.
                        dispatch (effect, effOpen);
                        checkIdentity (checks, effect);

                        // The sample rate goes in the float argument and the block size in value.
                        dispatch (effect, effSetSampleRate, 0, 0, nullptr, static_cast<float> (sampleRate));
                        dispatch (effect, effSetBlockSize, 0, blockSize);
                        dispatch (effect, effMainsChanged, 0, 1);
                        checkPassThrough (checks, effect);
                        // State and editor are checked while the effect is still switched on.
                        checkState (checks, effect);
                        checkEditor (checks, effect, arguments.snapshotPath);
                        dispatch (effect, effMainsChanged, 0, 0);
                        dispatch (effect, effClose);
                    });
}
