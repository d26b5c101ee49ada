#include "engine/device/callback_scope.h"

namespace {
// Innermost scope of the calling thread; scopes nest when a callback calls into another
// receiver whose callback runs synchronously.
thread_local const CallbackScope* t_innermost = nullptr;
} // namespace

CallbackScope::CallbackScope(const void* receiver) : m_receiver(receiver), m_outer(t_innermost) {
    t_innermost = this;
}

CallbackScope::~CallbackScope() {
    t_innermost = m_outer;
}

bool CallbackScope::IsRunningCallbackOf(const void* receiver) {
    for (const CallbackScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_receiver == receiver) {
            return true;
        }
    }
    return false;
}

bool CallbackScope::IsRunningAnyCallback() {
    return t_innermost != nullptr;
}
