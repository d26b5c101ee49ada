// Starting and stopping the decoder process.
#include "engine/demod/drm_decoder.h"

#include <cstring>
#include <new>

#include "engine/demod/drm_decoder_library.h"
#include "engine/demod/drm_launch.h"
#include "engine/demod/drm_paths.h"
#include "engine/demod/drm_program_file.h"

using namespace drm;

namespace {

constexpr char kFolderName[] = "K317API\\";
constexpr char kProgramName[] = "K317DRM.exe";

} // namespace

uint32_t CDrmDecoder::Start() {
    if (!DecoderStopped) {
        return ERROR_SUCCESS;
    }
    if (!AllocateBuffers()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ProgramImage image;
    if (!FindProgramImage(image)) {
        return GetLastError();
    }
    if (const uint32_t error = PreparePaths(); error != ERROR_SUCCESS) {
        return error;
    }
    DecoderLibrary library; // kept loaded until the decoder has answered
    // The whole block goes down the pipe, so the zeros keep leftover stack bytes out of the part
    // behind the path.
    char init[kDrmInitSize] = {};
    if (!library.Load() || !library.WritePath(init)) {
        return GetLastError();
    }

    // Held until Start returns, handshake included, so another receiver cannot remove the file
    // between its extraction and the process start.
    const DrmFileLock lock;
    if (!lock.IsHeld()) {
        return GetLastError();
    }
    if (!CreateDirectoryA(DrmFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
    }
    ProgramFileGuard programFile(DrmExePath, DrmFolder);
    // Declared after the lock and the guard so that it is destroyed first: a failed start ends the
    // process and closes the file, then deletes the file, then releases the mutex.
    DecoderLaunch launch;
    if (const DWORD error = ExtractProgram(DrmExePath, image, launch.Program);
        error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = launch.Run(DrmExePath); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD answer = launch.Handshake(init); answer != ERROR_SUCCESS) {
        return answer;
    }
    // Until here locals own the handles, so a failed start leaves the handle members null.
    launch.Commit(DrmProcess, DrmPipeRead, DrmPipeWrite);
    programFile.Keep();
    DecoderStopped = false;
    return ERROR_SUCCESS;
}

void CDrmDecoder::Stop() {
    if (DecoderStopped) {
        return;
    }
    EndProcess(DrmProcess);
    CloseHandle(DrmPipeWrite);
    CloseHandle(DrmPipeRead);
    DrmProcess = DrmPipeWrite = DrmPipeRead = nullptr;
    const DrmFileLock lock;
    // Without the mutex the file stays, since another receiver may be writing or checking it; the
    // decoder counts as stopped either way.
    if (lock.IsHeld()) {
        RemoveProgramFile(DrmExePath, DrmFolder);
    }
    DecoderStopped = true;
}

// DrmFolder = the temporary folder (created when missing) and "K317API\"; DrmExePath =
// DrmFolder and "K317DRM.exe". A path that would not fit fails rather than being cut.
uint32_t CDrmDecoder::PreparePaths() {
    char temp[MAX_PATH] = {};
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0) {
        return GetLastError();
    }
    // A length of MAX_PATH or more is the size needed, not a path written to temp.
    if (length >= MAX_PATH || (!EndsWithBackslash(temp) && !AppendBounded(temp, "\\"))) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // The quotes of the command line are the only ones a path may hold.
    if (std::strchr(temp, '"') != nullptr) {
        return ERROR_INVALID_NAME;
    }
    if (!CreateDirectoryA(temp, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
    }
    std::memcpy(DrmFolder, temp, sizeof temp);
    if (!AppendBounded(DrmFolder, kFolderName)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    std::memcpy(DrmExePath, DrmFolder, sizeof DrmFolder);
    // The two names add 8 and 11 characters, so temp may hold 240 with its backslash: 240 + 19 =
    // 259 leaves the 260th byte for the NUL.
    return AppendBounded(DrmExePath, kProgramName) ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

bool CDrmDecoder::AllocateBuffers() {
    // The buffers outlive Stop and are reused; after a partial failure the next Start allocates
    // just the missing one.
    if (!DrmInputBlock) {
        DrmInputBlock.reset(new (std::nothrow) uint8_t[kDrmInputSize]);
    }
    if (!DrmAudio) {
        DrmAudio.reset(new (std::nothrow) float[kDrmMaxAudioFrames]);
    }
    return DrmInputBlock && DrmAudio;
}
