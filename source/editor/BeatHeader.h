#pragma once

#include "../skin/ColorSelector.h"
#include "../interaction/BeatZoomHorizontal.h"
#include "../common/Relaxed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace kalmiron
{

struct ScopeData;

/** One text button of the strip above the zoom strip: a plain record the scope view lays out,
    draws and hit-tests itself. */
struct StripButton
{
    juce::Rectangle<int> area;
    juce::String text;
    juce::Colour textColour { 0xFF505050 };
};

/** The scope view: one capture cycle of the processor's buffers drawn as waveforms, with the
    grid, the full-scale lines, the play cursor, the overlays and the button strip, over the
    zoom strip and under the (hidden) skin editor.

    It reads everything from ScopeData at paint time, without a lock, and renders into an image
    of its own so that a repaint of a strip redraws only that strip: the editor's timer renews
    the picture in a sweep behind the play position.
*/
class BEAT_HEADER : public juce::Component
{
public:
    static constexpr int numButtons = 17;
    static constexpr int numPoints = 1024;              // points of every trace, whatever the width
    static constexpr int zoomStripHeight = 20;
    static constexpr int buttonStripHeight = 20;
    static constexpr double longestCycle = 441000.0;    // samples the buffers hold

    BEAT_HEADER();
    ~BEAT_HEADER() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The traces of the current display mode. */
    void drawWaveforms (juce::Graphics&);

    /** One buffer of bufferLength samples as 1024 points across width x height: outlined,
        filled towards the centre line, or both. Only the points whose drawing can reach the
        clip region are computed; the pixels inside it are those of the whole trace. */
    static void drawTrace (juce::Graphics& g, const Relaxed<float>* buffer, double cycleLength,
                           double span, double start, int width, int height,
                           juce::Colour strokeColour, juce::Colour fillColour, float scale,
                           bool drawStroke, bool drawFill, float strokeWidth);

    /** Points first..last of the 1024, both included. */
    struct PointRange { int first, last; };

    /** The points whose segments, joints, dots and bars can reach the clip, for an outline
        that wide (0 for none). */
    static PointRange pointsReachingClip (juce::Rectangle<int> clip, int width, float outlineWidth) noexcept;

    /** drawTrace with only the given points computed: the trace is cut there and closed along
        the centre line, so that every pixel its drawing reaches from those points is exact. */
    static void drawTrace (juce::Graphics& g, const Relaxed<float>* buffer, double cycleLength,
                           double span, double start, int width, int height,
                           juce::Colour strokeColour, juce::Colour fillColour, float scale,
                           bool drawStroke, bool drawFill, float strokeWidth, PointRange points);

    void drawLengthWarning (juce::Graphics&);
    void drawMouseReadout (juce::Graphics&);
    void drawPeak (juce::Graphics&);

    void drawButtonStrip (juce::Graphics&);
    void updateAllButtons();
    void updateButton (int index);
    juce::String buttonText (int index) const;
    juce::Colour buttonTextColour (int index) const;

    // Mouse routing: over the button strip the strip's handlers run, elsewhere the waveform
    // area pans, zooms, resets and sets the start position.
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Position, time and beat under the pointer, for the read-out box. */
    void computeReadout();

    /** Repaints only what a pointer move changes: the old and new marker, mouse lines, level
        text and read-out box, and the strip while the pointer is over it. */
    void repaintAfterMove();

    /** Hover over the strip: outline and hint of the button under the pointer. */
    void trackStripHover (juce::Point<int> position);

    /** The pointer left the strip: the scope's hint again, no button hovered. */
    void leaveStrip();

    void stripMouseDown (const juce::MouseEvent&);
    void stripMouseDrag (const juce::MouseEvent&);
    void stripDoubleClick (const juce::MouseEvent&);

    /** Zeroes the buffers of what is shown: the sum, the four inputs, or the one input. */
    void clearShownBuffers();

    /** The strip's popup menu with a header, a separator and the items, the current one
        ticked; the chosen item's index, or -1 when the menu was dismissed (or the editor was
        closed while it was open). */
    int chooseFromMenu (const juce::String& header, const char* const* names, int numNames, int current);

    /** Passes a hint to the status line while an editor is open. */
    void sendHint (const juce::String& text);

    float playX = 0.0f;
    float lastPlayX = 0.0f;
    juce::Rectangle<int> playRepaintArea;
    ScopeData* scopeData = nullptr;
    BEAT_ZOOM_HORIZONTAL zoomStrip;
    COLOR_SELECTOR skinEditor;
    int32_t shownInput = 0;
    double visibleSpan = 1.0;
    double visibleStart = 0.0;
    double cycleLength = 400.0;
    float scale = 1.0f;
    float fullScaleLowY = 400.0f;
    float fullScaleHighY = 0.0f;
    bool dragging = false;
    juce::String scopeHelpText { " Scope | Wheel or L clic drag Y to (un)zoom, L clic drag X to pan, R clic reset zoom, Double clic to set start position" };
    juce::Point<int> lastMouse;
    bool mouseInside = false;
    juce::Rectangle<int> bounds;
    int32_t scopeWidth = 0;
    int32_t scopeHeight = 0;
    bool mouseInStrip = false;
    bool mouseOverScope = true;
    float textHeight = 12.0f;
    int32_t peakX = 0;
    int32_t readoutX = 0;
    int32_t ballY = 0;
    juce::Rectangle<int> readoutBox;
    juce::Rectangle<int> lastReadoutBox;
    juce::Point<int> lastCrosshair;
    juce::Point<int> lastBall;
    juce::Rectangle<int> levelTextArea;
    juce::Rectangle<int> lastLevelTextArea;
    juce::String readoutLines[4];
    uint32_t sampleUnderMouse = 0;
    int32_t hoveredButton = 0;
    int32_t lastHintButton = -1;
    juce::StringArray buttonLabels { "scale", "clear", "cursor", "values", "summing", "layers", "0", "1", "2", "3",
                                     "beat", "L", "R", "LR", "lat", "mode", "skin" };
    StripButton buttons[numButtons];
    juce::Rectangle<int> scopeArea;
    juce::Rectangle<int> stripArea;
    juce::Rectangle<int> hoveredRect;
    juce::PopupMenu menu;
    float centreY = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BEAT_HEADER)
};

} // namespace kalmiron
