// The job object that holds every decoder process the library starts, and the process-wide
// lock that guards its creation.
#pragma once

#include <windows.h>

// Sets the lock up, once; SelectDemodKernels calls it at library load.
void InitDrmStartLock();

// Puts the process into the job that kills every decoder when the library's process ends,
// creating the job at the first call; false with the last error set when that fails.
bool AssignToDrmJob(HANDLE process);
