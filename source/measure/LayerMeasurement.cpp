#include "LayerMeasurement.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Half the width, in lags, of the windowed sinc that interpolates the correlation. */
    constexpr int sincHalfWidth = 16;

    /** The steps per lag at which the interpolated correlation is searched for its peak. */
    constexpr int refineSteps = 32;

    /** The width over which a spectrum's power is smoothed to weigh its bands. */
    constexpr double bandSmoothingHz = 10.0;

    /** Where the peak is, is read against the reference gated in time to where it stands out:
        its envelope (`gateEnvelopeMs`) at least `gateAboveFloor` times the power most of the
        window stays above (`gateFloorFraction` of its points lie under it), widened by
        `gateMarginMs` on either side and faded in and out over `gateFadeMs`. The gate is flat
        wherever the reference sounds, so that it moves no peak. */
    constexpr double gateEnvelopeMs = 30.0;
    constexpr double gateFloorFraction = 0.2;
    constexpr double gateAboveFloor = 4.0;
    constexpr double gateMarginMs = 20.0;
    constexpr double gateFadeMs = 5.0;

    /** A kick's low body places it within a few samples at best when noise buries its click;
        the click places it to a fraction of one. So the offset found is refined on the click
        band alone (see clickBand, its running means `clickMeanMs` long) around the reference's
        sharpest stretch: the `onsetSpanMs` where that band holds the most energy, grown while it
        stands out (up to `onsetLongestMs`) and widened by `onsetWidenMs` either side. The
        band's correlation with the layer's, searched within `onsetSearchLags` of the offset, is
        taken when its peak is clear: normalised, at least `onsetClearAlike`, and at least
        `onsetClearOfNoise` times the RMS of the correlation outside its lobe. A bass note,
        silent in that band, keeps the offset its body gives. */
    constexpr double clickMeanMs = 1.0;
    constexpr double onsetSpanMs = 2.0;
    constexpr double onsetLongestMs = 30.0;
    constexpr double onsetWidenMs = 0.5;
    constexpr int onsetSearchLags = 16;
    constexpr double onsetClearAlike = 0.3;
    constexpr double onsetClearOfNoise = 3.0;

    /** The envelope ducking is read from: a point every millisecond, each a Hann-weighted mean
        square over a span around it, long enough to hold a few periods of a bass note. */
    constexpr double envelopeStepMs = 1.0;
    constexpr double hitEnvelopeMs = 30.0;
    constexpr double layerEnvelopeMs = 30.0;

    /** A reference hit: its envelope rises above its loudest point less `hitBelowPeakDb`, having
        fallen under that less `rearmDb` since the last hit. */
    constexpr double hitBelowPeakDb = 20.0;
    constexpr double rearmDb = 6.0;

    /** The layer's level before a hit ends this long before it; it is back when within
        `recoveredWithinDb` of that level. */
    constexpr double beforeGapMs = 2.0;
    constexpr double recoveredWithinDb = 1.0;

    /** Where a hit starts: the first sample reaching this fraction of the hit's loudest sample
        within `hitSpanMs`. */
    constexpr double onsetFraction = 0.25;
    constexpr double hitSpanMs = 50.0;

    bool isSilent (double peak) noexcept
    {
        return ! (peak >= LayerMeasurer::silenceThreshold);
    }

    double finiteOrZero (float sample) noexcept
    {
        return std::isfinite (sample) ? (double) sample : 0.0;
    }

    double peakOf (const std::vector<float>& samples, size_t length) noexcept
    {
        double peak = 0.0;

        for (size_t i = 0; i < std::min (length, samples.size()); ++i)
            peak = std::max (peak, std::abs (finiteOrZero (samples[i])));

        return peak;
    }

    double toDb (double amplitude) noexcept
    {
        return amplitude > 0.0 ? std::max (LevelMeasurement::floorDb, 20.0 * std::log10 (amplitude)) : LevelMeasurement::floorDb;
    }

    double powerToDb (double meanSquare) noexcept
    {
        return meanSquare > 0.0 ? std::max (LevelMeasurement::floorDb, 10.0 * std::log10 (meanSquare)) : LevelMeasurement::floorDb;
    }

    /** A Blackman-windowed sinc of half-width sincHalfWidth at distance x. */
    double windowedSinc (double x) noexcept
    {
        const auto ax = std::abs (x);

        if (ax >= (double) sincHalfWidth)
            return 0.0;

        const auto sinc = ax < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const auto phase = pi * (x / sincHalfWidth + 1.0); // 0..2 pi across the window
        const auto window = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
        return sinc * window;
    }

    /** The vectors a measurement works in, kept from one measurement to the next: long ones,
        allocated afresh each time, would be mapped and faulted in anew. */
    struct Scratch
    {
        std::vector<double> sums, sorted; // smoothedPower
        std::vector<std::array<double, 6>> atFirst, atEnd; // envelopeOf
        std::vector<double> cosines, sines, envelope;
        std::vector<double> reference, layer, wrapped; // finite copies
        std::vector<double> gated, gatePoints, gateOpen; // gateInTime
        std::vector<double> referenceClicks, layerClicks, clickInput, clickMeans, onsetEnergies, onsetCorrelation; // refinedAtOnset
    };

    /** The smoothed power of each bin of a spectrum (interleaved complex, `size` bins) for
        bins 0..size/2, over `bandSmoothingHz`, and the floor under it: the median of those
        powers, which is where noise spread over the whole band lies. */
    double smoothedPower (const std::vector<float>& spectrum, int size, double sampleRate, std::vector<double>& power, Scratch& scratch)
    {
        const auto bins = (size_t) size / 2 + 1;
        const auto halfWidth = (size_t) std::max (1.0, std::round (bandSmoothingHz * size / sampleRate / 2.0));
        auto& sums = scratch.sums;
        sums.assign (bins + 1, 0.0);

        for (size_t k = 0; k < bins; ++k)
            sums[k + 1] = sums[k] + (double) spectrum[2 * k] * spectrum[2 * k] + (double) spectrum[2 * k + 1] * spectrum[2 * k + 1];

        power.resize (bins);

        for (size_t k = 0; k < bins; ++k)
        {
            const auto first = k > halfWidth ? k - halfWidth : 0;
            const auto last = std::min (bins, k + halfWidth + 1);
            power[k] = (sums[last] - sums[first]) / (double) (last - first);
        }

        auto& sorted = scratch.sorted;
        sorted = power;
        std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (bins / 2), sorted.end());
        return sorted[bins / 2];
    }

    /** The maximum-likelihood weight of one bin of the cross-spectrum (after Hannan and
        Thomson): the coherence the two signals' powers above their floors imply, g, as
        g / (1 - g) / |cross-spectrum|. It whitens the bands where both signals stand well above
        their noise and mutes those where either is lost in it. */
    double likelihoodWeight (double referencePower, double referenceFloor, double layerPower, double layerFloor) noexcept
    {
        constexpr double mostCoherent = 0.999;

        if (! (referenceFloor > 0.0 && layerFloor > 0.0 && referencePower > 0.0 && layerPower > 0.0))
            return 0.0;

        const auto referenceSnr = std::max (0.0, referencePower / referenceFloor - 1.0);
        const auto layerSnr = std::max (0.0, layerPower / layerFloor - 1.0);
        const auto coherence = std::min (mostCoherent, referenceSnr * layerSnr / ((1.0 + referenceSnr) * (1.0 + layerSnr)));
        return coherence / (1.0 - coherence) / std::sqrt (referencePower * layerPower);
    }

    /** The envelope of a signal: Hann-weighted mean squares over `spanSamples` around every
        `step`-th sample, the weights cut at the signal's ends and the rest renormalised.

        The Hann weight 0.5 (1 + cos (pi (i - c) / half)) splits into terms in i alone and in c
        alone, so each point is read from running sums of x^2, x^2 cos (pi i / half) and
        x^2 sin (pi i / half) (and of the weights themselves), in time proportional to the
        signal's length whatever the span. */
    const std::vector<double>& envelopeOf (const std::vector<double>& samples, int step, int spanSamples, Scratch& scratch)
    {
        const auto length = (int) samples.size();
        const auto half = std::max (1, spanSamples / 2);
        const auto w = pi / half;
        const auto numPoints = (size_t) ((length + step - 1) / step);

        // The running sums (x^2 plain, times cos, times sin; then 1, cos, sin) at each point's
        // first sample and one past its last, read in one pass: both ends only move on. The
        // weight at centre +- half is zero, so the span's ends add nothing.
        using Sums = std::array<double, 6>;
        auto& atFirst = scratch.atFirst;
        auto& atEnd = scratch.atEnd;
        atFirst.assign (numPoints, Sums {});
        atEnd.assign (numPoints, Sums {});
        const auto firstOf = [&] (size_t p) { return std::clamp ((int) p * step - half + 1, 0, length); };
        const auto endOf = [&] (size_t p) { return std::clamp ((int) p * step + half, 0, length); };
        size_t nextFirst = 0, nextEnd = 0;

        // cos and sin of w i repeat every 2 half samples.
        auto& cosines = scratch.cosines;
        auto& sines = scratch.sines;
        cosines.resize ((size_t) (2 * half));
        sines.resize ((size_t) (2 * half));

        for (int i = 0; i < 2 * half; ++i)
        {
            cosines[(size_t) i] = std::cos (w * i);
            sines[(size_t) i] = std::sin (w * i);
        }

        // Accumulated in locals (an array here would go through memory on every sample), up to
        // the next point's first or end sample, where they are kept.
        double power = 0.0, powerCos = 0.0, powerSin = 0.0, count = 0.0, cosSum = 0.0, sinSum = 0.0;
        int phase = 0;

        for (int i = 0;;)
        {
            const Sums running { power, powerCos, powerSin, count, cosSum, sinSum };

            while (nextFirst < numPoints && firstOf (nextFirst) == i)
                atFirst[nextFirst++] = running;

            while (nextEnd < numPoints && endOf (nextEnd) == i)
                atEnd[nextEnd++] = running;

            if (i == length)
                break;

            const auto next = std::min (nextFirst < numPoints ? firstOf (nextFirst) : length, nextEnd < numPoints ? endOf (nextEnd) : length);

            for (; i < next; ++i)
            {
                const auto x = samples[(size_t) i];
                const auto c = cosines[(size_t) phase], s = sines[(size_t) phase];
                power += x * x;
                powerCos += x * x * c;
                powerSin += x * x * s;
                count += 1.0;
                cosSum += c;
                sinSum += s;
                phase = phase + 1 == 2 * half ? 0 : phase + 1;
            }
        }

        auto& envelope = scratch.envelope;
        envelope.assign (numPoints, 0.0);

        for (size_t p = 0; p < numPoints; ++p)
        {
            const auto centrePhase = (size_t) (((int) p * step) % (2 * half));
            const auto c = cosines[centrePhase], s = sines[centrePhase];
            const auto over = [&] (size_t k) { return atEnd[p][k] - atFirst[p][k]; };
            const auto sum = 0.5 * (over (0) + c * over (1) + s * over (2));
            const auto weightSum = 0.5 * (over (3) + c * over (4) + s * over (5));
            envelope[p] = weightSum > 0.0 ? std::max (0.0, sum / weightSum) : 0.0;
        }

        return envelope;
    }

    const std::vector<double>& finiteCopy (const std::vector<float>& samples, size_t length, std::vector<double>& copy)
    {
        copy.assign (length, 0.0);

        for (size_t i = 0; i < std::min (length, samples.size()); ++i)
            copy[i] = finiteOrZero (samples[i]);

        return copy;
    }

    int envelopeStep (double sampleRate) noexcept
    {
        return std::max (1, (int) std::lround (envelopeStepMs * sampleRate / 1000.0));
    }

    /** `samples` gated in time to where they stand out of the window's quietest stretches
        (see gateEnvelopeMs): a kick in a window of noise then locates the layer with its own
        stretch only. A signal that sounds throughout, or has true silence around it, passes
        whole wherever it sounds. */
    const std::vector<double>& gateInTime (const std::vector<double>& samples, double sampleRate, Scratch& scratch)
    {
        const auto length = samples.size();
        const auto step = envelopeStep (sampleRate);
        auto& points = scratch.gatePoints;
        points = envelopeOf (samples, step, (int) std::lround (gateEnvelopeMs * sampleRate / 1000.0), scratch);
        const auto numPoints = points.size();
        auto& gated = scratch.gated;
        gated = samples;

        if (numPoints == 0)
            return gated;

        auto& open = scratch.gateOpen;
        open = points;
        const auto quiet = (std::ptrdiff_t) ((double) (numPoints - 1) * gateFloorFraction);
        std::nth_element (open.begin(), open.begin() + quiet, open.end());
        const auto threshold = gateAboveFloor * open[(size_t) quiet];

        // Open where the envelope stands out, widened by the margin; then faded.
        const auto widen = (size_t) std::lround (gateMarginMs / envelopeStepMs);
        const auto fade = std::max (1, (int) std::lround (gateFadeMs / envelopeStepMs));
        std::fill (open.begin(), open.end(), 0.0);

        for (size_t p = 0; p < numPoints; ++p)
            if (points[p] > threshold)
                for (size_t q = p > widen ? p - widen : 0; q < std::min (numPoints, p + widen + 1); ++q)
                    open[q] = 1.0;

        // The fade: each point the mean of the `fade` points up to it and after it, so that an
        // opening reaches 1 only where the widened mask is open all round.
        points = open;

        for (size_t p = 0; p < numPoints; ++p)
        {
            double sum = 0.0;
            const auto first = p >= (size_t) fade ? p - (size_t) fade : 0;
            const auto last = std::min (numPoints - 1, p + (size_t) fade);

            for (size_t q = first; q <= last; ++q)
                sum += points[q];

            open[p] = sum / (double) (last - first + 1);
        }

        for (size_t i = 0; i < length; ++i)
        {
            const auto position = (double) i / step;
            const auto before = std::min ((size_t) position, numPoints - 1);
            const auto after = std::min (before + 1, numPoints - 1);
            const auto t = std::clamp (position - (double) before, 0.0, 1.0);
            gated[i] *= open[before] + t * (open[after] - open[before]);
        }

        return gated;
    }

    /** The first samples of each reference hit. A hit is where the reference's peak over the
        last `hitEnvelopeMs` rises above its loudest less `hitBelowPeakDb`, having been under
        that less `rearmDb` (a kick's low cycles keep it up until the kick has died away); it
        starts at the first sample reaching `onsetFraction` of the hit's loudest. */
    std::vector<int> hitsOf (const std::vector<double>& reference, double sampleRate, int step)
    {
        const auto length = (int) reference.size();
        std::vector<double> stepPeaks ((size_t) ((length + step - 1) / step), 0.0);

        for (int i = 0; i < length; ++i)
            stepPeaks[(size_t) (i / step)] = std::max (stepPeaks[(size_t) (i / step)], std::abs (reference[(size_t) i]));

        const auto loudest = stepPeaks.empty() ? 0.0 : *std::max_element (stepPeaks.begin(), stepPeaks.end());
        std::vector<int> hits;

        if (isSilent (loudest))
            return hits;

        const auto stepsHeld = std::max (1, (int) std::lround (hitEnvelopeMs * sampleRate / 1000.0 / step));
        const auto hitLevel = toDb (loudest) - hitBelowPeakDb;
        const auto rearmLevel = hitLevel - rearmDb;
        const auto span = (int) std::lround (hitSpanMs * sampleRate / 1000.0);
        // The window wraps round as the cycle does: what comes before its start is its end.
        double endLevel = 0.0;

        for (size_t k = stepPeaks.size() > (size_t) stepsHeld ? stepPeaks.size() - (size_t) stepsHeld : 0; k < stepPeaks.size(); ++k)
            endLevel = std::max (endLevel, stepPeaks[k]);

        bool armed = toDb (endLevel) < rearmLevel;

        for (size_t j = 0; j < stepPeaks.size(); ++j)
        {
            double held = 0.0;

            for (size_t k = j >= (size_t) stepsHeld ? j - (size_t) stepsHeld + 1 : 0; k <= j; ++k)
                held = std::max (held, stepPeaks[k]);

            const auto level = toDb (held);

            if (level < rearmLevel)
                armed = true;

            if (! armed || level < hitLevel)
                continue;

            armed = false;
            const auto first = (int) j * step;
            const auto last = std::min (length, first + span);
            double hitPeak = 0.0;

            for (int i = first; i < last; ++i)
                hitPeak = std::max (hitPeak, std::abs (reference[(size_t) i]));

            int onset = first;

            while (onset < last && std::abs (reference[(size_t) onset]) < onsetFraction * hitPeak)
                ++onset;

            hits.push_back (onset);
        }

        return hits;
    }

    /** The correlation values[zero + k] at lag k, interpolated between lags with the windowed
        sinc (lags outside `values` count as zero). */
    double interpolatedAt (const std::vector<double>& values, int zero, double lag) noexcept
    {
        const auto centre = (int) std::floor (lag);
        double sum = 0.0;

        for (int k = centre - sincHalfWidth + 1; k <= centre + sincHalfWidth; ++k)
            if (k + zero >= 0 && (size_t) (k + zero) < values.size())
                sum += values[(size_t) (k + zero)] * windowedSinc (lag - k);

        return sum;
    }

    /** The peak of `sign` times the correlation (values[zero + k] at lag k) between the lags
        either side of `best`: searched every 1/refineSteps of a lag on the interpolated
        correlation, then a parabola through the finest three points. */
    double peakBetweenLags (const std::vector<double>& values, int zero, int best, double sign) noexcept
    {
        const auto at = [&] (double lag) { return sign * interpolatedAt (values, zero, lag); };
        const auto stepLag = [&] (int s) { return best + (double) s / refineSteps; };
        int bestStep = 0;
        double bestValue = at (best);

        for (int s = -refineSteps; s <= refineSteps; ++s)
        {
            const auto value = at (stepLag (s));

            if (value > bestValue)
            {
                bestValue = value;
                bestStep = s;
            }
        }

        const auto left = at (stepLag (bestStep - 1));
        const auto right = at (stepLag (bestStep + 1));
        const auto curvature = left - 2.0 * bestValue + right;
        const auto shift = curvature < 0.0 ? std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
        return stepLag (bestStep) + shift / refineSteps;
    }

    /** The click band of `samples` over [from, from + out.size()): each sample less the
        triangle-weighted mean of the `2 * half` samples either side of it (two running means of
        `2 * half + 1` samples in a row), a high-pass whose running sums cost the same at any
        rate. With `half` half a millisecond it passes a kick's click and takes away nearly all
        of its low body; the same filter on both signals moves no peak. Samples beyond the ends
        are silence or, in a window that wraps round, those at its other end. */
    void clickBand (const std::vector<double>& samples, std::int64_t from, int half, bool wrapsRound, std::vector<double>& out, Scratch& scratch)
    {
        const auto length = (std::int64_t) samples.size();
        const auto count = out.size();
        const auto width = (size_t) (2 * half + 1);

        // input[j] is sample from - 2 half + j, copied a run at a time; once[j] the mean of
        // input[j .. j + width), centred on input[j + half]; their mean over once[i .. i + width)
        // is centred on input[i + 2 half].
        auto& input = scratch.clickInput;
        auto& once = scratch.clickMeans;
        input.assign (count + 4 * (size_t) half, 0.0);
        once.resize (count + 2 * (size_t) half);

        for (size_t j = 0; j < input.size() && length > 0;)
        {
            auto at = from - 2 * half + (std::int64_t) j;

            if (wrapsRound)
                at = (at % length + length) % length;

            if (at >= length)
                break;

            const auto left = input.size() - j;
            const auto run = at < 0 ? std::min (left, (size_t) -at) : std::min (left, (size_t) (length - at));

            if (at >= 0)
                std::copy_n (samples.begin() + at, run, input.begin() + (std::ptrdiff_t) j);

            j += run;
        }

        const auto runningMeans = [width] (const std::vector<double>& in, std::vector<double>& means) {
            const auto scale = 1.0 / (double) width;
            double sum = 0.0;

            for (size_t j = 0; j < in.size(); ++j)
            {
                sum += in[j];

                if (j >= width)
                    sum -= in[j - width];

                if (j + 1 >= width && j + 1 - width < means.size())
                    means[j + 1 - width] = sum * scale;
            }
        };

        runningMeans (input, once);
        runningMeans (once, out);

        for (size_t i = 0; i < count; ++i)
            out[i] = input[i + 2 * (size_t) half] - out[i];
    }

    /** A stretch [first, end) of the reference and its click band's energy there. */
    struct OnsetStretch
    {
        int first = 0, end = 0;
        double energy = 0.0;
    };

    /** Where the reference's click band is sharpest: the `span` samples holding the most of its
        energy, grown while the span next to it still stands out of the band's quietest stretches
        (as gateInTime reads them) up to `longest` samples, and widened by `widen` on either side. */
    OnsetStretch sharpestStretch (const std::vector<double>& band, int span, int widen, int longest, Scratch& scratch)
    {
        const auto length = (int) band.size();
        span = std::clamp (span, 1, std::max (1, length));

        // energies[p]: the band's energy over the span from p.
        auto& energies = scratch.onsetEnergies;
        energies.assign ((size_t) std::max (1, length - span + 1), 0.0);
        double sum = 0.0;

        for (int i = 0; i < length; ++i)
        {
            sum += band[(size_t) i] * band[(size_t) i];

            if (i >= span)
                sum -= band[(size_t) (i - span)] * band[(size_t) (i - span)];

            if (i + 1 >= span)
                energies[(size_t) (i + 1 - span)] = sum;
        }

        // The quietest stretches read from spans that do not overlap.
        const auto start = (int) (std::max_element (energies.begin(), energies.end()) - energies.begin());
        auto& sorted = scratch.sorted;
        sorted.clear();

        for (size_t p = 0; p < energies.size(); p += (size_t) span)
            sorted.push_back (energies[p]);

        const auto quiet = (std::ptrdiff_t) ((double) (sorted.size() - 1) * gateFloorFraction);
        std::nth_element (sorted.begin(), sorted.begin() + quiet, sorted.end());
        const auto threshold = gateAboveFloor * sorted[(size_t) quiet];
        int first = start, last = start;

        while (last - first + span < longest && first > 0 && energies[(size_t) (first - 1)] > threshold)
            --first;

        while (last - first + span < longest && last + 1 < (int) energies.size() && energies[(size_t) (last + 1)] > threshold)
            ++last;

        OnsetStretch stretch;
        stretch.first = std::max (0, first - widen);
        stretch.end = std::min (length, last + span + widen);

        for (int i = stretch.first; i < stretch.end; ++i)
            stretch.energy += band[(size_t) i] * band[(size_t) i];

        return stretch;
    }

    /** The offset `lag` (of polarity `sign`) refined on the click band at the reference's
        `onset` (see onsetSpanMs), or `lag` itself where that band shows no clear peak. */
    double refinedAtOnset (double lag, double sign, const OnsetStretch& onset, const std::vector<double>& layer, bool wrapsRound, int half, Scratch& scratch)
    {
        const auto& reference = scratch.referenceClicks;
        const auto span = onset.end - onset.first;

        if (span <= 0 || ! (onset.energy > 0.0) || ! std::isfinite (lag))
            return lag;

        // The layer's band under the stretch moved by every lag searched and the sinc's reach;
        // correlation[reach + k] at lag centre + k.
        const auto reach = onsetSearchLags + sincHalfWidth;
        const auto centre = (std::int64_t) std::llround (lag);
        auto& band = scratch.layerClicks;
        band.resize ((size_t) (span + 2 * reach));
        clickBand (layer, onset.first + centre - reach, half, wrapsRound, band, scratch);

        auto& correlation = scratch.onsetCorrelation;
        correlation.assign ((size_t) (2 * reach + 1), 0.0);

        for (int k = -reach; k <= reach; ++k)
        {
            double sum = 0.0;

            for (int i = 0; i < span; ++i)
                sum += reference[(size_t) (onset.first + i)] * band[(size_t) (i + k + reach)];

            correlation[(size_t) (k + reach)] = sum;
        }

        const auto at = [&] (int k) { return sign * correlation[(size_t) (k + reach)]; };
        int best = 0;

        for (int k = -onsetSearchLags; k <= onsetSearchLags; ++k)
            if (at (k) > at (best))
                best = k;

        int lobeStart = best, lobeEnd = best;

        while (lobeStart > -reach && at (lobeStart - 1) > 0.0)
            --lobeStart;

        while (lobeEnd < reach && at (lobeEnd + 1) > 0.0)
            ++lobeEnd;

        double layerEnergy = 0.0, outsideLobe = 0.0;

        for (int i = 0; i < span; ++i)
            layerEnergy += band[(size_t) (i + best + reach)] * band[(size_t) (i + best + reach)];

        for (int k = -reach; k <= reach; ++k)
            if (k < lobeStart || k > lobeEnd)
                outsideLobe += at (k) * at (k);

        const auto peak = at (best);
        const auto outsideRms = std::sqrt (outsideLobe / (double) (2 * reach + 1 - (lobeEnd - lobeStart + 1)));
        const auto alike = peak / std::sqrt (onset.energy * layerEnergy);

        // Clear: inside the search, its lobe closing within the lags computed, alike enough, and
        // standing out of the correlation around it (comparisons that a NaN fails).
        const auto inside = std::abs (best) < onsetSearchLags && lobeStart > -reach && lobeEnd < reach;
        const auto clear = alike >= onsetClearAlike && peak >= onsetClearOfNoise * outsideRms;

        if (! inside || ! clear)
            return lag;

        return (double) centre + peakBetweenLags (correlation, reach, best, sign);
    }
} // namespace

