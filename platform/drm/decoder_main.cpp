// The stand-in DRM decoder program. Standard input carries DRMInit and then one DRMInput per
// block; standard output carries DRMInitStatus and then one DRMOutput (with its audio) per
// block, as the outside decoder does. Instead of loading the decoder library it reads its
// script (decoder_script.h) from that file; a missing file is answered with 126, as a decoder
// that cannot load its library would, a script it cannot follow with 13.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "decoder_replies.h"
#include "decoder_script.h"

namespace {

using namespace k317drm;

constexpr uint32_t kLibraryNotFound = 126;
constexpr uint32_t kScriptNotUnderstood = 13;

// Moves all size bytes through `io` (a read or a write), again after a signal; false at the
// end of the stream or on an error.
template <class Io>
bool TransferAll(Io io, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = io(done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadExactly(void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    return TransferAll(
        [bytes](size_t at, size_t count) { return read(STDIN_FILENO, bytes + at, count); }, size);
}

bool WriteAll(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return TransferAll(
        [bytes](size_t at, size_t count) { return write(STDOUT_FILENO, bytes + at, count); }, size);
}

bool WriteAll(const std::vector<uint8_t>& bytes) {
    return WriteAll(bytes.data(), bytes.size());
}

// Silent: takes whatever comes until the library closes the pipe or ends the process.
int DrainInput() {
    uint8_t sink[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return 0;
        }
    }
}

// The library hands its paths over in the Windows form, drive Z: being the root.
std::string PosixPath(std::string path) {
    if (path.size() >= 2 && path[1] == ':') {
        path.erase(0, 2);
    }
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// 0, or the status that answers the start when the script cannot be had.
uint32_t LoadScript(const std::string& library, DecoderScript& script) {
    std::ifstream file(PosixPath(library));
    if (!file) {
        return kLibraryNotFound;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseScript(text.str(), script) ? 0 : kScriptNotUnderstood;
}

// Answers block `index`; false when the decoder is to stop answering.
bool AnswerBlock(const DecoderScript& script, uint32_t index, const InputBlock& input,
                 const Surroundings& surroundings) {
    uint32_t error = 0;
    uint32_t frames = script.Frames;
    bool valid = true;
    const auto [first, last] = script.Blocks.equal_range(index);
    for (auto it = first; it != last; ++it) {
        switch (it->second.Action) {
        case BlockAction::Error:
            error = it->second.Value;
            break;
        case BlockAction::Invalid:
            valid = false;
            break;
        case BlockAction::Frames:
            frames = it->second.Value;
            break;
        case BlockAction::Silent:
            return false;
        case BlockAction::Die:
            _exit(3);
        }
    }
    const int32_t announced = static_cast<int32_t>(frames);
    if (!WriteAll(MakeReply(error, announced, valid, input, index, surroundings))) {
        return false;
    }
    return error != 0 || frames == 0 || WriteAll(MakeAudio(script.Audio, frames, input));
}

} // namespace

int main(int argc, char**) {
    signal(SIGPIPE, SIG_IGN); // a closed pipe ends the program through a failed write
    char init[kInitSize];
    if (!ReadExactly(init, sizeof init)) {
        return 1;
    }
    const Surroundings surroundings{static_cast<uint32_t>(argc),
                                    std::string(init, strnlen(init, sizeof init))};
    DecoderScript script;
    if (const uint32_t status = LoadScript(surroundings.LibraryPath, script); status != 0) {
        WriteAll(&status, sizeof status);
        return DrainInput();
    }
    if (script.Init == InitAction::Die) {
        return 2;
    }
    if (script.Init == InitAction::Silent) {
        return DrainInput();
    }
    if (!WriteAll(&script.InitStatus, sizeof script.InitStatus)) {
        return 1;
    }
    std::vector<uint8_t> block(kInputSize);
    for (uint32_t index = 0; ReadExactly(block.data(), block.size()); ++index) {
        if (!AnswerBlock(script, index, ParseInput(block.data()), surroundings)) {
            return DrainInput();
        }
    }
    return 0;
}
