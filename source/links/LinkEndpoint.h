#pragma once

#include "SourceRegistry.h"
#include "../processor/Capture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kalmiron
{

/** What one instance does in the links between instances, of one process or of several that map
    the same registry segment (see SourceRegistry).

    The instance publishes its main input, both channels as they come, under a source name
    (the host's track name when the host gives one, else a default "kalmiron N" the user may
    change; unique among the linked instances). Each of its four layers shows either its own input or
    the input another instance publishes, found by name: a linked layer is captured into this
    instance's cycle from the source's position stamps, as if the signal came in on that
    layer's side-chain, moved by the link's own latency offset. While no instance holds the
    name the layer is silent; it picks up again when one does.

    Names and links change off the audio thread (see SourceRegistry); `feedsForBlock`,
    `runForBlock`, `publish` and `captureLinked` run on the audio thread and neither allocate,
    lock nor wait.
*/
class LinkEndpoint
{
public:
    static constexpr int numLayers = 4;

    /** Takes a slot of the registry under a default name; with every slot taken the instance
        neither publishes nor shows its links (they are silent and marked missing) until a
        slot frees. */
    LinkEndpoint();

    /** Lets go of the slot: layers linked to this instance fall silent. */
    ~LinkEndpoint();

    LinkEndpoint (const LinkEndpoint&) = delete;
    LinkEndpoint& operator= (const LinkEndpoint&) = delete;

    // Off the audio thread ----------------------------------------------------------------
    // None of these waits on another process longer than SourceRegistry::sectionWait: a
    // change made while another process holds the registry's section takes effect as soon as
    // the registry's watch thread gets it; what they report is this instance's own state.

    /** Maps the pages of the published ring, and of the rings of the sources linked now, before
        the first block; on a real-time thread it leaves them to the first blocks. */
    void prepare() noexcept;

    /** Whether the instance holds a slot it can publish in. */
    bool hasSlot() const noexcept { return slotIndex.load (std::memory_order_acquire) >= 0; }

    std::string sourceName() const;

    /** A name the user gave (cleaned; unique-numbered when another instance holds it). An empty
        one goes back to the host's track name or a default. Layers of other instances linked
        to this one follow the new name. */
    void renameByUser (std::string_view name);

    /** The host's name for the track: taken unless the user named the source. */
    void setHostTrackName (std::string_view name);

    /** Links a layer (0..3) to the source of that name; an empty name shows the own input. */
    void setLink (int layer, std::string_view sourceName);
    std::string linkName (int layer) const;

    /** Linked, and no instance holds the name now (or this instance has no slot to link from). */
    bool linkMissing (int layer) const;

    int linkedLayers() const;

    /** A link's latency offset in samples (added to the instance's own), -16777215..16777215. */
    int32_t linkLatency (int layer) const noexcept { return latency[layer].load(); }
    void setLinkLatency (int layer, int64_t samples) noexcept;

    struct Listing
    {
        std::string name;
        bool thisInstance = false;
    };

    /** The instances running, by name. */
    std::vector<Listing> sources() const;

    /** Writes the links into the record's range (LinkRecord) when there is anything to keep:
        a link, a name the user gave, another instance linked to this one, or links the
        restored range held. Otherwise the range is left as it is. */
    void storeTo (uint8_t* range, bool rangeHeldLinks) const;

    /** Takes the links of a restored range; a range without links clears them. */
    void restoreFrom (const uint8_t* range);

    // Audio thread ------------------------------------------------------------------------

    /** Once per block, before the own capture: which layers come from a live source (kept) and
        which are linked to a source that is gone (silenced). */
    LayerFeeds feedsForBlock() noexcept;

    /** Once per block, after feedsForBlock and before the own capture: the one run the source
        of the only live layer published since the last block, copied out of its ring, when it
        names a block of `numSamples` at `ppqPosition` and the link adds no latency; for
        captureBlock to take in its own pass (LinkedBlockRun). Null when there is none. A run
        the block takes is passed over by captureLinked; one it leaves is captured there. */
    LinkedBlockRun* runForBlock (const CaptureState& capture, int numSamples, double ppqPosition) noexcept;

    /** The block's main input (a null channel publishes silence) and its position, while a
        layer of any instance links to this one. */
    void publish (const float* left, const float* right, int numSamples, double ppqPosition, double samplesPerBeat) noexcept;

    /** Captures what the sources of the linked layers published since the last block, each
        frame at its musical position in this instance's cycle (captureLinkedRun). While the
        capture is frozen nothing is written, and what was published meanwhile is passed over. */
    void captureLinked (CaptureState& capture, const ScopeSettings& settings) noexcept;

private:
    friend class SourceRegistry;

    enum class NameOrigin
    {
        provisional, // a default, given way when a saved or host name asks for it
        restored,
        host,
        user
    };

    // In the registry's section, called for every instance of the process.
    /** Takes a slot if it has none, then writes what changed here into it. */
    void bringIn() noexcept;
    /** Reads back what other instances changed: its name given way, links following renames. */
    void takeOut() noexcept;

    void claimName (const std::string& wanted, NameOrigin origin, bool renamedByUser);
    void followRename (int source, uint32_t sourceGeneration, const std::string& newName) noexcept;

    /** Asks for a name to be claimed ("" a fresh default) at the next update. */
    void requestName (const std::string& name, NameOrigin origin, bool followersFollow);

    /** Whether the slot is still the one this instance took. */
    bool ownsSlot (int slot) const noexcept;

    /** Sets a layer's link name, noting for the audio thread that it changed. */
    void changeLink (int layer, std::string linkName);

    /** Stores the layers that have a link name, for the audio thread. */
    void noteLinkedLayers() noexcept;

    SourceRegistry& registry;
    std::atomic<int> slotIndex { -1 };
    std::atomic<uint32_t> generation { 0 };

    // This instance's own view of its name and links, which saves and menus read without
    // the registry's section. Under `own`.
    mutable std::mutex own;
    std::string name;
    NameOrigin origin = NameOrigin::provisional;
    std::string hostTrackName;
    std::string wanted[numLayers];
    bool linksChanged = false; // `wanted` waits to be written into the slot
    bool nameRequested = true; // `requestedName` waits to be claimed
    bool requestFollowed = false;
    std::string requestedName; // "" a default
    NameOrigin requestedOrigin = NameOrigin::provisional;

    Relaxed<uint8_t> linkedMask; // a bit for each layer with a link name

    /** A bit for each layer whose link changed here and is not yet pointed at its new source:
        silent until it is, so that it never shows the source it linked to before. */
    std::atomic<uint8_t> unresolvedLayers { 0 };
    Relaxed<int32_t> latency[numLayers];

    // Audio thread only.
    struct Cursor
    {
        uint64_t target = 0;
        uint64_t nextRun = 0;
        bool live = false;

        // The last frame captured from `joinTarget`, which the next run from it joins.
        uint64_t joinTarget = 0;
        LinkedRunEnd lastFrame;

        /** A new target: its first run joins nothing. */
        void followTarget() noexcept;
    };

    Cursor cursors[numLayers];

    // Audio thread only: the run offered to the block's capture (runForBlock), its frames, and
    // room for the block's sums: each written before it is read, and never touched (nor made
    // resident) by an instance that takes no run.
    LinkedBlockRun blockRun;
    float blockRunLeft[SourceSlot::maxRunFrames], blockRunRight[SourceSlot::maxRunFrames], blockRunSums[SourceSlot::maxRunFrames];

    // Audio thread only: whether a layer links to this instance's source, as last looked up,
    // the registry's change count then, and the blocks until the next look.
    bool linkedTo = false;
    uint32_t changesLookedAt = 0;
    int blocksUntilLook = 0;
};

} // namespace kalmiron
