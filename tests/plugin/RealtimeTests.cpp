// Proves the audio path neither allocates nor locks: RealtimeGuard counts what the thread under
// test asks of the allocator and the lock functions while it runs processBlock.
#include "HostSimulation.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <mutex>

TEST (Realtime, TheGuardSeesAllocationsAndLocks)
{
    // The guard itself must catch what it is there to catch, or the test below proves nothing.
    std::mutex mutex;
    {
        const kalmiron::test::RealtimeGuard guard;
        // Through volatile pointers, so that the compiler cannot drop the pairs.
        int* volatile object = new int (3);
        delete object;
        void* volatile block = std::malloc (16);
        std::free (block);
        const std::lock_guard<std::mutex> lock (mutex);
        juce::CriticalSection section;
        const juce::ScopedLock scopedLock (section);
        EXPECT_GE (guard.allocations(), 2);
        EXPECT_GE (guard.locks(), 2);
    }
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    kalmiron::test::HostedProcessor host (48000.0, 512);
    juce::AudioBuffer<float> buffer (8, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 64; ++block)
    {
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, std::sin (0.01f * (float) (i + block * 512 + c)));

        host.playHead.ppq = block * 512 / 24000.0;
        host.playHead.bpm = block % 8 == 0 ? 97.0 : 120.0;

        const kalmiron::test::RealtimeGuard guard;
        host.processor->processBlock (buffer, midi);
        EXPECT_EQ (guard.allocations(), 0) << "block " << block;
        EXPECT_EQ (guard.locks(), 0) << "block " << block;
    }
}

TEST (Realtime, LinkedInstancesNeitherAllocateNorLock)
{
    kalmiron::test::HostedProcessor source (48000.0, 512), receiver (48000.0, 512);
    receiver.processor->state.links.setLink (0, source.processor->state.links.sourceName());
    receiver.processor->state.links.setLink (2, "nobody");
    juce::AudioBuffer<float> buffer (8, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 64; ++block)
    {
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, std::sin (0.01f * (float) (i + block * 512 + c)));

        for (auto* host : { &source, &receiver })
        {
            host->playHead.ppq = block * 512 / 24000.0;
            const kalmiron::test::RealtimeGuard guard;
            host->processor->processBlock (buffer, midi);
            EXPECT_EQ (guard.allocations(), 0) << "block " << block;
            EXPECT_EQ (guard.locks(), 0) << "block " << block;
        }
    }
}
