#pragma once

namespace kalmiron::test
{

/** Counts the heap allocations and lock calls made on the calling thread while it lives.

    A binary that uses it links RealtimeGuard.cpp, which watches the whole process: in a plain
    build it replaces malloc, the C++ allocation operators and the pthread lock entry points
    with counting versions; under AddressSanitizer or ThreadSanitizer, whose runtimes own the
    allocator, it counts through the sanitizer's allocation hooks instead (the lock entry
    points are replaced in every build). Code in plug-in binaries this process loads is
    counted too: their calls resolve to the same functions. One guard per thread at a time. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    /** What the thread asked for since the guard was made. */
    int allocations() const noexcept;
    int locks() const noexcept;
};

} // namespace kalmiron::test
