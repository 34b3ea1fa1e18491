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

    // The links' names are strings: out of memory, the range keeps the bytes last restored
    // rather than ending the host.
    try
    {
        links.storeTo (record.bytes + LinkRecord::offset, LinkRecord::holdsLinks (carried.bytes + LinkRecord::offset));
    }
    catch (...)
    {
    }

    return record;
}

void ScopeState::restore (const StateRecord& record) noexcept
{
    const std::lock_guard<std::mutex> lock (recordLock);
    carried = record;

    // Readers that overlap these writes see the sequence odd or moved on, and read again. The
    // first step is an acquire as well, so that no write of the settings comes before it.
    restoreSequence.fetch_add (1, std::memory_order_acq_rel);
    carried.applyTo (settings);

    try
    {
        links.restoreFrom (carried.bytes + LinkRecord::offset);
    }
    catch (...)
    {
        // Out of memory: the links stay as they were; the settings are restored.
    }

    restoreSequence.fetch_add (1, std::memory_order_release);

    settingsChanges = settingsChanges.load() + 1;
}

} // namespace kalmiron
