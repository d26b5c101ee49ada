// The bridge to the outside DRM decoder program: the library extracts the program from its
// resources into the temporary folder, runs it as a child process inside a job object that
// kills it with the library's process, and exchanges blocks of the 48 kHz input signal for the
// decoder's status and audio through two anonymous pipes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "engine/demod/drm_records.h"

// What one exchange gave: Delivered is false when the pipes failed (the caller drops the rest of
// its block); AudioSamples mono samples at 48,000 Hz are then in Audio().
struct DrmReply {
    bool Delivered;
    uint32_t AudioSamples;
};

class CDrmDecoder {
public:
    // How long the decoder may take to answer a block before it counts as hung.
    static constexpr DWORD kReplyTimeoutMs = 5000;

    CDrmDecoder() = default;
    ~CDrmDecoder() { Stop(); }
    CDrmDecoder(const CDrmDecoder&) = delete;
    CDrmDecoder& operator=(const CDrmDecoder&) = delete;

    // StartDRMDecoder: 0 when the decoder runs and has answered its start with 0 (also when it
    // was running already); otherwise the system's error, WAIT_TIMEOUT when the decoder did not
    // answer within 5 s, or the decoder's own answer, with everything the start did undone.
    uint32_t Start();
    // StopDRMDecoder: ends the decoder process and removes its program file when no other
    // decoder runs from it. Nothing when stopped.
    void Stop();
    bool IsRunning() const { return !DecoderStopped; }

    // Converts samples into the input block until it is full; returns how many it took.
    uint32_t AppendInput(const float* samples, uint32_t count);
    bool InputFull() const { return DrmInputFill == kDrmBlockSamples; }
    // Starts the next input block empty.
    void ResetInput() { DrmInputFill = 0; }

    // Sends the full input block with its header and reads the reply. A decoder that does not
    // answer in time or announces more audio than a reply may carry is stopped.
    DrmReply Exchange(bool restart, uint32_t paramA, uint32_t paramB);
    const float* Audio() const { return DrmAudio.get(); }

    // The last valid status; its Valid flag is cleared by a failed exchange.
    const DRMStatus& Status() const { return DrmStatusData; }

private:
    uint32_t PreparePaths();
    bool AllocateBuffers();
    DWORD ReadReply(void* buffer, DWORD size, DWORD startTicks);
    void MixAudioToMono(uint32_t count);
    DrmReply FailExchange(DWORD error);

    HANDLE DrmPipeRead = nullptr;  // the decoder's standard output
    HANDLE DrmPipeWrite = nullptr; // the decoder's standard input
    HANDLE DrmProcess = nullptr;
    char DrmFolder[MAX_PATH] = {};  // the temporary folder and "K317API\"
    char DrmExePath[MAX_PATH] = {}; // DrmFolder and "K317DRM.exe"
    bool DecoderStopped = true;
    std::unique_ptr<uint8_t[]> DrmInputBlock; // kDrmInputSize bytes, allocated by the first start
    uint32_t DrmInputFill = 0;
    DRMStatus DrmStatusData = {};
    std::unique_ptr<float[]> DrmAudio; // kDrmMaxAudioFrames frames, then as many mono floats
};
