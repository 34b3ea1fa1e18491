#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace kalmiron
{

class ScopeState;
class ViewServices;
class ZoomStrip;
struct ScopeLayout;

/** The pointer over the scope's waveforms and what it does there: the wheel zooms about the
    pointer, a drag sideways pans and up or down zooms, a right press shows the whole cycle,
    and a double-click brings the clicked place to the start of the cycle (through the latency
    offset). It also works out the values under the pointer for the read-out box.
*/
class ScopeNavigation
{
public:
    static constexpr int numReadoutLines = 4;

    /** The values under the pointer and where the box showing them goes. */
    struct Readout
    {
        juce::Rectangle<int> box;
        int x = 0;
        juce::String lines[numReadoutLines];
        uint32_t sampleUnderMouse = 0;
    };

    ScopeNavigation (ScopeState& state, juce::Component& view, ZoomStrip& zoomStrip,
                     ViewServices& services, const ScopeLayout& layout);

    void pointerEntered() noexcept { mouseInside = true; }
    void pointerExited() noexcept { mouseInside = false; }
    bool isPointerInside() const noexcept { return mouseInside; }

    /** The pointer's last position in whole pixels, and whether it is over the waveforms
        (not the button strip). */
    void pointerMovedTo (juce::Point<int> position) noexcept { lastMouse = position; }
    juce::Point<int> pointer() const noexcept { return lastMouse; }
    void setOverWaveforms (bool over) noexcept { mouseOverScope = over; }
    bool isOverWaveforms() const noexcept { return mouseOverScope; }

    /** A middle press: the hand cursor and a drag that pans and zooms, wherever it starts. */
    void beginMiddleDrag();

    /** A press that goes to the button strip: a drag then works the strip, not the range. */
    void endDrag() noexcept { dragging = false; }

    /** A press on the waveforms: right shows the whole cycle, left starts a drag. */
    void press (const juce::MouseEvent&);
    void release();
    void drag();
    bool isDragging() const noexcept { return dragging; }

    void wheel (const juce::MouseWheelDetails&);

    /** Sets the latency offset so that the sample under the pointer comes to the start. */
    void bringPointerSampleToStart();

    /** Position, time and beat under the pointer, for the read-out box. */
    void computeReadout();
    const Readout& readout() const noexcept { return values; }

private:
    ScopeState& state;
    juce::Component& view;
    ZoomStrip& zoomStrip;
    ViewServices& services;
    const ScopeLayout& layout;

    juce::Point<int> lastMouse;
    bool mouseInside = false;
    bool mouseOverScope = true;
    bool dragging = false;
    Readout values;

    JUCE_DECLARE_NON_COPYABLE (ScopeNavigation)
};

} // namespace kalmiron
