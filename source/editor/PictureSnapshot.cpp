#include "PictureSnapshot.h"
#include "../processor/ScopeState.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

namespace
{
    /** The display scales a picture is drawn at: hosts report 1 to 4 (or nonsense). */
    constexpr float minDisplayScale = 1.0f, maxDisplayScale = 4.0f;

    float drawableDisplayScale (float scale) noexcept
    {
        return std::isfinite (scale) ? std::clamp (scale, minDisplayScale, maxDisplayScale) : minDisplayScale;
    }

    /** A cycle length in samples: the capture's own tempo values are kept in range, but a
        length that is not a positive finite number draws as the longest the buffers hold. */
    double drawableCycleLength (double length) noexcept
    {
        constexpr double longest = CaptureState::bufferLength;
        constexpr double farBeyond = 1.0e12; // still exact as a position, and shown as too long

        if (! (length > 0.0))
            return longest;

        return std::min (length, farBeyond);
    }

    /** The visible range, finite, in order and never narrower than its minimum. The zoom
        strip's own range is taken as it is (its span comes from its bar, to the last bit). */
    VisibleRange drawableRange (const VisibleRange& range) noexcept
    {
        const auto inOrder = range.start >= 0.0 && range.start <= range.end && range.end <= 1.0;
        const auto wideEnough = range.span >= VisibleRange::minSpan && range.span <= 1.0 && range.end - range.start >= VisibleRange::minSpan;

        return inOrder && wideEnough ? range : VisibleRange::clamped (range.start, range.end);
    }
}

PictureSnapshot PictureSnapshot::read (const ScopeState& state, const VisibleRange& range, int width, int height,
                                       float scale, const PictureSnapshot* previous) noexcept
{
    PictureSnapshot snapshot;

    const auto readSettings = [&] {
        const auto& settings = state.settings;
        snapshot.cycleLength = settings.beatsPerCycle * state.capture.samplesPerBeat;
        snapshot.waveformScale = settings.waveformScale;
        snapshot.showSum = settings.showSum;
        snapshot.showLayers = settings.showLayers;
        snapshot.showSingle = settings.showSingle;
        snapshot.shownInput = settings.shownInput();
        snapshot.showValues = settings.showValues;
        snapshot.showPlayPosition = settings.showPlayPosition;
        snapshot.paintStroke = settings.paintStroke;
        snapshot.paintFill = settings.paintFill;

        for (int input = 0; input < ScopeSettings::numInputs; ++input)
            snapshot.inputEnabled[input] = settings.inputEnabled[input];

        const auto& skin = settings.skin;
        snapshot.firstInputSlot = skin.firstInputSlot;
        snapshot.strokeWidth = skin.strokeWidth;

        for (int slot = 0; slot < SkinPalette::numSlots; ++slot)
            snapshot.colours[slot] = skin.colours[slot];
    };

    if (! state.readWhole (readSettings) && previous != nullptr)
    {
        // A restore keeps landing mid-read: the settings of the last whole read stand until
        // the editor sees the restore's change count and paints again.
        snapshot = *previous;
        snapshot.cycleLength = state.settings.beatsPerCycle * state.capture.samplesPerBeat;
    }

    snapshot.width = std::max (0, width);
    snapshot.height = std::max (0, height);
    snapshot.displayScale = drawableDisplayScale (scale);

    const auto visible = drawableRange (range);
    snapshot.visibleStart = visible.start;
    snapshot.visibleEnd = visible.end;
    snapshot.visibleSpan = visible.span;

    snapshot.cycleLength = drawableCycleLength (snapshot.cycleLength);
    snapshot.waveformScale = ScopeSettings::shownWaveformScale (snapshot.waveformScale);
    snapshot.strokeWidth = SkinPalette::offeredStrokeWidth (snapshot.strokeWidth);
    return snapshot;
}

uint32_t PictureSnapshot::colour (int slot) const noexcept
{
    return slot >= 0 && slot < SkinPalette::numSlots ? colours[slot] : SkinPalette::invalidSlotColour;
}

uint32_t PictureSnapshot::inputColour (int input, int offset) const noexcept
{
    // Summed wide, so that no stored slot number can overflow.
    const auto slot = (int64_t) firstInputSlot + 2 * input + offset;
    return slot >= 0 && slot < SkinPalette::numSlots ? colours[slot] : SkinPalette::invalidSlotColour;
}

WaveformTrace::Frame PictureSnapshot::traceFrame (int scopeHeight) const noexcept
{
    return { cycleLength, visibleSpan, visibleStart, width, scopeHeight };
}

bool PictureSnapshot::operator== (const PictureSnapshot& o) const noexcept
{
    return width == o.width && height == o.height && displayScale == o.displayScale && visibleStart == o.visibleStart && visibleEnd == o.visibleEnd && visibleSpan == o.visibleSpan && cycleLength == o.cycleLength && waveformScale == o.waveformScale && showSum == o.showSum && showLayers == o.showLayers && showSingle == o.showSingle && shownInput == o.shownInput && showValues == o.showValues && showPlayPosition == o.showPlayPosition && paintStroke == o.paintStroke && paintFill == o.paintFill && std::equal (std::begin (inputEnabled), std::end (inputEnabled), std::begin (o.inputEnabled)) && std::equal (std::begin (colours), std::end (colours), std::begin (o.colours)) && firstInputSlot == o.firstInputSlot && strokeWidth == o.strokeWidth;
}

} // namespace kalmiron
