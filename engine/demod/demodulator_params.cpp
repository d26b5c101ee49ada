// The demodulator's parameter and state codes, as the receiver's SetDemodulatorParam,
// GetDemodulatorParam and GetDemodulatorState operations pass them on.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/demod/demodulator.h"

namespace {

// Parameter codes.
enum : uint32_t {
    ParamSidebandMode8 = 1,
    ParamPllRanges = 2, // capture range, lock range
    ParamCwOffset = 3,
    ParamDrmA = 4,
    ParamDrmB = 5,
    ParamSidebandMode13 = 6,
    ParamSidebandMode14 = 7,
};

// State codes.
enum : uint32_t {
    StateLocked8 = 1,
    StateCarrierOffset8 = 2,
    StateAmDepth = 3,
    StateFmOffset = 4,
    StateDrmStatus = 5,
    StateFmDeviation = 6,
    StateLocked13 = 7,
    StateCarrierOffset13 = 8,
};

// Limits in Hz for both PLL ranges. SetPllRanges pulls values outside them to the nearer limit
// instead of refusing them.
constexpr uint32_t kPllRangeMin = 50;
constexpr uint32_t kPllRangeMax = 10000;
// Exclusive, so 0 to 4 are accepted.
constexpr uint32_t kDrmParamLimit = 5;
// 1 / (2 pi): multiplied by fs, it turns the loop's radians per sample into Hz.
constexpr double kInverseTwoPi = 0.15915494309189535;

uint32_t ParamSize(uint32_t code) {
    return code == ParamPllRanges ? 8 : 4;
}

// The default covers the lock flags, written as a 4-byte BOOL, and the two FM values rounded to
// 32-bit integers. A size here must match the type GetState writes for that code.
uint32_t StateSize(uint32_t code) {
    switch (code) {
    case StateCarrierOffset8:
    case StateAmDepth:
    case StateCarrierOffset13:
        return sizeof(double);
    case StateDrmStatus:
        return kDrmStatusWSize;
    default:
        return 4;
    }
}

// Copied bytewise, so the caller's buffer needs no particular alignment.
template <class T>
T Read(const void* buffer) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

template <class T>
void Write(void* buffer, T value) {
    std::memcpy(buffer, &value, sizeof value);
}

bool IsSidebandChoice(uint32_t value) {
    return value >= SidebandChoiceLower && value <= SidebandChoiceBoth;
}

// To the nearest integer inside the type's range (NaN gives 0). Rounded, not truncated: the
// single-precision meters settle a hair off whole hertz (0.04 is 0.039999999 as a float), and
// truncation would then read 999 Hz for a 1000 Hz offset.
template <class T>
T RoundToHz(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. Infinities end at the limits, and a negative value gives 0 for an unsigned T.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::round(value), lo, hi));
}

} // namespace

// Code and size are checked before the buffer is read, and each value before it is stored, so a
// refused call leaves the state as it was.
uint32_t CDemodulator::SetParam(uint32_t code, const void* buffer, uint32_t size) {
    if (code < ParamSidebandMode8 || code > ParamSidebandMode14) {
        return ERROR_INVALID_PARAMETER;
    }
    if (size != ParamSize(code)) {
        return code == ParamSidebandMode14 ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER;
    }
    switch (code) {
    case ParamSidebandMode8:
        return SetSyncSideband(SidebandMode8, DemodSyncLimited, Read<uint32_t>(buffer));
    case ParamSidebandMode13:
        return SetSyncSideband(SidebandMode13, DemodSyncUnlimited, Read<uint32_t>(buffer));
    case ParamPllRanges: {
        const auto ranges = Read<std::array<uint32_t, 2>>(buffer);
        return SetPllRanges(ranges[0], ranges[1]);
    }
    case ParamCwOffset: {
        const int32_t offset = Read<int32_t>(buffer);
        if (offset != CwOffset) {
            CwOffset = offset;
            // In other modes the offset is only stored; Reinit applies it when CW is selected. For
            // example, -800 at fs = 48000 gives the table step 48000 - 800 = 47200.
            if (DemodMode == DemodCw) {
                SetMixerFrequency(offset);
            }
        }
        return ERROR_SUCCESS;
    }
    case ParamDrmA:
    case ParamDrmB: {
        const uint32_t value = Read<uint32_t>(buffer);
        // The stored value goes out with the next decoder exchange. Reinit puts A back to 1 and B
        // to 0, so a mode or rate change discards what was set here.
        if (value >= kDrmParamLimit) {
            return ERROR_INVALID_PARAMETER;
        }
        (code == ParamDrmA ? DrmParamA : DrmParamB) = value;
        return ERROR_SUCCESS;
    }
    default: { // ParamSidebandMode14
        const uint32_t choice = Read<uint32_t>(buffer);
        if (!IsSidebandChoice(choice)) {
            return ERROR_INVALID_PARAMETER;
        }
        // Selecting a kernel clears the DC states, the delay ring and the Hilbert history, so
        // repeating the current choice must not reach it.
        if (choice != SidebandMode14) {
            if (DemodMode == DemodSideband) {
                SelectSidebandKernel(choice);
            }
            SidebandMode14 = choice;
        }
        return ERROR_SUCCESS;
    }
    }
}

