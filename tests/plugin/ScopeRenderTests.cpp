#include "EditorFixture.h"
#include "editor/PhysicalPixels.h"
#include "editor/WaveformTrace.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kalmiron::test
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** The row the trace draws an amplitude at, in the 201-pixel waveform area at scale 1. */
    int rowOf (double amplitude) { return (int) (201.0 - (amplitude + 1.0) * 100.5); }
}

/** The view of a new processor with every frame colour made distinct, so that each element
    can be told apart by its pixels. */
class ScopeView : public EditorFixture
{
protected:
    static constexpr juce::uint32 zeroDb = 0xFFFF0000, grid = 0xFF00FF00, cursor = 0xFF0000FF;

    ScopeView()
    {
        data.settings.skin.colours[SkinPalette::zeroDbLinesColour] = zeroDb;
        data.settings.skin.colours[SkinPalette::gridColour] = grid;
        data.settings.skin.colours[SkinPalette::playPositionColour] = cursor;
        setCycle (16384.0);
    }

    int countInRow (const juce::Image& image, int y, juce::Colour colour, int x0 = 0, int x1 = viewWidth)
    {
        int count = 0;

        for (int x = x0; x < x1; ++x)
            count += image.getPixelAt (x, y) == colour;

        return count;
    }

    juce::Colour sumStroke() const { return slot (SkinPalette::sumStrokeColour); }
    juce::Colour sumFill() const   { return slot (SkinPalette::sumFillColour); }
};

// ---------------------------------------------------------------------------------------------
// The frame: background, full-scale lines, grid, play cursor.

TEST_F (ScopeView, FullScaleLinesFollowTheScale)
{
    data.settings.setPaintMode (ScopeSettings::fillOnly);   // silence then draws nothing

    const struct { float scale; std::vector<int> rows; } cases[] = { { 0.5f, { 50, 150 } },
                                                                      { 1.0f, { 0, 201 } },
                                                                      { 2.0f, {} } };

    for (const auto& c : cases)
    {
        data.settings.waveformScale = c.scale;
        const auto image = renderView();
        EXPECT_EQ (rowsOf (image, 100, juce::Colour (zeroDb)), c.rows) << "scale " << c.scale;
        EXPECT_EQ (image.getPixelAt (100, 30), background());
    }
}

TEST_F (ScopeView, GridDividesTheVisibleCycleInFour)
{
    const auto gridColumns = [this]
    {
        std::vector<int> columns;
        const auto image = renderView();

        for (int x = 0; x < viewWidth; ++x)
            if (image.getPixelAt (x, 30) == juce::Colour (grid))
                columns.push_back (x);

        EXPECT_EQ (rowsOf (image, 20, juce::Colour (grid)), std::vector<int> { 100 });
        return columns;
    };

    data.settings.setPaintMode (ScopeSettings::fillOnly);
    EXPECT_EQ (gridColumns(), (std::vector<int> { 238, 476, 714 }));

    view.getZoomStrip().setRange (0.4, 0.6);
    EXPECT_EQ (gridColumns(), std::vector<int> { 476 });
}

TEST_F (ScopeView, PlayCursorIsTwoPixelsEndingAtThePlayPosition)
{
    view.movePlayCursor (300.5 / 952.0);
    ASSERT_FLOAT_EQ (view.getPlayX(), 300.5f);

    data.settings.showPlayPosition = false;
    EXPECT_EQ (countInRow (renderView(), 30, juce::Colour (cursor)), 0);

    data.settings.showPlayPosition = true;
    const auto image = renderView();
    EXPECT_EQ (image.getPixelAt (299, 30), juce::Colour (cursor));
    EXPECT_EQ (image.getPixelAt (300, 30), juce::Colour (cursor));
    EXPECT_EQ (countInRow (image, 30, juce::Colour (cursor)), 2);
    EXPECT_EQ (rowsOf (image, 300, juce::Colour (cursor)).size(), 181u);     // the button strip is drawn over it
}

TEST_F (ScopeView, EditorShowsViewOverLookAndFeelBackground)
{
    fillWith (0, [] (int i) { return 0.5 * std::sin (2.0 * pi * i / 16384.0); });
    data.capture.peaks[0].level = 0.5;
    data.capture.peaks[0].position = 4096u;

    const auto image = renderEditor();
    saveArtefact (image, "editor_sine_summing");

    EXPECT_EQ (image.getPixelAt (4 + 10, 2 + 150), background());
    EXPECT_EQ (image.getPixelAt (2, 120), juce::Colour (0xFF303030));

    // The zoom strip is drawn over the view's bottom 20 pixels, the button strip above it.
    EXPECT_EQ (image.getPixelAt (4 + 470, 2 + 201 + 10), juce::Colour (0xFF313131));
    EXPECT_EQ (image.getPixelAt (4 + 10, 2 + 201 + 10), juce::Colour (0xFF454545));
    EXPECT_EQ (image.getPixelAt (4 + 55, 2 + 190), over (background(), slot (SkinPalette::buttonsAreaColour)));
}

