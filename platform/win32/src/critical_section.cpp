// Critical sections: a pthread mutex with an owner and a recursion count, kept inside the
// caller's storage; the spin count is honoured before the thread blocks.
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <new>

namespace {

struct CriticalSectionState {
    pthread_mutex_t mutex;
    std::atomic<uintptr_t> owner; // address of the owner's thread marker, 0 when free
    DWORD recursion;              // touched by the owner only
    DWORD spinCount;
};
static_assert(sizeof(CriticalSectionState) <= sizeof(CRITICAL_SECTION));
static_assert(alignof(CriticalSectionState) <= alignof(CRITICAL_SECTION));

thread_local char t_marker;

uintptr_t self() {
    return reinterpret_cast<uintptr_t>(&t_marker);
}

CriticalSectionState* state(LPCRITICAL_SECTION section) {
    return std::launder(reinterpret_cast<CriticalSectionState*>(section->Opaque));
}

void initialize(LPCRITICAL_SECTION section, DWORD spinCount) {
    auto* s = new (section->Opaque) CriticalSectionState;
    pthread_mutex_init(&s->mutex, nullptr);
    s->owner.store(0, std::memory_order_relaxed);
    s->recursion = 0;
    s->spinCount = spinCount & 0x00FFFFFF; // the high byte holds flags on the real platform
}

// The owner only re-enters; true when the calling thread held the section already.
bool reenter(CriticalSectionState* s) {
    if (s->owner.load(std::memory_order_relaxed) != self())
        return false;
    ++s->recursion;
    return true;
}

void take(CriticalSectionState* s) {
    s->owner.store(self(), std::memory_order_relaxed);
    s->recursion = 1;
}

} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    initialize(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                  DWORD dwSpinCount) {
    initialize(lpCriticalSection, dwSpinCount);
    return TRUE;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalSectionState* s = state(lpCriticalSection);
    pthread_mutex_destroy(&s->mutex);
    s->~CriticalSectionState();
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalSectionState* s = state(lpCriticalSection);
    if (reenter(s))
        return;
    for (DWORD spin = s->spinCount; spin > 0; --spin) {
        if (pthread_mutex_trylock(&s->mutex) == 0)
            return take(s);
        __builtin_ia32_pause();
    }
    pthread_mutex_lock(&s->mutex);
    take(s);
}

// Leaving a section the calling thread does not hold is refused (ERROR_NOT_OWNER).
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalSectionState* s = state(lpCriticalSection);
    if (s->owner.load(std::memory_order_relaxed) != self()) {
        SetLastError(ERROR_NOT_OWNER);
        return;
    }
    if (--s->recursion > 0)
        return;
    s->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&s->mutex);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalSectionState* s = state(lpCriticalSection);
    if (reenter(s))
        return TRUE;
    if (pthread_mutex_trylock(&s->mutex) != 0)
        return FALSE;
    take(s);
    return TRUE;
}
