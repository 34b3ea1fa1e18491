#include "LinkEndpoint.h"

#include "LinkRecord.h"
#include "SourceName.h"
#include "../common/RealtimeThread.h"
#include "../processor/FloatPairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalmiron
{

static_assert (LinkEndpoint::numLayers == LinkRecord::numLayers && LinkEndpoint::numLayers == CaptureState::numInputs);
static_assert (SourceSlot::ringFrames >= 4 * SourceSlot::maxRunFrames);

namespace
{
    /** Frames a reader copies at a time before it checks that the writer left them alone. */
    constexpr int copyFrames = 256;

    // What a publishing instance's stamps hold (CaptureState's range); a run outside it came
    // from no instance and is dropped.
    constexpr double fewestSamplesPerBeat = CaptureState::minSampleRate * 60.0 / CaptureState::maxBpm;
    constexpr double mostSamplesPerBeat = CaptureState::maxSampleRate * 60.0 / CaptureState::minBpm;
    constexpr int32_t lastSampleInBlock = 1 << 30;
}

LinkEndpoint::LinkEndpoint()
    : registry (SourceRegistry::instance())
{
    // The slot is taken at once (the kernel's lock, never waited for); its name, a default,
    // is claimed in the registry's section.
    uint32_t taken = 0;
    const int s = registry.takeFreeSlot (taken);
    generation.store (taken, std::memory_order_relaxed);
    slotIndex.store (s, std::memory_order_release);

    registry.join (*this);
    registry.syncNow();
}

LinkEndpoint::~LinkEndpoint()
{
    registry.leave (*this);
    registry.releaseSlot (slotIndex.load(), generation.load());

    // Layers of this process linked to it go missing now; those of others at their next update.
    registry.syncNow();
}

bool LinkEndpoint::ownsSlot (int s) const noexcept
{
    return s >= 0 && s < SourceRegistry::numSlots && registry.slot (s).generation.load (std::memory_order_acquire) == generation.load (std::memory_order_relaxed);
}

void LinkEndpoint::prepare() noexcept
{
    const int s = slotIndex.load (std::memory_order_acquire);

    // A host that prepares on its audio thread gets the pages faulted in by the first blocks:
    // a real-time thread is not made to fault in 64 pages and more here.
    if (! ownsSlot (s) || isRealtimeThread())
        return;

    auto& slot = registry.slot (s);
    constexpr size_t samplesPerPage = 4096 / sizeof (float);
    constexpr size_t total = (size_t) SourceSlot::ringFrames * 2;

    // Only the owner's audio thread writes these, and it does not run during prepare.
    for (size_t i = 0; i < total; i += samplesPerPage)
        slot.frames[i].store (slot.frames[i].load (std::memory_order_relaxed), std::memory_order_relaxed);

    // The rings of the sources linked now, which their owners mapped, mapped into this process
    // too (another process's pages are new to this one): an atomic read of each page.
    for (const auto& t : slot.linkTarget)
        if (const auto* source = registry.slotFor (t.load (std::memory_order_acquire)); source != nullptr && source != &slot)
            for (size_t i = 0; i < total; i += samplesPerPage)
                (void) source->frames[i].load (std::memory_order_relaxed);
}

std::string LinkEndpoint::sourceName() const
{
    const std::lock_guard<std::mutex> held (own);
    return hasSlot() ? name : std::string();
}

void LinkEndpoint::noteLinkedLayers() noexcept
{
    uint8_t mask = 0;

    for (int layer = 0; layer < numLayers; ++layer)
        mask |= wanted[layer].empty() ? 0 : (uint8_t) (1u << layer);

    linkedMask = mask;
}

void LinkEndpoint::changeLink (int layer, std::string linkName)
{
    if (wanted[layer] == linkName)
        return;

    wanted[layer] = std::move (linkName);
    linksChanged = true;
    unresolvedLayers.fetch_or ((uint8_t) (1u << layer), std::memory_order_release);
    noteLinkedLayers();
}

void LinkEndpoint::requestName (const std::string& newName, NameOrigin newOrigin, bool followersFollow)
{
    origin = newOrigin;
    requestedName = newName;
    requestedOrigin = newOrigin;
    nameRequested = true;
    requestFollowed = followersFollow;
}

void LinkEndpoint::claimName (const std::string& wantedName, NameOrigin newOrigin, bool renamedByUser)
{
    auto& slot = registry.slot (slotIndex.load());
    const auto cleaned = SourceName::clean (wantedName);

    if (cleaned.empty())
        return;

    slot.nameIsDefault.store (newOrigin == NameOrigin::provisional ? 1 : 0, std::memory_order_relaxed);

    if (slot.name.load() == cleaned)
        return;

    slot.name.store ({});
    const int holder = registry.findName (cleaned);

    if (holder >= 0 && registry.slot (holder).nameIsDefault.load (std::memory_order_relaxed) != 0)
    {
        // A default gives way to a name that was saved or given: that instance takes another
        // default. Layers restored with the name wait for the instance saved under it; layers
        // the user linked to the instance that held it go on showing that one, under its new
        // name, when the user takes its name for another.
        auto& other = registry.slot (holder);
        const auto otherDefault = registry.freeDefaultName();
        slot.name.store (cleaned);
        other.name.store (otherDefault);

        if (renamedByUser)
            followRename (holder, other.generation.load (std::memory_order_relaxed), otherDefault);

        return;
    }

    for (int number = 1;; ++number)
    {
        const auto candidate = SourceName::numbered (cleaned, number);

        if (registry.findName (candidate) < 0)
        {
            slot.name.store (candidate);
            return;
        }
    }
}

void LinkEndpoint::followRename (int source, uint32_t sourceGeneration, const std::string& newName) noexcept
{
    const auto followed = SourceRegistry::target (source, sourceGeneration);

    for (int r = 0; r < SourceRegistry::numSlots; ++r)
        if (registry.held (r))
            for (int layer = 0; layer < numLayers; ++layer)
                if (registry.slot (r).linkTarget[layer].load (std::memory_order_relaxed) == followed)
                    registry.slot (r).wanted[layer].store (newName);
}

void LinkEndpoint::bringIn() noexcept
{
    const std::lock_guard<std::mutex> held (own);

    try
    {
        int s = slotIndex.load();

        if (s >= 0 && ! ownsSlot (s))
            s = -1; // taken away: this process was forked, or its slot given up for it

        if (s < 0)
        {
            // Every slot was taken when it came, or it lost its own: another try, then all it
            // has is written into the new slot.
            uint32_t taken = 0;
            s = registry.takeFreeSlot (taken);

            if (s < 0)
            {
                slotIndex.store (-1, std::memory_order_release);
                return;
            }

            generation.store (taken, std::memory_order_relaxed);
            slotIndex.store (s, std::memory_order_release);
            name.clear();
            linksChanged = true;
            nameRequested = true;
            requestFollowed = false;
        }

        auto& slot = registry.slot (s);

        if (nameRequested)
        {
            const auto before = slot.name.load();

            if (requestedName.empty())
            {
                slot.name.store ({});
                slot.name.store (registry.freeDefaultName());
                slot.nameIsDefault.store (1, std::memory_order_relaxed);
            }
            else
            {
                claimName (requestedName, requestedOrigin, requestFollowed && requestedOrigin == NameOrigin::user);
            }

            if (requestFollowed && ! before.empty())
                followRename (s, generation.load(), slot.name.load());

            nameRequested = false;
        }

        if (linksChanged)
        {
            for (int layer = 0; layer < numLayers; ++layer)
                slot.wanted[layer].store (wanted[layer]);

            linksChanged = false;
        }
    }
    catch (...)
    {
        registry.workPending.store (true, std::memory_order_relaxed); // out of memory: tried again later
    }
}

void LinkEndpoint::takeOut() noexcept
{
    const std::lock_guard<std::mutex> held (own);
    const int s = slotIndex.load();

    if (! ownsSlot (s) || nameRequested || linksChanged)
        return;

    try
    {
        const auto& slot = registry.slot (s);
        name = slot.name.load();

        for (int layer = 0; layer < numLayers; ++layer)
            wanted[layer] = slot.wanted[layer].load();

        noteLinkedLayers();

        // The section resolved every link after this instance's were written: they point at
        // their sources now.
        unresolvedLayers.store (0, std::memory_order_release);
    }
    catch (...)
    {
    }
}

void LinkEndpoint::renameByUser (std::string_view newName)
{
    {
        const std::lock_guard<std::mutex> held (own);
        const auto cleaned = SourceName::clean (newName);

        if (cleaned.empty())
            requestName (hostTrackName, hostTrackName.empty() ? NameOrigin::provisional : NameOrigin::host, true);
        else
            requestName (cleaned, NameOrigin::user, true);
    }

    registry.syncNow();
}

void LinkEndpoint::setHostTrackName (std::string_view trackName)
{
    {
        const std::lock_guard<std::mutex> held (own);
        hostTrackName = SourceName::clean (trackName);

        if (origin == NameOrigin::user || hostTrackName.empty())
            return;

        requestName (hostTrackName, NameOrigin::host, true);
    }

    registry.syncNow();
}

void LinkEndpoint::setLink (int layer, std::string_view sourceName)
{
    if (layer < 0 || layer >= numLayers)
        return;

    {
        const std::lock_guard<std::mutex> held (own);
        changeLink (layer, SourceName::clean (sourceName));
    }

    registry.syncNow();
}

std::string LinkEndpoint::linkName (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return {};

    const std::lock_guard<std::mutex> held (own);
    return wanted[layer];
}

bool LinkEndpoint::linkMissing (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return false;

    const auto linked = linkName (layer);
    return ! linked.empty() && (! hasSlot() || registry.findName (linked) < 0);
}

int LinkEndpoint::linkedLayers() const
{
    const std::lock_guard<std::mutex> held (own);
    int linked = 0;

    for (int layer = 0; layer < numLayers; ++layer)
        linked += wanted[layer].empty() ? 0 : 1;

    return linked;
}

void LinkEndpoint::setLinkLatency (int layer, int64_t samples) noexcept
{
    if (layer >= 0 && layer < numLayers)
        latency[layer] = (int32_t) std::clamp (samples, (int64_t) -LinkRecord::maxLatency, (int64_t) LinkRecord::maxLatency);
}

std::vector<LinkEndpoint::Listing> LinkEndpoint::sources() const
{
    // A look at the slots as they are: names change only whole, in the registry's section.
    std::vector<Listing> listed;
    const int ownSlot = slotIndex.load (std::memory_order_acquire);

    for (int s = 0; s < SourceRegistry::numSlots; ++s)
        if (registry.held (s))
            if (auto listedName = registry.slot (s).name.load(); ! listedName.empty())
                listed.push_back ({ std::move (listedName), s == ownSlot });

    std::sort (listed.begin(), listed.end(), [] (const Listing& a, const Listing& b) { return a.name < b.name; });
    return listed;
}

void LinkEndpoint::storeTo (uint8_t* range, bool rangeHeldLinks) const
{
    LinkRecord links;
    bool linkedToThis = false;
    const int s = slotIndex.load (std::memory_order_acquire);

    {
        const std::lock_guard<std::mutex> held (own);
        links.sourceName = s >= 0 ? name : std::string();
        links.sourceNameFromUser = origin == NameOrigin::user;

        for (int layer = 0; layer < numLayers; ++layer)
            links.links[layer] = wanted[layer];
    }

    if (ownsSlot (s))
    {
        const auto me = SourceRegistry::target (s, generation.load());

        for (int r = 0; r < SourceRegistry::numSlots; ++r)
            for (const auto& t : registry.slot (r).linkTarget)
                linkedToThis = linkedToThis || (registry.held (r) && t.load (std::memory_order_relaxed) == me);
    }

    for (int layer = 0; layer < numLayers; ++layer)
        links.latency[layer] = latency[layer];

    if (links.anyLink() || links.sourceNameFromUser || linkedToThis || rangeHeldLinks)
        links.writeTo (range);
}

void LinkEndpoint::restoreFrom (const uint8_t* range)
{
    LinkRecord links;
    links.readFrom (range);

    for (int layer = 0; layer < numLayers; ++layer)
        latency[layer] = links.latency[layer];

    {
        const std::lock_guard<std::mutex> held (own);

        for (int layer = 0; layer < numLayers; ++layer)
            changeLink (layer, links.links[layer]);

        if (links.sourceNameFromUser)
            requestName (links.sourceName, NameOrigin::user, false);
        else if (origin == NameOrigin::user)
            requestName (hostTrackName, hostTrackName.empty() ? NameOrigin::provisional : NameOrigin::host, false);
        else if (origin != NameOrigin::host && ! links.sourceName.empty())
            requestName (links.sourceName, NameOrigin::restored, false);
    }

    registry.syncNow();
}

LayerFeeds LinkEndpoint::feedsForBlock() noexcept
{
    LayerFeeds feeds;
    const int s = slotIndex.load (std::memory_order_acquire);

    // Without a slot of its own (every one taken, or taken away) a linked layer has no
    // source: silent, never its own input under the linked name.
    if (! ownsSlot (s))
    {
        for (auto& cursor : cursors)
            cursor = {};

        feeds.silenced = linkedMask.load();
        return feeds;
    }

    const auto& slot = registry.slot (s);
    const auto unresolved = unresolvedLayers.load (std::memory_order_acquire);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& cursor = cursors[layer];
        const auto t = slot.linkTarget[layer].load (std::memory_order_acquire);
        cursor.live = false;

        if ((unresolved & (1u << layer)) != 0)
        {
            feeds.silenced |= (uint8_t) (1u << layer);
            cursor.target = 0;
            continue;
        }

        if (t == 0)
        {
            cursor.target = 0;
            continue;
        }

        const auto* source = registry.slotFor (t);

        if (source == nullptr || source->generation.load (std::memory_order_acquire) != SourceRegistry::generationOf (t))
        {
            feeds.silenced |= (uint8_t) (1u << layer);
            cursor.target = 0;
            continue;
        }

        if (cursor.target != t)
        {
            // A new source: its runs from now on.
            cursor.target = t;
            cursor.nextRun = source->runsPublished.load (std::memory_order_acquire);
        }

        cursor.live = true;
        feeds.kept |= (uint8_t) (1u << layer);
    }

    return feeds;
}