// ---------------------------------------------------------------------------------------------
// The traces.

TEST_F (ScopeView, LevelsDrawnAtTheirHeightInEachPaintMode)
{
    const auto bg = background();
    const auto fillOverBg = over (bg, sumFill());

    struct Case { float level; int mode; };
    const Case cases[] = { { 0.5f, ScopeSettings::strokeOnly }, { 0.5f, ScopeSettings::fillOnly }, { 0.5f, ScopeSettings::strokeAndFill },
                           { -0.5f, ScopeSettings::strokeOnly }, { -0.5f, ScopeSettings::fillOnly } };

    for (const auto& c : cases)
    {
        fill (0, c.level);
        data.settings.setPaintMode (c.mode);
        const auto image = renderView();
        const auto traceRow = rowOf (c.level);                  // 50 or 150
        const auto inside = (traceRow + 100) / 2;               // between trace and centre line
        const auto outside = c.level > 0 ? traceRow - 20 : traceRow + 20;
        const auto what = "level " + std::to_string (c.level) + " mode " + std::to_string (c.mode);

        EXPECT_EQ (image.getPixelAt (400, outside), bg) << what;
        EXPECT_EQ (image.getPixelAt (400, inside), c.mode == ScopeSettings::strokeOnly ? bg : fillOverBg) << what;

        if (c.mode == ScopeSettings::strokeOnly)
            EXPECT_EQ (image.getPixelAt (400, traceRow), sumStroke()) << what;
        else if (c.mode == ScopeSettings::fillOnly)
            EXPECT_EQ (rowsOf (image, 400, sumStroke()).size(), 0u) << what;
        else
            EXPECT_EQ (image.getPixelAt (400, traceRow), over (sumStroke(), sumFill().withMultipliedAlpha (0.75f))) << what;
    }
}

TEST_F (ScopeView, SineReachesTheEdgesAtScaleTwoAndFlattensAtFour)
{
    fillWith (0, [] (int i) { return 0.5 * std::sin (2.0 * pi * i / 16384.0); });
    data.settings.setPaintMode (ScopeSettings::strokeOnly);

    // The rows a column's outline covers, partly or wholly, above the button strip (the frame's
    // lines left aside).
    const auto drawnRows = [this] (const juce::Image& image, int x)
    {
        std::vector<int> rows;

        for (int y = 0; y < view.getButtonStrip().area().getY(); ++y)
        {
            const auto pixel = image.getPixelAt (x, y);

            if (pixel != background() && pixel != juce::Colour (grid) && pixel != juce::Colour (zeroDb))
                rows.push_back (y);
        }

        return rows.empty() ? std::pair { -1, -1 } : std::pair { rows.front(), rows.back() };
    };

    // Column 240 is the crest (a quarter cycle in), column 716 the trough; the 1.5-pixel
    // outline centred on 50.25 and 150.75 touches rows 49..50 and 150..151.
    data.settings.waveformScale = 1.0f;
    auto image = renderView();
    saveArtefact (image, "sine_scale_1");
    EXPECT_EQ (drawnRows (image, 240), std::pair (49, 50));
    EXPECT_EQ (drawnRows (image, 716), std::pair (150, 151));

    // At scale 2 the crest touches the top edge.
    data.settings.waveformScale = 2.0f;
    image = renderView();
    saveArtefact (image, "sine_scale_2");
    EXPECT_EQ (drawnRows (image, 240), std::pair (0, 0));

    // At scale 4 the points are held at the edge over a third of the cycle around the crest:
    // the outline runs along row 0 only.
    data.settings.waveformScale = 4.0f;
    image = renderView();

    for (int x = 170; x < 310; ++x)
    {
        if (x == 238)
            continue;   // the grid line

        EXPECT_EQ (drawnRows (image, x), std::pair (0, 0)) << x;
    }
}

