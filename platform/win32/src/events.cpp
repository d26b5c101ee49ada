// Manual-reset and auto-reset events.
#include "named_objects.h"
#include "waitable.h"

using namespace k317w32;

namespace {

class EventObject : public Waitable {
public:
    EventObject(bool manualReset, bool signalled)
        : manualReset_(manualReset), signalled_(signalled) {}

    bool isSignalledFor(const ThreadObject&) const override { return signalled_; }
    bool satisfy(ThreadObject&) override {
        if (!manualReset_)
            signalled_ = false;
        return false;
    }
    void set(bool signalled) {
        std::lock_guard lock(dispatcherLock());
        signalled_ = signalled;
        if (signalled)
            wakeWaiters();
    }

private:
    const bool manualReset_;
    bool signalled_;
};

BOOL setEventState(HANDLE hEvent, bool signalled) {
    auto event = lookupAs<EventObject>(hEvent);
    if (!event)
        return FALSE;
    event->set(signalled);
    return TRUE;
}

} // namespace

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    return createNamedOrUnnamed<EventObject>(lpName, [&] {
        return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    });
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
    return CreateEventA(lpEventAttributes, bManualReset, bInitialState,
                        lpName ? narrow(lpName).c_str() : nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return setEventState(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return setEventState(hEvent, false);
}
