/*
 * Puts the embedded decoder program on disk and proves that the file to be run equals the
 * resource. FindProgramImage yields a view into the loaded module, which ExtractProgram writes
 * out, reopens and compares byte by byte. Callers hold a DrmFileLock around extraction and
 * removal, because the path is shared between processes.
 */
#include "engine/demod/drm_program_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace drm {
namespace {

constexpr char kDrmLockName[] = "__OLMDSP_K317API_DRM_LOCK__";
constexpr WORD kProgramResource = 211;
constexpr DWORD kCompareChunk = 65536;

HANDLE OpenForRunning(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Creates the file (`created`) and writes the image into it.
DWORD WriteProgram(const char* path, const ProgramImage& image, bool& created) {
    const UniqueHandle writer(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    created = static_cast<bool>(writer);
    if (!created) {
        return GetLastError();
    }
    DWORD written = 0;
    if (!WriteFile(writer.Get(), image.Data, image.Size, &written, nullptr)) {
        return GetLastError();
    }
    return written == image.Size ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Whether the open file holds exactly the image.
bool MatchesImage(HANDLE file, const ProgramImage& image) {
    DWORD high = 0;
    // A failed size query gives 0xFFFFFFFF and so counts as a mismatch too.
    if (GetFileSize(file, &high) != image.Size || high != 0) {
        return false;
    }
    const std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kCompareChunk]);
    if (!chunk) {
        return false;
    }
    // An image of 150000 bytes is compared as 65536, 65536 and 18928; a read of 0 bytes fails, as
    // the loop would otherwise never advance.
    for (DWORD offset = 0; offset < image.Size;) {
        const DWORD want = std::min(kCompareChunk, image.Size - offset);
        DWORD got = 0;
        if (!ReadFile(file, chunk.get(), want, &got, nullptr) || got == 0 ||
            std::memcmp(chunk.get(), image.Data + offset, got) != 0) {
            return false;
        }
        offset += got;
    }
    return true;
}

} // namespace

bool FindProgramImage(ProgramImage& image) {
    HMODULE module = nullptr;
    // The name serves here as an address inside this module, not as text; the reference count
    // stays unchanged, so nothing is to be freed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            kDrmLockName, &module)) {
        return false;
    }
    const HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(kProgramResource), RT_RCDATA);
    if (info == nullptr) {
        return false;
    }
    image.Size = SizeofResource(module, info);
    const HGLOBAL data = LoadResource(module, info);
    image.Data = data != nullptr ? static_cast<const unsigned char*>(LockResource(data)) : nullptr;
    return image.Data != nullptr;
}

DWORD ExtractProgram(const char* path, const ProgramImage& image, UniqueHandle& program) {
    bool created = false;
    const DWORD written = WriteProgram(path, image, created);
    // A file created but not fully written is an error at once; only a failed creation falls
    // through to the existing file.
    if (created && written != ERROR_SUCCESS) {
        return written;
    }
    // WriteProgram has closed its writer by now; this open, which denies writers, would fail
    // beside it.
    program.Reset(OpenForRunning(path));
    if (!program) {
        return created ? GetLastError() : written;
    }
    return MatchesImage(program.Get(), image) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

void RemoveProgramFile(const char* exePath, const char* folder) {
    // The file goes first because only an empty folder can be removed.
    DeleteFileA(exePath);
    RemoveDirectoryA(folder);
}

DrmFileLock::DrmFileLock() : Mutex(CreateMutexA(nullptr, FALSE, kDrmLockName)) {
    if (Mutex != nullptr) {
        const DWORD wait = WaitForSingleObject(Mutex, INFINITE);
        // An abandoned mutex is owned as well: its last holder ended without releasing it, and a
        // half-written file is rewritten or fails the comparison.
        Held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
}

DrmFileLock::~DrmFileLock() {
    if (Held) {
        ReleaseMutex(Mutex);
    }
    if (Mutex != nullptr) {
        CloseHandle(Mutex);
    }
}

} // namespace drm
