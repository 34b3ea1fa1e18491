#include "ScopeState.h"

#include "../links/LinkRecord.h"

namespace kalmiron
{

static_assert (StateRecord::links == LinkRecord::offset && StateRecord::links + LinkRecord::size == StateRecord::skin);

StateRecord ScopeState::save() const noexcept
{
    const std::lock_guard<std::mutex> lock (recordLock);
    auto record = carried;
    record.store (settings);
    links.storeTo (record.bytes + LinkRecord::offset, LinkRecord::holdsLinks (carried.bytes + LinkRecord::offset));
    return record;
}

void ScopeState::restore (const StateRecord& record) noexcept
{
    const std::lock_guard<std::mutex> lock (recordLock);
    carried = record;
    carried.applyTo (settings);
    links.restoreFrom (carried.bytes + LinkRecord::offset);
    settingsChanges = settingsChanges.load() + 1;
}

} // namespace kalmiron
