#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kalmiron
{

/** Where a layer best matches the reference, found by normalised cross-correlation. `clear` is
    false when there is no honest answer (either signal silent, or a second peak outside the main
    lobe nearly as good as the best: a sustained tone matches at every period); the other fields
    are then zero. A positive offset means the layer comes later than the reference. */
struct OffsetMeasurement
{
    bool clear = false;
    double samples = 0.0;
    double milliseconds = 0.0;
    bool inverted = false;
    double similarity = 0.0; // |normalised correlation| at the offset, 0..1
    double similarityAtZero = 0.0; // |normalised correlation| with no offset, 0..1
};

/** The peak and RMS level of a signal in dBFS; `silent` when it holds nothing above the floor,
    both levels then read `floorDb`. */
struct LevelMeasurement
{
    static constexpr double floorDb = -120.0;

    bool silent = true;
    double peakDb = floorDb;
    double rmsDb = floorDb;
};

/** How a layer dips under the reference's hits (side-chain ducking), averaged over the hits:
    the drop in dB from the layer's level just before a hit to its lowest point after it, and the
    time from the hit until the layer is back within 1 dB of where it was. `hits` is 0 when the
    reference has none ("no hits"); `measured` counts the hits with a level before them (the
    depth averages those), `recovered` those after which the layer came back before the next hit
    or the window's end (the recovery time averages those alone). The window wraps round as the
    cycle does: before its start comes its end. */
struct DuckingMeasurement
{
    int hits = 0;
    int measured = 0;
    int recovered = 0;
    double depthDb = 0.0;
    double recoveryMs = 0.0;
};

/** All that is measured of one layer against the reference. */
struct LayerMeasurement
{
    OffsetMeasurement offset;
    LevelMeasurement level;
    DuckingMeasurement ducking;
};

/** Measures layers against a reference layer over one window of samples: the offset and
    polarity at which each best matches it, their levels and their ducking under its hits.

    The correlation runs through an FFT (JUCE's dsp::FFT) over the window zero-padded to a power
    of two, every lag within twice the search limit computed at once. The best lag within the
    limit is refined to a fraction of a sample by interpolating the correlation with a windowed
    sinc around it and fitting a parabola to the finest three points. The main lobe is the run
    of lags around the best where the correlation keeps its sign; the answer is refused when that
    lobe does not close within twice the limit, or when a peak outside it reaches
    `ambiguityRatio` of the best. Last, a sharp onset (a kick's click, which places a kick
    better than its low body when noise buries most of it) refines the offset: the two signals'
    high band alone, correlated over the few milliseconds where the reference's is sharpest and
    within a few lags of the offset found, moves it where that peak is clear; a bass note, with
    nothing there, keeps its answer.

    Not for the audio thread: it allocates its work space (kept for the next call of the same
    size) and takes milliseconds to a second for a long window. One measurer per thread.
*/
class LayerMeasurer
{
public:
    /** Below this peak a signal counts as silent (-100 dBFS). */
    static constexpr double silenceThreshold = 1.0e-5;

    /** A second peak at or above this fraction of the best makes the offset ambiguous. */
    static constexpr double ambiguityRatio = 0.85;

    /** The longest window measured; longer ones are measured over their first samples. */
    static constexpr int maxWindowLength = 1 << 20;

    LayerMeasurer();
    ~LayerMeasurer();

    LayerMeasurer (const LayerMeasurer&) = delete;
    LayerMeasurer& operator= (const LayerMeasurer&) = delete;

    /** Measures each of `layers` against `reference`: all of the same length (a shorter layer
        counts as padded with silence), at `sampleRate`, searching offsets up to `searchLimitMs`.
        Non-finite samples count as silence; a rate or limit that is not positive and finite gives
        no offset. A window that `wrapsRound` (a whole cycle) is correlated circularly: what
        leaves at its end comes in at its start. `shouldStop`, asked between the stages (each
        transform, each layer's dips), ends the measurement early when it answers true: the
        layers not yet measured are left empty. */
    std::vector<LayerMeasurement> measure (const std::vector<float>& reference,
                                           const std::vector<std::vector<float>>& layers,
                                           double sampleRate, double searchLimitMs, bool wrapsRound = false,
                                           const std::function<bool()>& shouldStop = {});

    /** The same, the layers named by pointer (none null). */
    std::vector<LayerMeasurement> measure (const std::vector<float>& reference,
                                           const std::vector<const std::vector<float>*>& layers,
                                           double sampleRate, double searchLimitMs, bool wrapsRound = false,
                                           const std::function<bool()>& shouldStop = {});

    /** Whether the last measure() built its transform anew (the first one, or a window of
        another size): its time then holds that one-off cost too. */
    bool rebuiltTransform() const noexcept { return rebuilt; }

    /** The levels of one signal alone. */
    static LevelMeasurement levels (const std::vector<float>& samples);

    /** The ducking of `layer` under the hits of `reference`. */
    static DuckingMeasurement ducking (const std::vector<float>& reference, const std::vector<float>& layer, double sampleRate);

private:
    struct Transform;
    std::unique_ptr<Transform> transform;
    bool rebuilt = false;
};

} // namespace kalmiron
