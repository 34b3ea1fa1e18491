#include "PictureCache.h"

namespace kalmiron
{

void PictureCache::paint (juce::Graphics& g)
{
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = component.getLocalBounds();
    const auto imageBounds = bounds * scale;

    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (component.isOpaque() ? juce::Image::RGB : juce::Image::ARGB,
                             juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()),
                             ! component.isOpaque());
        validArea.clear();
    }

    auto stale = staleArea();

    for (const auto& area : stale)
    {
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (scale));
        context.clipToRectangle (area);

        if (! component.isOpaque())
        {
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (area, true);
            context.setFill (juce::Colours::black);
        }

        component.paintEntireComponent (imageGraphics, true);
    }

    validArea = bounds;

    g.setColour (juce::Colours::black.withAlpha (component.getAlpha()));
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(), (float) bounds.getHeight() / (float) imageBounds.getHeight()),
                            false);
}

juce::RectangleList<int> PictureCache::staleArea() const
{
    juce::RectangleList<int> stale (component.getLocalBounds());
    stale.subtract (validArea);
    stale.consolidate();
    return stale;
}

bool PictureCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool PictureCache::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

void PictureCache::releaseResources()
{
    image = {};
}

} // namespace kalmiron