TEST_F (ScopeView, ZeroCrossingBarsAtSixteenSamplesPerPoint)
{
    data.settings.setPaintMode (ScopeSettings::strokeOnly);
    const auto bar = over (background(), sumStroke().withAlpha ((juce::uint8) 0xB3));

    // Columns reached by exactly one point, away from the grid.
    std::vector<int> single;

    for (int i = 1; i < 1020; ++i)     // the outline's closing segment runs down column 951
    {
        const auto x = (int) (float) (i * 952 / 1023.0);

        if (x != (int) (float) ((i - 1) * 952 / 1023.0) && x != (int) (float) ((i + 1) * 952 / 1023.0) && x % 238 != 0)
            single.push_back (x);
    }

    ASSERT_GT (single.size(), 800u);

    fillWith (0, [] (int i) { return i % 2 == 0 ? 0.5 : -0.5; });
    auto image = renderView();
    saveArtefact (image, "zero_crossing_bars");

    for (const auto x : single)
    {
        EXPECT_EQ (image.getPixelAt (x, 120), bar) << x;
        EXPECT_EQ (image.getPixelAt (x, 60), bar) << x;
        EXPECT_EQ (image.getPixelAt (x, 30), background()) << x;
    }

    // One crossing within a point draws no bar.
    fillWith (0, [] (int i) { return i < 8000 ? 0.5 : -0.5; });
    image = renderView();
    EXPECT_EQ (countInRow (image, 120, bar), 0);
}

TEST (WaveformPoints, ADecimatedPointTakesItsExtremesAndBarFromEverySampleItReads)
{
    // Samples of every kind (not a number, zeros of both signs, infinities, the smallest and
    // plain values), read by points of several lengths that start anywhere: each point's
    // extremes are those of its samples, never below or above 0 and never moved by a sample
    // that is not a number, and its bar shows when the sign changed more than once from the
    // last sample of the point before, zero and not a number counting as a sign of their own.
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float kinds[] { nan, 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::denorm_min(), -1.0e-30f, 0.25f, -0.75f, 3.0f };
    std::vector<Relaxed<float>> buffer ((size_t) CaptureState::bufferLength);
    std::minstd_rand random (11);

    for (size_t i = 0; i < 20000; ++i)
        buffer[i] = random() % 4 == 0 ? kinds[random() % std::size (kinds)] : (float) std::sin ((double) i * 0.05) * 0.5f;

    const auto signOf = [] (float v) { return (v > 0.0f ? 1 : 0) - (v < 0.0f ? 1 : 0); };
    const auto bitsOf = [] (float v) { uint32_t b; std::memcpy (&b, &v, 4); return b; };

    for (const auto samplesPerPoint : { 5.0, 6.0, 7.5, 16.0, 37.0 })
    {
        const WaveformTrace::Frame frame { samplesPerPoint * WaveformTrace::numPoints, 1.0, 0.0, 960, 200 };
        const WaveformTrace::Sampling sampling (frame);
        ASSERT_TRUE (sampling.decimate);

        for (int i = 0; i < 400; ++i)
        {
            const auto from = (int) (i * sampling.step + sampling.first);
            auto previous = i > 0 ? buffer[(size_t) ((int) ((i - 1) * sampling.step + sampling.first) + sampling.samplesRead - 1)].load() : 0.0f;
            auto high = 0.0f, low = 0.0f;
            auto changes = 0;

            for (int k = from; k < from + sampling.samplesRead; ++k)
            {
                const auto v = buffer[(size_t) k].load();
                high = v > high ? v : high;
                low = v < low ? v : low;
                changes += signOf (v) != signOf (previous);
                previous = v;
            }

            const auto point = WaveformTrace::computePoint (buffer.data(), sampling, i);
            ASSERT_EQ (bitsOf (point.high), bitsOf (high)) << samplesPerPoint << " samples a point, point " << i;
            ASSERT_EQ (bitsOf (point.low), bitsOf (low)) << samplesPerPoint << " samples a point, point " << i;
            ASSERT_EQ (point.bar, changes > 1) << samplesPerPoint << " samples a point, point " << i;
        }
    }
}

TEST_F (ScopeView, OutlineDimsWithSamplesPerPoint)
{
    fill (0, 0.5f);
    data.settings.setPaintMode (ScopeSettings::strokeOnly);

    const struct { double cycle; float dim; } cases[] = { { 16384.0, 1.0f }, { 32768.0, 1.0f }, { 65536.0, 0.87f },
                                                          { 441000.0, 0.595f }, { 1152000.0, 0.574f } };

    for (const auto& c : cases)
    {
        setCycle (c.cycle);
        const auto image = renderView();
        const auto outline = image.getPixelAt (400, 50);

        EXPECT_NEAR (outline.getBrightness() / sumStroke().getBrightness(), c.dim, 0.005f) << c.cycle;
        EXPECT_NEAR (outline.getHue(), sumStroke().getHue(), 0.01f) << c.cycle;
    }
}

