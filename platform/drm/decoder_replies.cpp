/*
 * Turns the raw bytes of an input block into an InputBlock and builds from it the two byte strings
 * that answer it. MakeReply fills an 8-byte header and the status at fixed offsets in a zeroed
 * buffer; MakeAudio makes interleaved 16-bit stereo. Multi-byte numbers go through Put, which
 * takes the field width from its template argument.
 */
#include "decoder_replies.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace k317drm {
namespace {

template <class T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value); // the machine is little-endian
}

// Never writes the last byte of the field, so in the zeroed reply the text stays zero-terminated:
// a capacity of 152 takes at most 151 bytes.
void PutText(std::vector<uint8_t>& bytes, size_t offset, size_t capacity, const std::string& text) {
    std::memcpy(bytes.data() + offset, text.data(), std::min(text.size(), capacity - 1));
}

} // namespace

InputBlock ParseInput(const uint8_t* bytes) {
    InputBlock input{bytes[0], bytes[1], bytes[2], std::vector<int16_t>(kBlockSamples)};
    // The samples start at odd offset 3, so they are copied rather than read in place as int16_t.
    std::memcpy(input.Samples.data(), bytes + 3, 2 * kBlockSamples);
    return input;
}

std::vector<uint8_t> MakeReply(uint32_t error, int32_t frames, bool valid, const InputBlock& input,
                               uint32_t index, const Surroundings& surroundings) {
    std::vector<uint8_t> reply(kReplySize);
    Put<uint32_t>(reply, 0, error);
    Put<int32_t>(reply, 4, frames);
    const size_t status = 8;
    Put<uint32_t>(reply, status, valid ? 1 : 0);
    Put<uint32_t>(reply, status + 4, index);
    Put<uint32_t>(reply, status + 8, input.Restart);
    Put<uint32_t>(reply, status + 12, input.ParamA);
    Put<uint32_t>(reply, status + 16, input.ParamB);
    int32_t peak = 0;
    double energy = 0;
    for (const int16_t sample : input.Samples) {
        // Widened first, so that -32768 gives 32768.
        peak = std::max(peak, std::abs(int32_t{sample}));
        energy += static_cast<double>(sample) * sample;
    }
    Put<uint16_t>(reply, status + 20, static_cast<uint16_t>(std::min(peak, 65535)));
    Put<uint32_t>(reply, status + 24, surroundings.ArgumentCount);
    Put<double>(reply, status + 32, std::sqrt(energy / kBlockSamples));
    PutText(reply, status + 88, 152, surroundings.LibraryPath);
    for (uint32_t s = 0; s < 4; ++s) {
        // Within the status, service 3 starts at 3432 and ends at 4496, where the entry begins.
        const size_t service = status + 240 + 1064 * s;
        reply[service] = static_cast<uint8_t>(s + 1);
        PutText(reply, service + 4, 256, "service " + std::to_string(s));
    }
    const size_t entry = status + 4496;
    Put<uint32_t>(reply, entry, 1);
    reply[entry + 4] = 1;
    Put<uint32_t>(reply, entry + 8, 1);
    Put<uint32_t>(reply, entry + 12, index);
    return reply;
}

std::vector<uint8_t> MakeAudio(AudioPattern pattern, uint32_t frames, const InputBlock& input) {
    std::vector<uint8_t> audio(4 * size_t{frames});
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t echo = input.Samples[i % kBlockSamples];
        const bool ramp = pattern == AudioPattern::Ramp;
        Put<int16_t>(audio, 4 * size_t{i}, ramp ? static_cast<int16_t>(i) : echo);
        // Ramp values wrap to 16 bits: frame 20000 has -40000 here, sent as 25536.
        Put<int16_t>(audio, 4 * size_t{i} + 2, ramp ? static_cast<int16_t>(-2 * int64_t{i}) : echo);
    }
    return audio;
}

} // namespace k317drm
