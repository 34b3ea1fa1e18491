#pragma once

#include "PictureSnapshot.h"
#include "ScopeLayout.h"
#include "TraceCache.h"
#include "../interaction/ButtonStrip.h"
#include "../interaction/ScopeNavigation.h"
#include "../interaction/ViewServices.h"
#include "../interaction/ZoomStrip.h"
#include "../skin/SkinEditorPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>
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

    /** What the last paint drew from. */
    const PictureSnapshot& getPaintedSnapshot() const noexcept { return snapshot; }
    juce::Rectangle<int> getPlayRepaintArea() const noexcept { return playRepaintArea; }

private:
    // ViewServices
    void sendHint (const juce::String& text) override;
    const DragTracker* dragMeasurement() const override { return dragTracker; }
    void showSkinEditor() override { skinEditor.setVisible (true); }
    void buffersCleared() override { buffersChanged(); }

    void showOpacityOf (const PictureSnapshot&);
    void drawWaveforms (TraceCanvas&);
    void drawLengthWarning (juce::Graphics&);
    void drawMouseReadout (juce::Graphics&);
    void drawPeak (juce::Graphics&);

    /** Where the peak's cross is drawn for a peak at a buffer position and level, in this
        paint's frame; and the pixels it can touch. */
    std::pair<int, float> peakCross (uint32_t position, double level) const noexcept;

    /** The columns the play cursor covers when it ends at x. */
    juce::Rectangle<int> cursorColumns (float x) const noexcept;

    /** Where the read-out's marker is drawn for a sample's level; and for the sample under the
        pointer now. */
    int ballYAt (float sample) const noexcept;
    int ballYUnderPointer() const noexcept;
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

    ShownPeak currentPeak (const PictureSnapshot&) const noexcept;

    /** The standing tick's repaints: the places written, the peak, the read-out; the area they
        cover, empty when nothing changed. */
    juce::Rectangle<int> repaintWhatChanged (const CaptureState::WrittenChunks& written, juce::Rectangle<int> writtenArea);

    /** The part of the view whose drawing reads the written chunks; empty when none. */
    juce::Rectangle<int> areaReading (const CaptureState::WrittenChunks& written) const noexcept;

    /** The snapshot of everything the picture is drawn from, now, at a display scale. */
    PictureSnapshot readSnapshot (float displayScale) const noexcept;

    /** Draws the background, the lines, the grid and the traces from the kept image, drawing
        them into it first where it is stale. The image holds the display's physical pixels and
        is kept with the snapshot it was drawn from. */
    void drawBase (juce::Graphics&);
    void drawBaseLayer (juce::Graphics&);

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

    PictureSnapshot snapshot; // what the last paint drew from
    bool painted = false;
    bool standing = false;
    ShownPeak tickPeak;
    TraceCache traces[CaptureState::numBuffers];
    std::vector<WaveformTrace::Geometry> traceGeometry = std::vector<WaveformTrace::Geometry> (CaptureState::numBuffers - 1); // the traces of one paint
    juce::Image base;
    juce::RectangleList<int> baseValid; // logical pixels
    PictureSnapshot baseSnapshot; // what the kept image was drawn from
    OverlayMarks marks;
    float textHeight = 12.0f;
    float playX = 0.0f;
    float lastPlayX = 0.0f;
    float paintedPlayX = 0.0f; // where the last paint drew the cursor
    juce::Rectangle<int> playRepaintArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};

} // namespace kalmiron
