/*
 * Draws measurement labels over the scope, one per enabled input in layers mode, and turns a click
 * on a label into a latency change. show rebuilds the labels from a report and the current picture
 * and lays them out in rows. It places the block where the traces below are quietest, then
 * repaints the union of the old and new areas only if anything differs. paint draws what show laid
 * out, and clear removes it.
 */
#include "MeasureLabels.h"
#include "DarkLook.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

MeasureLabels::MeasureLabels()
{
    setInterceptsMouseClicks (true, false);
}

bool MeasureLabels::hitTest (int x, int y)
{
    // Only labels that can apply an offset take the mouse; clicks anywhere else fall through to
    // the scope below.
    for (const auto& label : labels)
        if (label.applies && label.area.contains (x, y))
            return true;

    return false;
}

void MeasureLabels::mouseDown (const juce::MouseEvent& e)
{
    for (const auto& label : labels)
        if (label.applies && label.area.contains (e.getPosition()) && e.mods.isLeftButtonDown() && onApply)
            onApply (label.input, label.offsetSamples);
}

void MeasureLabels::show (const MeasureReport& report, const PictureSnapshot& shown, int reservedRight,
                          const std::array<bool, CaptureState::numInputs>& linked)
{
    // The old labels and ground are kept to compare against and to repaint the area they covered.
    const auto before = std::move (labels);
    const auto groundBefore = ground;
    labels.clear();
    ground = juce::Colour (shown.colour (SkinPalette::backgroundColour)).withAlpha (groundAlpha);

    for (int input = 0; input < CaptureState::numInputs; ++input)
    {
        if (! shown.showLayers || ! shown.inputEnabled[input])
            continue;

        Label label;
        label.input = input;
        label.colour = juce::Colour (shown.inputColour (input, 0)).withAlpha (1.0f);

        for (const auto& line : describeInput (report, input))
            label.lines.add (line);

        if (! label.lines.isEmpty())
            label.lines.set (0, "input " + juce::String (input) + ": " + label.lines[0]);

        const auto& offset = report.inputs[(size_t) input].offset;
        // The reference input never gets an offset. An offset is offered only for a linked input
        // whose measurement is clear.
        label.applies = linked[(size_t) input] && offset.clear && input != report.request.referenceInput;
        label.offsetSamples = offset.samples;

        if (label.applies)
            label.lines.add ("click: line up (link latency " + juce::String (offset.samples >= 0.0 ? "+" : "") + juce::String (std::llround (offset.samples)) + " smp)");

        labels.push_back (label);
    }

    // As many to a row as fit left of the reserved corner; the block goes where the loudest
    // sample under it is lowest.
    const auto available = std::max (labelWidth, getWidth() - reservedRight - 2 * margin);
    // Example: with 500 pixels available and labelWidth plus gap of 160, three labels fit per row.
    // At least one always does.
    const auto perRow = std::max (1, available / (labelWidth + gap));
    const auto columnsUsed = std::min ((int) labels.size(), perRow);
    const auto blockWidth = columnsUsed * labelWidth + std::max (0, columnsUsed - 1) * gap;
    int linesPerLabel = 0;

    for (const auto& label : labels)
        linesPerLabel = std::max (linesPerLabel, label.lines.size());

    const auto labelHeight = linesPerLabel * lineHeight;

    int bestLeft = margin;
    float bestPeak = std::numeric_limits<float>::max();
    const auto width = std::max (1, getWidth());

    // Candidate left edges step by lineHeight. The upper bound never falls below margin plus the
    // block's width, so at least one position is tried even when the block is wider than the
    // space.
    for (int left = margin; left + blockWidth <= std::max (margin + blockWidth, getWidth() - reservedRight - margin); left += lineHeight)
    {
        float peak = 0.0f;
        // Pixel positions map proportionally to report columns, clamped to the valid range. The
        // strict comparison below keeps the leftmost of equal peaks.
        const auto first = std::clamp (left * MeasureReport::numColumns / width, 0, MeasureReport::numColumns - 1);
        const auto last = std::clamp ((left + blockWidth) * MeasureReport::numColumns / width, first, MeasureReport::numColumns - 1);

        for (int c = first; c <= last; ++c)
            peak = std::max (peak, report.columnPeaks[(size_t) c]);

        if (peak < bestPeak)
        {
            bestPeak = peak;
            bestLeft = left;
        }
    }

    for (size_t i = 0; i < labels.size(); ++i)
    {
        // Example: with three per row, label 4 goes to row 1, column 1.
        const auto row = (int) i / perRow, column = (int) i % perRow;
        labels[i].area = { bestLeft + column * (labelWidth + gap), margin + row * (labelHeight + gap), labelWidth, labelHeight };
    }

    if (labels != before || ground != groundBefore)
        repaint (areaOf (before).getUnion (areaOf (labels)));
}

juce::Rectangle<int> MeasureLabels::areaOf (const std::vector<Label>& some)
{
    juce::Rectangle<int> area;

    for (const auto& label : some)
        area = area.getUnion (groundOf (label));

    return area;
}

void MeasureLabels::clear()
{
    // The area is taken before clearing, since it is computed from the labels themselves.
    repaint (areaOf (labels));
    labels.clear();
}

void MeasureLabels::paint (juce::Graphics& g)
{
    // Text is one pixel shorter than a line, and each line gets its own lineHeight strip below the
    // previous one.
    g.setFont (arialFont ("Bold").withHeight ((float) lineHeight - 1.0f));

    for (const auto& label : labels)
    {
        g.setColour (ground);
        g.fillRect (groundOf (label));
        g.setColour (label.colour);

        if (label.applies)
            g.drawRect (groundOf (label), 1);

        for (int line = 0; line < label.lines.size(); ++line)
            g.drawText (label.lines[line], label.area.withHeight (lineHeight).translated (0, line * lineHeight),
                        juce::Justification::centredLeft, true);
    }
}

} // namespace kalmiron