TEST_F (ScopeView, InterpolationDotsMarkEachSampleBelowAQuarterSamplePerPoint)
{
    fill (0, 0.5f);
    data.settings.setPaintMode (ScopeSettings::strokeOnly);

    // Row 51 is just below the 1.5-pixel outline at 50.25: only the 3-pixel dots reach it, two
    // columns each. A point that falls exactly on a sample and the next one (a step later, the
    // step being exact here) both count as the first at or after it: every 128th point the dot
    // is doubled, one column wider.
    const struct { double visible; int minDotPixels, maxDotPixels; } cases[] = { { 200.0, 400, 410 },  // a dot per sample
                                                                                  { 300.0, 0, 0 },      // interpolated only
                                                                                  { 1024.0, 0, 0 } };   // one sample per point

    for (const auto& c : cases)
    {
        view.getZoomStrip().setRange (0.25, 0.25 + c.visible / 16384.0);
        const auto count = countInRow (renderView(), 51, sumStroke());
        EXPECT_GE (count, c.minDotPixels) << c.visible;
        EXPECT_LE (count, c.maxDotPixels) << c.visible;
    }

    // A ramp through the samples is interpolated onto a straight line.
    fillWith (0, [] (int i) { return (i - 4096) / 200.0; });
    view.getZoomStrip().setRange (0.25, 0.25 + 200.0 / 16384.0);
    const auto image = renderView();
    saveArtefact (image, "interpolated_ramp_with_dots");

    for (const auto x : { 200, 476, 700 })
    {
        const auto level = (x / 952.0 * 200.0) / 200.0;
        EXPECT_EQ (image.getPixelAt (x, (int) (201.0 - (level + 1.0) * 100.5)), sumStroke()) << x;
    }
}

TEST_F (ScopeView, LayersDrawEnabledInputsInOrderAndSingleInputAlways)
{
    data.settings.setPaintMode (ScopeSettings::strokeOnly);
    const float levels[] = { 0.2f, 0.4f, -0.5f, 0.5f };     // outlines wholly covering a row

    for (int input = 0; input < 4; ++input)
        fill (1 + input, levels[input]);

    const auto stroke = [this] (int input) { return slot (SkinPalette::input0StrokeColour + 2 * input); };

    data.settings.setDisplayMode (ScopeSettings::layers);
    data.settings.inputEnabled[2] = false;
    auto image = renderView();
    saveArtefact (image, "layers_input2_off");

    EXPECT_EQ (image.getPixelAt (400, rowOf (0.2)), stroke (0));
    EXPECT_EQ (image.getPixelAt (400, rowOf (0.4)), stroke (1));
    EXPECT_EQ (image.getPixelAt (400, rowOf (-0.5)), background());
    EXPECT_EQ (image.getPixelAt (400, rowOf (0.5)), stroke (3));

    // The later input is drawn over the earlier one.
    fill (4, 0.4f);
    image = renderView();
    EXPECT_EQ (image.getPixelAt (400, rowOf (0.4)), stroke (3));

    // Shown alone, a switched-off input is drawn all the same.
    data.settings.setDisplayMode (ScopeSettings::firstSingleInput + 2);
    image = renderView();
    EXPECT_EQ (image.getPixelAt (400, rowOf (-0.5)), stroke (2));
    EXPECT_EQ (image.getPixelAt (400, rowOf (0.2)), background());
}

TEST_F (ScopeView, InputSlotsOutsideThePaletteDrawGrey)
{
    data.settings.setPaintMode (ScopeSettings::strokeOnly);
    fill (0, 0.5f);
    fill (1, 0.5f);

    for (const auto firstSlot : { 30, -1, 19, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min() })
    {
        data.settings.skin.firstInputSlot = firstSlot;

        // From slot 19, still inside the palette, input 0's outline takes that slot's colour;
        // only slots outside it are grey.
        data.settings.setDisplayMode (ScopeSettings::firstSingleInput);
        const auto expected = firstSlot == 19 ? over (background(), slot (19)) : juce::Colour (0xFF808080);
        EXPECT_EQ (renderView().getPixelAt (400, 50), expected) << firstSlot;

        data.settings.setDisplayMode (ScopeSettings::summing);
        EXPECT_EQ (renderView().getPixelAt (400, 50), sumStroke()) << firstSlot;
    }
}

// ---------------------------------------------------------------------------------------------
// The overlays.

TEST_F (ScopeView, LengthWarningAboveTheBufferLength)
{
    data.settings.setPaintMode (ScopeSettings::fillOnly);

    // 0xFF808060 and its anti-aliased blends with the background; no frame colour is like it.
    const auto looksLikeWarning = [] (juce::Colour c)
    {
        return c.getRed() > 0x40 && std::abs (c.getRed() - c.getGreen()) < 0x10 && c.getRed() > c.getBlue() + 0x08;
    };

    const auto warningBounds = [&]
    {
        juce::Rectangle<int> found;
        const auto image = renderView();

        for (int y = 20; y < viewHeight; ++y)          // below the peak text
            for (int x = 0; x < viewWidth; ++x)
                if (looksLikeWarning (image.getPixelAt (x, y)))
                    found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

        return found;
    };

    data.capture.peaks[0].level = 0.0;
    setCycle (441000.0);
    const auto none = warningBounds();

    setCycle (441000.5);
    const auto shown = warningBounds();
    saveArtefact (renderView(), "length_warning");

    EXPECT_TRUE (none.isEmpty()) << none.toString();
    EXPECT_NEAR (shown.getCentreX(), viewWidth / 2, 4);
    EXPECT_NEAR (shown.getCentreY(), viewHeight / 2, 4);
    EXPECT_GT (shown.getWidth(), 150);
}

