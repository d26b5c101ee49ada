#include "api/library_statics.h"
#include "dsp/cpu_features.h"
#include "dsp/dsp_init.h"
#include "engine/demod/demod_kernels.h"
#include "engine/device/chain_kernels.h"
#include "engine/transport/library_module.h"

// Load order of the library, by constructor priority: its static objects (200), then process
// attach (300), both ahead of every initialiser without a priority. The kernel tables that
// attach writes are constant-initialised, so nothing built later puts their defaults back.
namespace {

LibraryStatics g_statics __attribute__((init_priority(200)));

// Process attach: keeps the module handle and chooses every kernel table for this processor. It
// starts no thread, waits for nothing and cannot fail. There is no detach step: receivers and sets
// left open stay as they are, and the static objects go in reverse order at unload.
__attribute__((constructor(300))) void ProcessAttach() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ProcessAttach), &module);
    KeepLibraryModule(module);
    DspLibraryInit();
    SelectDeviceKernels();
    SelectDemodKernels(GetCpuFeatures());
}

} // namespace

LibraryStatics& TheLibraryStatics() {
    return g_statics;
}
