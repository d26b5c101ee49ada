/*
 * Maps the decoder library just far enough to ask Windows for its full path. Load tries the
 * registry folder, then the bare file name, and keeps the module in the object. WritePath reads
 * the path back from that module, so it needs a successful Load first: for a null module Windows
 * would give the running executable's path.
 */
#include "engine/demod/drm_decoder_library.h"

#include "engine/demod/drm_paths.h"

namespace drm {
namespace {

constexpr char kLibraryKey[] = "Software\\Sarvonic\\Vendrel";
constexpr char kLibraryValue[] = "Path";
constexpr char kLibraryName[] = "mivadec.dll";

HMODULE LoadLibraryFile(const char* path) {
    // With this flag neither DllMain runs nor imports load, so the module must not be called into.
    return LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
}

// The library in the folder of HKEY_LOCAL_MACHINE\Software\Sarvonic\Vendrel, value "Path".
HMODULE LoadFromRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLibraryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    char path[MAX_PATH] = {}; // at most 259 characters: the last byte stays NUL
    DWORD type = REG_NONE;
    DWORD size = MAX_PATH - 1;
    HMODULE module = nullptr;
    if (RegQueryValueExA(key, kLibraryValue, nullptr, &type, reinterpret_cast<LPBYTE>(path),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ && path[0] != '\0' &&
        (EndsWithBackslash(path) || AppendBounded(path, "\\")) &&
        AppendBounded(path, kLibraryName)) {
        module = LoadLibraryFile(path);
    }
    RegCloseKey(key);
    return module;
}

} // namespace

DecoderLibrary::~DecoderLibrary() {
    if (Module != nullptr) {
        FreeLibrary(Module);
    }
}

bool DecoderLibrary::Load() {
    Module = LoadFromRegistry();
    if (Module == nullptr) {
        Module = LoadLibraryFile(kLibraryName);
    }
    return Module != nullptr;
}

bool DecoderLibrary::WritePath(char (&block)[kDrmInitSize]) const {
    const DWORD length = GetModuleFileNameA(Module, block, kDrmInitSize);
    // A path that is cut short returns the full 1024, so at most 1023 characters pass.
    if (length >= kDrmInitSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return length > 0 && length < kDrmInitSize;
}

} // namespace drm