namespace
{
    /** Where frame `ringFrame` sits in the ring: its left sample, then its right; the next
        frames follow up to the ring's end. */
    template<typename Slot>
    auto* ringFrameAt (Slot& slot, uint64_t ringFrame) noexcept
    {
        return slot.frames + (size_t) (ringFrame % SourceSlot::ringFrames) * 2;
    }

    /** Frames from the ring's position `ringFrame` on that lie before its end, of n. */
    int framesBeforeRingEnd (uint64_t ringFrame, int n) noexcept
    {
        return std::min (n, SourceSlot::ringFrames - (int) (ringFrame % SourceSlot::ringFrames));
    }

    // The ring's samples are atomics, which the compiler neither vectorises nor unrolls. A
    // frame's two samples start at a multiple of eight bytes (the ring's pages are aligned) and
    // move as one 64-bit access (FloatPairs): stored eight frames to a turn of a loop; loaded
    // four to a turn straight into a vector register, where the left samples are parted from
    // the right ones (with SSE2; a scalar loop takes the rest, or all of them without it).

    /** n frames (maxRunFrames at the most) into the ring from frame `ringFrame` on (a null
        side: silence). */
    void storeFrames (SourceSlot& slot, uint64_t ringFrame, const float* left, const float* right, int n) noexcept
    {
        static constexpr float silence[SourceSlot::maxRunFrames] {};
        const float* l = left != nullptr ? left : silence;
        const float* r = right != nullptr ? right : silence;

        for (int done = 0; done < n;)
        {
            const int stretch = framesBeforeRingEnd (ringFrame + (uint64_t) done, n - done);
            auto* to = ringFrameAt (slot, ringFrame + (uint64_t) done);

#pragma GCC unroll 8
            for (int j = 0; j < stretch; ++j)
            {
                const float frame[2] = { l[done + j], r[done + j] };
                FloatPairs::storePair<std::memory_order_release> (to + 2 * j, frame);
            }

            done += stretch;
        }
    }

