/*
 * Designs the taps of an FIR filter, optionally one that resamples by a ratio, and passes them to
 * LoadCoefficients. The setters clamp or refuse a value, store it and call Redesign when the
 * current design depends on it; Redesign picks a windowed-sinc, slope or custom-response method.
 * Changes of tap count or ratio go through Reshape, which allocates before giving up the old block
 * and rolls back on failure. Redesign does nothing while StorageReady is false, so
 * InitialiseDesign must have succeeded first. The designs fill an odd number of taps, TapCount -
 * 1, centred on index TapCount / 2 - 1, and the last tap stays zero.
 */
#include "dsp/fir_base.h"

#include "dsp/window.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMinSlope = -9.9;

// The edge that a 1024-tap low-pass for 5000 Hz at 64 kHz shows with each window type.
constexpr double kEdgeMeasured[kWindowTypeCount] = {
    5009.2475536675, 5018.7492743755, 5014.5884936348, 5017.2844306255, 5022.2036078114,
    5018.5929177986, 5015.7853006111, 5018.871344688,  5018.6679564939, 5026.2929287475,
    5025.9877874989, 5025.6215765614, 5019.4569912475,
};

constexpr FirEdgeTable EdgeTableFor(uint32_t window) {
    return {64000.0, 1024, 5000.0, kEdgeMeasured[window]};
}

// Slope in [-9.9, 0]; NaN becomes 0.
double ClampSlope(double slope) {
    // The negated test catches NaN as well as rising slopes. Written as slope > 0, it would let
    // NaN reach std::max, which would return it.
    if (!(slope <= 0)) {
        return 0;
    }
    return std::max(slope, kMinSlope);
}

// Rounds up to a multiple of four, so 1021 becomes 1024 and 5 becomes 8. Counts below 4 or from
// 2^31 upwards give 4 rather than an error; the upper bound also keeps taps + 3 from wrapping.
uint32_t RoundTapCount(uint32_t taps) {
    if (taps < 4 || taps >= (1u << 31)) {
        return 4;
    }
    return (taps + 3) & ~3u;
}

// Depends on the band types being consecutive enumerators from FirLowPass to FirBandStop. A type
// inserted between them would also be redesigned on each band change.
bool RedesignsOnBandChange(uint32_t type) {
    return type >= FirLowPass && type <= FirBandStop;
}

} // namespace

// The index must match the initial value of Window, because SetWindow refreshes EdgeMeasured only
// when the window changes.
TFIRBase::TFIRBase() : EdgeTable(EdgeTableFor(10)) {}

TFIRBase::~TFIRBase() = default;

// ---- Storage ----

bool TFIRBase::Allocate() {
    Block<double> block = AllocateBlock<double>(5 * size_t{TapCount});
    if (!block) {
        return false;
    }
    // The old block is parked, not freed, so that Reshape can recover the custom response if a
    // later allocation step fails. Whoever calls Reallocate has to reset RetiredDesignBlock
    // afterwards.
    RetiredDesignBlock = std::move(DesignBlock);
    DesignBlock = std::move(block);
    // The cosine table has period TapCount - 1, so one computed for another tap count cannot be
    // reused; FrequencySampling rebuilds it on demand.
    CosTableValid = false;
    // A new block starts with a flat custom response. A successful SetTaps or SetRatio that
    // reallocates therefore discards the values given to SetCustomResponse, and the caller must
    // set them again.
    std::fill_n(CustomResponse(), TapCount / 2, 1.0);
    RegenerateWindow();
    return true;
}

bool TFIRBase::Reallocate() {
    StorageReady = Allocate();
    return StorageReady;
}

