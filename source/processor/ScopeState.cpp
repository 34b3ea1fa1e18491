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
    carried.applyTo (settings);
    settingsChanges = settingsChanges.load() + 1;
}

} // namespace kalmiron
