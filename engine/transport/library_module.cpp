/*
 * Remembers one module handle for the process; until one is stored, each LibraryModule call asks
 * the system again and does not keep the answer.
 */
#include "engine/transport/library_module.h"

#include <atomic>

namespace {
std::atomic<HMODULE> g_module{nullptr};
}

void KeepLibraryModule(HMODULE module) {
    g_module.store(module);
}

HMODULE LibraryModule() {
    if (HMODULE kept = g_module.load())
        return kept;
    HMODULE module = nullptr;
    // The reference count is left unchanged, so callers owe no FreeLibrary.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&LibraryModule), &module);
    return module;
}
