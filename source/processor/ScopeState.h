#pragma once

#include "CaptureState.h"
#include "ScopeSettings.h"
#include "StateRecord.h"
#include "../links/LinkEndpoint.h"

#include <cstdint>
#include <mutex>

namespace kalmiron
{

/** The processor's side of the scope, which the editor reads and writes in place: what the
    capture writes, the settings, and the saved record that carries through the bytes the
    plug-in does not use.

    Saves and restores come from host threads, never from the audio thread; they exclude each
    other, so that every save is one consistent record. A restore bumps a counter that the
    editor polls to show the restored settings.
*/
class ScopeState
{
public:
    static constexpr int numInputs = CaptureState::numInputs;

    CaptureState capture;
    ScopeSettings settings;

    /** This instance's published input, its source name and its layers' links, kept in the
        record's link range (LinkRecord). */
    LinkEndpoint links;

    /** The record of the settings now, over the bytes of the last restored record. */
    StateRecord save() const noexcept;

    /** Keeps the record's bytes for later saves and applies it to the settings. */
    void restore (const StateRecord& record) noexcept;

    /** Goes up by one with every restore: a change of settings not made in the editor. */
    uint32_t settingsChangeCount() const noexcept { return settingsChanges.load(); }

private:
    mutable std::mutex recordLock;
    StateRecord carried;
    Relaxed<uint32_t> settingsChanges { 0 };
};

} // namespace kalmiron
