#pragma once

// Marks the calling thread as running a callback of one receiver for the scope's lifetime.
// The stop, power-off and close operations join the threads that run those callbacks, so
// they ask IsRunningCallbackOf first and refuse instead of waiting for themselves.
class CallbackScope {
public:
    explicit CallbackScope(const void* receiver);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    static bool IsRunningCallbackOf(const void* receiver);
    // Whether the calling thread is inside a callback of any receiver.
    static bool IsRunningAnyCallback();

private:
    const void* m_receiver;
    const CallbackScope* m_outer;
};