void TFIRBase::InitialiseDesign() {
    const bool allocated = Reallocate();
    RetiredDesignBlock.reset();
    if (!allocated) {
        DesignBlock.reset();
        LastError = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    Redesign(true);
}

// The initialisers follow the member order of Geometry. The cutoffs are included because
// RecomputeRates may lower them; InputRate and Gain are not, since neither caller of Reshape
// changes them.
TFIRBase::Geometry TFIRBase::SaveGeometry() const {
    return {TapCount,   Interpolation, Decimation, EffectiveGain, OutputRate,
            DesignRate, NyquistLimit,  LowCutoff,  HighCutoff};
}

void TFIRBase::RestoreGeometry(const Geometry& g) {
    TapCount = g.TapCount;
    Interpolation = g.Interpolation;
    Decimation = g.Decimation;
    EffectiveGain = g.EffectiveGain;
    OutputRate = g.OutputRate;
    DesignRate = g.DesignRate;
    NyquistLimit = g.NyquistLimit;
    LowCutoff = g.LowCutoff;
    HighCutoff = g.HighCutoff;
}

// Allocates for the geometry already stored. On failure the previous geometry returns with its
// coefficients, or, when even that cannot be allocated, the object is left without storage.
bool TFIRBase::Reshape(const Geometry& previous) {
    const double* const blockBefore = DesignBlock.get();
    // On success the new block has a window and a flat custom response but no designed taps, so
    // the caller must follow with Redesign.
    if (Reallocate()) {
        RetiredDesignBlock.reset();
        return true;
    }
    LastError = ERROR_NOT_ENOUGH_MEMORY;
    RestoreGeometry(previous);
    if (DesignBlock.get() == blockBefore) {
        // The design block could not be replaced, so Allocate stopped before touching anything.
        StorageReady = blockBefore != nullptr;
        return false;
    }
    // Allocate got past the design block and gave up the derived storage: rebuild the previous
    // geometry, with the custom response it had.
    const Block<double> original = std::move(RetiredDesignBlock);
    // The original block was moved into a local first because this second Allocate overwrites
    // RetiredDesignBlock with the block of the abandoned geometry.
    if (Reallocate()) {
        if (original) {
            // TapCount is the restored value here, so the offset 2 * TapCount matches the layout
            // of the original block.
            std::copy_n(original.get() + 2 * size_t{TapCount}, TapCount / 2, CustomResponse());
        }
        Redesign(true);
    } else {
        DesignBlock.reset();
    }
    RetiredDesignBlock.reset();
    return false;
}

BOOL TFIRBase::Succeed() {
    LastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL TFIRBase::Fail(uint32_t error) {
    LastError = error;
    return FALSE;
}

// ---- Rates and geometry ----

void TFIRBase::RecomputeRates() {
    // With 48000 Hz in and a ratio of 2/3, OutputRate is 32000, DesignRate 96000 and NyquistLimit
    // 16000. The gain is multiplied by the interpolation factor to make up for the level lost when
    // zeros are inserted between samples.
    const bool interpolating = Interpolation >= 2;
    OutputRate = (Interpolation * InputRate) / Decimation;
    DesignRate = interpolating ? Interpolation * InputRate : InputRate;
    EffectiveGain = interpolating ? Interpolation * Gain : Gain;
    NyquistLimit = 0.5 * std::min(InputRate, OutputRate);
    // Cutoffs are only ever lowered here. Going to a lower rate and back leaves them at the
    // smaller limit.
    LowCutoff = std::min(LowCutoff, NyquistLimit);
    HighCutoff = std::min(HighCutoff, NyquistLimit);
}

BOOL TFIRBase::SetSampleRate(double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (rate != InputRate) {
        InputRate = rate;
        RecomputeRates();
        Redesign(true);
    }
    return Succeed();
}

bool TFIRBase::SetRatio(uint32_t interpolation, uint32_t decimation) {
    if (interpolation == 0 || decimation == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Reducing first makes 4/6 the same request as 2/3, so it is recognised as unchanged below.
    const uint32_t divisor = std::gcd(interpolation, decimation);
    interpolation /= divisor;
    decimation /= divisor;
    // Without the StorageReady test, repeating the current ratio after a failed allocation would
    // report success instead of trying again.
    if (interpolation == Interpolation && decimation == Decimation && StorageReady) {
        return Succeed();
    }
    const Geometry previous = SaveGeometry();
    Interpolation = interpolation;
    Decimation = decimation;
    RecomputeRates();
    if (!Reshape(previous)) {
        return false;
    }
    DecimCountdown = 0;
    Redesign(true);
    return Succeed();
}

BOOL TFIRBase::SetTaps(uint32_t taps) {
    const uint32_t count = RoundTapCount(taps);
    if (count == TapCount && StorageReady) {
        return Succeed();
    }
    const Geometry previous = SaveGeometry();
    TapCount = count;
    if (!Reshape(previous)) {
        return FALSE;
    }
    Redesign(true);
    return Succeed();
}

void TFIRBase::GetResampling(uint32_t* interpolation, uint32_t* decimation) const {
    if (interpolation) {
        *interpolation = Interpolation;
    }
    if (decimation) {
        *decimation = Decimation;
    }
}

FirRatio TFIRBase::FindRatio(double inputRate, double outputRate, double tolerance) {
    if (!(inputRate > 0 && outputRate > 0) || !std::isfinite(inputRate / outputRate)) {
        return {0, 0};
    }
    // Tries the smallest interpolation first. For 48000 to 32000 with a small tolerance, l = 1
    // gives m = 1 and misses by 16000 Hz; l = 2 gives m = 3 and hits exactly. When raising the
    // rate, m is 0 until l is large enough, and those steps are skipped. No match gives {0, 0}.
    for (uint32_t l = 1; l <= kFindRatioLimit; ++l) {
        const double m = std::trunc(l * inputRate / outputRate);
        // Keeps the cast to uint32_t in range; m grows with l, so no later step could fit either.
        if (m >= 4294967296.0) {
            break;
        }
        if (m != 0 && std::fabs(l * inputRate / m - outputRate) <= tolerance) {
            return {l, static_cast<uint32_t>(m)};
        }
    }
    return {0, 0};
}

// ---- Design parameters ----

BOOL TFIRBase::SetFilterType(uint32_t type) {
    if (type >= kFirTypeCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (type != FilterType) {
        FilterType = type;
        Redesign(false);
    }
    return Succeed();
}

void TFIRBase::SetFilterGain(double gain) {
    if (gain == Gain) {
        return;
    }
    Gain = gain;
    EffectiveGain = Interpolation >= 2 ? Interpolation * Gain : Gain;
    Redesign(false);
}

BOOL TFIRBase::SetWindow(uint32_t window) {
    if (window >= kWindowTypeCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (window != Window) {
        Window = window;
        // Has to be set before Redesign, which reads it through EdgeShift. The other reference
        // values are common to all windows.
        EdgeTable.EdgeMeasured = kEdgeMeasured[window];
        RegenerateWindow();
        Redesign(false);
    }
    return Succeed();
}

BOOL TFIRBase::SetWindowParamA(double alpha) {
    // The value is stored whatever the window is, and a later SetWindow to Blackman picks it up
    // through RegenerateWindow.
    if (alpha != WindowParamA) {
        WindowParamA = alpha;
        if (Window == WindowBlackman) {
            RegenerateWindow();
            Redesign(false);
        }
    }
    return Succeed();
}

BOOL TFIRBase::SetWindowParamB(double sigma) {
    // The negated comparison also refuses NaN.
    if (sigma == 0 || !(std::fabs(sigma) <= 0.5)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (sigma != WindowParamB) {
        WindowParamB = sigma;
        if (Window == WindowGaussian) {
            RegenerateWindow();
            Redesign(false);
        }
    }
    return Succeed();
}

void TFIRBase::RegenerateWindow() {
    if (!DesignBlock) {
        return;
    }
    const double parameters[2] = {WindowParamA, WindowParamB};
    // The window has the odd length TapCount - 1, and only one half is stored, starting at the
    // centre: w[0] belongs to the middle tap and w[n] to both taps at distance n.
    MakeWindow(Window, HalfWindow(), parameters, TapCount - 1, WindowFromCentre);
}

// [0, NyquistLimit]; NaN becomes 0.
double TFIRBase::ClampCutoff(double hz) const {
    if (!(hz >= 0)) {
        return 0;
    }
    return std::min(hz, NyquistLimit);
}

void TFIRBase::SetHighCutoff(double hz) {
    hz = ClampCutoff(hz);
    if (hz == HighCutoff) {
        return;
    }
    HighCutoff = hz;
    // The edge just set wins and drags the other with it: for a band of 3000 to 5000 Hz, an upper
    // edge of 2000 gives 2000 to 2000.
    LowCutoff = std::min(LowCutoff, hz);
    if (RedesignsOnBandChange(FilterType)) {
        Redesign(false);
    }
}

void TFIRBase::SetLowCutoff(double hz) {
    hz = ClampCutoff(hz);
    if (hz == LowCutoff) {
        return;
    }
    LowCutoff = hz;
    HighCutoff = std::max(HighCutoff, hz);
    if (RedesignsOnBandChange(FilterType)) {
        Redesign(false);
    }
}

void TFIRBase::SetBand(double lowHz, double highHz, double slope) {
    highHz = ClampCutoff(highHz);
    lowHz = ClampCutoff(lowHz);
    // Tested after clamping, so a band lying wholly above the limit still gets a width: with a
    // limit of 24000 Hz, 30000 to 40000 becomes 23999 to 24000.
    if (highHz <= lowHz) {
        // One hertz below the upper edge, but never below 0 when that edge is 0.
        lowHz = std::max(highHz - 1, 0.0);
    }
    slope = ClampSlope(slope);
    if (lowHz == LowCutoff && highHz == HighCutoff && slope == Slope) {
        return;
    }
    LowCutoff = lowHz;
    HighCutoff = highHz;
    Slope = slope;
    if (RedesignsOnBandChange(FilterType)) {
        Redesign(false);
    }
}

void TFIRBase::SetSlope(double slope) {
    slope = ClampSlope(slope);
    if (slope == Slope) {
        return;
    }
    Slope = slope;
    if (FilterType == FirHighPass || FilterType == FirBandPass) {
        Redesign(false);
    }
}

void TFIRBase::SetEdgeCalibration(bool enabled) {
    if (enabled == EdgeCalibration) {
        return;
    }
    EdgeCalibration = enabled;
    Redesign(false);
}

void TFIRBase::SetCustomResponse(const double* values) {
    if (!values || !DesignBlock) {
        return;
    }
    // Values are limited to 0..1, and NaN becomes 0 because v >= 0 is false for it. They are
    // stored under any filter type but shape the taps only under FirCustomResponse.
    std::transform(values, values + TapCount / 2, CustomResponse(),
                   [](double v) { return v >= 0 ? std::min(v, 1.0) : 0.0; });
    if (FilterType == FirCustomResponse) {
        Redesign(false);
    }
}

void TFIRBase::GetCustomResponse(double* values) const {
    if (values && DesignBlock) {
        std::copy_n(CustomResponse(), TapCount / 2, values);
    }
}

// ---- Edge correction ----

// How far the measured edge of the current window lies beyond the designed one, scaled from
// the reference filter to this tap count and design rate.
double TFIRBase::EdgeShift() const {
    // The shift grows with the design rate and shrinks with the tap count. Window 10 is 25.99 Hz
    // off in the reference filter; with 512 taps at 48000 Hz that becomes 25.99 * 2 * 0.75, about
    // 38.98 Hz.
    return (static_cast<double>(EdgeTable.EdgeRefTaps) / TapCount) *
           (EdgeTable.EdgeMeasured - EdgeTable.EdgeRefCutoff) * DesignRate / EdgeTable.EdgeRefRate;
}

double TFIRBase::CorrectEdgeUp(double f) const {
    if (!EdgeCalibration) {
        return f;
    }
    return std::min(f + EdgeShift(), DesignRate / 2);
}

double TFIRBase::CorrectEdgeDown(double f) const {
    if (!EdgeCalibration) {
        return f;
    }
    // The shift is applied in full at HighCutoff and in proportion below it. With both f and
    // HighCutoff at 0 the quotient is NaN, which fails the test below and gives 1e-5 like any
    // result that is not positive.
    const double corrected = f - EdgeShift() * f / HighCutoff;
    return corrected > 0 ? corrected : 1e-5;
}

// ---- Designs ----

void TFIRBase::Redesign(bool reset) {
    if (!StorageReady) {
        return;
    }
    switch (FilterType) {
    case FirHighPass:
    case FirBandPass:
        // Slope matters only to these two types, which is why SetSlope redesigns for no others.
        if (Slope != 0) {
            DesignSlope();
        } else {
            DesignWindowedSinc();
        }
        break;
    case FirCustomResponse:
        DesignCustomResponse();
        break;
    default:
        DesignWindowedSinc();
        break;
    }
    // The designs write TapCount - 1 taps, so this entry would otherwise hold whatever the block
    // contained.
    DesignTaps()[TapCount - 1] = 0;
    LoadCoefficients(DesignTaps(), reset);
}

void TFIRBase::DesignWindowedSinc() {
    uint32_t type = FilterType;
    double upperEdge = HighCutoff;
    if (Interpolation != 1 || Decimation != 1) {
        // A resampler must remove the images and aliases above the Nyquist limit.
        if (type == FirUnitImpulse) {
            type = FirLowPass;
            upperEdge = NyquistLimit;
        } else if (type == FirHighPass) {
            type = FirBandPass;
            upperEdge = NyquistLimit;
        } else if (type == FirBandStop) {
            DesignResamplingBandStop();
            return;
        }
    }
    // The edge corrections narrow the pass band in each case: a low-pass edge moves down, a
    // high-pass edge up, and a stop band widens on both sides.
    switch (type) {
    case FirLowPass:
        DesignLowPass(CorrectEdgeDown(upperEdge));
        break;
    case FirHighPass:
        DesignLowPass(CorrectEdgeUp(LowCutoff));
        InvertSpectrum();
        break;
    case FirBandPass:
        DesignBandPass(CorrectEdgeUp(LowCutoff), CorrectEdgeDown(upperEdge));
        break;
    case FirBandStop:
        DesignBandPass(CorrectEdgeDown(LowCutoff), CorrectEdgeUp(HighCutoff));
        InvertSpectrum();
        break;
    case FirHilbert:
        DesignHilbert();
        break;
    case FirMovingAverage:
        DesignConstant(EffectiveGain / (TapCount - 1));
        break;
    default:
        DesignUnitImpulse();
        break;
    }
}

// Windowed sinc with its sum scaled to EffectiveGain, so that the gain at 0 Hz is exact.
void TFIRBase::DesignLowPass(double fc) {
    double* h = DesignTaps();
    const double* w = HalfWindow();
    const size_t c = TapCount / 2 - 1;
    const double v = fc / (DesignRate / 2);
    // The limit of sin(pi v n) / (pi n) at n = 0, which the loop cannot compute. With fc = 12000
    // and DesignRate = 48000, v is 0.5.
    h[c] = v;
    for (size_t n = 1; n <= c; ++n) {
        h[c + n] = h[c - n] = w[n] * std::sin(kPi * v * n) / (kPi * n);
    }
    const double sum = std::accumulate(h, h + 2 * c + 1, 0.0);
    // A cutoff of 0 makes every tap 0; the test then leaves a silent filter instead of dividing by
    // zero.
    const double scale = sum == 0 ? 0 : EffectiveGain / sum;
    std::for_each(h, h + 2 * c + 1, [scale](double& tap) { tap *= scale; });
}

void TFIRBase::DesignBandPass(double fA, double fB) {
    double* h = DesignTaps();
    const double* w = HalfWindow();
    const size_t c = TapCount / 2 - 1;
    const double g = EffectiveGain;
    // The difference of two low-passes, written as a product: b is the width and m the sum of the
    // edges, relative to DesignRate. For 1000 to 3000 Hz at 48000, b is 0.0417 and m 0.0833.
    // Unlike DesignLowPass, the result is not normalised by its sum.
    const double b = (fB - fA) / DesignRate;
    const double m = (fA + fB) / DesignRate;
    h[c] = 2 * g * b;
    for (size_t n = 1; n <= c; ++n) {
        h[c + n] = h[c - n] =
            2 * g * w[n] * std::sin(kPi * b * n) * std::cos(kPi * m * n) / (kPi * n);
    }
}

// Turns the design into its complement: EffectiveGain minus the response.
void TFIRBase::InvertSpectrum() {
    double* h = DesignTaps();
    const size_t c = TapCount / 2 - 1;
    std::for_each(h, h + 2 * c + 1, [](double& tap) { tap = -tap; });
    // Adding the gain at the centre tap subtracts the design from a pure delay, which works only
    // because the taps are symmetric about c. After DesignLowPass the taps then sum to 0, so 0 Hz
    // is blocked.
    h[c] += EffectiveGain;
}

// Ideal Hilbert transformer under a fixed Hamming window; ignores the window and the band.
void TFIRBase::DesignHilbert() {
    double* h = DesignTaps();
    const size_t c = TapCount / 2 - 1;
    const double k = static_cast<double>(c);
    h[c] = 0;
    for (size_t n = 1; n <= c; ++n) {
        // The factor 1 - cos(pi n) is 2 for odd n and 0 for even n, so every second tap vanishes
        // up to rounding. The taps are antisymmetric, unlike those of the other designs.
        const double tap = EffectiveGain * (0.54 + 0.46 * std::cos(kPi * n / k)) *
                           (1 - std::cos(kPi * n)) / (kPi * n);
        h[c + n] = tap;
        h[c - n] = -tap;
    }
}

void TFIRBase::DesignConstant(double value) {
    std::fill_n(DesignTaps(), TapCount - 1, value);
}

void TFIRBase::DesignUnitImpulse() {
    DesignConstant(0);
    // Placed at the centre so that the delay equals that of the symmetric designs.
    DesignTaps()[TapCount / 2 - 1] = EffectiveGain;
}

void TFIRBase::DesignResamplingBandStop() {
    const size_t K = TapCount / 2 - 1;
    const double binsPerHz = K / (DesignRate / 2);
    const double kA = std::trunc(CorrectEdgeDown(LowCutoff) * binsPerHz);
    const double kB = std::trunc(CorrectEdgeUp(HighCutoff) * binsPerHz);
    // Bins above kN stay zero, which removes what lies beyond the Nyquist limit. InvertSpectrum
    // could not do this, as the complement of a band-pass passes everything above the band.
    const double kN = std::trunc(NyquistLimit * binsPerHz);
    const double passValue = 2.0 / TapCount;
    double* response = Response();
    for (size_t k = 0; k <= K; ++k) {
        const double bin = static_cast<double>(k);
        response[k] = (bin <= kA || (bin >= kB && bin <= kN)) ? passValue : 0.0;
    }
    FrequencySampling();
}

// Magnitude falling by Slope dB per octave from the lower edge up to the upper one (to the
// Nyquist limit for the high-pass, which holds its last value up to the top bin).
void TFIRBase::DesignSlope() {
    const size_t K = TapCount / 2 - 1;
    // A lower edge of 0 is replaced by 1 Hz, because the octaves are counted from start and f / 0
    // has no usable logarithm.
    const double start = LowCutoff == 0 ? 1.0 : LowCutoff;
    const double end = FilterType == FirHighPass ? NyquistLimit : HighCutoff;
    const double binWidth = (DesignRate / 2) / K;
    const double divisor = TapCount - 1;
    double* response = Response();
    std::fill_n(response, K + 1, 0.0);
    const double firstBin = std::trunc(start / binWidth);
    if (firstBin <= K) {
        size_t k = static_cast<size_t>(firstBin);
        double last = response[k] = 1 / divisor;
        for (size_t i = 1; k < K; ++i) {
            const double f = start + i * binWidth;
            if (!(f <= end)) {
                break;
            }
            // One octave above start with a slope of -6 gives 10^(-6/20), about 0.501. Frequencies
            // advance from start itself, not from the lower boundary of its bin. No edge
            // calibration is applied in this design.
            last = response[++k] = std::pow(10.0, Slope * std::log2(f / start) / 20) / divisor;
        }
        if (FilterType == FirHighPass) {
            std::fill(response + k + 1, response + K + 1, last);
        }
    }
    FrequencySampling();
}

void TFIRBase::DesignCustomResponse() {
    const size_t K = TapCount / 2 - 1;
    const double* custom = CustomResponse();
    double* response = Response();
    for (size_t k = 0; k <= K; ++k) {
        response[k] = custom[k] / TapCount;
    }
    FrequencySampling();
}

// Taps of the odd-length symmetric filter whose bins 0..K have the magnitudes in Response:
// h(c +- n) = G w[n] (R[0] + 2 sum over k >= 1 of R[k] cos(2 pi k n / (N - 1))).
void TFIRBase::FrequencySampling() {
    const size_t period = TapCount - 1;
    const size_t K = TapCount / 2 - 1;
    double* cosTable = CosTable();
    if (!CosTableValid) {
        for (size_t i = 0; i < TapCount; ++i) {
            cosTable[i] = std::cos(2 * kPi * i / period);
        }
        CosTableValid = true;
    }
    const double* response = Response();
    const double* w = HalfWindow();
    double* h = DesignTaps();
    for (size_t n = 0; n <= K; ++n) {
        double sum = response[0];
        size_t index = 0; // (k * n) mod (N - 1)
        for (size_t k = 1; k <= K; ++k) {
            index += n;
            // One subtraction is enough since n is at most K, which is less than the period. With
            // 8 taps the period is 7, and n = 3 visits 3, 6 and 2. The two loops take about
            // TapCount^2 / 4 steps, 261632 for 1024 taps, so long filters are slow to redesign.
            if (index >= period) {
                index -= period;
            }
            sum += 2 * response[k] * cosTable[index];
        }
        h[K + n] = h[K - n] = EffectiveGain * w[n] * sum;
    }
}
