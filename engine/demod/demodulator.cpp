#include "engine/demod/demodulator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/device/ddc2_mixer_table.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// 2 pi f of the one-pole low-passes: DC removal 5 Hz, loop lock 2 Hz, FM mean 1 Hz.
constexpr double kDcRadians = 31.41592653589793;
constexpr double kLockRadians = 12.566370614359172;
constexpr double kFmMeanRadians = 6.283185307179586;
constexpr uint32_t kHilbertTaps = 1024;

// decay = e^(-radians / fs), gain = 1 - decay.
void SetOnePole(float& decay, float& gain, double radians, uint32_t fs) {
    const double d = std::exp(-radians / fs);
    decay = static_cast<float>(d);
    gain = static_cast<float>(1.0 - d);
}

bool IsKnownMode(uint32_t mode) {
    switch (mode) {
    case DemodCw:
    case DemodAm:
    case DemodFm:
    case DemodLowerSideband:
    case DemodUpperSideband:
    case DemodSyncLimited:
    case DemodSyncUnlimited:
    case DemodSideband:
    case DemodDrm:
        return true;
    default:
        return false;
    }
}

} // namespace

CDemodulator::CDemodulator() {
    DrmFilter.SetFilterType(FirBandPass);
    DrmHighPass.SetFilterType(FirHighPass);
    DrmHighPass.SetSampleRate(48000);
    DrmHighPass.SetLowCutoff(6000);
    DrmHighPass.SetTaps(256);
    DrmHighPass.SetWindow(4);
    HilbertFilter.SetFilterType(FirHilbert);
    HilbertFilter.SetTaps(kHilbertTaps);
}

bool CDemodulator::SetMode(uint32_t mode) {
    if (!IsKnownMode(mode)) {
        return false;
    }
    if (mode == DemodMode) {
        return true;
    }
    switch (mode) {
    case DemodCw:
        ModeKernel = &CDemodulator::MixToAudio;
        break;
    case DemodAm:
        ModeKernel = &CDemodulator::EnvelopeToAudio;
        break;
    case DemodFm:
        ModeKernel = nullptr;
        break;
    case DemodLowerSideband:
        ModeKernel = &CDemodulator::LowerSidebandToAudio;
        break;
    case DemodUpperSideband:
        ModeKernel = &CDemodulator::UpperSidebandToAudio;
        break;
    case DemodSyncLimited:
        ModeKernel = &CDemodulator::PllKernel;
        SelectSyncKernel(SidebandMode8);
        break;
    case DemodSyncUnlimited:
        ModeKernel = &CDemodulator::PllKernel;
        SelectSyncKernel(SidebandMode13);
        break;
    case DemodSideband:
        ModeKernel = &CDemodulator::SidebandPath;
        SelectSidebandKernel(SidebandMode14);
        break;
    case DemodDrm:
        ModeKernel = &CDemodulator::DRMProcessBlock;
        DrmRestart = true;
        break;
    }
    DemodMode = mode;
    FMOutput = mode == DemodFm;
    Reinit(false);
    if (mode == DemodDrm) {
        // The decoder runs from here until the demodulator is destroyed. A start that fails
        // leaves the mode silent; selecting the mode again retries.
        DrmDecoder.Start();
    }
    return true;
}

void CDemodulator::SelectSyncKernel(uint32_t choice) {
    SyncKernel = choice == SidebandChoiceBoth ? &CDemodulator::SyncBothSidebandsToAudio
                                              : &CDemodulator::SyncOneSideband;
    SelectSidebandKernel(choice);
}

void CDemodulator::SelectSidebandKernel(uint32_t choice) {
    switch (choice) {
    case SidebandChoiceLower:
        SidebandKernel = SidebandLower;
        break;
    case SidebandChoiceUpper:
        SidebandKernel = SidebandUpper;
        break;
    case SidebandChoiceBoth:
        SidebandKernel = SidebandBoth;
        break;
    }
    std::fill(std::begin(DcState), std::end(DcState), 0.0f);
    ClearSidebandPath();
}

