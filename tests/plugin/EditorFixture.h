#pragma once

#include "editor/KalmironAudioProcessorEditor.h"
#include "editor/DarkLook.h"
#include "processor/KalmironAudioProcessor.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kalmiron::test
{

/** A processor with an open editor at 960 x 240: the scope view at (4, 2, 952, 221), its
    waveform area 952 x 201 with the centre line at 100.5. */
class EditorFixture : public ::testing::Test
{
protected:
    static constexpr int viewWidth = 952, viewHeight = 221, waveHeight = 201;

    std::unique_ptr<KalmironAudioProcessor> processor = std::make_unique<KalmironAudioProcessor>();
    ScopeState& data = processor->state;
    std::unique_ptr<KalmironAudioProcessorEditor> editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
    ScopeView& view = editor->getScopeView();

    void fill (int buffer, float value)
    {
        for (auto& s : data.capture.buffers[buffer])
            s = value;

        view.buffersChanged();
    }

    template <typename Fn>
    void fillWith (int buffer, Fn&& sampleAt)
    {
        for (int i = 0; i < CaptureState::bufferLength; ++i)
            data.capture.buffers[buffer][i] = (float) sampleAt (i);

        view.buffersChanged();
    }

    /** A mouse event at a position of a component, from the desktop's main mouse source. */
    static juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> p, int mods = 0, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, clicks, false);
    }

    /** The pointer comes into the view and rests at a position (anywhere, even outside). */
    void pointAt (juce::Point<int> p)
    {
        const auto e = mouseEventAt (view, p.toFloat());

        if (! view.getNavigation().isPointerInside())
            view.mouseEnter (e);

        view.mouseMove (e);
    }

    /** The pointer leaves the view. */
    void pointerLeaves()
    {
        view.mouseExit (mouseEventAt (view, { -10.0f, -10.0f }));
    }

    /** The cycle length in samples, through the tempo fields the paint multiplies. */
    void setCycle (double samples)
    {
        data.settings.beatsPerCycle = 1.0;
        data.capture.samplesPerBeat = samples;
    }

    /** The view's own drawing (children excluded), as its paint leaves it on a clear image. */
    juce::Image renderView (juce::Rectangle<int> clip = {})
    {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);

        if (! clip.isEmpty())
            g.reduceClipRegion (clip);

        view.paint (g);
        return image;
    }

    /** What the window shows: the editor with its children, the view from its image cache,
        renewed first unless the test wants to see what the cache kept. */
    juce::Image renderEditor (bool renewView = true)
    {
        if (renewView)
            view.repaint();

        return editor->createComponentSnapshot (editor->getLocalBounds());
    }

    /** Pixels of two pictures of one size whose colours differ by more than `shade` in a channel. */
    static int pixelsDiffering (const juce::Image& a, const juce::Image& b, int shade = 0)
    {
        int differing = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                differing += std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                         std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) }) > shade ? 1 : 0;
            }

        return differing;
    }

    /** What the view's image kept, renewed only where repaints asked, against a whole new paint:
        pixels that differ by more than a shade (a trace cut at a repainted area's edge may differ
        there by a shade, as in the sweep). */
    int pixelsKeptStale (int shade)
    {
        const auto kept = renderEditor (false);
        return pixelsDiffering (kept, renderEditor (true), shade);
    }

    /** The pixel the renderer makes when it fills `top` over an opaque `below`. */
    static juce::Colour over (juce::Colour below, juce::Colour top)
    {
        juce::Image pixel (juce::Image::ARGB, 1, 1, false);
        juce::Graphics g (pixel);
        g.fillAll (below);
        g.setColour (top);
        g.fillRect (0, 0, 1, 1);
        return pixel.getPixelAt (0, 0);
    }

    juce::Colour slot (int index) const { return juce::Colour (data.settings.skin.getColour (index)); }
    juce::Colour background() const     { return slot (SkinPalette::backgroundColour); }

    /** Saves a picture next to the tests for a look by eye. */
    static void saveArtefact (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::File (KALMIRON_ARTEFACT_DIR);
        dir.createDirectory();
        auto file = dir.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The rows of a column whose pixel is `colour`. */
    static std::vector<int> rowsOf (const juce::Image& image, int x, juce::Colour colour)
    {
        std::vector<int> rows;

        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y) == colour)
                rows.push_back (y);

        return rows;
    }
};

} // namespace kalmiron::test