TEST_F (ScopeView, PeakCrossAtItsPositionAndLevel)
{
    const auto cross = over (background(), slot (SkinPalette::peakCrossColour));
    const auto textColour = slot (SkinPalette::peakTextColour);

    const auto textPixels = [&] (const juce::Image& image)
    {
        int count = 0;

        for (int y = 0; y < 14; ++y)
            for (int x = 800; x < viewWidth; ++x)
                count += image.getPixelAt (x, y).getRed() > 0x60 && image.getPixelAt (x, y).getGreen() > 0x40
                           && image.getPixelAt (x, y).getBlue() < 0x30;     // 0xFFAA8000 over the background

        return count;
    };

    data.capture.peaks[0].level = 0.5;
    data.capture.peaks[0].position = 4000u;
    auto image = renderView();
    saveArtefact (image, "peak_cross");

    EXPECT_EQ (view.getOverlayMarks().peakX, 232);
    EXPECT_EQ (image.getPixelAt (232, 47), cross);      // vertical arm
    EXPECT_EQ (image.getPixelAt (232, 54), cross);
    EXPECT_EQ (image.getPixelAt (229, 50), cross);      // horizontal arm
    EXPECT_EQ (image.getPixelAt (236, 50), cross);
    EXPECT_EQ (image.getPixelAt (232, 57), background());
    EXPECT_EQ (image.getPixelAt (238 + 1, 50), background());
    EXPECT_GT (textPixels (image), 40);
    EXPECT_GT (countInRow (image, 5, textColour, 800, viewWidth) + countInRow (image, 6, textColour, 800, viewWidth), 0);

    // Full scale at the cycle's start: the cross is centred on the view's corner.
    data.capture.peaks[0].level = 1.0;
    data.capture.peaks[0].position = 0u;
    image = renderView();
    EXPECT_EQ (view.getOverlayMarks().peakX, 0);
    EXPECT_EQ (image.getPixelAt (0, 3), cross);

    // The peak of a single input is that of its own tracker; layers show none.
    data.settings.setDisplayMode (ScopeSettings::firstSingleInput + 1);
    data.capture.peaks[2].level = 0.5;
    data.capture.peaks[2].position = 8192u + 4000u;
    image = renderView();
    EXPECT_EQ (view.getOverlayMarks().peakX, 232 + 476);

    data.settings.setDisplayMode (ScopeSettings::layers);
    image = renderView();
    EXPECT_EQ (image.getPixelAt (232 + 476, 47), background());
    EXPECT_EQ (textPixels (image), 0);
}

