// Manual-reset and auto-reset events; completed I/O sets its caller's event through this too.
#pragma once

#include "waitable.h"

namespace k317w32 {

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
        setLocked(signalled);
    }
    // For callers that hold the dispatcher lock already.
    void setLocked(bool signalled) {
        signalled_ = signalled;
        if (signalled)
            wakeWaiters();
    }

private:
    const bool manualReset_;
    bool signalled_;
};

} // namespace k317w32