// The reference names the member that keeps the choice for the given mode. Outside that mode the
// choice is only stored, and SetMode picks it up later.
uint32_t CDemodulator::SetSyncSideband(uint32_t& stored, uint32_t mode, uint32_t choice) {
    if (!IsSidebandChoice(choice)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (choice != stored) {
        stored = choice;
        if (DemodMode == mode) {
            SelectSyncKernel(choice);
        }
    }
    return ERROR_SUCCESS;
}

uint32_t CDemodulator::SetPllRanges(uint32_t captureRange, uint32_t lockRange) {
    // Clamped before the comparison, so asking for 20000 when 10000 is already set does not
    // restart the search.
    captureRange = std::clamp(captureRange, kPllRangeMin, kPllRangeMax);
    lockRange = std::clamp(lockRange, kPllRangeMin, kPllRangeMax);
    if (captureRange == PllCaptureRange && lockRange == PllLockRange) {
        return ERROR_SUCCESS;
    }
    PllCaptureRange = captureRange;
    PllLockRange = lockRange;
    // The half-second search starts again, 24000 samples at fs = 48000, but the loop keeps its
    // phase, frequency and lock measure, unlike in ResetTuning.
    PllNarrowed = false;
    PllNarrowCountdown = static_cast<int32_t>(DemodInputRate * 500 / 1000);
    // Mode 13 keeps its fixed limits of plus and minus pi. Here a capture range of 3000 Hz means
    // 1500 Hz to either side of zero.
    if (DemodMode == DemodSyncLimited) {
        PllMaxFrequency = PllHalfRange(captureRange);
        PllMinFrequency = -PllMaxFrequency;
    }
    return ERROR_SUCCESS;
}

// A wrong size gives ERROR_INVALID_PARAMETER for every code, including sideband mode 14, where
// SetParam returns a different error.
uint32_t CDemodulator::GetParam(uint32_t code, void* buffer, uint32_t size) const {
    if (code < ParamSidebandMode8 || code > ParamSidebandMode14 || size != ParamSize(code)) {
        return ERROR_INVALID_PARAMETER;
    }
    switch (code) {
    case ParamSidebandMode8:
        Write(buffer, SidebandMode8);
        break;
    case ParamPllRanges:
        Write(buffer, std::array<uint32_t, 2>{PllCaptureRange, PllLockRange});
        break;
    case ParamCwOffset:
        Write(buffer, CwOffset);
        break;
    case ParamDrmA:
        Write(buffer, DrmParamA);
        break;
    case ParamDrmB:
        Write(buffer, DrmParamB);
        break;
    case ParamSidebandMode13:
        Write(buffer, SidebandMode13);
        break;
    default:
        Write(buffer, SidebandMode14);
        break;
    }
    return ERROR_SUCCESS;
}

uint32_t CDemodulator::GetState(uint32_t code, void* buffer, uint32_t size) const {
    if (code < StateLocked8 || code > StateCarrierOffset13 || size != StateSize(code)) {
        return ERROR_INVALID_PARAMETER;
    }
    const double fs = DemodInputRate;
    // Modes 8 and 13 share one loop, so each code answers only for its own mode and reads FALSE or
    // 0 in any other.
    const auto locked = [this](uint32_t mode) -> BOOL {
        return DemodMode == mode && PllLock >= kPllLockThreshold;
    };
    const auto carrierOffset = [this, fs](uint32_t mode) {
        // For example, 0.1 radians per sample at fs = 48000 is about 764 Hz.
        return DemodMode == mode ? fs * PllFrequency * kInverseTwoPi : 0.0;
    };
    switch (code) {
    case StateLocked8:
        Write(buffer, locked(DemodSyncLimited));
        break;
    case StateCarrierOffset8:
        Write(buffer, carrierOffset(DemodSyncLimited));
        break;
    case StateAmDepth: {
        // The depth is a fraction, reported in percent: envelope extremes of 3 and 1 give 0.5,
        // read as 50. Mode 13 reads 0.
        const bool hasDepth = DemodMode == DemodAm || DemodMode == DemodSyncLimited;
        Write(buffer, hasDepth ? AmDepth * 100.0 : 0.0);
        break;
    }
    case StateFmOffset:
        // Valid in every mode, since ProcessChunk runs the FM meter on each block. A mean of 0.04
        // at fs = 50000 reads as -1000 Hz.
        Write(buffer, RoundToHz<int32_t>(-(fs * FmMean * 0.5)));
        break;
    case StateDrmStatus:
        // Converted directly into the caller's memory rather than through Write, so the buffer
        // must be suitably aligned for DRMStatusW.
        ConvertDRMStatus(*static_cast<DRMStatusW*>(buffer), DrmDecoder.Status());
        break;
    case StateFmDeviation:
        Write(buffer, RoundToHz<uint32_t>(fs * FmSpread * 0.25));
        break;
    case StateLocked13:
        Write(buffer, locked(DemodSyncUnlimited));
        break;
    default:
        Write(buffer, carrierOffset(DemodSyncUnlimited));
        break;
    }
    return ERROR_SUCCESS;
}