    /** n frames out of the ring from frame `ringFrame` on. */
    void loadFrames (const SourceSlot& slot, uint64_t ringFrame, float* left, float* right, int n) noexcept
    {
        for (int done = 0; done < n;)
        {
            const int stretch = framesBeforeRingEnd (ringFrame + (uint64_t) done, n - done);
            const auto* from = ringFrameAt (slot, ringFrame + (uint64_t) done);

            int j = 0;

#if defined(__GNUC__) && defined(__SSE2__)
            for (; j + 4 <= stretch; j += 4)
            {
                const __m128 first = FloatPairs::loadTwoPairs<std::memory_order_acquire> (from + 2 * j);
                const __m128 second = FloatPairs::loadTwoPairs<std::memory_order_acquire> (from + 2 * j + 4);
                _mm_storeu_ps (left + done + j, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_storeu_ps (right + done + j, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
            }
#endif

            for (; j < stretch; ++j)
            {
                float frame[2];
                FloatPairs::loadPair<std::memory_order_acquire> (from + 2 * j, frame);
                left[done + j] = frame[0];
                right[done + j] = frame[1];
            }

            done += stretch;
        }
    }

    /** The run stamped `run` in `source`, the frames left out: where they start in the ring and
        how many there are. False when the stamp was being written again while it was read, or
        holds what no instance stamps. */
    bool readStamp (const SourceSlot& source, uint64_t run, uint32_t sourceGeneration, LinkedRun& stamped, uint64_t& firstFrame) noexcept
    {
        const auto& stamp = source.stamps[run % SourceSlot::numStamps];
        firstFrame = stamp.firstFrame.load (std::memory_order_acquire);
        stamped.numFrames = std::clamp ((int) stamp.numFrames.load (std::memory_order_acquire), 0, SourceSlot::maxRunFrames);
        stamped.ppqPosition = stamp.ppqPosition.load (std::memory_order_acquire);
        stamped.samplesPerBeat = stamp.samplesPerBeat.load (std::memory_order_acquire);
        stamped.sampleInBlock = std::clamp ((int) stamp.sampleInBlock.load (std::memory_order_acquire), 0, lastSampleInBlock);

        if (source.runsReserved.load (std::memory_order_relaxed) - run >= (uint64_t) SourceSlot::numStamps || source.generation.load (std::memory_order_relaxed) != sourceGeneration)
            return false; // the stamp was being written again while it was read

        return std::isfinite (stamped.ppqPosition) && stamped.samplesPerBeat >= fewestSamplesPerBeat && stamped.samplesPerBeat <= mostSamplesPerBeat;
    }

    /** Whether frames copied from the ring's frame `ringFrame` on may have been written over
        while they were copied. */
    bool overwritten (const SourceSlot& source, uint64_t ringFrame) noexcept
    {
        return source.framesReserved.load (std::memory_order_relaxed) - ringFrame > (uint64_t) SourceSlot::ringFrames;
    }

    /** Whether a layer of any instance links to the source `target` (a free slot links nowhere). */
    bool anyLayerLinksTo (SourceRegistry& registry, uint64_t target) noexcept
    {
        for (int s = 0; s < SourceRegistry::numSlots; ++s)
            for (const auto& t : registry.slot (s).linkTarget)
                if (t.load (std::memory_order_acquire) == target)
                    return true;

        return false;
    }

    /** Blocks after which the publisher looks again whether a layer links to it, the registry's
        change count unmoved. */
    constexpr int lookAgainBlocks = 256;
}

void LinkEndpoint::publish (const float* left, const float* right, int numSamples, double ppqPosition, double samplesPerBeat) noexcept
{
    const int s = slotIndex.load (std::memory_order_acquire);

    // A slot that is no longer this instance's is written no more.
    if (! ownsSlot (s))
        return;

    // Nothing is written while no layer links to this instance: a layer that links to it later
    // reads what is published from then on anyway. Who links is looked up again when the
    // registry's change count moves (every link made or undone moves it), and every so often.
    if (const auto changes = registry.changeCount(); changes != changesLookedAt || --blocksUntilLook <= 0)
    {
        linkedTo = anyLayerLinksTo (registry, SourceRegistry::target (s, generation.load (std::memory_order_relaxed)));
        changesLookedAt = changes;
        blocksUntilLook = lookAgainBlocks;
    }

    if (! linkedTo)
        return;

    auto& slot = registry.slot (s);

    for (int first = 0; first < numSamples; first += SourceSlot::maxRunFrames)
    {
        const int n = std::min (SourceSlot::maxRunFrames, numSamples - first);
        const auto run = slot.runsReserved.load (std::memory_order_relaxed);
        const auto firstFrame = slot.framesReserved.load (std::memory_order_relaxed);

        // Reserve first: a reader that sees any of the frames below sees the reservation too.
        slot.framesReserved.store (firstFrame + (uint64_t) n, std::memory_order_relaxed);
        slot.runsReserved.store (run + 1, std::memory_order_relaxed);

        storeFrames (slot, firstFrame, left != nullptr ? left + first : nullptr, right != nullptr ? right + first : nullptr, n);

        auto& stamp = slot.stamps[run % SourceSlot::numStamps];
        stamp.firstFrame.store (firstFrame, std::memory_order_release);
        stamp.numFrames.store (n, std::memory_order_release);
        stamp.sampleInBlock.store (first, std::memory_order_release);
        stamp.ppqPosition.store (ppqPosition, std::memory_order_release);
        stamp.samplesPerBeat.store (samplesPerBeat, std::memory_order_release);

        slot.runsPublished.store (run + 1, std::memory_order_release);
    }
}

void LinkEndpoint::Cursor::followTarget() noexcept
{
    if (joinTarget != target)
    {
        joinTarget = target;
        lastFrame = {};
    }
}

LinkedBlockRun* LinkEndpoint::runForBlock (const CaptureState& capture, int numSamples, double ppqPosition) noexcept
{
    blockRun = {};
    int layer = -1;

    for (int l = 0; l < numLayers; ++l)
    {
        if (cursors[l].live && layer >= 0)
            return nullptr; // more than one: each is captured on its own, in order

        layer = cursors[l].live ? l : layer;
    }

    if (layer < 0 || latency[layer].load() != 0 || capture.frozen || numSamples <= 0 || numSamples > SourceSlot::maxRunFrames)
        return nullptr;

    auto& cursor = cursors[layer];
    cursor.followTarget();
    const auto* source = registry.slotFor (cursor.target);

    // The one run since the last block; a run stamped before it would be captured first.
    if (source == nullptr || source->runsPublished.load (std::memory_order_acquire) - cursor.nextRun != 1)
        return nullptr;

    auto& run = blockRun.run;
    uint64_t firstFrame = 0;

    if (! readStamp (*source, cursor.nextRun, SourceRegistry::generationOf (cursor.target), run, firstFrame))
        return nullptr;

    if (run.numFrames != numSamples || run.sampleInBlock != 0 || run.ppqPosition != ppqPosition)
        return nullptr; // not this block's

    loadFrames (*source, firstFrame, blockRunLeft, blockRunRight, numSamples);

    if (overwritten (*source, firstFrame))
        return nullptr;

    run.left = blockRunLeft;
    run.right = blockRunRight;
    blockRun.input = layer;
    blockRun.end = &cursor.lastFrame;
    blockRun.sums = blockRunSums;
    return &blockRun;
}

void LinkEndpoint::captureLinked (CaptureState& capture, const ScopeSettings& settings) noexcept
{
    const bool frozen = capture.frozen;

    // The run the block's capture took in its own pass.
    if (blockRun.taken)
        ++cursors[blockRun.input].nextRun;

    blockRun = {};

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& cursor = cursors[layer];

        if (! cursor.live)
            continue;

        cursor.followTarget();

        const auto* sourceSlot = registry.slotFor (cursor.target);

        if (sourceSlot == nullptr)
            continue;

        const auto& source = *sourceSlot;
        const auto sourceGeneration = SourceRegistry::generationOf (cursor.target);

        const auto published = source.runsPublished.load (std::memory_order_acquire);

        if (frozen)
        {
            // The picture holds: what comes meanwhile is passed over, and the capture resumes
            // with what is published after.
            cursor.nextRun = published;
            cursor.lastFrame.held = false;
            continue;
        }

        // Fallen behind by more than the stamps keep: the oldest runs are lost.
        if (published - cursor.nextRun > (uint64_t) SourceSlot::numStamps / 2)
            cursor.nextRun = published - (uint64_t) SourceSlot::numStamps / 2;

        for (; cursor.nextRun < published; ++cursor.nextRun)
        {
            LinkedRun run;
            uint64_t firstFrame = 0;

            if (! readStamp (source, cursor.nextRun, sourceGeneration, run, firstFrame))
                continue;

            const int numFrames = run.numFrames, sampleInBlock = run.sampleInBlock;

            for (int done = 0; done < numFrames; done += copyFrames)
            {
                float left[copyFrames], right[copyFrames];
                const int n = std::min (copyFrames, numFrames - done);
                loadFrames (source, firstFrame + (uint64_t) done, left, right, n);

                if (overwritten (source, firstFrame + (uint64_t) done))
                    break; // overwritten while copied: lost

                run.left = left;
                run.right = right;
                run.numFrames = n;
                run.sampleInBlock = sampleInBlock + done;
                captureLinkedRun (capture, settings, layer, run, latency[layer], cursor.lastFrame);
            }
        }
    }
}

} // namespace kalmiron
