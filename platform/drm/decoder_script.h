// How the stand-in decoder behaves. It reads its script from the file it is given as its
// decoder library, one directive a line ('#' starts a comment), blocks counted from 0:
//
//   init <status>       answer the start with this status (default 0)
//   init silent         never answer the start
//   init die            exit without answering the start
//   frames <n>          audio frames in each reply (default 8192)
//   audio echo          frame i is (input[i mod 8192], input[i mod 8192]) (the default)
//   audio ramp          frame i is (i, -2 i) as 16-bit values
//   at <k> error <code> reply k carries Error = code and no audio
//   at <k> invalid      reply k carries a status whose Valid is 0
//   at <k> frames <n>   reply k announces and sends n frames
//   at <k> silent       from block k on, read but never answer
//   at <k> die          exit when block k arrives
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace k317drm {

enum class InitAction { Answer, Silent, Die };
enum class AudioPattern { Echo, Ramp };
enum class BlockAction { Error, Invalid, Frames, Silent, Die };

struct BlockDirective {
    BlockAction Action;
    uint32_t Value; // the error code or the frame count
};

struct DecoderScript {
    InitAction Init = InitAction::Answer;
    uint32_t InitStatus = 0;
    uint32_t Frames = 8192;
    AudioPattern Audio = AudioPattern::Echo;
    std::multimap<uint32_t, BlockDirective> Blocks;
};

// False for a line it does not understand.
bool ParseScript(const std::string& text, DecoderScript& script);

} // namespace k317drm