TEST_F (ScopeView, MouseReadoutLinesBoxMarkerAndLevels)
{
    fill (0, 0.5f);
    data.settings.setPaintMode (ScopeSettings::fillOnly);

    data.capture.setSampleRate (48000.0);
    setCycle (24000.0);
    pointAt ({ 150, 80 });

    // The box at 20 pixels from the pointer, held above the zoom strip's margin.
    const auto& readout = view.getNavigation().readout();
    ASSERT_EQ (readout.box, juce::Rectangle<int> (170, 100, 70, 50));
    EXPECT_EQ (readout.x, 150);
    EXPECT_EQ (readout.sampleUnderMouse, 3781u);     // 150 / 952 of 24000, truncated
    EXPECT_EQ (readout.lines[1], " 78.77 ms");
    EXPECT_EQ (readout.lines[3], "   3781 smp");

    auto image = renderView();
    saveArtefact (image, "mouse_readout");

    const auto fillBg = over (background(), sumFill());
    EXPECT_EQ (image.getPixelAt (150, 20), over (background(), slot (SkinPalette::mouseVLineColour)));
    EXPECT_EQ (image.getPixelAt (600, 80), over (fillBg, slot (SkinPalette::mouseHLineColour)));
    EXPECT_EQ (image.getPixelAt (235, 145), over (background(), slot (SkinPalette::dataBackgroundColour)));

    EXPECT_EQ (view.getOverlayMarks().levelLine, " -6.02 dB");
    EXPECT_EQ (view.getOverlayMarks().ballY, 50);
    EXPECT_EQ (view.getOverlayMarks().lastBall, juce::Point<int> (150, 50));
    EXPECT_EQ (view.getOverlayMarks().lastReadoutBox, view.getNavigation().readout().box);
    EXPECT_EQ (view.getOverlayMarks().lastCrosshair, view.getNavigation().pointer());
    EXPECT_EQ (view.getOverlayMarks().levelTextArea, juce::Rectangle<int> (892, 80, 60, 10));
    EXPECT_EQ (view.getOverlayMarks().lastLevelTextArea, view.getOverlayMarks().levelTextArea);
    EXPECT_NE (image.getPixelAt (148, 50), image.getPixelAt (144, 50));     // the ring of the marker

    // The box's text, green, from its top in four lines; the box covers the trace's fill.
    juce::Rectangle<int> text;

    for (int y = 100; y < 150; ++y)
        for (int x = 170; x < 240; ++x)
            if (const auto c = image.getPixelAt (x, y); c.getGreen() > c.getRed() + 0x30)
                text = text.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : text.getUnion ({ x, y, 1, 1 });

    EXPECT_GE (text.getX(), 170);
    EXPECT_GE (text.getY(), 100);
    EXPECT_LT (text.getY(), 100 + 10);
    EXPECT_LE (text.getBottom(), 100 + 4 * 13);
    EXPECT_GT (text.getHeight(), 3 * 12);

    // Layers: an empty first line and no marker.
    data.settings.setDisplayMode (ScopeSettings::layers);
    pointAt ({ 160, 80 });
    image = renderView();
    EXPECT_EQ (view.getOverlayMarks().levelLine, "");
    EXPECT_EQ (view.getOverlayMarks().lastBall, juce::Point<int> (150, 50)) << "no marker drawn since";
    EXPECT_EQ (image.getPixelAt (158, 50), image.getPixelAt (154, 50));

    // Values off: only the two lines and the level text.
    data.settings.showValues = false;
    data.settings.setDisplayMode (ScopeSettings::summing);
    image = renderView();
    EXPECT_EQ (image.getPixelAt (235, 145), background());
    EXPECT_EQ (image.getPixelAt (160, 20), over (background(), slot (SkinPalette::mouseVLineColour)));

    // Pointer outside: nothing.
    pointerLeaves();
    image = renderView();
    EXPECT_EQ (image.getPixelAt (160, 20), background());
    EXPECT_EQ (image.getPixelAt (600, 80), fillBg);
}

TEST_F (ScopeView, LevelAtThePointersHeight)
{
    data.settings.showValues = false;
    pointAt ({ 100, 50 });
    renderView();

    // a = 2 (50 - 201) / (0 - 201) - 1 = 0.5025: -5.98 dB, drawn right-aligned at the line.
    const auto a = 2.0f * (50.0f - 201.0f) / (0.0f - 201.0f) - 1.0f;
    EXPECT_NEAR (20.0 * std::log10 (a), -5.98, 0.005);
    EXPECT_EQ (view.getOverlayMarks().levelTextArea, juce::Rectangle<int> (892, 50, 60, 10));
}

// ---------------------------------------------------------------------------------------------
// A clipped repaint computes only the points whose drawing can reach the clip; the trace is cut
// there and closed along the centre line.
//
// The framework's rasteriser is not quite local: it holds every edge beyond a clip at the
// clip's first or last column, and it places a nearly horizontal edge (the blunt tip of a sharp
// spike in the outline) by its slope, which can land it far from the edge itself. So even the
// whole trace, repainted through a clip, differs from a full render by a step or two of 255 in
// a few pixels, and a trace cut at the clip lacks the residue of spikes far outside it. What
// must hold: with a smooth outline (interpolated, exact, filled, or a thin stroke) the cut
// trace is pixel for pixel the whole trace; with sharp spikes no pixel differs by more than
// 2/255 and only a few differ; and the view's clipped paint is within 3/255 of a full render.

struct ClipCase
{
    const char* name;
    double cycle, start, visibleSamples;
    int displayMode, paintMode;
    float strokeWidth;
    bool smoothOutline;
};

