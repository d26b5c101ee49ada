// FIR design engine: the design parameters of a FIR filter and the double-precision
// coefficients they give. Concrete filter classes derive from TFIRBase, lay the coefficients
// out for their kernels in LoadCoefficients and add their own storage in Allocate.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

enum FirType : uint32_t {
    FirUnitImpulse = 0,
    FirLowPass = 1,
    FirHighPass = 2,
    FirBandPass = 3,
    FirBandStop = 4,
    FirHilbert = 5,
    FirMovingAverage = 6,
    FirCustomResponse = 7,
};
inline constexpr uint32_t kFirTypeCount = 8;

// The measured edge of a reference low-pass (EdgeRefTaps taps, EdgeRefCutoff Hz at EdgeRefRate)
// with the current window, from which the edge correction is scaled.
struct FirEdgeTable {
    double EdgeRefRate;
    uint32_t EdgeRefTaps;
    double EdgeRefCutoff;
    double EdgeMeasured;
};

// An interpolation and decimation pair; {0, 0} when none was found.
struct FirRatio {
    uint32_t Interpolation;
    uint32_t Decimation;
};

// Every design has N = TapCount coefficients (N a multiple of 4, at least 4): an odd-length
// linear-phase filter of N - 1 taps centred on index N/2 - 1, then a 0.
class TFIRBase {
public:
    virtual ~TFIRBase();
    TFIRBase(const TFIRBase&) = delete;
    TFIRBase& operator=(const TFIRBase&) = delete;

    // Setters with a result: TRUE with GetError() 0, or FALSE with 87 (invalid value, nothing
    // changed) or 8 (no memory: the previous tap count, factors and coefficients stay in force).
    BOOL SetSampleRate(double rate);
    BOOL SetFilterType(uint32_t type);
    BOOL SetTaps(uint32_t taps); // rounded up to a multiple of 4; 4 below 4 and from 2^31 on
    BOOL SetWindow(uint32_t window);
    BOOL SetWindowParamA(double alpha);
    BOOL SetWindowParamB(double sigma); // 0 and magnitudes above 0.5 are refused

    // Setters that clamp instead of failing; they leave GetError() alone. Cut-offs are clamped
    // to [0, NyquistLimit], the slope to [-9.9, 0] dB per octave, custom values to [0, 1].
    void SetFilterGain(double gain);
    void SetHighCutoff(double hz);
    void SetLowCutoff(double hz);
    void SetBand(double lowHz, double highHz, double slope);
    void SetSlope(double slope);
    void SetEdgeCalibration(bool enabled);
    void SetCustomResponse(const double* values); // N/2 bin magnitudes; null does nothing
    void GetCustomResponse(double* values) const; // N/2 values; null does nothing

    uint32_t GetFilterType() const { return FilterType; }
    double GetFilterGain() const { return Gain; }
    double GetInputRate() const { return InputRate; }
    double GetOutputRate() const { return OutputRate; }
    double GetDesignRate() const { return DesignRate; }
    double GetNyquistLimit() const { return NyquistLimit; }
    double GetHighCutoff() const { return HighCutoff; }
    double GetLowCutoff() const { return LowCutoff; }
    double GetSlope() const { return Slope; }
    uint32_t GetWindow() const { return Window; }
    double GetWindowParamA() const { return WindowParamA; }
    double GetWindowParamB() const { return WindowParamB; }
    void GetResampling(uint32_t* interpolation, uint32_t* decimation) const;
    uint32_t GetError() const { return LastError; }

    // The smallest L >= 1 (up to kFindRatioLimit) for which M = trunc(L * a / b) is not 0 and
    // |L * a / M - b| <= tolerance; {0, 0} when there is none or the rates are not positive.
    static constexpr uint32_t kFindRatioLimit = 1u << 16;
    static FirRatio FindRatio(double inputRate, double outputRate, double tolerance);

protected:
    // Defaults: band-pass 300-5000 Hz, 128 taps, 32000 Hz, window 10. Allocates nothing; the
    // derived constructor calls InitialiseDesign().
    TFIRBase();

    // Receives the N designed coefficients in design order; with reset the filter state restarts.
    virtual void LoadCoefficients(const double* taps, bool reset) = 0;

