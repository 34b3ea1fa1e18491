#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

struct DragTracker;
struct ScopeData;

/** The zoom and scroll strip under the scope: it owns the visible range `start`..`end` of the
    capture cycle (fractions 0..1) that the scope view spreads over its width, and shows it as
    a bar between two handles.

    Dragging a handle sideways moves that end of the range, dragging the bar scrolls, and
    dragging any of them up or down zooms out or in; a right press or a double-click shows the
    whole cycle again.
*/
class BEAT_ZOOM_HORIZONTAL : public juce::Component
{
public:
    BEAT_ZOOM_HORIZONTAL();
    ~BEAT_ZOOM_HORIZONTAL() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Takes a range, each end clamped to 0..1 (a reversed pair becomes its mean), and places
        the handles and the bar. No repaint. */
    void setRange (double newStart, double newEnd) noexcept;

    /** The whole cycle again, and a repaint of the strip. */
    void resetRange();

    /** Puts the handles beside the bar after it moved or changed width, each kept within
        the strip. */
    void layoutHandlesAroundBar() noexcept;

    /** "zoom: 250 %  scroll: 40": the zoom as a percentage of the whole cycle and the start as
        a percentage of it, shown while an element is dragged. */
    juce::String readoutText() const;

    /** The range the bar now covers. */
    void updateRangeFromBar() noexcept;

    DragTracker* dragTracker = nullptr;
    ScopeData* scopeData = nullptr;
    bool showReadout = false;
    double span = 1.0;
    double start = 0.0;
    double end = 1.0;
    juce::Rectangle<int> bounds;
    int stripWidth = 0;
    int stripHeight = 0;
    int minBarWidth = 8;
    float handleWidthRatio = 0.03f;
    int rightMinCentre = 0, leftMinCentre = 0, rightMaxCentre = 0, leftMaxCentre = 0;
    int handleWidth = 0;
    int halfHandle = 0;
    int centreY = 0;
    int trackLength = 0;
    juce::Rectangle<int> leftHandle, rightHandle, bar;
    bool draggingLeft = false, draggingRight = false, draggingBar = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BEAT_ZOOM_HORIZONTAL)
};

} // namespace kalmiron
