/*
 * Keeps a component's picture in an image of physical pixels and renews only what has been
 * invalidated. invalidate subtracts an area from validArea, invalidateAll empties it, and paint
 * draws each stale rectangle on its own clip, then marks the whole bounds valid and draws the
 * image onto the screen. A change of size, display scale or opacity rebuilds the image and
 * discards everything held.
 */
#include "PictureCache.h"
#include "PhysicalPixels.h"

namespace kalmiron
{

void PictureCache::paint (juce::Graphics& g)
{
    const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = component.getLocalBounds();
    const auto imageBounds = PhysicalPixels::covering (bounds, newScale).withZeroOrigin();
    const auto format = component.isOpaque() ? juce::Image::RGB : juce::Image::ARGB;

    if (image.isNull() || image.getBounds() != imageBounds || newScale != scale || image.getFormat() != format)
    {
        // At least 1 by 1, so a component of zero size still gets a usable image.
        image = juce::Image (format,
                             juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()),
                             ! component.isOpaque());
        validArea.clear();
        scale = newScale;
    }

    auto stale = staleArea();

    for (const auto& area : stale)
    {
        // Clipped to whole physical pixels: at a fractional scale a logical area's edge would
        // otherwise be drawn half over what the image held there.
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        const auto pixels = PhysicalPixels::covering (area, scale);
        context.clipToRectangle (pixels);

        // A translucent component's area is first cleared to transparent, so old pixels do not
        // show through the new ones; the fill is then set back for the painting.
        if (! component.isOpaque())
        {
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (pixels, true);
            context.setFill (juce::Colours::black);
        }

        context.addTransform (juce::AffineTransform::scale (scale));
        // True skips the cached image, so painting here does not come back into this cache.
        component.paintEntireComponent (imageGraphics, true);
    }

    validArea = bounds;

    // The colour's alpha carries the component's own alpha into the image drawing.
    g.setColour (juce::Colours::black.withAlpha (component.getAlpha()));

    PhysicalPixels::drawAtOrigin (g, image, scale);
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
    // Leaves a null image, which the next paint rebuilds whole.
    image = {};
}

} // namespace kalmiron
