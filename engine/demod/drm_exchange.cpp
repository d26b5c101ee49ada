// The per-block exchange with the decoder process.
#include <algorithm>
#include <cstring>

#include "engine/demod/drm_decoder.h"
#include "engine/demod/drm_samples.h"

namespace {

constexpr DWORD kReplyPollMs = 1;
constexpr uint32_t kStatusValid = 1;

template <class T>
T ReadLittleEndian(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

bool WriteAll(HANDLE pipe, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

} // namespace

uint32_t CDrmDecoder::AppendInput(const float* samples, uint32_t count) {
    const uint32_t taken = std::min(count, kDrmBlockSamples - DrmInputFill);
    uint8_t* out = DrmInputBlock.get() + kDrmInputHeaderSize + 2 * size_t{DrmInputFill};
    for (uint32_t i = 0; i < taken; ++i) {
        const int16_t sample = DrmInputSample(samples[i]);
        std::memcpy(out + 2 * size_t{i}, &sample, sizeof sample);
    }
    DrmInputFill += taken;
    return taken;
}

DrmReply CDrmDecoder::Exchange(bool restart, uint32_t paramA, uint32_t paramB) {
    DrmInputFill = 0;
    uint8_t* const block = DrmInputBlock.get();
    block[0] = restart ? 1 : 0;
    block[1] = static_cast<uint8_t>(paramA);
    block[2] = static_cast<uint8_t>(paramB);
    const DWORD startTicks = GetTickCount();
    if (!WriteAll(DrmPipeWrite, block, kDrmInputSize)) {
        return FailExchange(GetLastError());
    }
    uint8_t reply[kDrmOutputStatusOffset + sizeof(DRMStatus)];
    if (const DWORD error = ReadReply(reply, sizeof reply, startTicks); error != ERROR_SUCCESS) {
        return FailExchange(error);
    }
    if (ReadLittleEndian<uint32_t>(reply + kDrmOutputErrorOffset) != 0) {
        return {true, 0}; // the previous status stays, and no audio follows
    }
    if (ReadLittleEndian<uint32_t>(reply + kDrmOutputStatusOffset) == kStatusValid) {
        std::memcpy(&DrmStatusData, reply + kDrmOutputStatusOffset, sizeof DrmStatusData);
    }
    const int32_t frames = ReadLittleEndian<int32_t>(reply + kDrmOutputFramesOffset);
    if (frames <= 0) {
        return {true, 0};
    }
    // More than the buffer holds: the reply cannot be read, and what follows it could not be
    // told from the next one.
    if (static_cast<uint32_t>(frames) > kDrmMaxAudioFrames) {
        return FailExchange(ERROR_INVALID_DATA);
    }
    const uint32_t count = static_cast<uint32_t>(frames);
    const DWORD error = ReadReply(DrmAudio.get(), count * kDrmFrameSize, startTicks);
    if (error == WAIT_TIMEOUT) {
        return FailExchange(error);
    }
    if (error != ERROR_SUCCESS) {
        return {true, 0}; // a failed audio read gives no audio
    }
    MixAudioToMono(count);
    return {true, count};
}

// Each frame and its float take the same four bytes, so frame i becomes float i in place.
void CDrmDecoder::MixAudioToMono(uint32_t count) {
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(DrmAudio.get());
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t left = ReadLittleEndian<int16_t>(bytes + kDrmFrameSize * size_t{i});
        const int16_t right = ReadLittleEndian<int16_t>(bytes + kDrmFrameSize * size_t{i} + 2);
        DrmAudio[i] = DrmMonoSample(left, right);
    }
}

// Reads size bytes, waiting for them until kReplyTimeoutMs after the exchange began; returns
// WAIT_TIMEOUT when they do not come, the pipe's error when the decoder is gone. The bytes
// are taken as they arrive, so a reply larger than the pipe's buffer gets through.
DWORD CDrmDecoder::ReadReply(void* buffer, DWORD size, DWORD startTicks) {
    uint8_t* const bytes = static_cast<uint8_t*>(buffer);
    DWORD done = 0;
    while (done < size) {
        DWORD available = 0;
        if (!PeekNamedPipe(DrmPipeRead, nullptr, 0, nullptr, &available, nullptr)) {
            return GetLastError();
        }
        if (available == 0) {
            if (GetTickCount() - startTicks >= kReplyTimeoutMs) {
                return WAIT_TIMEOUT;
            }
            Sleep(kReplyPollMs);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(DrmPipeRead, bytes + done, std::min(available, size - done), &got, nullptr)) {
            return GetLastError();
        }
        done += got;
    }
    return ERROR_SUCCESS;
}

// The status turns invalid. A decoder that is out of step with the protocol (no answer in
// time, an impossible reply) is stopped; one whose pipes broke stays marked running, and each
// later block fails at once.
DrmReply CDrmDecoder::FailExchange(DWORD error) {
    DrmStatusData.Valid = 0;
    if (error == WAIT_TIMEOUT || error == ERROR_INVALID_DATA) {
        Stop();
    }
    return {false, 0};
}
