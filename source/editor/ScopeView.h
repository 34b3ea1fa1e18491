#pragma once

#include "ScopeLayout.h"
#include "TraceCache.h"
#include "../interaction/ButtonStrip.h"
#include "../interaction/ScopeNavigation.h"
#include "../interaction/ViewServices.h"
#include "../interaction/ZoomStrip.h"
#include "../skin/SkinEditorPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace kalmiron
{

class ScopeState;

/** The scope view: one capture cycle of the processor's buffers drawn as waveforms, with the
    grid, the full-scale lines, the play cursor, the overlays and the button strip, over the
    zoom strip and under the (hidden) skin editor.

    It reads everything from the processor's ScopeState at paint time, without a lock, and
    renders into an image of its own so that a repaint of a strip redraws only that strip: the
    editor's timer renews the picture in a sweep behind the play position.

    It owns the button strip, the navigation and the zoom strip, and offers them the status
    line's hint, the current drag's measurement and the skin editor through ViewServices.
*/
class ScopeView : public juce::Component,
                  private ViewServices
{
public:
    static constexpr double longestCycle = 441000.0; // samples the buffers hold
    static constexpr int peakTextWidth = 200, peakTextHeight = 18; // room for "peak: -123.45 dB " at the top right
    static constexpr const char* helpText = " Scope | Wheel or L clic drag Y to (un)zoom, L clic drag X to pan, R clic reset zoom, Double clic to set start position";

    /** Where the overlays were last drawn, kept for the repaints of the next pointer move. */
    struct OverlayMarks
    {
        static constexpr int levelTextWidth = 60, levelTextHeight = 10;

        int peakX = 0;
        int ballY = 0;
        juce::String levelLine; // the read-out's first line: the level at the pointer
        juce::Point<int> lastCrosshair, lastBall;
        juce::Rectangle<int> lastReadoutBox, levelTextArea, lastLevelTextArea;
    };

    explicit ScopeView (ScopeState& state);
    ~ScopeView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Over the button strip the strip's handlers run, elsewhere the navigation's.
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Where hints go: the editor's status line. Without one, hints are dropped. */
    void setHintSink (std::function<void (const juce::String&)> sink) { hintSink = std::move (sink); }

    /** The editor's measurement of the current drag, or null. */
    void setDragMeasurement (const DragTracker* tracker) noexcept { dragTracker = tracker; }

    /** One play-position tick: takes what the capture wrote since the last one, moves the
        cursor to a fraction of the cycle and repaints the strip it swept, or the whole waveform
        area when the cycle wrapped, releasing the shown peak's hold then. While the cursor
        stands, after one whole repaint, a tick repaints only what changed: the places the
        capture wrote, the peak's cross and text when the peak moved or faded, the read-out
        while the pointer shows one; nothing when nothing changed. */
    void movePlayCursor (double cycleFraction);

    /** The buffers were changed other than by the capture: every trace is read again. */
    void buffersChanged();

    /** Shows settings that changed outside the view (a restored state): the buttons, the skin
        editor and the picture. */
    void showChangedSettings();

    ButtonStrip& getButtonStrip() noexcept { return strip; }
    ZoomStrip& getZoomStrip() noexcept { return zoomStrip; }
    SkinEditorPanel& getSkinEditor() noexcept { return skinEditor; }
    const ScopeNavigation& getNavigation() const noexcept { return navigation; }
    const ScopeLayout& getLayout() const noexcept { return layout; }
    const OverlayMarks& getOverlayMarks() const noexcept { return marks; }
    float getPlayX() const noexcept { return playX; }
    juce::Rectangle<int> getPlayRepaintArea() const noexcept { return playRepaintArea; }

private:
    /** What one paint draws with, copied at its start: the sources go on changing meanwhile. */
    struct PaintFrame
    {
        int shownInput = 0;
        double visibleSpan = 1.0;
        double visibleStart = 0.0;
        double cycleLength = 400.0;
        float scale = 1.0f;
        float fullScaleLowY = 400.0f;
        float fullScaleHighY = 0.0f;
    };

    // ViewServices
    void sendHint (const juce::String& text) override;
    const DragTracker* dragMeasurement() const override { return dragTracker; }
    void showSkinEditor() override { skinEditor.setVisible (true); }
    void buffersCleared() override { buffersChanged(); }

    void drawWaveforms (juce::Graphics&);
    void drawLengthWarning (juce::Graphics&);
    void drawMouseReadout (juce::Graphics&);
    void drawPeak (juce::Graphics&);

    /** Where the peak's cross is drawn for a peak at a buffer position and level, in this
        paint's frame; and the pixels it can touch. */
    std::pair<int, float> peakCross (uint32_t position, double level) const noexcept;
    static juce::Rectangle<int> peakCrossArea (int x, float y) noexcept;

    /** The peak the view shows now: whether one is shown, its position and level. */
    struct ShownPeak
    {
        bool shown = false;
        uint32_t position = 0;
        double level = 0.0;

        bool operator!= (const ShownPeak& other) const noexcept
        {
            return shown != other.shown || position != other.position || level != other.level;
        }
    };

    ShownPeak currentPeak() const noexcept;

    /** The standing tick's repaints: the places written, the peak, the read-out; the area they
        cover, empty when nothing changed. */
    juce::Rectangle<int> repaintWhatChanged (const CaptureState::WrittenChunks& written, juce::Rectangle<int> writtenArea);

    /** The part of the view whose drawing reads the written chunks; empty when none. */
    juce::Rectangle<int> areaReading (const CaptureState::WrittenChunks& written) const noexcept;

    /** What the kept background, lines, grid and traces were drawn with. */
    struct BaseKey
    {
        int width = 0, height = 0;
        double start = 0.0, end = 0.0, span = 0.0, cycleLength = 0.0;
        float scale = 0.0f;
        int32_t displayMode = 0;
        int shownInput = 0;
        bool paintStroke = false, paintFill = false;
        bool inputEnabled[4] {};
        uint8_t skin[SkinPalette::recordSize] {};

        bool operator== (const BaseKey& other) const noexcept;
    };

    BaseKey currentBaseKey() const noexcept;

    /** Draws the background, the lines, the grid and the traces from the kept image, drawing
        them into it first where it is stale. */
    void drawBase (juce::Graphics&);
    void drawBaseLayer (juce::Graphics&);

    /** Whether something the paint reads changed without a repaint of its own: the cycle's
        length (a new tempo) or the outline's width (the skin editor). */
    bool paintInputsChanged() const noexcept;

    /** Where the level at the pointer's height is written for a pointer at that height. */
    juce::Rectangle<int> levelTextAreaAt (int y) const noexcept
    {
        return { layout.scopeWidth - OverlayMarks::levelTextWidth, y, OverlayMarks::levelTextWidth, OverlayMarks::levelTextHeight };
    }

    /** Repaints only what a pointer move changes: the old and new marker, mouse lines, level
        text and read-out box, and the strip while the pointer is over it. */
    void repaintAfterMove();

    ScopeState& state;
    ScopeLayout layout;
    ZoomStrip zoomStrip;
    SkinEditorPanel skinEditor;
    ButtonStrip strip;
    ScopeNavigation navigation;

    std::function<void (const juce::String&)> hintSink;
    const DragTracker* dragTracker = nullptr;

    PaintFrame frame;
    float paintedStrokeWidth = 0.0f;
    bool painted = false;
    bool standing = false;
    ShownPeak tickPeak;
    TraceCache traces[CaptureState::numBuffers];
    juce::Image base;
    juce::RectangleList<int> baseValid;
    BaseKey baseKey;
    bool hasBase = false;
    OverlayMarks marks;
    float textHeight = 12.0f;
    float playX = 0.0f;
    float lastPlayX = 0.0f;
    juce::Rectangle<int> playRepaintArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};

} // namespace kalmiron
