#pragma once

#include "VisibleRange.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

class ViewServices;

/** The zoom and scroll strip under the scope: it owns the visible range of the capture cycle
    that the scope view spreads over its width, and shows it as a bar between two handles.

    Dragging a handle sideways moves that end of the range, dragging the bar scrolls, and
    dragging any of them up or down zooms out or in; a right press or a double-click shows the
    whole cycle again.
*/
class ZoomStrip : public juce::Component
{
public:
    explicit ZoomStrip (ViewServices& services);
    ~ZoomStrip() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    const VisibleRange& range() const noexcept { return visible; }

    /** Takes a range, each end clamped to 0..1 (a reversed pair becomes its mean), and places
        the handles and the bar. No repaint. */
    void setRange (double newStart, double newEnd) noexcept;

    /** Shows the range another strip of the same size shows, exactly as its gestures left
        it: a second view of the same picture. No repaint. */
    void showRangeOf (const ZoomStrip& other) noexcept;

    /** The whole cycle again, and a repaint of the strip. */
    void resetRange();

    /** "zoom: 250 %  scroll: 40": the zoom as a percentage of the whole cycle and the start as
        a percentage of it, shown while an element is dragged. */
    juce::String readoutText() const;

    juce::Rectangle<int> leftHandleArea() const noexcept { return leftHandle; }
    juce::Rectangle<int> rightHandleArea() const noexcept { return rightHandle; }
    juce::Rectangle<int> barArea() const noexcept { return bar; }
    bool isDraggingLeft() const noexcept { return draggingLeft; }
    bool isDraggingRight() const noexcept { return draggingRight; }
    bool isDraggingBar() const noexcept { return draggingBar; }
    bool isShowingReadout() const noexcept { return showReadout; }

    static constexpr int minBarWidth = 8;

private:
    /** Puts the handles beside the bar after it moved or changed width, each kept within
        the strip. */
    void layoutHandlesAroundBar() noexcept;

    /** The range the bar now covers. */
    void updateRangeFromBar() noexcept;

    ViewServices& services;
    VisibleRange visible;
    bool showReadout = false;
    juce::Rectangle<int> bounds;
    int stripWidth = 0;
    int stripHeight = 0;
    int rightMinCentre = 0, leftMinCentre = 0, rightMaxCentre = 0, leftMaxCentre = 0;
    int handleWidth = 0;
    int halfHandle = 0;
    int centreY = 0;
    int trackLength = 0;
    juce::Rectangle<int> leftHandle, rightHandle, bar;
    bool draggingLeft = false, draggingRight = false, draggingBar = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomStrip)
};

} // namespace kalmiron