struct LayerMeasurer::Transform
{
    int order = -1;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> referenceSpectrum, gatedSpectrum, work, weighted;
    std::vector<double> referenceBand, layerBand;
    Scratch scratch;

    int size() const noexcept { return 1 << order; }

    void prepare (int newOrder)
    {
        if (newOrder == order)
            return;

        order = newOrder;
        fft = std::make_unique<juce::dsp::FFT> (order);
        referenceSpectrum.assign ((size_t) size() * 2, 0.0f);
        gatedSpectrum.assign ((size_t) size() * 2, 0.0f);
        work.assign ((size_t) size() * 2, 0.0f);
        weighted.assign ((size_t) size() * 2, 0.0f);
    }

    /** The spectrum of `samples` scaled by `gain`, zero-padded to the transform's size, into `out`. */
    void forward (const std::vector<double>& samples, double gain, std::vector<float>& out) const
    {
        std::fill (out.begin(), out.end(), 0.0f);

        for (size_t i = 0; i < samples.size(); ++i)
            out[i] = (float) (samples[i] * gain);

        fft->performRealOnlyForwardTransform (out.data(), true);
    }
};

LayerMeasurer::LayerMeasurer()
    : transform (std::make_unique<Transform>())
{}

LayerMeasurer::~LayerMeasurer() = default;