class ClippedRepaint : public ScopeView, public ::testing::WithParamInterface<ClipCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();

        for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
            fillWith (buffer, [&] (int i)
            {
                const auto wave = 0.55 * std::sin (2.0 * pi * i * (buffer + 1) / 3000.0) + 0.3 * std::sin (2.0 * pi * i / 37.0);
                return wave * amplitude + 0.1 * (random.nextDouble() - 0.5);
            });

        setCycle (c.cycle);
        data.settings.setDisplayMode (c.displayMode);
        data.settings.setPaintMode (c.paintMode);
        data.settings.skin.strokeWidth = c.strokeWidth;
    }

    void layOut (int editorWidth)
    {
        const auto& c = GetParam();
        editor->setSize (editorWidth, editorWidth / 4);
        view.getZoomStrip().setRange (c.start, c.start + c.visibleSamples / c.cycle);
    }

    /** The timer's strips across the view and at both edges, and rectangles of any shape. */
    std::vector<juce::Rectangle<int>> clips()
    {
        std::vector<juce::Rectangle<int>> result;

        for (int x = -3; x < view.getWidth(); x += 97)
            result.push_back ({ x, 0, 5 + std::abs (x) % 23, view.getLayout().scopeHeight });

        result.push_back ({ view.getWidth() - 4, 0, 10, view.getLayout().scopeHeight });

        for (int i = 0; i < 12; ++i)
            result.push_back ({ random.nextInt (view.getWidth()), random.nextInt (view.getHeight()),
                                1 + random.nextInt (120), 1 + random.nextInt (80) });

        return result;
    }

    /** One trace as the view draws it, with the given points or those the clip needs; at a
        display scale, into an image of physical pixels. */
    juce::Image trace (juce::Rectangle<int> clip, const WaveformTrace::PointRange* points, float scale = 1.0f)
    {
        const auto& c = GetParam();
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) view.getWidth() * scale),
                           juce::roundToInt ((float) view.getHeight() * scale), true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        TraceCanvas canvas { pixels, PhysicalPixels::covering (clip, scale), scale };

        const auto* buffer = data.capture.buffers[c.displayMode == ScopeSettings::summing ? 0 : 2].data();
        const auto cycle = c.cycle, span = c.visibleSamples / c.cycle;
        const auto stroke = sumStroke(), fillColour = sumFill();
        const auto paintStroke = (bool) data.settings.paintStroke, paintFill = (bool) data.settings.paintFill;

        const WaveformTrace::Frame frame { cycle, span, c.start, view.getLayout().scopeWidth, view.getLayout().scopeHeight };
        const WaveformTrace::Style style { stroke, fillColour, 1.0f, paintStroke, paintFill, c.strokeWidth };

        if (points != nullptr)
            WaveformTrace::draw (canvas, buffer, frame, style, *points);
        else
            WaveformTrace::draw (canvas, buffer, frame, style);

        return image;
    }

    /** How far two pictures differ inside an area: the pixels that differ at all, and the
        largest difference of one channel among them. */
    struct Difference { int pixels = 0, largest = 0; };

    static Difference compare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        Difference d;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                // Premultiplied, as the image holds them: a faint pixel's colour is not magnified.
                const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
                const auto largest = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                                 std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
                d.pixels += largest > 0;
                d.largest = std::max (d.largest, largest);
            }
        }

        return d;
    }

    juce::Random random { 1234 };
    double amplitude = 1.0;
};

TEST_P (ClippedRepaint, TraceOfTheNeededPointsMatchesTheWholeTrace)
{
    const WaveformTrace::PointRange everyPoint { 0, WaveformTrace::numPoints - 1 };

    for (const auto gain : { 1.0, 3.0 })
    {
        amplitude = gain;
        SetUp();

        for (const auto width : { 720, 1920 })
        {
            layOut (width);

            for (const auto& clip : clips())
            {
                const auto cut = trace (clip, nullptr);
                const auto d = compare (cut, trace (clip, &everyPoint), cut.getBounds());
                const auto where = std::string (GetParam().name) + " gain " + std::to_string (gain) + " width "
                                     + std::to_string (width) + " clip " + clip.toString().toStdString();

                EXPECT_LE (d.largest, 2) << where;

                if (GetParam().smoothOutline)
                    EXPECT_EQ (d.pixels, 0) << where;
                else
                    EXPECT_LE (d.pixels, clip.getWidth() * clip.getHeight() / 40 + 4) << where;
            }
        }
    }
}

TEST_P (ClippedRepaint, AtADisplayScaleTheNeededPointsStillMatchTheWholeTrace)
{
    // Drawn into physical pixels at 150 and 200 %, as a kept picture at a display scale
    // is: the clip, in the view's pixels, still says which points can reach it. A missing
    // segment would differ by far more than the spikes' residue, which a scaled spike spreads
    // over a step more (3/255, as the view's own clipped paint allows).
    const WaveformTrace::PointRange everyPoint { 0, WaveformTrace::numPoints - 1 };
    layOut (720);

    const auto allClips = clips();

    for (const auto scale : { 1.5f, 2.0f })
    {
        for (size_t i = 0; i < allClips.size(); i += 3)
        {
            const auto& clip = allClips[i];
            const auto cut = trace (clip, nullptr, scale);
            const auto d = compare (cut, trace (clip, &everyPoint, scale), cut.getBounds());
            const auto where = std::string (GetParam().name) + " scale " + std::to_string (scale) + " clip "
                                 + clip.toString().toStdString();

            EXPECT_LE (d.largest, 3) << where;

            if (GetParam().smoothOutline)
                EXPECT_EQ (d.pixels, 0) << where;
            else
                EXPECT_LE (d.pixels, (int) (scale * scale * (float) (clip.getWidth() * clip.getHeight())) / 40 + 4) << where;
        }
    }
}

