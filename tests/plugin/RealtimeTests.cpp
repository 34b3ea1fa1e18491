// Proves the audio path neither allocates nor locks: this binary replaces the allocation
// functions and the pthread lock entry points with counting versions, armed only on the
// thread under test while it runs processBlock.
#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

namespace
{
    thread_local bool armed = false;
    std::atomic<int> allocations { 0 };
    std::atomic<int> locks { 0 };

    void noteAllocation() noexcept { if (armed) ++allocations; }
    void noteLock() noexcept       { if (armed) ++locks; }

    template <typename Function>
    Function nextSymbol (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    /** Counts what the block asks of the allocator and the lock functions. */
    struct Guard
    {
        Guard()  { allocations = 0; locks = 0; armed = true; }
        ~Guard() { armed = false; }
    };
}

extern "C"
{
void* malloc (size_t size)                  { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)        { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)        { noteAllocation(); return __libc_realloc (p, size); }
void free (void* p)                         { __libc_free (p); }

int pthread_mutex_lock (pthread_mutex_t* m)
{
    static const auto next = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteLock();
    return next (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static const auto next = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    noteLock();
    return next (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto next = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteLock();
    return next (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto next = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteLock();
    return next (l);
}
}

void* operator new (size_t size)                               { noteAllocation(); if (auto* p = __libc_malloc (size ? size : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t size)                             { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept   { noteAllocation(); return __libc_malloc (size ? size : 1); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return operator new (size, std::nothrow); }
void operator delete (void* p) noexcept                        { __libc_free (p); }
void operator delete[] (void* p) noexcept                      { __libc_free (p); }
void operator delete (void* p, size_t) noexcept                { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept              { __libc_free (p); }

TEST (Realtime, TheGuardSeesAllocationsAndLocks)
{
    // The guard itself must catch what it is there to catch, or the test below proves nothing.
    std::mutex mutex;
    {
        Guard guard;
        auto* p = new int (3);
        delete p;
        const std::lock_guard<std::mutex> lock (mutex);
        juce::CriticalSection section;
        const juce::ScopedLock scopedLock (section);
        EXPECT_GE (allocations.load(), 1);
        EXPECT_GE (locks.load(), 2);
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

        const Guard guard;
        host.processor->processBlock (buffer, midi);
        EXPECT_EQ (allocations.load(), 0) << "block " << block;
        EXPECT_EQ (locks.load(), 0) << "block " << block;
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
            const Guard guard;
            host->processor->processBlock (buffer, midi);
            EXPECT_EQ (allocations.load(), 0) << "block " << block;
            EXPECT_EQ (locks.load(), 0) << "block " << block;
        }
    }
}