void CDemodulator::Reinit(bool reset) {
    if (OwnerChannel == nullptr) {
        return;
    }
    const uint32_t fs = OwnerChannel->GetDDC2SampleRate();
    // 1. Coefficients of the rate; the FM state restarts with them.
    if (fs != DemodInputRate) {
        DemodInputRate = fs;
        SetOnePole(DcDecay, DcGain, kDcRadians, fs);
        AmDepthDecay = 0.5f;
        AmDepthGain = 1.0f - 0.5f;
        HilbertFilter.SetSampleRate(fs);
        SetOnePole(FmMeanDecay, FmMeanGain, kFmMeanRadians, fs);
        ClearFmState();
    } else if (reset) {
        ClearFmState();
    }
    // 2. The receiver's table, taken only when it has one entry per Hz of this rate.
    const DDC2MixerTable* table = OwnerChannel->GetDDC2MixerTable();
    const bool tableFits = table != nullptr && table->Entries() != nullptr && table->Size() == fs;
    MixerTable = tableFits ? table->Entries() : nullptr;
    MixerTableSize = tableFits ? fs : 0;
    // 3.
    SizeBuffer();
    // 4. and 5.
    std::fill(std::begin(DcState), std::end(DcState), 0.0f);
    AmDepth = 0;
    PllLock = PllPhase = PllNullError = PllFrequency = 0;
    SetOnePole(PllLockDecay, PllLockGain, kLockRadians, fs);
    MixerPhase = 0;
    ClearSidebandPath();
    // 6. The loop's range and gains.
    if (DemodMode == DemodSyncLimited) {
        PllNarrowed = false;
        PllNarrowCountdown = static_cast<int32_t>(fs * 500 / 1000);
        PllMaxFrequency = PllHalfRange(PllCaptureRange);
        PllMinFrequency = -PllMaxFrequency;
    } else if (DemodMode == DemodSyncUnlimited) {
        PllMaxFrequency = static_cast<float>(kTwoPi / 2);
        PllMinFrequency = -PllMaxFrequency;
    }
    if (DemodMode == DemodSyncLimited || DemodMode == DemodSyncUnlimited) {
        PllProportional = static_cast<float>(480.0 / fs);
        PllIntegral = PllProportional * PllProportional * 0.25f;
    }
    // 7. to 9.
    if (DemodMode == DemodDrm) {
        SetUpDrmInput();
    } else if (DemodMode == DemodCw) {
        SetMixerFrequency(CwOffset);
    }
    DrmParamA = 1;
    DrmParamB = 0;
    UpdateOutputRate();
}

void CDemodulator::ClearFmState() {
    FmPrevious[0] = FmPrevious[1] = 0;
    FmMean = FmSpread = 0;
}

void CDemodulator::ClearSidebandPath() {
    DelayIndex = 0;
    std::fill(std::begin(DelayRing), std::end(DelayRing), 0.0f);
    HilbertFilter.Reset();
}

void CDemodulator::SizeBuffer() {
    if (!OwnerChannel->IsAudioRunning()) {
        DemodBuffer.Free();
        DemodBlockSize = 0;
        return;
    }
    const uint32_t n = OwnerChannel->GetDDC2BlockSamples();
    if (n == DemodBlockSize && !DemodBuffer.Empty()) {
        return;
    }
    // Without a buffer (no memory, or N = 0) the demodulator stays silent until the next
    // re-initialisation.
    DemodBlockSize = DemodBuffer.Allocate(size_t{n} * 2 * sizeof(float)) ? n : 0;
}

void CDemodulator::UpdateOutputRate() {
    const uint32_t rate = DemodMode == DemodDrm ? 48000 : DemodInputRate;
    if (rate != DemodOutputRate) {
        DemodOutputRate = rate;
        OwnerChannel->ReplanAudio();
    }
}

float CDemodulator::PllHalfRange(uint32_t hz) const {
    return DemodInputRate != 0 ? static_cast<float>(kTwoPi * (hz * 0.5) / DemodInputRate) : 0.0f;
}

void CDemodulator::SetMixerFrequency(int32_t hz) {
    // In 64 bits, so that the magnitude of INT32_MIN exists.
    const int64_t half = DemodInputRate / 2;
    if (half == 0) {
        MixerStep = 0;
        return;
    }
    const int64_t f = hz;
    MixerStep = static_cast<uint32_t>(f >= 0 ? f % half : DemodInputRate - (-f % half));
}

void CDemodulator::ResetTuning() {
    if (DemodMode != DemodSyncLimited) {
        return;
    }
    PllMaxFrequency = PllHalfRange(PllCaptureRange);
    PllMinFrequency = -PllMaxFrequency;
    PllLock = PllPhase = PllNullError = PllFrequency = 0;
    PllNarrowed = false;
    PllNarrowCountdown = static_cast<int32_t>(DemodInputRate * 500 / 1000);
}

