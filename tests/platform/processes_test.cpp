// Child processes, pipes, job objects and named mutexes across processes.
#include "child_process.h"
#include "scoped_handle.h"

#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// True when the process has ended (gone, or a zombie nobody reaped yet).
bool processEnded(DWORD pid) {
    // The third field of this file is the state: "812 (child) S 1" gives S, so the process still
    // runs. If the file is gone the extraction fails, which counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state))
        return true;
    return state == "Z" || state == "X";
}

TEST(Processes, RedirectedStandardHandlesCarryDataBothWays) {
    ChildProcess child("echo");
    ASSERT_TRUE(child.send("first line\nsecond\n"));
    EXPECT_EQ(child.readLine(), "first line");
    EXPECT_EQ(child.readLine(), "second");
    // The echo child copies until end of input, so it exits with 0 only once its input is closed.
    child.closeInput();
    EXPECT_EQ(child.exitCode(), 0u);
}

TEST(Processes, ExitCodesAndTermination) {
    ChildProcess exits("exit 7");
    EXPECT_EQ(exits.exitCode(), 7u);

    ChildProcess sleeper("sleep");
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(sleeper.process(), &code));
    // STILL_ACTIVE is an ordinary number that a process could also exit with, so the zero-timeout
    // wait below confirms that the child is running.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(sleeper.process(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(sleeper.process(), 3));
    EXPECT_EQ(sleeper.exitCode(), 3u);
    // The child has already ended with code 3, and a process that has ended cannot be terminated
    // again.
    EXPECT_FALSE(TerminateProcess(sleeper.process(), 4));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Processes, ChildGetsOnlyItsStandardDescriptors) {
    // An inheritable pipe that is not one of the child's standard handles stays out of it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, &inherit, 0));
    ChildProcess child("fds");
    // The three are standard input, output and error; the child leaves out the descriptor it uses
    // for counting. If both pipe ends had leaked into it, the answer would be 5.
    EXPECT_EQ(child.readLine(), "3");
    CloseHandle(r);
    CloseHandle(w);
}

TEST(Processes, BadArgumentsFail) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    // An array rather than a literal, because CreateProcessA takes a writable command line. The
    // program to start comes from the application argument, so this text does not choose it.
    char line[] = "no-such-program";
    struct Case {
        const char* what;
        LPCSTR application;
        DWORD flags;
        LPPROCESS_INFORMATION info;
        DWORD error;
    } cases[] = {
        {"missing program", "/nonexistent/k317-child", 0, &info, ERROR_FILE_NOT_FOUND},
        {"no information record", K317_CHILD_PATH, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"suspended", K317_CHILD_PATH, CREATE_SUSPENDED, &info, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // Cleared for each row so that an error left by the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(c.application, line, nullptr, nullptr, FALSE, c.flags, nullptr,
                                    nullptr, &startup, c.info))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A valid handle of the wrong kind: an event has no exit code, so it is refused just like a
    // bad handle.
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD code;
    EXPECT_FALSE(GetExitCodeProcess(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Processes, RunningProgramFileCannotBeDeletedUntilItEnds) {
    // The program is copied through the stand-in's files, as an extracted helper would be.
    std::ifstream source(K317_CHILD_PATH, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(source)), {});
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string copy = std::string(temp) + "k317-child-copy-" + std::to_string(getpid()) + ".exe";
    HANDLE file = CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    // Must come before the child starts: the handle shares nothing, and Linux refuses to run a
    // file that is open for writing.
    CloseHandle(file);
    {
        ChildProcess child("sleep", copy);
        EXPECT_FALSE(DeleteFileA(copy.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        TerminateProcess(child.process(), 0);
        // The deletion below needs the program to have ended, not merely to have been told to end,
        // so its exit code is collected first.
        child.exitCode();
    }
    EXPECT_TRUE(DeleteFileA(copy.c_str()));
}

TEST(Pipes, PeekCountsWaitingBytesWithoutTakingThem) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 102400));
    DWORD available = 99, written;
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);
    ASSERT_TRUE(WriteFile(w, "abcdef", 6, &written, nullptr));
    char peeked[4] = {};
    DWORD copied = 0;
    // Asks for 3 of the 6 waiting bytes; the count of available bytes still reports all 6, and the
    // later read gets them from the start.
    ASSERT_TRUE(PeekNamedPipe(r, peeked, 3, &copied, &available, nullptr));
    EXPECT_EQ(copied, 3u);
    EXPECT_EQ(available, 6u);
    EXPECT_EQ(std::string(peeked, 3), "abc");
    char all[6];
    DWORD read;
    ASSERT_TRUE(ReadFile(r, all, 6, &read, nullptr));
    EXPECT_EQ(std::string(all, 6), "abcdef");
    CloseHandle(w);
    // The pipe has been drained and its writer is closed, so both peek and read report a broken
    // pipe instead of zero bytes.
    EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(ReadFile(r, all, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(r);
}

TEST(Pipes, ANullOutPointerIsRefusedWithoutCreatingEitherEnd) {
    // A recognisable value that is neither null nor a real result, so a refused call that clears
    // or fills the other pointer is noticed.
    const HANDLE untouched = reinterpret_cast<HANDLE>(0x5A5A);
    HANDLE r = untouched, w = untouched;
    const struct {
        PHANDLE read;
        PHANDLE write;
    } cases[] = {{nullptr, &w}, {&r, nullptr}, {nullptr, nullptr}};
    // Unchanged pointers alone would not reveal an end that was created and then lost; the handle
    // count does.
    const size_t handles = k317test::OpenHandleCount();
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CreatePipe(c.read, c.write, nullptr, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    }
    EXPECT_EQ(r, untouched);
    EXPECT_EQ(w, untouched);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
}

TEST(Pipes, WritingWithoutAReaderFailsInsteadOfRaisingSigpipe) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    CloseHandle(r);
    DWORD written;
    EXPECT_FALSE(WriteFile(w, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    // Looks for a signal that was blocked during the write and left waiting, since it would strike
    // as soon as it was unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    CloseHandle(w);
}

TEST(Pipes, ARecordLargerThanTheKernelMovesAtOnceIsReadWhole) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 20480));
    std::string record(16387, 'r');
    // Writing happens on another thread so that the read can start while the record is still
    // arriving. One ReadFile must then return all 16387 bytes, not just the first part.
    auto writer = [&]() -> DWORD {
        DWORD written;
        return WriteFile(w, record.data(), static_cast<DWORD>(record.size()), &written, nullptr)
                   ? 0
                   : 1;
    };
    ScopedHandle thread(startThread(&writer));
    std::string got(record.size(), '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(r, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
    EXPECT_EQ(read, record.size());
    EXPECT_EQ(got, record);
    // The thread uses the lambda, the record and the write handle by reference, so it must finish
    // before any of them goes away.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(r);
    CloseHandle(w);
}