    // (Re)allocates storage for the current N and factors. Overrides call TFIRBase::Allocate
    // first and return false at once when it fails, leaving their own storage as it was.
    virtual bool Allocate();

    // For the derived constructor: Allocate, then Redesign with reset (LastError 8 and no storage
    // when memory is short).
    void InitialiseDesign();

    // Interpolation L and decimation M, reduced by their common divisor (87 for a zero factor,
    // 8 for no memory). A change reallocates, clears DecimCountdown and redesigns with reset.
    bool SetRatio(uint32_t interpolation, uint32_t decimation);

    // Recomputes DesignTaps and hands them to LoadCoefficients.
    void Redesign(bool reset);

    // False after an allocation failure that left no usable storage: the filter must then
    // produce nothing until a later SetTaps or SetRatio succeeds.
    bool HasStorage() const { return StorageReady; }

    // Storage of every owned block (trivial element types), freed with std::free. Null when the
    // request exceeds kMaxBlockBytes or memory is short; sizes are computed in size_t by the
    // callers.
    struct BlockFree {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    template <typename T>
    using Block = std::unique_ptr<T[], BlockFree>;
    static constexpr size_t kMaxBlockBytes = size_t{1} << 30;
    template <typename T>
    static Block<T> AllocateBlock(size_t count) {
        if (count == 0 || count > kMaxBlockBytes / sizeof(T)) {
            return nullptr;
        }
        return Block<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
    }

    // The design arrays inside DesignBlock, N doubles each.
    double* DesignTaps() const { return DesignBlock.get(); }
    double* Response() const { return DesignBlock.get() + TapCount; }
    double* CustomResponse() const { return DesignBlock.get() + 2 * size_t{TapCount}; }
    double* CosTable() const { return DesignBlock.get() + 3 * size_t{TapCount}; }
    double* HalfWindow() const { return DesignBlock.get() + 4 * size_t{TapCount}; }

    uint32_t FilterType = FirBandPass;
    uint32_t TapCount = 128;
    double Gain = 1.0;
    double EffectiveGain = 1.0; // Gain x Interpolation when Interpolation >= 2
    double InputRate = 32000.0;
    double OutputRate = 32000.0;
    double DesignRate = 32000.0; // InputRate x Interpolation when Interpolation >= 2
    double LowCutoff = 300.0;
    double HighCutoff = 5000.0;
    double Slope = 0.0;
    uint32_t Interpolation = 1;
    uint32_t Decimation = 1;
    uint32_t DecimCountdown = 0;
    double NyquistLimit = 16000.0;
    uint32_t Window = 10;
    bool EdgeCalibration = false;
    uint32_t LastError = 0;
    double WindowParamA = 0.16;
    double WindowParamB = 0.4;
    Block<double> DesignBlock; // DesignTaps, Response, CustomResponse, CosTable, HalfWindow
    bool CosTableValid = false;
    FirEdgeTable EdgeTable;

private:
    // The fields a tap-count or ratio change touches, for rolling back a failed change.
    struct Geometry {
        uint32_t TapCount, Interpolation, Decimation;
        double EffectiveGain, OutputRate, DesignRate, NyquistLimit, LowCutoff, HighCutoff;
    };
    Geometry SaveGeometry() const;
    void RestoreGeometry(const Geometry& g);
    bool Reallocate();
    bool Reshape(const Geometry& previous);
    BOOL Succeed();
    BOOL Fail(uint32_t error);

    void RecomputeRates();
    double ClampCutoff(double hz) const;
    void RegenerateWindow();
    double EdgeShift() const;
    double CorrectEdgeUp(double f) const;
    double CorrectEdgeDown(double f) const;

    void DesignWindowedSinc();
    void DesignLowPass(double fc);
    void DesignBandPass(double fA, double fB);
    void InvertSpectrum();
    void DesignHilbert();
    void DesignConstant(double value);
    void DesignUnitImpulse();
    void DesignResamplingBandStop();
    void DesignSlope();
    void DesignCustomResponse();
    void FrequencySampling();

    bool StorageReady = false;
    Block<double> RetiredDesignBlock; // the block Allocate replaced, until the change settles
};
