#pragma once

#include "CaptureState.h"
#include "ScopeSettings.h"
#include "StateRecord.h"
#include "../links/LinkEndpoint.h"

#include <atomic>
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

    A reader on another thread (the editor's paint) takes the settings whole through
    readWhole: a restore that lands while it reads is seen whole or not at all.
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

    /** Runs `read`, which copies what it needs of the settings, so that no restore lands in
        the middle of it: when one does, `read` runs again, up to a few times. Returns whether
        the last run saw the settings whole; it never waits for a restore to finish. Changes
        made on the reader's own thread are always seen as they are. */
    template<typename Read>
    bool readWhole (Read&& read) const noexcept
    {
        constexpr int attempts = 4;

        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const auto before = restoreSequence.load (std::memory_order_acquire);
            read();

            // A read-modify-write that changes nothing: a release, so that the reads above
            // come before it, and the last value in the sequence's order, so that a restore
            // whose writes they saw has moved the sequence on.
            const auto after = restoreSequence.fetch_add (0, std::memory_order_acq_rel);

            if ((before & 1u) == 0 && after == before)
                return true;
        }

        return false;
    }

private:
    mutable std::mutex recordLock;
    StateRecord carried;
    Relaxed<uint32_t> settingsChanges { 0 };

    // Odd while a restore writes the settings; up by two with each restore.
    mutable std::atomic<uint32_t> restoreSequence { 0 };
};

} // namespace kalmiron
