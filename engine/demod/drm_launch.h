// The decoder process from its start to its answer: two pipes, the process started with their
// ends as its standard input and output inside the decoder job, and the start exchange. A
// launch given up on ends the process and closes every handle, in that order.
#pragma once

#include <windows.h>

#include "engine/demod/drm_handles.h"
#include "engine/demod/drm_records.h"

namespace drm {

class DecoderLaunch {
public:
    // The program file, open for running since it was checked; closed once the process runs.
    UniqueHandle Program;

    // Starts the program at exePath. 0 or the error.
    DWORD Run(const char* exePath);
    // Sends DRMInit and returns the decoder's answer (0: ready), or why there is none:
    // WAIT_TIMEOUT after 500 x 10 ms, the pipe's error when the decoder is gone.
    DWORD Handshake(const char (&init)[kDrmInitSize]);
    // The running decoder's handles pass to the caller.
    void Commit(HANDLE& process, HANDLE& pipeRead, HANDLE& pipeWrite);

private:
    DWORD CreatePipes();

    UniqueHandle OutputRead;  // the decoder's standard output: the library's end
    UniqueHandle OutputWrite; // and the decoder's
    UniqueHandle InputRead;   // the decoder's standard input: the decoder's end
    UniqueHandle InputWrite;  // and the library's
    ProcessGuard Process;
};

} // namespace drm
