#include "LinkEndpoint.h"

#include "LinkRecord.h"
#include "SourceName.h"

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
    const SourceRegistry::Lock lock (registry);
    const int s = registry.freeSlot();

    if (s < 0)
        return;

    auto& slot = registry.slot (s);
    generation = registry.take (s);
    slotIndex = s;
    slot.name.store (registry.freeDefaultName());
    slot.nameIsDefault.store (1, std::memory_order_relaxed);
    registry.resolveLinks();
}

LinkEndpoint::~LinkEndpoint()
{
    if (slotIndex < 0)
        return;

    const SourceRegistry::Lock lock (registry);

    // Still this instance's unless it was taken for gone (another process could not see this
    // one): then it is not ours to free.
    if (registry.slot (slotIndex).generation.load (std::memory_order_relaxed) == generation)
        registry.release (slotIndex);

    registry.resolveLinks();
}

void LinkEndpoint::prepare() noexcept
{
    if (slotIndex < 0)
        return;

    auto& slot = registry.slot (slotIndex);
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
    const SourceRegistry::Lock lock (registry);
    return slotIndex < 0 ? std::string() : registry.slot (slotIndex).name.load();
}

std::string LinkEndpoint::wantedName (int layer) const
{
    return slotIndex < 0 ? wantedWithoutSlot[layer] : registry.slot (slotIndex).wanted[layer].load();
}

void LinkEndpoint::setWantedName (int layer, const std::string& name)
{
    if (slotIndex < 0)
        wantedWithoutSlot[layer] = name;
    else
        registry.slot (slotIndex).wanted[layer].store (name);
}

