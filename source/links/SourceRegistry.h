#pragma once

#include "../common/Relaxed.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kalmiron
{

class LinkEndpoint;

/** Where one instance publishes its main input: a single-writer ring of stereo frames and a
    ring of stamps, each giving a run of frames its musical position.

    The owner's audio thread is the only writer. Readers on other audio threads copy frames out
    and then check the writer's reservation counters: a run the writer may have overwritten
    while they copied is dropped (a reader that falls behind loses samples), and the writer
    never waits for anybody. The slot itself is never freed: its generation goes up when an
    instance takes it (odd: held) and when it lets go (even: free), so a reader holding an old
    generation sees that its source went away.
*/
struct SourceSlot
{
    static constexpr int ringFrames = 1 << 15;
    static constexpr int numStamps = 64;
    static constexpr int maxRunFrames = 4096; // a longer block is published as several runs

    /** The musical position of a run: `firstFrame` of the ring holds sample `sampleInBlock` of a
        block whose first sample sits at `ppqPosition`, at `samplesPerBeat`. */
    struct Stamp
    {
        std::atomic<uint64_t> firstFrame { 0 };
        std::atomic<int32_t> numFrames { 0 };
        std::atomic<int32_t> sampleInBlock { 0 };
        std::atomic<double> ppqPosition { 0.0 };
        std::atomic<double> samplesPerBeat { 0.0 };
    };

    std::atomic<uint32_t> generation { 0 };

    // Written by the owner's audio thread only. The reservations go up before a run is
    // written, `runsPublished` after. Frames and stamps are stored with release and loaded
    // with acquire: a reader that loaded any of them sees the reservation made before.
    std::atomic<uint64_t> framesReserved { 0 };
    std::atomic<uint64_t> runsReserved { 0 };
    std::atomic<uint64_t> runsPublished { 0 };
    Stamp stamps[numStamps];

    /** ringFrames stereo frames (left, right), from the slot's first owner on; never freed. */
    std::atomic<std::atomic<float>*> frames { nullptr };

    /** What each layer of the owner shows, set under the registry's lock: 0 its own input,
        `missingSource`, or a source slot and its generation (packed by SourceRegistry::target). */
    std::atomic<uint64_t> linkTarget[4] {};

    // Under the registry's lock only.
    LinkEndpoint* owner = nullptr;
    std::string name;
};

/** The instances of this process that publish their input, by name. One per process, never
    destroyed: instances come and go in any order while audio threads read.

    Taking and letting go of slots, names and links happen off the audio thread under one lock;
    the audio threads only read and write the slots' atomics. */
class SourceRegistry
{
public:
    static constexpr int numSlots = 64;
    static constexpr uint64_t missingSource = ~uint64_t { 0 };

    static SourceRegistry& instance();

    static uint64_t target (int slot, uint32_t generation) noexcept { return ((uint64_t) generation << 32) | (uint64_t) (slot + 1); }
    static int slotOf (uint64_t target) noexcept { return (int) (uint32_t) target - 1; }
    static uint32_t generationOf (uint64_t target) noexcept { return (uint32_t) (target >> 32); }

    SourceSlot& slot (int index) noexcept { return slots[index]; }

    /** Goes up with every change of names, links or instances: for a view that lists them. */
    uint32_t changeCount() const noexcept { return changes.load(); }

private:
    friend class LinkEndpoint;

    SourceRegistry() = default;

    /** Under the lock: the live slot holding `name`, or -1. */
    int findName (const std::string& name) const noexcept;

    /** Under the lock: the lowest "kalmiron N" no live slot holds. */
    std::string freeDefaultName() const;

    /** Under the lock: every live instance's layers pointed at the slots their link names hold now. */
    void resolveLinks() noexcept;

    std::mutex lock;
    SourceSlot slots[numSlots];
    Relaxed<uint32_t> changes { 0 };
};

} // namespace kalmiron