LevelMeasurement LayerMeasurer::levels (const std::vector<float>& samples)
{
    LevelMeasurement result;
    double peak = 0.0, sumOfSquares = 0.0;

    for (auto sample : samples)
    {
        const auto value = finiteOrZero (sample);
        peak = std::max (peak, std::abs (value));
        sumOfSquares += value * value;
    }

    result.silent = isSilent (peak);

    if (! result.silent)
    {
        result.peakDb = toDb (peak);
        result.rmsDb = powerToDb (sumOfSquares / (double) samples.size());
    }

    return result;
}

namespace
{

    /** The ducking of a layer (`length` samples of it, finite) under the reference's `hits`. */
    DuckingMeasurement duckingUnder (const std::vector<int>& hits, const std::vector<double>& layer, double sampleRate, Scratch& scratch)
    {
        DuckingMeasurement result;
        const auto length = layer.size();
        const auto step = envelopeStep (sampleRate);
        const auto& envelope = envelopeOf (layer, step, (int) std::lround (layerEnvelopeMs * sampleRate / 1000.0), scratch);
        const auto envelopeHalf = layerEnvelopeMs * sampleRate / 2000.0;
        const auto beforeGap = beforeGapMs * sampleRate / 1000.0;
        const auto numPoints = (int) envelope.size();

        result.hits = (int) hits.size();
        double depthSum = 0.0, recoverySum = 0.0;

        for (size_t h = 0; h < hits.size(); ++h)
        {
            const auto hit = hits[h];
            const auto end = h + 1 < hits.size() ? hits[h + 1] : (int) length;
            auto beforeCentre = (double) hit - beforeGap - envelopeHalf;

            // Near the window's start the level before is read at its end, where the cycle comes
            // from; a window too short for that has no level before.
            if (beforeCentre < envelopeHalf)
                beforeCentre += (double) length;

            if (beforeCentre < envelopeHalf || beforeCentre > (double) length - envelopeHalf)
                continue;

            const auto beforeIndex = std::clamp ((int) std::lround (beforeCentre / step), 0, numPoints - 1);
            const auto beforeDb = powerToDb (envelope[(size_t) beforeIndex]);

            if (isSilent (std::pow (10.0, beforeDb / 20.0)))
                continue;

            const auto firstIndex = std::clamp ((hit + step - 1) / step, 0, numPoints);
            const auto endIndex = std::clamp (end / step, firstIndex, numPoints);

            if (firstIndex >= endIndex)
                continue;

            const auto lowest = std::min_element (envelope.begin() + firstIndex, envelope.begin() + endIndex);
            depthSum += beforeDb - powerToDb (*lowest);
            ++result.measured;

            for (auto point = lowest; point != envelope.begin() + endIndex; ++point)
            {
                if (powerToDb (*point) >= beforeDb - recoveredWithinDb)
                {
                    const auto centre = (double) (point - envelope.begin()) * step;
                    recoverySum += (centre - hit) * 1000.0 / sampleRate;
                    ++result.recovered;
                    break;
                }
            }
        }

        if (result.measured > 0)
            result.depthDb = depthSum / result.measured;

        if (result.recovered > 0)
            result.recoveryMs = recoverySum / result.recovered;

        return result;
    }
} // namespace

