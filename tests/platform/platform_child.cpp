// The child program of the process tests. Modes:
//   echo            copies standard input to standard output until end of input
//   exit N          ends with exit code N
//   sleep           blocks until killed
//   fds             prints how many descriptors it has open
//   hold NAME       takes the named mutex, prints "held", releases it after reading one byte,
//                   prints "released" and blocks until killed (or dies holding it if killed first)
//   job-host CHILD  starts "CHILD sleep" in a kill-on-close job, prints its pid, blocks
#include <windows.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

int countDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1; // the listing's own descriptor
}

int startJobChild(const char* child) {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::string line = std::string(child) + " sleep";
    if (!CreateProcessA(child, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB,
                        nullptr, nullptr, &startup, &info))
        return 2;
    AssignProcessToJobObject(job, info.hProcess);
    printf("%lu\n", static_cast<unsigned long>(info.dwProcessId));
    fflush(stdout);
    pause();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo") {
        char buffer[4096];
        ssize_t n;
        while ((n = read(0, buffer, sizeof buffer)) > 0)
            if (write(1, buffer, static_cast<size_t>(n)) != n)
                return 5;
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return atoi(argv[2]);
    if (mode == "sleep") {
        for (;;)
            pause();
    }
    if (mode == "fds") {
        printf("%d\n", countDescriptors());
        return 0;
    }
    if (mode == "hold" && argc > 2) {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[2]);
        if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
            return 3;
        say("held");
        if (fgetc(stdin) == EOF)
            return 4;
        ReleaseMutex(mutex);
        say("released");
        for (;;)
            pause();
    }
    if (mode == "job-host" && argc > 2)
        return startJobChild(argv[2]);
    return 1;
}
