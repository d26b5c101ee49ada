// The outside decoder library, which the decoder program loads: the bridge loads it only to
// learn its full path for the decoder's start block.
#pragma once

#include <windows.h>

#include "engine/demod/drm_records.h"

namespace drm {

class DecoderLibrary {
public:
    DecoderLibrary() = default;
    ~DecoderLibrary();
    DecoderLibrary(const DecoderLibrary&) = delete;
    DecoderLibrary& operator=(const DecoderLibrary&) = delete;

    // From the folder that the registry value names, else by the system's search order; false
    // with the last error set when neither has it.
    bool Load();

    // The full path, NUL-terminated, at the front of the block; a path that does not fit
    // fails instead of reaching the decoder cut short.
    bool WritePath(char (&block)[kDrmInitSize]) const;

private:
    HMODULE Module = nullptr;
};

} // namespace drm
