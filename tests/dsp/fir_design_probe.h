// A TFIRBase that keeps the coefficients it is handed, so that designs can be checked without a
// filter class, and that fails its own allocation on request.
#pragma once

#include "dsp/fir_base.h"

#include <vector>

class FirDesignProbe : public TFIRBase {
public:
    explicit FirDesignProbe(int failingAllocations = 0) : failuresLeft(failingAllocations) {
        InitialiseDesign();
    }

    using TFIRBase::HasStorage;
    using TFIRBase::SetRatio;

    uint32_t Taps() const { return TapCount; }
    double EffectiveGainValue() const { return EffectiveGain; }
    uint32_t& Countdown() { return DecimCountdown; }

    std::vector<double> taps; // the last coefficients loaded
    bool lastReset = false;
    int loads = 0;
    int failuresLeft; // allocations of the derived part that fail after the base succeeded

protected:
    void LoadCoefficients(const double* h, bool reset) override {
        taps.assign(h, h + TapCount);
        lastReset = reset;
        ++loads;
    }
    bool Allocate() override {
        if (!TFIRBase::Allocate()) {
            return false;
        }
        if (failuresLeft > 0) {
            --failuresLeft;
            return false;
        }
        return true;
    }
};
