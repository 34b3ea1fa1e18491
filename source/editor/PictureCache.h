#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

/** The scope view's picture, kept in an image between paints: a repaint renews only the areas
    asked for, each drawn on its own with a plain rectangle as its clip.

    The framework's own image cache draws every renewed area in one paint clipped to their
    union, and the renderer then builds the edges of every path over the union's bounding box:
    a level label in one corner and a few written columns in another cost as much as the
    whole picture. Drawn one by one, each area costs what it covers. Every area is drawn
    exactly as a paint clipped to it draws it.
*/
class PictureCache : public juce::CachedComponentImage
{
public:
    explicit PictureCache (juce::Component& owner) noexcept
        : component (owner)
    {}

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** What the next paint draws again: the component's bounds less what the image holds. */
    juce::RectangleList<int> staleArea() const;

private:
    juce::Component& component;
    juce::Image image;
    juce::RectangleList<int> validArea;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (PictureCache)
};

} // namespace kalmiron
