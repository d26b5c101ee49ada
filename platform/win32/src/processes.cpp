// Child processes: CreateProcessA with redirected standard handles (the child gets no other
// descriptor of this process), waiting, exit codes, TerminateProcess; job objects.
#include "error_map.h"
#include "file_use.h"
#include "io_object.h"
#include "job_object.h"
#include "paths.h"
#include "process_object.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

// Given to the child when the caller passes no environment block.
extern char** environ;

namespace k317w32 {
namespace {

// Program files of running children: the real platform refuses to delete them.
struct RunningImages {
    std::mutex mutex;
    // A multiset, because several children may run the same file and each must hold its own entry.
    std::multiset<std::pair<dev_t, ino_t>> images;
};

RunningImages& running() {
    // Never destroyed, since detached reaper threads may still use it while the process exits.
    static RunningImages* instance = new RunningImages;
    return *instance;
}

} // namespace

// Device and inode identify the file itself, so a different path or a hard link to it matches too.
bool imageOfRunningProcess(dev_t device, ino_t inode) {
    std::lock_guard lock(running().mutex);
    return running().images.count({device, inode}) > 0;
}

// Registers the image at once; only reap() takes the entry out again, so each object needs a call
// to watch().
ProcessObject::ProcessObject(pid_t pid, dev_t imageDevice, ino_t imageInode)
    : pid_(pid), imageDevice_(imageDevice), imageInode_(imageInode) {
    std::lock_guard lock(running().mutex);
    running().images.insert({imageDevice_, imageInode_});
}

// The thread's own reference keeps the object alive until the child is reaped, even if all its
// handles are closed. shared_from_this() needs an owning shared_ptr, so this cannot be done in the
// constructor.
void ProcessObject::watch() {
    auto self = std::static_pointer_cast<ProcessObject>(shared_from_this());
    std::thread([self] { self->reap(); }).detach();
}

// Works in two steps. WNOWAIT reports the exit but leaves the child a zombie, which keeps its pid
// reserved while the job is told; waitpid then collects the status and frees the pid. The object
// is signalled last.
void ProcessObject::reap() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::shared_ptr<JobObject> job;
    {
        std::lock_guard lock(dispatcherLock());
        // The strong reference keeps the job alive for the call below, which is made after the
        // dispatcher lock is dropped.
        job = job_.lock();
    }
    if (job)
        job->exited(pid_); // before the pid can be reused
    {
        std::lock_guard lock(running().mutex);
        // Erasing through the iterator removes one entry; erasing by value would also drop those
        // of other children running the same file. It happens before the signal, so a thread that
        // waited for this child no longer finds its entry.
        running().images.erase(running().images.find({imageDevice_, imageInode_}));
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(dispatcherLock());
    // After terminate() the code given there stands. Otherwise an exit with 3 gives 3, and death
    // by signal 11 gives 128 + 11 = 139.
    if (!terminated_)
        exitCode_ = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                      : 128u + static_cast<DWORD>(WTERMSIG(status));
    finished_ = true;
    wakeWaiters();
}

// A second call before the child is reaped also succeeds but keeps the first exit code. Waiters
// are not woken here: reap() does that once the child is really gone.
bool ProcessObject::terminate(DWORD exitCode) {
    std::lock_guard lock(dispatcherLock());
    if (finished_)
        return fail(ERROR_ACCESS_DENIED, false);
    if (!terminated_) {
        terminated_ = true;
        exitCode_ = exitCode;
        kill(pid_, SIGKILL);
    }
    return true;
}

DWORD ProcessObject::exitCode() const {
    std::lock_guard lock(dispatcherLock());
    // terminate() stores its code early, so callers see STILL_ACTIVE until reap() has finished.
    return finished_ ? exitCode_ : STILL_ACTIVE;
}

bool ProcessObject::joinJob(const std::shared_ptr<JobObject>& job) {
    {
        std::lock_guard lock(dispatcherLock());
        // The weak reference expires with its job, so a process whose job object is gone may join
        // another.
        if (finished_ || !job_.expired())
            return fail(ERROR_ACCESS_DENIED, false);
        job_ = job;
    }
    return job->add(pid_);
}

} // namespace k317w32

