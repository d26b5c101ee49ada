// Test-support hooks of the Win32 stand-in. The system's own code never includes this header;
// tests use it to inject clocks, script message boxes, register fake devices, fill the
// registry and replace resources.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#if defined(K317WIN32_BUILD)
#define K317WIN32_TEST_API __attribute__((visibility("default")))
#else
#define K317WIN32_TEST_API
#endif

namespace k317test {

// ---- Waits ----
// How many threads are blocked in a wait on the object (0 for a bad handle): lets a test
// know that another thread has reached its wait.
K317WIN32_TEST_API size_t WaiterCount(HANDLE handle);

// ---- Handles ----
// How many handles of the process are open: a test compares it before and after the code
// under test to find a handle that was not closed.
K317WIN32_TEST_API size_t OpenHandleCount();

// ---- Clocks: an empty function restores the real source ----
K317WIN32_TEST_API void SetPerformanceCounterSource(std::function<LONGLONG()> counter,
                                                    LONGLONG frequency);
K317WIN32_TEST_API void SetTickCountSource(std::function<DWORD()> ticks);
K317WIN32_TEST_API void SetLocalTimeSource(std::function<SYSTEMTIME()> now);
// Replaces what Sleep does (for instance: advance a manual clock instead of blocking).
K317WIN32_TEST_API void SetSleepHook(std::function<void(DWORD)> sleep);
K317WIN32_TEST_API void ResetClocks();

// A clock that moves only when told to: QueryPerformanceCounter (10 MHz), GetTickCount and
// GetLocalTime all follow it while it exists. With advanceOnSleep, Sleep(ms) moves it by ms
// and yields instead of blocking, so polling loops run through their time-outs at once.
class ManualClock {
public:
    static constexpr LONGLONG kFrequency = 10'000'000;

    explicit ManualClock(bool advanceOnSleep = false,
                         SYSTEMTIME localTime = {2024, 1, 1, 1, 12, 0, 0, 0})
        : localTime_(localTime) {
        SetPerformanceCounterSource([this] { return ticks100ns_.load(); }, kFrequency);
        SetTickCountSource([this] { return static_cast<DWORD>(ticks100ns_.load() / 10'000); });
        SetLocalTimeSource([this] { return localTime_; });
        if (advanceOnSleep)
            SetSleepHook([this](DWORD ms) {
                advanceMs(ms);
                SwitchToThread();
            });
    }
    ~ManualClock() { ResetClocks(); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advanceMs(DWORD ms) { ticks100ns_ += LONGLONG{ms} * 10'000; }
    void advanceTicks(LONGLONG ticks) { ticks100ns_ += ticks; }
    LONGLONG ticks() const { return ticks100ns_.load(); }

private:
    std::atomic<LONGLONG> ticks100ns_{1'000'000'000};
    SYSTEMTIME localTime_;
};

// ---- Message boxes and debug output ----
struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type;
    int answer;
};
// Answers for the next message boxes, in order; once they run out a box answers with its
// default button, as pressing Enter would.
K317WIN32_TEST_API void ScriptMessageBoxAnswers(std::vector<int> answers);
// Every box shown since the last reset, in order.
K317WIN32_TEST_API std::vector<MessageBoxCall> MessageBoxCalls();
K317WIN32_TEST_API void ResetMessageBoxes();
// Receives every OutputDebugStringA; an empty function makes it silent again.
K317WIN32_TEST_API void SetDebugOutputHook(std::function<void(const char*)> hook);

// ---- Resources (module nullptr: every module that has the resource) ----
K317WIN32_TEST_API void RemoveResource(HMODULE module, WORD type, WORD id);
// Replaces the resource's bytes, or adds it to `module` when it has none.
K317WIN32_TEST_API void ReplaceResource(HMODULE module, WORD type, WORD id,
                                        std::vector<unsigned char> data);
// Brings back what was embedded at build time.
K317WIN32_TEST_API void RestoreResources();

// ---- Registry store ----
// Sets a value (creating its key); a REG_SZ string is stored with its terminator.
K317WIN32_TEST_API void SetRegistryValue(HKEY root, const std::string& subKey,
                                         const std::string& name, DWORD type,
                                         std::vector<unsigned char> data);
K317WIN32_TEST_API void SetRegistryString(HKEY root, const std::string& subKey,
                                          const std::string& name, const std::string& value);
K317WIN32_TEST_API void ClearRegistry();

// ---- Files ----
// The folder GetTempPathA reports (POSIX form); empty restores TMPDIR or /tmp.
K317WIN32_TEST_API void SetTempFolder(const std::string& posixFolder);

} // namespace k317test