DuckingMeasurement LayerMeasurer::ducking (const std::vector<float>& referenceSamples, const std::vector<float>& layerSamples, double sampleRate)
{
    const auto length = std::min ((size_t) maxWindowLength, referenceSamples.size());

    if (! (std::isfinite (sampleRate) && sampleRate > 0.0) || length == 0)
        return {};

    Scratch scratch;
    const auto hits = hitsOf (finiteCopy (referenceSamples, length, scratch.reference), sampleRate, envelopeStep (sampleRate));
    return duckingUnder (hits, finiteCopy (layerSamples, length, scratch.layer), sampleRate, scratch);
}

std::vector<LayerMeasurement> LayerMeasurer::measure (const std::vector<float>& referenceSamples,
                                                      const std::vector<std::vector<float>>& layers,
                                                      double sampleRate, double searchLimitMs, bool wrapsRound,
                                                      const std::function<bool()>& shouldStop)
{
    std::vector<const std::vector<float>*> each;

    for (const auto& layer : layers)
        each.push_back (&layer);

    return measure (referenceSamples, each, sampleRate, searchLimitMs, wrapsRound, shouldStop);
}

std::vector<LayerMeasurement> LayerMeasurer::measure (const std::vector<float>& referenceSamples,
                                                      const std::vector<const std::vector<float>*>& layers,
                                                      double sampleRate, double searchLimitMs, bool wrapsRound,
                                                      const std::function<bool()>& shouldStop)
{
    std::vector<LayerMeasurement> results (layers.size());
    const auto length = std::min ((size_t) maxWindowLength, referenceSamples.size());
    rebuilt = false;

    const auto stopped = [&shouldStop] { return shouldStop && shouldStop(); };

    const auto rateUsable = std::isfinite (sampleRate) && sampleRate > 0.0 && length > 0;
    auto& scratch = transform->scratch;
    const auto& reference = finiteCopy (referenceSamples, length, scratch.reference);
    const auto hits = rateUsable ? hitsOf (reference, sampleRate, envelopeStep (sampleRate)) : std::vector<int>();

    for (size_t l = 0; l < layers.size() && ! stopped(); ++l)
    {
        results[l].level = levels (*layers[l]);

        if (rateUsable)
            results[l].ducking = duckingUnder (hits, finiteCopy (*layers[l], length, scratch.layer), sampleRate, scratch);
    }

    const auto limitSamples = searchLimitMs * sampleRate / 1000.0;

    if (length < 2 || ! std::isfinite (limitSamples) || ! (limitSamples >= 1.0) || stopped())
        return results;

    const auto referencePeak = peakOf (referenceSamples, length);

    if (isSilent (referencePeak))
        return results;

    const auto window = (int) length;
    const auto limit = (int) std::min ((double) (window - 1), std::floor (limitSamples)); // clamped before the cast
    const auto extent = std::min (window - 1, 2 * limit);
    const auto margin = extent + sincHalfWidth + 1;
    const auto order = std::max (1, (int) std::ceil (std::log2 ((double) (window + 2 * margin + 1))));
    rebuilt = transform->order != order;
    transform->prepare (order);
    const auto n = transform->size();

    double referenceEnergy = 0.0;

    for (auto v : reference)
        referenceEnergy += (v / referencePeak) * (v / referencePeak);

    transform->forward (reference, 1.0 / referencePeak, transform->referenceSpectrum);
    // Where the peak is, is read against the reference gated in time, its bands weighed by
    // their own power over their floor.
    transform->forward (gateInTime (reference, sampleRate, scratch), 1.0 / referencePeak, transform->gatedSpectrum);
    const auto referenceFloor = smoothedPower (transform->gatedSpectrum, n, sampleRate, transform->referenceBand, scratch);

    // The reference's click band and where it is sharpest, for every layer's refinement.
    const auto toSamples = [sampleRate, window] (double ms) { return (int) std::min ((double) window, std::round (ms * sampleRate / 1000.0)); };
    const auto clickHalf = std::max (1, toSamples (clickMeanMs / 2.0));
    auto& clicks = scratch.referenceClicks;
    clicks.resize (reference.size());
    clickBand (reference, 0, clickHalf, wrapsRound, clicks, scratch);
    const auto onset = sharpestStretch (clicks, toSamples (onsetSpanMs), toSamples (onsetWidenMs), toSamples (onsetLongestMs), scratch);

    // correlation[extent + sincHalfWidth + 1 + k] is the normalised correlation at lag k.
    std::vector<double> correlation ((size_t) (2 * margin + 1)), weightedCorrelation (correlation.size());
    const auto at = [&] (int lag) { return weightedCorrelation[(size_t) (lag + margin)]; };
    const auto plainAt = [&] (int lag) { return correlation[(size_t) (lag + margin)]; };

    for (size_t l = 0; l < layers.size(); ++l)
    {
        const auto layerPeak = peakOf (*layers[l], length);

        if (stopped())
            break;

        if (isSilent (layerPeak))
            continue;

        finiteCopy (*layers[l], length, scratch.layer);
        const std::vector<double>* layer = &scratch.layer;
        double layerEnergy = 0.0;

        for (auto v : *layer)
            layerEnergy += (v / layerPeak) * (v / layerPeak);

        auto& work = transform->work;
        // A window that wraps round is correlated round its end: the layer goes in with `margin`
        // samples of its end before its start and of its start after its end, and lag k is
        // then found at k + margin.
        if (wrapsRound)
        {
            auto& wrapped = scratch.wrapped;
            wrapped.resize ((size_t) (window + 2 * margin));

            // Slot j holds sample (j - margin) mod window, copied a run at a time.
            for (int j = 0; j < window + 2 * margin;)
            {
                const auto from = ((j - margin) % window + window) % window;
                const auto run = std::min (window - from, window + 2 * margin - j);
                std::copy_n (scratch.layer.begin() + from, run, wrapped.begin() + j);
                j += run;
            }

            layer = &wrapped;
        }

        transform->forward (*layer, 1.0 / layerPeak, work);

        // conj (reference) * layer: the correlation sum_n reference[n] layer[n + lag], plain
        // (for the likeness) and weighted to the bands both signals stand out in (for where
        // the peak is).
        const auto& spectrum = transform->referenceSpectrum;
        const auto& gated = transform->gatedSpectrum;
        const auto layerFloor = smoothedPower (work, n, sampleRate, transform->layerBand, scratch);
        auto& weighted = transform->weighted;

        // Bins 0..n/2 only: the inverse transform of a real signal takes the rest as their mirror.
        for (size_t k = 0; k <= (size_t) n / 2; ++k)
        {
            const auto re = spectrum[2 * k] * work[2 * k] + spectrum[2 * k + 1] * work[2 * k + 1];
            const auto im = spectrum[2 * k] * work[2 * k + 1] - spectrum[2 * k + 1] * work[2 * k];
            const auto gatedRe = gated[2 * k] * work[2 * k] + gated[2 * k + 1] * work[2 * k + 1];
            const auto gatedIm = gated[2 * k] * work[2 * k + 1] - gated[2 * k + 1] * work[2 * k];
            const auto weight = (float) likelihoodWeight (transform->referenceBand[k], referenceFloor, transform->layerBand[k], layerFloor);
            work[2 * k] = re;
            work[2 * k + 1] = im;
            weighted[2 * k] = gatedRe * weight;
            weighted[2 * k + 1] = gatedIm * weight;
        }

        if (stopped())
            break;

        transform->fft->performRealOnlyInverseTransform (work.data());
        transform->fft->performRealOnlyInverseTransform (weighted.data());

        const auto norm = std::sqrt (referenceEnergy * layerEnergy);

        for (int lag = -margin; lag <= margin; ++lag)
        {
            const auto index = (size_t) (wrapsRound ? lag + margin : (lag >= 0 ? lag : n + lag));
            const auto value = (double) work[index] / norm;
            const auto located = (double) weighted[index] / norm;
            correlation[(size_t) (lag + margin)] = std::isfinite (value) ? value : 0.0;
            weightedCorrelation[(size_t) (lag + margin)] = std::isfinite (located) ? located : 0.0;
        }

        // Whether there is an answer, on the plain correlation (whose shape a tone keeps): the
        // best lag of all within twice the limit (one beyond the limit is no answer), its main
        // lobe closing within that span, and no peak outside the lobe nearly as high.
        int best = 0;

        for (int lag = -extent; lag <= extent; ++lag)
            if (std::abs (plainAt (lag)) > std::abs (plainAt (best)))
                best = lag;

        auto& offset = results[l].offset;

        if (std::abs (best) > limit || plainAt (best) == 0.0)
            continue;

        const auto sign = plainAt (best) > 0.0 ? 1.0 : -1.0;
        int lobeStart = best, lobeEnd = best;

        while (lobeStart > -extent && sign * plainAt (lobeStart - 1) > 0.0)
            --lobeStart;

        while (lobeEnd < extent && sign * plainAt (lobeEnd + 1) > 0.0)
            ++lobeEnd;

        if (lobeStart == -extent || lobeEnd == extent)
            continue; // the main lobe does not close: a tone far longer than the search

        double secondPeak = 0.0;

        for (int lag = -extent; lag <= extent; ++lag)
            if (lag < lobeStart || lag > lobeEnd)
                secondPeak = std::max (secondPeak, std::abs (plainAt (lag)));

        if (secondPeak >= ambiguityRatio * std::abs (plainAt (best)))
            continue;

        // Where the peak is, on the weighted correlation within the main lobe.
        for (int lag = std::max (lobeStart, -limit); lag <= std::min (lobeEnd, limit); ++lag)
            if (sign * at (lag) > sign * at (best))
                best = lag;

        // The peak between the neighbouring lags, on the band-limited correlation; then on the
        // click band at the reference's onset, where it is clear there.
        const auto coarse = peakBetweenLags (weightedCorrelation, margin, best, sign);
        const auto refined = refinedAtOnset (coarse, sign, onset, scratch.layer, wrapsRound, clickHalf, scratch);
        const auto lag = std::abs (refined) <= (double) limit ? refined : coarse;

        offset.clear = true;
        offset.samples = lag;
        offset.milliseconds = lag * 1000.0 / sampleRate;
        offset.inverted = sign < 0.0;
        offset.similarity = std::clamp (sign * interpolatedAt (correlation, margin, lag), 0.0, 1.0);
        offset.similarityAtZero = std::clamp (sign * plainAt (0), 0.0, 1.0);
    }

    return results;
}

} // namespace kalmiron
