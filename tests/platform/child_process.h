// Starts the test child program with its standard input and output on pipes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// Starts a child process with pipes as its standard input and output, so a test can write to it,
// read its lines and wait for its exit code. The constructor keeps one end of each pipe and hands
// the other to the child; the destructor kills the child before it closes the pipes. Both
// readLine() and exitCode() block without a limit, so a child that reads to the end of its input
// needs closeInput() before exitCode().
class ChildProcess {
public:
    // Starts `program mode args`; `program` defaults to the built child.
    explicit ChildProcess(const std::string& args, const std::string& program = K317_CHILD_PATH) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        EXPECT_TRUE(CreatePipe(&childIn, &input_, &inherit, 0));
        EXPECT_TRUE(CreatePipe(&output_, &childOut, &inherit, 0));
        // The ends kept here must not be inherited: a child holding the write end of its own input
        // would not see it close.
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        // CreateProcessA needs a writable command line; the quotes keep a program path with spaces
        // in one piece.
        std::string line = "\"" + program + "\" " + args;
        started_ = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info_);
        EXPECT_TRUE(started_) << GetLastError();
        // Without closing these copies, readLine() would not see the end of output when the child
        // exits.
        CloseHandle(childIn);
        CloseHandle(childOut);
        if (started_)
            CloseHandle(info_.hThread);
    }
    ~ChildProcess() {
        if (started_) {
            TerminateProcess(info_.hProcess, 0);
            WaitForSingleObject(info_.hProcess, INFINITE);
            CloseHandle(info_.hProcess);
        }
        closeInput();
        CloseHandle(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    HANDLE process() const { return info_.hProcess; }
    DWORD pid() const { return info_.dwProcessId; }
    HANDLE input() const { return input_; }
    void closeInput() {
        if (input_)
            CloseHandle(input_);
        input_ = nullptr;
    }
    bool send(const std::string& text) {
        DWORD written = 0;
        return WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    // One line of the child's output, without its newline.
    std::string readLine() {
        std::string line;
        char c;
        DWORD n;
        while (ReadFile(output_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            line += c;
        return line;
    }
    DWORD exitCode() {
        WaitForSingleObject(info_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    HANDLE input_ = nullptr, output_ = nullptr;
    PROCESS_INFORMATION info_{};
    BOOL started_ = FALSE;
};
