#pragma once

#include <atomic>

namespace kalmiron
{

/** A scalar shared between the audio thread and the message thread.

    Reads and writes are relaxed atomic loads and stores: neither thread ever waits,
    each sees some recent value, and there is no data race. On x86-64 these compile to
    plain moves, so a field reads and writes like a plain member.
*/
template<typename T>
class Relaxed
{
public:
    static_assert (std::atomic<T>::is_always_lock_free, "a shared scalar must be lock-free");

    constexpr Relaxed (T initial = T {}) noexcept
        : value (initial)
    {}
    Relaxed (const Relaxed& other) noexcept
        : value (other.load())
    {}

    Relaxed& operator= (const Relaxed& other) noexcept
    {
        store (other.load());
        return *this;
    }
    Relaxed& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T () const noexcept { return load(); }

    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T v) noexcept { value.store (v, std::memory_order_relaxed); }

    /** Writes the value held back into the field as one atomic read-modify-write (a
        compare-exchange with the value just read): a value another thread stores meanwhile is
        kept, never replaced by the older one. For touching memory that others may be writing. */
    void rewrite() noexcept
    {
        auto held = load();
        value.compare_exchange_strong (held, held, std::memory_order_relaxed);
    }

private:
    std::atomic<T> value;
};

} // namespace kalmiron
