/*
 * Chooses and holds the bytes of the FPGA image. Load first looks for a debug file of the right
 * size and asks the user about it; without such a file, or on No, it turns to the module's
 * resource. Both paths end by setting Bytes, which points either into the heap copy owned by
 * FileBytes or at resource memory.
 */
#include "engine/transport/fpga_image.h"

#include <cstdio>
#include <new>

namespace {

constexpr char kDebugImageName[] = "fpga_debug.rbf";
constexpr char kDebugQuestion[] = "Do you want to use fpga_debug.rbf?";

// The debug image file, open for reading when it exists beside the host program and has the
// image's size; else INVALID_HANDLE_VALUE.
HANDLE OpenDebugImage(const std::string& folder) {
    // With an empty folder the bare file name would be looked up in the current directory instead.
    if (folder.empty())
        return INVALID_HANDLE_VALUE;
    const std::string path = folder + kDebugImageName;
    if (path.size() >= MAX_PATH)
        return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    DWORD high = 0;
    // GetFileSize returns the low 32 bits only, so a file of 4294967296 + 718569 bytes would match
    // without the test of the high half.
    if (GetFileSize(file, &high) != kFpgaImageSize || high != 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool UserWantsDebugImage(const char* serialNumber) {
    char caption[64];
    std::snprintf(caption, sizeof caption, "K317API - %s", serialNumber);
    return MessageBoxA(nullptr, kDebugQuestion, caption,
                       MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL | MB_TOPMOST) == IDYES;
}

} // namespace

DWORD FpgaImage::Load(const std::string& folder, const char* serialNumber, HMODULE module,
                      uint32_t resourceId) {
    // Dropping the earlier image first means that a failed load leaves Data() null and
    // FromDebugFile() false.
    FileBytes.reset();
    Bytes = nullptr;
    HANDLE file = OpenDebugImage(folder);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD error = ERROR_SUCCESS;
        const bool useFile = UserWantsDebugImage(serialNumber);
        if (useFile)
            error = FromFile(file);
        CloseHandle(file);
        // After a Yes the file's result is final: a read error goes to the caller rather than
        // falling back to the resource.
        if (useFile)
            return error;
    }
    return FromResource(module, resourceId);
}

DWORD FpgaImage::FromFile(HANDLE file) {
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[kFpgaImageSize]);
    if (!bytes)
        return ERROR_OUTOFMEMORY;
    DWORD read = 0;
    if (!ReadFile(file, bytes.get(), kFpgaImageSize, &read, nullptr))
        return GetLastError();
    if (read != kFpgaImageSize) // the file shrank since its size was taken
        return ERROR_HANDLE_EOF;
    FileBytes = std::move(bytes);
    Bytes = FileBytes.get();
    return ERROR_SUCCESS;
}

DWORD FpgaImage::FromResource(HMODULE module, uint32_t resourceId) {
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!resource || SizeofResource(module, resource) != kFpgaImageSize)
        return ERROR_INTERNAL_ERROR;
    HGLOBAL loaded = LoadResource(module, resource);
    if (!loaded) {
        // A last error of 0 is replaced, since returning it would read as success.
        DWORD error = GetLastError();
        return error ? error : ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    // Resource memory belongs to the module, so nothing frees it here and Bytes is valid only
    // while the module stays loaded.
    Bytes = LockResource(loaded);
    return Bytes ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

std::string HostProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit is cut and reported with the full buffer size, so a length equal to
    // it counts as failure.
    if (length == 0 || length >= sizeof path)
        return {};
    std::string folder(path, length);
    const size_t slash = folder.find_last_of('\\');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}
