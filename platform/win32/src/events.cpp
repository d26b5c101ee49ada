// Manual-reset and auto-reset events.
#include "event_object.h"
#include "named_objects.h"

using namespace k317w32;

namespace {

BOOL setEventState(HANDLE hEvent, bool signalled) {
    auto event = lookupAs<EventObject>(hEvent);
    if (!event)
        return FALSE;
    // Takes the dispatcher lock itself, so the caller must not hold it. Setting wakes waiters;
    // resetting wakes nobody.
    event->set(signalled);
    return TRUE;
}

} // namespace

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    return createNamedOrUnnamed<EventObject>(lpName, [&] {
        // Comparing with FALSE makes any nonzero BOOL count as true.
        return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    });
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    // The narrowed string is a temporary that lives until the whole call returns, so the pointer
    // stays valid inside CreateEventA. A null name stays null.
    return CreateEventA(lpEventAttributes, bManualReset, bInitialState,
                        lpName ? narrow(lpName).c_str() : nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return setEventState(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return setEventState(hEvent, false);
}