void LinkEndpoint::claimName (const std::string& name, NameOrigin newOrigin)
{
    auto& slot = registry.slot (slotIndex);
    const auto cleaned = SourceName::clean (name);

    if (cleaned.empty())
        return;

    origin = newOrigin;
    slot.nameIsDefault.store (newOrigin == NameOrigin::provisional ? 1 : 0, std::memory_order_relaxed);

    if (slot.name.load() == cleaned)
        return;

    slot.name.store ({});
    const int holder = registry.findName (cleaned);

    if (holder >= 0 && registry.slot (holder).nameIsDefault.load (std::memory_order_relaxed) != 0)
    {
        // A default gives way to a name that was saved or given: that instance takes another default.
        slot.name.store (cleaned);
        registry.slot (holder).name.store ({});
        registry.slot (holder).name.store (registry.freeDefaultName());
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

void LinkEndpoint::followRename (const std::string& newName) noexcept
{
    const auto me = SourceRegistry::target (slotIndex, generation);

    for (int r = 0; r < SourceRegistry::numSlots; ++r)
        if (registry.held (r))
            for (int layer = 0; layer < numLayers; ++layer)
                if (registry.slot (r).linkTarget[layer].load (std::memory_order_relaxed) == me)
                    registry.slot (r).wanted[layer].store (newName);
}

void LinkEndpoint::renameByUser (std::string_view name)
{
    if (slotIndex < 0)
        return;

    const SourceRegistry::Lock lock (registry);
    auto& slot = registry.slot (slotIndex);
    const auto cleaned = SourceName::clean (name);

    if (cleaned.empty())
    {
        origin = NameOrigin::provisional;
        slot.name.store ({});
        claimName (hostTrackName.empty() ? registry.freeDefaultName() : hostTrackName,
                   hostTrackName.empty() ? NameOrigin::provisional : NameOrigin::host);
    }
    else
    {
        claimName (cleaned, NameOrigin::user);
    }

    followRename (slot.name.load());
    registry.resolveLinks();
}

void LinkEndpoint::setHostTrackName (std::string_view name)
{
    if (slotIndex < 0)
        return;

    const SourceRegistry::Lock lock (registry);
    hostTrackName = SourceName::clean (name);

    if (origin == NameOrigin::user || hostTrackName.empty())
        return;

    claimName (hostTrackName, NameOrigin::host);
    followRename (registry.slot (slotIndex).name.load());
    registry.resolveLinks();
}

void LinkEndpoint::setLink (int layer, std::string_view sourceName)
{
    if (layer < 0 || layer >= numLayers)
        return;

    const SourceRegistry::Lock lock (registry);
    setWantedName (layer, SourceName::clean (sourceName));

    if (slotIndex >= 0)
        registry.resolveLinks();
}

std::string LinkEndpoint::linkName (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return {};

    const SourceRegistry::Lock lock (registry);
    return wantedName (layer);
}

bool LinkEndpoint::linkMissing (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return false;

    const SourceRegistry::Lock lock (registry);
    const auto wanted = wantedName (layer);
    return ! wanted.empty() && registry.findName (wanted) < 0;
}

int LinkEndpoint::linkedLayers() const
{
    const SourceRegistry::Lock lock (registry);
    int linked = 0;

    for (int layer = 0; layer < numLayers; ++layer)
        linked += wantedName (layer).empty() ? 0 : 1;

    return linked;
}

void LinkEndpoint::setLinkLatency (int layer, int64_t samples) noexcept
{
    if (layer >= 0 && layer < numLayers)
        latency[layer] = (int32_t) std::clamp (samples, (int64_t) -LinkRecord::maxLatency, (int64_t) LinkRecord::maxLatency);
}

std::vector<LinkEndpoint::Listing> LinkEndpoint::sources() const
{
    std::vector<Listing> listed;
    const SourceRegistry::Lock lock (registry);

    for (int s = 0; s < SourceRegistry::numSlots; ++s)
        if (registry.held (s))
            if (auto name = registry.slot (s).name.load(); ! name.empty())
                listed.push_back ({ std::move (name), s == slotIndex });

    std::sort (listed.begin(), listed.end(), [] (const Listing& a, const Listing& b) { return a.name < b.name; });
    return listed;
}

void LinkEndpoint::storeTo (uint8_t* range, bool rangeHeldLinks) const
{
    LinkRecord links;
    bool linkedToThis = false;

    {
        const SourceRegistry::Lock lock (registry);

        if (slotIndex >= 0)
        {
            links.sourceName = registry.slot (slotIndex).name.load();
            const auto me = SourceRegistry::target (slotIndex, generation);

            for (int r = 0; r < SourceRegistry::numSlots; ++r)
                for (const auto& t : registry.slot (r).linkTarget)
                    linkedToThis = linkedToThis || (registry.held (r) && t.load (std::memory_order_relaxed) == me);
        }

        links.sourceNameFromUser = origin == NameOrigin::user;

        for (int layer = 0; layer < numLayers; ++layer)
            links.links[layer] = wantedName (layer);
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

    const SourceRegistry::Lock lock (registry);

    for (int layer = 0; layer < numLayers; ++layer)
        setWantedName (layer, links.links[layer]);

    if (slotIndex < 0)
        return;

    if (links.sourceNameFromUser)
        claimName (links.sourceName, NameOrigin::user);
    else if (origin == NameOrigin::user)
        claimName (hostTrackName.empty() ? registry.freeDefaultName() : hostTrackName,
                   hostTrackName.empty() ? NameOrigin::provisional : NameOrigin::host);
    else if (origin != NameOrigin::host && ! links.sourceName.empty())
        claimName (links.sourceName, NameOrigin::restored);

    registry.resolveLinks();
}

LayerFeeds LinkEndpoint::feedsForBlock() noexcept
{
    LayerFeeds feeds;

    if (slotIndex < 0)
        return feeds;

    const auto& slot = registry.slot (slotIndex);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& cursor = cursors[layer];
        const auto t = slot.linkTarget[layer].load (std::memory_order_acquire);
        cursor.live = false;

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
    /** Where one side (0 left, 1 right) of frame `ringFrame` sits in the ring; that side of
        the next frames follows every second float, up to the ring's end. */
    template<typename Slot>
    auto* ringSide (Slot& slot, uint64_t ringFrame, int side) noexcept
    {
        return slot.frames + (size_t) (ringFrame % SourceSlot::ringFrames) * 2 + (size_t) side;
    }

    /** Frames from the ring's position `ringFrame` on that lie before its end, of n. */
    int framesBeforeRingEnd (uint64_t ringFrame, int n) noexcept
    {
        return std::min (n, SourceSlot::ringFrames - (int) (ringFrame % SourceSlot::ringFrames));
    }

    /** One side of n frames into the ring from frame `ringFrame` on (a null side: silence). */
    void storeSide (SourceSlot& slot, uint64_t ringFrame, int side, const float* samples, int n) noexcept
    {
        for (int done = 0; done < n;)
        {
            const int stretch = framesBeforeRingEnd (ringFrame + (uint64_t) done, n - done);
            auto* to = ringSide (slot, ringFrame + (uint64_t) done, side);

            if (samples != nullptr)
                for (int j = 0; j < stretch; ++j)
                    to[2 * j].store (samples[done + j], std::memory_order_release);
            else
                for (int j = 0; j < stretch; ++j)
                    to[2 * j].store (0.0f, std::memory_order_release);

            done += stretch;
        }
    }

    /** One side of n frames out of the ring from frame `ringFrame` on. */
    void loadSide (const SourceSlot& slot, uint64_t ringFrame, int side, float* samples, int n) noexcept
    {
        for (int done = 0; done < n;)
        {
            const int stretch = framesBeforeRingEnd (ringFrame + (uint64_t) done, n - done);
            const auto* from = ringSide (slot, ringFrame + (uint64_t) done, side);

            for (int j = 0; j < stretch; ++j)
                samples[done + j] = from[2 * j].load (std::memory_order_acquire);

            done += stretch;
        }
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
    if (slotIndex < 0)
        return;

    // Nothing is written while no layer links to this instance: a layer that links to it later
    // reads what is published from then on anyway. Who links is looked up again when the
    // registry's change count moves (every link made or undone moves it), and every so often.
    if (const auto changes = registry.changeCount(); changes != changesLookedAt || --blocksUntilLook <= 0)
    {
        linkedTo = anyLayerLinksTo (registry, SourceRegistry::target (slotIndex, generation));
        changesLookedAt = changes;
        blocksUntilLook = lookAgainBlocks;
    }

    if (! linkedTo)
        return;

    auto& slot = registry.slot (slotIndex);

    for (int first = 0; first < numSamples; first += SourceSlot::maxRunFrames)
    {
        const int n = std::min (SourceSlot::maxRunFrames, numSamples - first);
        const auto run = slot.runsReserved.load (std::memory_order_relaxed);
        const auto firstFrame = slot.framesReserved.load (std::memory_order_relaxed);

        // Reserve first: a reader that sees any of the frames below sees the reservation too.
        slot.framesReserved.store (firstFrame + (uint64_t) n, std::memory_order_relaxed);
        slot.runsReserved.store (run + 1, std::memory_order_relaxed);

        storeSide (slot, firstFrame, 0, left != nullptr ? left + first : nullptr, n);
        storeSide (slot, firstFrame, 1, right != nullptr ? right + first : nullptr, n);

        auto& stamp = slot.stamps[run % SourceSlot::numStamps];
        stamp.firstFrame.store (firstFrame, std::memory_order_release);
        stamp.numFrames.store (n, std::memory_order_release);
        stamp.sampleInBlock.store (first, std::memory_order_release);
        stamp.ppqPosition.store (ppqPosition, std::memory_order_release);
        stamp.samplesPerBeat.store (samplesPerBeat, std::memory_order_release);

        slot.runsPublished.store (run + 1, std::memory_order_release);
    }
}

void LinkEndpoint::captureLinked (CaptureState& capture, const ScopeSettings& settings) noexcept
{
    const bool frozen = capture.frozen;

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& cursor = cursors[layer];

        if (! cursor.live)
            continue;

        if (cursor.joinTarget != cursor.target)
        {
            cursor.joinTarget = cursor.target;
            cursor.lastFrame = {};
        }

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
            const auto& stamp = source.stamps[cursor.nextRun % SourceSlot::numStamps];
            const uint64_t firstFrame = stamp.firstFrame.load (std::memory_order_acquire);
            const int numFrames = std::clamp ((int) stamp.numFrames.load (std::memory_order_acquire), 0, SourceSlot::maxRunFrames);
            LinkedRun run;
            run.ppqPosition = stamp.ppqPosition.load (std::memory_order_acquire);
            run.samplesPerBeat = stamp.samplesPerBeat.load (std::memory_order_acquire);
            const int sampleInBlock = std::clamp ((int) stamp.sampleInBlock.load (std::memory_order_acquire), 0, lastSampleInBlock);

            if (source.runsReserved.load (std::memory_order_relaxed) - cursor.nextRun >= (uint64_t) SourceSlot::numStamps || source.generation.load (std::memory_order_relaxed) != sourceGeneration)
                continue; // the stamp was being written again while it was read

            if (! std::isfinite (run.ppqPosition) || ! (run.samplesPerBeat >= fewestSamplesPerBeat && run.samplesPerBeat <= mostSamplesPerBeat))
                continue; // no instance stamps a run so

            for (int done = 0; done < numFrames; done += copyFrames)
            {
                float left[copyFrames], right[copyFrames];
                const int n = std::min (copyFrames, numFrames - done);
                loadSide (source, firstFrame + (uint64_t) done, 0, left, n);
                loadSide (source, firstFrame + (uint64_t) done, 1, right, n);

                if (source.framesReserved.load (std::memory_order_relaxed) - (firstFrame + (uint64_t) done) > (uint64_t) SourceSlot::ringFrames)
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
