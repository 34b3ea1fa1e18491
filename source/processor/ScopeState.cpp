#include "ScopeState.h"

namespace kalmiron
{

StateRecord ScopeState::save() const noexcept
{
    const std::lock_guard<std::mutex> lock (recordLock);
    auto record = carried;
    record.store (settings);
    return record;
}

void ScopeState::restore (const StateRecord& record) noexcept
{
    const std::lock_guard<std::mutex> lock (recordLock);
    carried = record;

    // Readers that overlap these writes see the sequence odd or moved on, and read again.
    const auto sequence = restoreSequence.load (std::memory_order_relaxed);
    restoreSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    carried.applyTo (settings);
    restoreSequence.store (sequence + 2, std::memory_order_release);

    settingsChanges = settingsChanges.load() + 1;
}

} // namespace kalmiron
