// The demodulator of a receiver channel: turns the complex baseband of the IF chain (the
// demodulator frequency at 0 Hz) into real audio block by block and hands it to the channel's
// audio stage, keeping the AM depth, FM offset and spread and the carrier loop's lock for the
// application to read.
#pragma once

#include <cstdint>

#include "dsp/fir_f32.h"
#include "engine/demod/demod_kernels.h"
#include "engine/demod/demodulator_owner.h"
#include "engine/demod/drm_decoder.h"
#include "engine/device/page_buffer.h"

// Demodulator modes.
enum DemodulatorMode : uint32_t {
    DemodCw = 0,
    DemodAm = 1,
    DemodFm = 2,
    DemodLowerSideband = 4,
    DemodUpperSideband = 5,
    DemodSyncLimited = 8,    // synchronous AM, loop limited to the capture range
    DemodSyncUnlimited = 13, // synchronous, unlimited capture
    DemodSideband = 14,      // selectable sideband
    DemodDrm = 18,           // digital radio, decoded by an outside decoder
};

// Sideband choices of modes 8, 13 and 14.
enum SidebandChoice : uint32_t {
    SidebandChoiceLower = 1,
    SidebandChoiceUpper = 2,
    SidebandChoiceBoth = 3
};

class CDemodulator : private DemodulatorState {
public:
    CDemodulator();
    CDemodulator(const CDemodulator&) = delete;
    CDemodulator& operator=(const CDemodulator&) = delete;

    // Binds the demodulator to its channel, once, before any other operation.
    void Attach(DemodulatorOwner* channel) { OwnerChannel = channel; }

    // False (nothing changed) for a mode outside DemodulatorMode; the current mode does nothing.
    bool SetMode(uint32_t mode);
    uint32_t GetMode() const { return DemodMode; }

    // Takes the channel's rate, mixer table and block size, restarts the loop and meter states;
    // the FM state restarts only on a new rate or with reset.
    void Reinit(bool reset);

    // One DDC2 block of n complex samples, demodulated in place, the audio handed to the
    // channel. Does nothing while the channel's audio is not running.
    void Process(float* block, uint32_t n);

    // After a retune: mode 8's loop searches its whole capture range again.
    void ResetTuning();
    // Clears the filter histories, the delay and the loop, depth and DC states.
    void ResetState();

    // The CW (and DRM) mixer's table step for a shift of hz, reduced modulo fs / 2.
    void SetMixerFrequency(int32_t hz);

    // The codes of the receiver's parameter and state operations. Each returns 0 on success or
    // the error code, having changed nothing on failure.
    uint32_t SetParam(uint32_t code, const void* buffer, uint32_t size);
    uint32_t GetParam(uint32_t code, void* buffer, uint32_t size) const;
    uint32_t GetState(uint32_t code, void* buffer, uint32_t size) const;

    // fs, or 48000 in DRM mode.
    uint32_t GetOutputRate() const { return DemodOutputRate; }

private:
    // The lock measure from which the carrier loop counts as locked.
    static constexpr double kPllLockThreshold = 0.11;

    using BlockKernel = void (CDemodulator::*)(float* block, uint32_t n);

    void SelectSyncKernel(uint32_t choice);
    void SelectSidebandKernel(uint32_t choice);
    uint32_t SetSyncSideband(uint32_t& stored, uint32_t mode, uint32_t choice);
    uint32_t SetPllRanges(uint32_t captureRange, uint32_t lockRange);
    void SizeBuffer();
    void ClearSidebandPath();
    void ClearFmState();
    void UpdateOutputRate();
    void SetUpDrmInput();
    void ShiftDrmLowRateBand(float* samples, uint32_t count);
    // Half of a range of hz in radians per sample at the input rate.
    float PllHalfRange(uint32_t hz) const;
    void AdvancePllNarrowing(uint32_t n);
    void ProcessChunk(float* block, uint32_t n);
    void RecoverNonFinite();

    // The mode kernels; each hands its output to the audio stage (DRM: to the decoder).
    void MixToAudio(float* block, uint32_t n);
    void EnvelopeToAudio(float* block, uint32_t n);
    void LowerSidebandToAudio(float* block, uint32_t n);
    void UpperSidebandToAudio(float* block, uint32_t n);
    void SidebandPath(float* block, uint32_t n);
    void PllKernel(float* block, uint32_t n);
    void SyncBothSidebandsToAudio(float* block, uint32_t n);
    void SyncOneSideband(float* block, uint32_t n);
    void DRMProcessBlock(float* block, uint32_t n);

    uint32_t DemodBlockSize = 0; // the N of DemodBuffer; 0 while audio is stopped
    uint32_t DemodInputRate = 0;
    uint32_t DemodOutputRate = 0;
    DemodulatorOwner* OwnerChannel = nullptr;
    uint32_t DemodMode = DemodAm;
    bool FMOutput = false;
    PageBuffer DemodBuffer; // 2N floats while audio runs

    // The DRM decoder's input: band-pass and resampler to 48 kHz, and the 6 kHz high-pass of
    // the low rates; the header values of its next input block; the decoder process.
    TFIR_F32 DrmFilter;
    TFIR_F32 DrmHighPass;
    bool DrmLowRate = false;
    uint32_t DrmSinePhase = 0;
    bool DrmRestart = false;
    uint32_t DrmParamA = 1;
    uint32_t DrmParamB = 0;
    CDrmDecoder DrmDecoder;

    int32_t CwOffset = 800;
    TFIR_F32 HilbertFilter;
    uint32_t SidebandMode14 = SidebandChoiceBoth;
    uint32_t SidebandMode8 = SidebandChoiceBoth;
    uint32_t PllCaptureRange = 3000;
    uint32_t PllLockRange = 100;
    bool PllNarrowed = false;
    int32_t PllNarrowCountdown = 0;
    uint32_t SidebandMode13 = SidebandChoiceBoth;

    BlockKernel ModeKernel = &CDemodulator::EnvelopeToAudio; // NULL in FM
    SidebandKernelFn SidebandKernel = SidebandBoth;
    BlockKernel SyncKernel = &CDemodulator::SyncBothSidebandsToAudio;
};
