#include "LinkEndpoint.h"

#include "LinkRecord.h"
#include "SourceName.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kalmiron
{

static_assert (sizeof (std::atomic<float>) == sizeof (float) && std::atomic<float>::is_always_lock_free);
static_assert (LinkEndpoint::numLayers == LinkRecord::numLayers && LinkEndpoint::numLayers == CaptureState::numInputs);
static_assert (SourceSlot::ringFrames >= 4 * SourceSlot::maxRunFrames);

namespace
{
    /** Frames a reader copies at a time before it checks that the writer left them alone. */
    constexpr int copyFrames = 256;

    using Lock = std::lock_guard<std::mutex>;
}

LinkEndpoint::LinkEndpoint()
    : registry (SourceRegistry::instance())
{
    const Lock lock (registry.lock);

    for (int s = 0; s < SourceRegistry::numSlots; ++s)
    {
        auto& slot = registry.slots[s];

        if (slot.owner != nullptr)
            continue;

        if (slot.frames.load() == nullptr)
        {
            // Zeroed pages from the system, kept for the life of the process; read as zero samples
            // (as the capture buffers are), mapped by prepare().
            auto* frames = static_cast<std::atomic<float>*> (std::calloc ((size_t) SourceSlot::ringFrames * 2, sizeof (float)));

            if (frames == nullptr)
                return;

            slot.frames.store (frames, std::memory_order_release);
        }

        slotIndex = s;
        generation = slot.generation.load (std::memory_order_relaxed) + 1;
        slot.generation.store (generation, std::memory_order_release);
        slot.owner = this;
        slot.name = registry.freeDefaultName();
        registry.resolveLinks();
        return;
    }
}

LinkEndpoint::~LinkEndpoint()
{
    if (slotIndex < 0)
        return;

    const Lock lock (registry.lock);
    auto& slot = registry.slots[slotIndex];
    slot.owner = nullptr;
    slot.name.clear();
    slot.generation.store (generation + 1, std::memory_order_release);

    for (auto& t : slot.linkTarget)
        t.store (0, std::memory_order_release);

    registry.resolveLinks();
}

void LinkEndpoint::prepare() noexcept
{
    if (slotIndex < 0)
        return;

    auto* frames = registry.slots[slotIndex].frames.load (std::memory_order_acquire);
    constexpr size_t samplesPerPage = 4096 / sizeof (float);
    constexpr size_t total = (size_t) SourceSlot::ringFrames * 2;

    // Only the owner's audio thread writes these, and it does not run during prepare.
    for (size_t i = 0; i < total; i += samplesPerPage)
        frames[i].store (frames[i].load (std::memory_order_relaxed), std::memory_order_relaxed);
}

std::string LinkEndpoint::sourceName() const
{
    const Lock lock (registry.lock);
    return slotIndex < 0 ? std::string() : registry.slots[slotIndex].name;
}

void LinkEndpoint::claimName (const std::string& name, NameOrigin newOrigin)
{
    auto& slot = registry.slots[slotIndex];
    const auto cleaned = SourceName::clean (name);

    if (cleaned.empty())
        return;

    origin = newOrigin;

    if (slot.name == cleaned)
        return;

    slot.name.clear();
    const int holder = registry.findName (cleaned);

    if (holder >= 0 && registry.slots[holder].owner->origin == NameOrigin::provisional)
    {
        // A default gives way to a name that was saved or given: that instance takes another default.
        slot.name = cleaned;
        registry.slots[holder].name.clear();
        registry.slots[holder].name = registry.freeDefaultName();
        return;
    }

    for (int number = 1;; ++number)
    {
        const auto candidate = SourceName::numbered (cleaned, number);

        if (registry.findName (candidate) < 0)
        {
            slot.name = candidate;
            return;
        }
    }
}

void LinkEndpoint::followRename (const std::string& newName) noexcept
{
    const auto me = SourceRegistry::target (slotIndex, generation);

    for (auto& receiver : registry.slots)
        if (receiver.owner != nullptr)
            for (int layer = 0; layer < numLayers; ++layer)
                if (receiver.linkTarget[layer].load (std::memory_order_relaxed) == me)
                    receiver.owner->wanted[layer] = newName;
}

void LinkEndpoint::renameByUser (std::string_view name)
{
    if (slotIndex < 0)
        return;

    const Lock lock (registry.lock);
    auto& slot = registry.slots[slotIndex];
    const auto cleaned = SourceName::clean (name);

    if (cleaned.empty())
    {
        origin = NameOrigin::provisional;
        slot.name.clear();
        claimName (hostTrackName.empty() ? registry.freeDefaultName() : hostTrackName,
                   hostTrackName.empty() ? NameOrigin::provisional : NameOrigin::host);
    }
    else
    {
        claimName (cleaned, NameOrigin::user);
    }

    followRename (slot.name);
    registry.resolveLinks();
}

void LinkEndpoint::setHostTrackName (std::string_view name)
{
    if (slotIndex < 0)
        return;

    const Lock lock (registry.lock);
    hostTrackName = SourceName::clean (name);

    if (origin == NameOrigin::user || hostTrackName.empty())
        return;

    claimName (hostTrackName, NameOrigin::host);
    followRename (registry.slots[slotIndex].name);
    registry.resolveLinks();
}

void LinkEndpoint::setLink (int layer, std::string_view sourceName)
{
    if (layer < 0 || layer >= numLayers)
        return;

    const Lock lock (registry.lock);
    wanted[layer] = SourceName::clean (sourceName);

    if (slotIndex >= 0)
        registry.resolveLinks();
}

std::string LinkEndpoint::linkName (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return {};

    const Lock lock (registry.lock);
    return wanted[layer];
}

bool LinkEndpoint::linkMissing (int layer) const
{
    if (layer < 0 || layer >= numLayers)
        return false;

    const Lock lock (registry.lock);
    return ! wanted[layer].empty() && registry.findName (wanted[layer]) < 0;
}

int LinkEndpoint::linkedLayers() const
{
    const Lock lock (registry.lock);
    return (int) std::count_if (std::begin (wanted), std::end (wanted), [] (const std::string& w) { return ! w.empty(); });
}

void LinkEndpoint::setLinkLatency (int layer, int64_t samples) noexcept
{
    if (layer >= 0 && layer < numLayers)
        latency[layer] = (int32_t) std::clamp (samples, (int64_t) -LinkRecord::maxLatency, (int64_t) LinkRecord::maxLatency);
}

std::vector<LinkEndpoint::Listing> LinkEndpoint::sources() const
{
    std::vector<Listing> listed;
    const Lock lock (registry.lock);

    for (int s = 0; s < SourceRegistry::numSlots; ++s)
        if (registry.slots[s].owner != nullptr)
            listed.push_back ({ registry.slots[s].name, s == slotIndex });

    std::sort (listed.begin(), listed.end(), [] (const Listing& a, const Listing& b) { return a.name < b.name; });
    return listed;
}

void LinkEndpoint::storeTo (uint8_t* range, bool rangeHeldLinks) const
{
    LinkRecord links;
    bool linkedToThis = false;

    {
        const Lock lock (registry.lock);

        if (slotIndex >= 0)
        {
            links.sourceName = registry.slots[slotIndex].name;
            const auto me = SourceRegistry::target (slotIndex, generation);

            for (const auto& receiver : registry.slots)
                for (const auto& t : receiver.linkTarget)
                    linkedToThis = linkedToThis || (receiver.owner != nullptr && t.load (std::memory_order_relaxed) == me);
        }

        links.sourceNameFromUser = origin == NameOrigin::user;

        for (int layer = 0; layer < numLayers; ++layer)
            links.links[layer] = wanted[layer];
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

    const Lock lock (registry.lock);

    for (int layer = 0; layer < numLayers; ++layer)
        wanted[layer] = links.links[layer];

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

    const auto& slot = registry.slots[slotIndex];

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

        const auto& source = registry.slots[t == SourceRegistry::missingSource ? 0 : SourceRegistry::slotOf (t)];

        if (t == SourceRegistry::missingSource || source.generation.load (std::memory_order_acquire) != SourceRegistry::generationOf (t))
        {
            feeds.silenced |= (uint8_t) (1u << layer);
            cursor.target = 0;
            continue;
        }

        if (cursor.target != t)
        {
            // A new source: its runs from now on.
            cursor.target = t;
            cursor.nextRun = source.runsPublished.load (std::memory_order_acquire);
        }

        cursor.live = true;
        feeds.kept |= (uint8_t) (1u << layer);
    }

    return feeds;
}

void LinkEndpoint::publish (const float* left, const float* right, int numSamples, double ppqPosition, double samplesPerBeat) noexcept
{
    if (slotIndex < 0)
        return;

    auto& slot = registry.slots[slotIndex];
    auto* frames = slot.frames.load (std::memory_order_acquire);

    for (int first = 0; first < numSamples; first += SourceSlot::maxRunFrames)
    {
        const int n = std::min (SourceSlot::maxRunFrames, numSamples - first);
        const auto run = slot.runsReserved.load (std::memory_order_relaxed);
        const auto firstFrame = slot.framesReserved.load (std::memory_order_relaxed);

        // Reserve first: a reader that sees any of the frames below sees the reservation too.
        slot.framesReserved.store (firstFrame + (uint64_t) n, std::memory_order_relaxed);
        slot.runsReserved.store (run + 1, std::memory_order_relaxed);

        for (int j = 0; j < n; ++j)
        {
            const auto at = (size_t) ((firstFrame + (uint64_t) j) % SourceSlot::ringFrames) * 2;
            frames[at].store (left != nullptr ? left[first + j] : 0.0f, std::memory_order_release);
            frames[at + 1].store (right != nullptr ? right[first + j] : 0.0f, std::memory_order_release);
        }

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
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& cursor = cursors[layer];

        if (! cursor.live)
            continue;

        const auto& source = registry.slots[SourceRegistry::slotOf (cursor.target)];
        const auto sourceGeneration = SourceRegistry::generationOf (cursor.target);
        const auto* frames = source.frames.load (std::memory_order_acquire);

        if (frames == nullptr)
            continue;

        const auto published = source.runsPublished.load (std::memory_order_acquire);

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
            const int sampleInBlock = stamp.sampleInBlock.load (std::memory_order_acquire);

            if (source.runsReserved.load (std::memory_order_relaxed) - cursor.nextRun >= (uint64_t) SourceSlot::numStamps || source.generation.load (std::memory_order_relaxed) != sourceGeneration)
                continue; // the stamp was being written again while it was read

            for (int done = 0; done < numFrames; done += copyFrames)
            {
                float left[copyFrames], right[copyFrames];
                const int n = std::min (copyFrames, numFrames - done);

                for (int j = 0; j < n; ++j)
                {
                    const auto at = (size_t) ((firstFrame + (uint64_t) (done + j)) % SourceSlot::ringFrames) * 2;
                    left[j] = frames[at].load (std::memory_order_acquire);
                    right[j] = frames[at + 1].load (std::memory_order_acquire);
                }

                if (source.framesReserved.load (std::memory_order_relaxed) - (firstFrame + (uint64_t) done) > (uint64_t) SourceSlot::ringFrames)
                    break; // overwritten while copied: lost

                run.left = left;
                run.right = right;
                run.numFrames = n;
                run.sampleInBlock = sampleInBlock + done;
                captureLinkedRun (capture, settings, layer, run, latency[layer]);
            }
        }
    }
}

} // namespace kalmiron