void CDemodulator::ResetState() {
    DrmFilter.Reset();
    DrmHighPass.Reset();
    HilbertFilter.Reset();
    DelayIndex = 0;
    PllLock = PllPhase = PllNullError = PllFrequency = 0;
    AmDepth = 0;
    std::fill(std::begin(DcState), std::end(DcState), 0.0f);
}

void CDemodulator::Process(float* block, uint32_t n) {
    if (DemodBuffer.Empty()) {
        return;
    }
    // A block longer than the buffer was sized for is taken in buffer-sized pieces.
    while (n > 0) {
        const uint32_t piece = std::min(n, DemodBlockSize);
        ProcessChunk(block, piece);
        block += 2 * size_t{piece};
        n -= piece;
    }
    RecoverNonFinite();
}

void CDemodulator::ProcessChunk(float* block, uint32_t n) {
    float* const discriminated = DemodBuffer.Floats();
    FmDiscriminate(*this, block, discriminated, n);
    FmMeterKernel(*this, discriminated, n);
    if (FMOutput) {
        OwnerChannel->AudioOutput(discriminated, n);
    } else {
        (this->*ModeKernel)(block, n);
    }
}

// A non-finite input sample would stay in the recursive states for ever (the FIR histories and
// the delay ring flush themselves): such a state starts again from 0.
void CDemodulator::RecoverNonFinite() {
    for (float* value : {&DcState[0], &DcState[1], &AmDepth, &PllLock, &PllPhase, &PllFrequency,
                         &FmPrevious[0], &FmPrevious[1], &FmMean, &FmSpread}) {
        if (!std::isfinite(*value)) {
            *value = 0.0f;
        }
    }
}

void CDemodulator::MixToAudio(float* block, uint32_t n) {
    MixToReal(*this, block, n);
    OwnerChannel->AudioOutput(block, n);
}

void CDemodulator::EnvelopeToAudio(float* block, uint32_t n) {
    AmKernel(*this, block, n);
    OwnerChannel->AudioOutput(block, n);
}

void CDemodulator::LowerSidebandToAudio(float* block, uint32_t n) {
    LowerSidebandKernel(block, n);
    OwnerChannel->AudioOutput(block, n);
}

void CDemodulator::UpperSidebandToAudio(float* block, uint32_t n) {
    UpperSidebandKernel(block, n);
    OwnerChannel->AudioOutput(block, n);
}

// The in-phase half delayed by 512 samples against the quadrature half through the Hilbert
// filter (whose delay is 512 samples too): their sum keeps what lies above the carrier, their
// difference what lies below.
void CDemodulator::SidebandPath(float* block, uint32_t n) {
    float* const inPhase = DemodBuffer.Floats();
    float* const quadrature = inPhase + n;
    for (uint32_t i = 0; i < n; ++i) {
        inPhase[i] = block[2 * i];
        quadrature[i] = block[2 * i + 1];
    }
    DelayThroughRing(*this, inPhase, n);
    HilbertFilter.Filter(quadrature, quadrature, static_cast<int32_t>(n));
    SidebandKernel(*this, inPhase, quadrature, n);
    OwnerChannel->AudioOutput(inPhase, n);
}

void CDemodulator::PllKernel(float* block, uint32_t n) {
    PllTrack(*this, block, n);
    if (DemodMode == DemodSyncLimited) {
        AdvancePllNarrowing(n);
    }
    (this->*SyncKernel)(block, n);
}

// Mode 8 searches its capture range for half a second; at the first block end after that with
// the loop locked, the range narrows to the lock range around the frequency found.
void CDemodulator::AdvancePllNarrowing(uint32_t n) {
    if (PllLock >= kPllLockThreshold && !PllNarrowed && PllNarrowCountdown <= 0) {
        PllNarrowed = true;
        const float w = PllHalfRange(PllLockRange);
        PllMinFrequency = PllFrequency - w;
        PllMaxFrequency = PllFrequency + w;
    } else if (PllNarrowCountdown > 0) {
        const uint32_t left = static_cast<uint32_t>(PllNarrowCountdown);
        PllNarrowCountdown = n < left ? static_cast<int32_t>(left - n) : 0;
    }
}

void CDemodulator::SyncBothSidebandsToAudio(float* block, uint32_t n) {
    SyncBothSidebands(*this, block, n);
    OwnerChannel->AudioOutput(block, n);
}

void CDemodulator::SyncOneSideband(float* block, uint32_t n) {
    SyncDepth(*this, block, n);
    SidebandPath(block, n);
}