using namespace k317w32;

namespace {

// The command line split as the C runtime does: blanks separate, quotes group, backslashes
// escape only before a quote.
std::vector<std::string> splitCommandLine(const char* line) {
    // For example, "a b" c\"d gives the two arguments a b and c"d. Empty or blank input gives no
    // arguments, which CreateProcessA rejects.
    std::vector<std::string> args;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            return args;
        std::string arg;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            // Backslashes are counted first because their meaning depends on what follows. Before
            // a quote, two give one backslash and the quote opens or closes a group; three give
            // one backslash and a literal quote. Before anything else they are all kept.
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (*p == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    continue;
                }
                quoted = !quoted;
                continue;
            }
            arg.append(slashes, '\\');
            // The backslash run may have moved p to the end or to a blank. Leaving here skips the
            // loop's ++p, which would otherwise step past the terminator or swallow the separator.
            if (!*p)
                break;
            if (!quoted && (*p == ' ' || *p == '\t'))
                break;
            arg += *p;
        }
        // Also reached for a bare pair of quotes, which yields an empty argument.
        args.push_back(arg);
    }
}

// A child's standard stream: the inheritable handle's descriptor, or /dev/null.
bool addStandardStream(posix_spawn_file_actions_t* actions, HANDLE handle, int target,
                       BOOL inheritHandles) {
    bool inherit = false;
    std::shared_ptr<IoObject> object = handle ? lookupAs<IoObject>(handle) : nullptr;
    // The handle is passed on only if it is marked inheritable, the caller allowed inheritance and
    // it has a descriptor. The dup2 copy stays open across exec even if the original is
    // close-on-exec.
    if (object && handleInherit(handle, &inherit) && inherit && inheritHandles &&
        object->descriptor() >= 0)
        return posix_spawn_file_actions_adddup2(actions, object->descriptor(), target) == 0;
    return posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
}

std::vector<std::string> environmentBlock(const char* block) {
    std::vector<std::string> entries;
    // Each entry ends with a zero byte and an empty entry ends the block, so A=1, B=2 and a final
    // zero give two strings. The step is the length of the entry just added plus its terminator.
    for (const char* p = block; *p; p += entries.back().size() + 1)
        entries.emplace_back(p);
    return entries;
}

// The result points into the strings' own buffers, so the vector must outlive it and stay
// unchanged. The closing null is what posix_spawn expects at the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The real platform runs any program file; here it needs the execute bit, which is given.
bool ensureExecutable(const std::string& program, struct stat* st) {
    // The caller reuses this stat result to register the running image by device and inode.
    if (stat(program.c_str(), st) != 0)
        return fail(ERROR_FILE_NOT_FOUND, false);
    if (!S_ISREG(st->st_mode))
        return fail(ERROR_ACCESS_DENIED, false);
    if (access(program.c_str(), X_OK) != 0 && chmod(program.c_str(), st->st_mode | S_IXUSR) != 0)
        return failFromErrno(false);
    return true;
}

