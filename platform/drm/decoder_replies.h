// The records the stand-in decoder sends back: a status that reports what it received, so
// that the library's side of the pipes can be checked from the status it returns, and audio
// derived from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder_script.h"

namespace k317drm {

inline constexpr size_t kInitSize = 1024;
inline constexpr size_t kBlockSamples = 8192;
inline constexpr size_t kInputSize = 3 + 2 * kBlockSamples;
inline constexpr size_t kStatusSize = 4568;
inline constexpr size_t kReplySize = 8 + kStatusSize;

struct InputBlock {
    uint8_t Restart;
    uint8_t ParamA;
    uint8_t ParamB;
    std::vector<int16_t> Samples;
};

InputBlock ParseInput(const uint8_t* bytes);

// What the status reports besides the block itself.
struct Surroundings {
    uint32_t ArgumentCount;  // of the decoder's command line
    std::string LibraryPath; // as DRMInit gave it
};

// The reply header and status for block `index`. The status holds, by offset: 0 Valid,
// 4 the block index, 8 Restart, 12 ParamA, 16 ParamB (u32 each), 20 the peak magnitude (u16),
// 24 the argument count (u32), 32 the RMS (f64), 88 the library path (cut to 151 bytes), per
// service s at 240 + 1064 s: the byte s + 1 and the text "service <s>", and entry 0 (4496):
// present, kind 1, flag 1, value = the block index.
std::vector<uint8_t> MakeReply(uint32_t error, int32_t frames, bool valid, const InputBlock& input,
                               uint32_t index, const Surroundings& surroundings);

// `frames` stereo frames in the script's pattern.
std::vector<uint8_t> MakeAudio(AudioPattern pattern, uint32_t frames, const InputBlock& input);

} // namespace k317drm
