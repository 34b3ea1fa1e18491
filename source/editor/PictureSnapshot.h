#pragma once

#include "WaveformTrace.h"
#include "../interaction/VisibleRange.h"
#include "../processor/ScopeSettings.h"

#include <cstdint>

namespace kalmiron
{

class ScopeState;

/** Everything the scope's picture is drawn from, read once: the settings that choose what is
    shown and how, the skin, the visible range, the cycle's length, the view's size and the
    display's scale. Every value is finite and within the range the controls can produce, so
    that nothing a record or a host sends reaches a drawing call or a conversion as it came.

    One paint draws from one snapshot and nothing else; what the view keeps between paints (the
    picture layer, the trace points, the standing tick's decision) is kept together with the
    snapshot it was made from and is stale exactly when a new snapshot differs from it.
*/
struct PictureSnapshot
{
    /** The narrowest part of the cycle the view spreads over its width. */
    static constexpr double minVisibleSpan = VisibleRange::minSpan;

    int width = 0, height = 0; // the view's, in logical pixels
    float displayScale = 1.0f; // physical pixels per logical pixel

    double visibleStart = 0.0, visibleEnd = 1.0, visibleSpan = 1.0;
    double cycleLength = 0.0; // samples
    float waveformScale = 1.0f;

    bool showSum = true, showLayers = false, showSingle = false;
    int shownInput = 0;
    bool showValues = true, showPlayPosition = false;
    bool paintStroke = true, paintFill = true;
    bool inputEnabled[ScopeSettings::numInputs] { true, true, true, true };

    uint32_t colours[SkinPalette::numSlots] {};
    int32_t firstInputSlot = SkinPalette::defaultFirstInputSlot;
    float strokeWidth = SkinPalette::defaultStrokeWidth;

    /** Reads the state now, with the view's range, size and scale. A restore on another thread
        is seen whole or not at all: while one keeps landing in the middle of the read, the
        fields of `previous` (when given) are kept. */
    static PictureSnapshot read (const ScopeState& state, const VisibleRange& range, int width, int height,
                                 float displayScale, const PictureSnapshot* previous = nullptr) noexcept;

    /** A colour of the skin; opaque grey for a slot outside it, as the skin gives. */
    uint32_t colour (int slot) const noexcept;

    /** Nothing behind the view shows through its background. */
    bool backgroundIsOpaque() const noexcept { return (colour (SkinPalette::backgroundColour) >> 24) == 0xff; }

    /** Input n's outline (offset 0) or fill (offset 1) colour: slot firstInputSlot + 2n + offset. */
    uint32_t inputColour (int input, int offset) const noexcept;

    /** The capture buffer a single view or the sum shows and reads out: 0 the sum, 1..4 an input. */
    int shownBuffer() const noexcept { return showSingle ? 1 + shownInput : 0; }

    /** Where a level of full scale lands, below and above the centre line. */
    float fullScaleLowY (float centreY) const noexcept { return centreY + waveformScale * centreY; }
    float fullScaleHighY (float centreY) const noexcept { return centreY - waveformScale * centreY; }

    /** The part of the cycle and the size the traces are drawn at. */
    WaveformTrace::Frame traceFrame (int scopeHeight) const noexcept;

    bool operator== (const PictureSnapshot& other) const noexcept;
    bool operator!= (const PictureSnapshot& other) const noexcept { return ! operator== (other); }
};

} // namespace kalmiron
