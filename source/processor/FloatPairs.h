#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kalmiron
{

/** Two neighbouring float atomics (std::atomic<float>, or Relaxed<float>, which holds one)
    stored or loaded as one 64-bit atomic access: half the moves of two 32-bit ones. A thread
    that reads either float on its own still sees it whole, the old value or the new. The
    pair's bits are the two floats' bytes in memory order, so what `storePair` is given
    `loadPair` gives back, bit for bit (NaN payloads too).

    With GCC and Clang (their __atomic builtins on the pair's eight bytes) `widePairs` is true
    and a pair must start at a multiple of eight bytes (`pairAligned`); elsewhere the two
    floats are moved one after the other, in the same order, and any start will do.
*/
namespace FloatPairs
{
#if defined(__GNUC__)
    constexpr bool widePairs = true;

    /** The pair's eight bytes, which may be any type's: as a whole number, or as a double,
        which GCC loads straight into a vector register. */
    typedef uint64_t __attribute__ ((__may_alias__)) Word;
    typedef double __attribute__ ((__may_alias__)) VectorWord;

    constexpr int builtinOrder (std::memory_order order) noexcept
    {
        if (order == std::memory_order_release)
            return __ATOMIC_RELEASE;

        return order == std::memory_order_acquire ? __ATOMIC_ACQUIRE : __ATOMIC_RELAXED;
    }
#else
    constexpr bool widePairs = false;
#endif

    inline bool pairAligned (const void* first) noexcept
    {
        return (reinterpret_cast<uintptr_t> (first) & 7u) == 0;
    }

    /** values[0] and values[1] into first[0] and first[1], relaxed or with release. */
    template<std::memory_order order, typename Atomic>
    void storePair (Atomic* first, const float* values) noexcept
    {
        static_assert (sizeof (Atomic) == sizeof (float));
        static_assert (order == std::memory_order_relaxed || order == std::memory_order_release);

#if defined(__GNUC__)
        Word bits;
        std::memcpy (&bits, values, sizeof bits);
        __atomic_store_n (reinterpret_cast<Word*> (static_cast<void*> (first)), bits, builtinOrder (order));
#else
        reinterpret_cast<std::atomic<float>*> (first)[0].store (values[0], order);
        reinterpret_cast<std::atomic<float>*> (first)[1].store (values[1], order);
#endif
    }

    /** first[0] and first[1] into values[0] and values[1], relaxed or with acquire. */
    template<std::memory_order order, typename Atomic>
    void loadPair (const Atomic* first, float* values) noexcept
    {
        static_assert (sizeof (Atomic) == sizeof (float));
        static_assert (order == std::memory_order_relaxed || order == std::memory_order_acquire);

#if defined(__GNUC__)
        const Word bits = __atomic_load_n (reinterpret_cast<const Word*> (static_cast<const void*> (first)), builtinOrder (order));
        std::memcpy (values, &bits, sizeof bits);
#else
        values[0] = reinterpret_cast<const std::atomic<float>*> (first)[0].load (order);
        values[1] = reinterpret_cast<const std::atomic<float>*> (first)[1].load (order);
#endif
    }

#if defined(__GNUC__) && defined(__SSE2__)
    /** Two pairs from `first` on (four floats), each loaded as `loadPair` loads it, relaxed or
        with acquire, as the lanes of one register. */
    template<std::memory_order order, typename Atomic>
    __m128 loadTwoPairs (const Atomic* first) noexcept
    {
        static_assert (sizeof (Atomic) == sizeof (float));
        static_assert (order == std::memory_order_relaxed || order == std::memory_order_acquire);

        const auto* words = reinterpret_cast<const VectorWord*> (static_cast<const void*> (first));
        double low, high;
        __atomic_load (words, &low, builtinOrder (order));
        __atomic_load (words + 1, &high, builtinOrder (order));
        return _mm_castpd_ps (_mm_set_pd (high, low));
    }
#endif
} // namespace FloatPairs

} // namespace kalmiron
