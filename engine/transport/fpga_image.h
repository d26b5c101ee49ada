// The FPGA configuration image that powering a receiver sends to it: the library's own resource
// or, when the user agrees to use it, a debug image "fpga_debug.rbf" beside the host program.
// The image is opaque here; only its size is known.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint32_t kFpgaImageSize = 718569;
inline constexpr uint32_t kFpgaResourceId = 100; // RT_RCDATA

class FpgaImage {
public:
    // Takes the debug image from `folder` (Windows form with its final backslash; empty for
    // none) when it has exactly the image's size and the user answers Yes to the question
    // captioned with `serialNumber`; otherwise the resource `resourceId` of `module`. 0, or 14
    // without memory, 1359 for a resource that is missing or of another size, or the system's
    // error of reading the file or loading the resource.
    DWORD Load(const std::string& folder, const char* serialNumber, HMODULE module,
               uint32_t resourceId);

    const void* Data() const { return Bytes; }
    uint32_t Size() const { return kFpgaImageSize; }
    bool FromDebugFile() const { return FileBytes != nullptr; }

private:
    DWORD FromFile(HANDLE file);
    DWORD FromResource(HMODULE module, uint32_t resourceId);

    std::unique_ptr<unsigned char[]> FileBytes;
    const void* Bytes = nullptr;
};

// The folder of the host program's executable with its final backslash, or empty when its
// path cannot be had.
std::string HostProgramFolder();
