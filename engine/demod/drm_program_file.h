// The decoder program file: the library's resource RT_RCDATA 211, written into its folder under
// the temporary folder and checked before it runs, under a named mutex shared by every receiver
// and process.
#pragma once

#include <windows.h>

#include "engine/demod/drm_handles.h"

namespace drm {

struct ProgramImage {
    const unsigned char* Data = nullptr;
    DWORD Size = 0;
};

// Resource RT_RCDATA 211 of the module that holds this code (the library itself); false with
// the last error set when it is missing.
bool FindProgramImage(ProgramImage& image);

// Writes the program file, or, when it cannot be created because it exists (another decoder
// runs from it), takes the existing one. Either way `program` is then the file open for running
// (read-only, denying writers and deletion), and it holds exactly the image: what is checked is
// what runs. 0 or the error.
DWORD ExtractProgram(const char* path, const ProgramImage& image, UniqueHandle& program);

// Deletes the program file and then its folder; both fail harmlessly while a decoder still
// runs from the file.
void RemoveProgramFile(const char* exePath, const char* folder);

// The named mutex that serialises writing and removing the program file and its folder
// between all receivers and processes, held for the object's lifetime.
class DrmFileLock {
public:
    DrmFileLock();
    ~DrmFileLock();
    DrmFileLock(const DrmFileLock&) = delete;
    DrmFileLock& operator=(const DrmFileLock&) = delete;

    // False with the last error set when the mutex could not be had.
    bool IsHeld() const { return Held; }

private:
    HANDLE Mutex;
    bool Held = false;
};

// Removes the program file when a start fails after the file was written or found.
class ProgramFileGuard {
public:
    ProgramFileGuard(const char* exePath, const char* folder) : ExePath(exePath), Folder(folder) {}
    ~ProgramFileGuard() {
        if (!Kept) {
            RemoveProgramFile(ExePath, Folder);
        }
    }
    ProgramFileGuard(const ProgramFileGuard&) = delete;
    ProgramFileGuard& operator=(const ProgramFileGuard&) = delete;

    void Keep() { Kept = true; }

private:
    const char* ExePath;
    const char* Folder;
    bool Kept = false;
};

} // namespace drm