// CreateProcessA accepts these flags but does nothing further with them; any other bit makes it
// fail.
constexpr DWORD kSupportedCreationFlags =
    0x01000000u /* CREATE_BREAKAWAY_FROM_JOB */ | 0x08000000u /* CREATE_NO_WINDOW */ |
    0x00000010u /* CREATE_NEW_CONSOLE */ | 0x00000200u /* CREATE_NEW_PROCESS_GROUP */;

} // namespace

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (dwCreationFlags & ~kSupportedCreationFlags)
        return fail(ERROR_NOT_SUPPORTED, FALSE); // CREATE_SUSPENDED processes are not stood in for
    // The command line supplies argv, including argv[0], even when lpApplicationName names the
    // program.
    std::vector<std::string> args =
        splitCommandLine(lpCommandLine ? lpCommandLine : lpApplicationName);
    if (args.empty())
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    // Without an application name the first argument is the program. It is used as a path, with no
    // search through PATH.
    std::string program = toPosixPath(lpApplicationName ? lpApplicationName : args[0].c_str());
    struct stat image;
    if (!ensureExecutable(program, &image))
        return FALSE;
    std::vector<std::string> env;
    if (lpEnvironment)
        env = environmentBlock(static_cast<const char*>(lpEnvironment));
    // From here on args and env must not change, as these arrays point into them.
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool ok = true;
    // Without this flag the child simply keeps descriptors 0 to 2 of this process.
    if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) {
        ok = addStandardStream(&actions, lpStartupInfo->hStdInput, 0, bInheritHandles) &&
             addStandardStream(&actions, lpStartupInfo->hStdOutput, 1, bInheritHandles) &&
             addStandardStream(&actions, lpStartupInfo->hStdError, 2, bInheritHandles);
    }
    std::string directory = lpCurrentDirectory ? toPosixPath(lpCurrentDirectory) : "";
    if (ok && !directory.empty())
        ok = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0;
    // File actions run in the order they were added. Closing everything from 3 up must come last,
    // or the sources of the dup2 actions could be closed before they are copied.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid = 0;
    // If preparing an action failed, nothing is started and the call reports ENOMEM.
    int rc = ok ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                              lpEnvironment ? envp.data() : environ)
                : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return fail(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : win32ErrorFromErrno(rc), FALSE);

    auto process = std::make_shared<ProcessObject>(pid, image.st_dev, image.st_ino);
    // Started before any handle exists, so the child is reaped even if inserting the handles
    // fails.
    process->watch();
    HANDLE hProcess = insertHandle(process);
    HANDLE hThread = hProcess ? insertHandle(process) : nullptr; // the primary thread ends with it
    if (!hThread) {
        // The child already runs, so a caller left without handles must not leave it behind. The
        // reaper thread still holds the object and collects the exit.
        process->terminate(ERROR_NOT_ENOUGH_MEMORY);
        if (hProcess)
            CloseHandle(hProcess);
        return FALSE;
    }
    *lpProcessInformation = {hProcess, hThread, static_cast<DWORD>(pid), static_cast<DWORD>(pid)};
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    // Ends this process at once, without running atexit handlers or static destructors.
    if (hProcess == GetCurrentProcess())
        _exit(static_cast<int>(uExitCode));
    auto process = lookupAs<ProcessObject>(hProcess);
    return process && process->terminate(uExitCode) ? TRUE : FALSE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    return getExitCode<ProcessObject>(hProcess, lpExitCode);
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES, LPCSTR lpName) {
    if (lpName)
        return fail(ERROR_NOT_SUPPORTED,
                    static_cast<HANDLE>(nullptr)); // only unnamed jobs are used
    return insertHandle(std::make_shared<JobObject>());
}

BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                    LPVOID lpJobObjectInformation,
                                    DWORD cbJobObjectInformationLength) {
    auto job = lookupAs<JobObject>(hJob);
    if (!job)
        return FALSE;
    if (JobObjectInformationClass != JobObjectExtendedLimitInformation)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    if (cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
        return fail(ERROR_BAD_LENGTH, FALSE);
    if (!lpJobObjectInformation)
        return fail(ERROR_NOACCESS, FALSE);
    // Read only after the class, the exact size and the pointer have been checked, since the cast
    // relies on all three.
    DWORD flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(lpJobObjectInformation)
                      ->BasicLimitInformation.LimitFlags;
    // The two breakaway flags are accepted, but only the kill-on-close bit is passed on to the
    // job.
    const DWORD supported = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK |
                            JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (flags & ~supported)
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    // A call without the bit passes false, so each call states the setting anew rather than adding
    // to it.
    return job->setKillOnClose(flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ? TRUE : FALSE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess) {
    auto job = lookupAs<JobObject>(hJob);
    // The process is looked up only once the job is found; joinJob() then refuses one that has
    // ended or already has a live job.
    auto process = job ? lookupAs<ProcessObject>(hProcess) : nullptr;
    return process && process->joinJob(job) ? TRUE : FALSE;
}

BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
    return setHandleInherit(hObject, dwMask, dwFlags) ? TRUE : FALSE;
}