TEST_P (ClippedRepaint, ViewRepaintMatchesAFullRender)
{
    for (const auto width : { 720, 1920 })
    {
        layOut (width);
        const auto full = renderView();
        saveArtefact (full, juce::String ("clip_full_") + GetParam().name + "_" + juce::String (width));

        for (const auto& clip : clips())
            EXPECT_LE (compare (renderView (clip), full, clip.getIntersection (view.getLocalBounds())).largest, 3)
                << GetParam().name << " width " << width << " clip " << clip.toString();
    }
}

INSTANTIATE_TEST_SUITE_P (EveryPointMode, ClippedRepaint, ::testing::Values (
    ClipCase { "dots", 16384.0, 0.3, 200.0, ScopeSettings::summing, ScopeSettings::strokeAndFill, 1.5f, true },
    ClipCase { "interpolated", 16384.0, 0.1, 700.0, ScopeSettings::summing, ScopeSettings::strokeAndFill, 1.5f, true },
    ClipCase { "exact", 16384.0, 0.5, 1024.0, ScopeSettings::summing, ScopeSettings::strokeAndFill, 1.5f, true },
    ClipCase { "decimated", 16384.0, 0.0, 16384.0, ScopeSettings::summing, ScopeSettings::strokeAndFill, 1.5f, false },
    ClipCase { "decimated_capped", 1152000.0, 0.0, 1152000.0, ScopeSettings::summing, ScopeSettings::strokeOnly, 1.5f, false },
    ClipCase { "layers_thick", 441000.0, 0.0, 441000.0, ScopeSettings::layers, ScopeSettings::strokeAndFill, 4.0f, false },
    ClipCase { "single_fill", 65536.0, 0.2, 30000.0, ScopeSettings::firstSingleInput + 3, ScopeSettings::fillOnly, 1.5f, true },
    ClipCase { "thin_stroke", 16384.0, 0.0, 5000.0, ScopeSettings::summing, ScopeSettings::strokeOnly, 0.5f, true }),
    [] (const auto& instance) { return std::string (instance.param.name); });

// ---------------------------------------------------------------------------------------------
// Whatever a record, the host or the capture hands over, drawing stays inside the buffers and
// defined (run under the sanitizers).

TEST_F (ScopeView, SanitizerHarnessAnyRestoredRecordAndDataPaintWithinBounds)
{
    juce::Random random (20261212);
    const float oddValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 0.0f };
    const double oddPositions[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -1.0e300, 3.0e9, 0.3 };

    for (int round = 0; round < 16; ++round)
    {
        StateRecord record;

        for (auto& byte : record.bytes)
            byte = (uint8_t) random.nextInt (256);

        if (round % 2 == 0)
            record.setFloat (StateRecord::skin + 8, oddValues[round % 6]);     // stroke width

        data.restore (record);

        for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
            for (int i = 0; i < CaptureState::bufferLength; i += 1 + random.nextInt (300))
                data.capture.buffers[buffer][i] = random.nextBool() ? oddValues[random.nextInt (6)] : random.nextFloat() * 4.0f - 2.0f;

        view.buffersChanged();

        for (auto& peak : data.capture.peaks)
        {
            peak.level = (double) oddValues[random.nextInt (6)];
            peak.position = (uint32_t) random.nextInt64();
        }

        data.capture.beatPosition = oddPositions[round % 5];
        data.capture.samplesPerBeat = round % 3 == 0 ? 1.0e12 : 100.0 + random.nextDouble() * 200000.0;

        const auto w = 720 + 4 * random.nextInt (301);
        editor->setSize (w, w / 4);

        const auto a = random.nextDouble(), b = round % 4 == 0 ? a : random.nextDouble();
        view.getZoomStrip().setRange (a, b);

        pointAt ({ random.nextInt ({ -500, 5000 }), random.nextInt ({ -500, 5000 }) });

        editor->timerCallback();
        editor->timerCallback();
        const auto image = renderEditor();
        EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xFF303030)) << "round " << round;

        // Sizes no editor takes, but a host may force on the view.
        for (const auto& size : { juce::Point { 0, 0 }, { 1, 1 }, { 30, 25 }, { 3000, 41 } })
        {
            view.setSize (size.x, size.y);
            juce::Image small (juce::Image::ARGB, juce::jmax (1, size.x), juce::jmax (1, size.y), true);
            juce::Graphics g (small);
            view.paint (g);
        }

        if (round == 1)
            saveArtefact (image, "random_record");
    }
}

} // namespace kalmiron::test