TEST(Jobs, KillOnCloseEndsTheJobsProcessesWhenItsLastHandleCloses) {
    ChildProcess child("sleep");
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // The length must match the structure; a refused call sets no limit, so it is made again with
    // the right size.
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, 112));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    ASSERT_TRUE(AssignProcessToJobObject(job, child.process()));
    EXPECT_FALSE(AssignProcessToJobObject(job, child.process())); // one job per process
    // Shows that joining the job does not end the child, so its end after the close is due to the
    // close.
    EXPECT_EQ(WaitForSingleObject(child.process(), 20), WAIT_TIMEOUT);
    ASSERT_TRUE(CloseHandle(job));
    EXPECT_EQ(WaitForSingleObject(child.process(), INFINITE), WAIT_OBJECT_0);
}

TEST(Jobs, WithoutTheLimitClosingTheJobLeavesItsProcesses) {
    ChildProcess child("sleep");
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(AssignProcessToJobObject(job, child.process()));
    ASSERT_TRUE(CloseHandle(job));
    // The end of a process is awaited with a time limit here because success means that nothing
    // happens.
    EXPECT_EQ(WaitForSingleObject(child.process(), 50), WAIT_TIMEOUT);
}

TEST(Jobs, KillOnCloseAlsoActsWhenTheOwningProcessDies) {
    ChildProcess host("job-host " K317_CHILD_PATH);
    // The host prints the process id of the sleeper it put in its own job, the only way this test
    // learns of it.
    DWORD grandchild = static_cast<DWORD>(std::stoul(host.readLine()));
    // Checked while the host lives, so the final check cannot pass merely because the grandchild
    // never ran.
    EXPECT_FALSE(processEnded(grandchild));
    ASSERT_TRUE(TerminateProcess(host.process(), 9));
    host.exitCode();
    // The grandchild is not this process's child and no handle to it is held, so its end is polled
    // for instead of waited on.
    EXPECT_TRUE(eventually([&] { return processEnded(grandchild); }));
}

class NamedMutexes : public ::testing::Test {
protected:
    // Named mutexes are visible to other processes, so the process id and test name keep parallel
    // runs from meeting on the same one.
    std::string name_ = "k317-test-mutex-" + std::to_string(getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(NamedMutexes, ExcludeAChildProcessUntilItReleases) {
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, name_.c_str()));
    ASSERT_NE(mutex.get(), nullptr);
    ChildProcess child("hold " + name_);
    ASSERT_EQ(child.readLine(), "held");
    // A poll and a timed wait are both tried, as each must respect an owner in another process.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);
    ASSERT_TRUE(child.send("r"));
    ASSERT_EQ(child.readLine(), "released");
    // The child stays alive after releasing, so this wait succeeds through the release and not
    // because its owner died.
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedMutexes, AHolderThatDiesLeavesItAbandoned) {
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, name_.c_str()));
    ChildProcess child("hold " + name_);
    ASSERT_EQ(child.readLine(), "held");
    TerminateProcess(child.process(), 1);
    child.exitCode();
    // An abandoned result still grants ownership, which is why the release below succeeds. It is
    // reported once: the next wait returns the ordinary result.
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(NamedMutexes, AreRecursiveAndOwnedPerThreadInProcess) {
    // Created already owned, which is the first level. The second create opens the same mutex by
    // name, and the wait through that handle adds the second level.
    ScopedHandle mutex(CreateMutexA(nullptr, TRUE, name_.c_str()));
    ScopedHandle same(CreateMutexA(nullptr, FALSE, name_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_OBJECT_0); // second level
    // Runs on a thread that does not own the mutex; each step returns its own code, so a failure
    // shows which one broke.
    auto other = [&]() -> DWORD {
        if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT)
            return 1;
        if (ReleaseMutex(mutex) || GetLastError() != ERROR_NOT_OWNER)
            return 2;
        ScopedHandle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        HANDLE both[] = {never, mutex};
        if (WaitForMultipleObjects(2, both, FALSE, 10) != WAIT_TIMEOUT)
            return 3;
        // Waiting for all objects is expected to fail at once when a named mutex is among them,
        // whereas waiting for any, just above, merely times out.
        if (WaitForMultipleObjects(2, both, TRUE, 10) != WAIT_FAILED)
            return 4;
        return 0;
    };
    ScopedHandle thread(startThread(&other));
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    // Two levels need two releases, through either handle; the third fails because the thread no
    // longer owns the mutex.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
}

} // namespace
