// Cost of the platform primitives the stream threads use per block.
#include <windows.h>

#include <benchmark/benchmark.h>

namespace {

// The event resets automatically and starts unsignalled, so each wait consumes the signal just
// set. Setting and waiting happen on one thread: the wait finds the event signalled and never
// blocks.
void BM_EventSetWaitRoundTrip(benchmark::State& state) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(event);
        benchmark::DoNotOptimize(WaitForSingleObject(event, INFINITE));
    }
    CloseHandle(event);
}
BENCHMARK(BM_EventSetWaitRoundTrip);

// Only this thread uses the section, so the figure is the uncontended cost and the spin count does
// not come into play.
void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    CRITICAL_SECTION section;
    InitializeCriticalSectionAndSpinCount(&section, 3000);
    for (auto _ : state) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }
    DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

} // namespace
