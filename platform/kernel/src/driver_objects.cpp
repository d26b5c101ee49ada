// Driver objects: loading (DriverEntry) and unloading, with the checks that a driver leaves
// nothing behind.
#include "bug_check.h"
#include "device_objects.h"
#include "irp.h"
#include "kernel_thread.h"
#include "text.h"

#include <k317kernel_test.h>

namespace k317kernel {
namespace {

constexpr CSHORT kDriverObjectType = 4;

// The object must stay first, since destroy casts the driver pointer back to the block. The
// strings live here because the UNICODE_STRINGs given to the driver point into them.
struct DriverBlock {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
    std::u16string registryPath;
    UNICODE_STRING registryPathString{};
};

// Length leaves out the terminator and MaximumLength includes it: three characters give 6 and 8
// bytes. The text must outlive the result and not be changed, as only its pointer is taken.
UNICODE_STRING counted(std::u16string& text) {
    const USHORT bytes = USHORT(text.size() * sizeof(WCHAR));
    return {bytes, USHORT(bytes + sizeof(WCHAR)), text.data()};
}

void checkNothingLeft(PDRIVER_OBJECT driver, const char* when) {
    if (driver->DeviceObject)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 std::string("driver ") + when + " while it still has device objects");
    std::vector<PoolBlock> blocks = OutstandingPool(driver);
    if (blocks.empty())
        return;
    std::string list;
    for (const PoolBlock& block : blocks)
        list += " \"" + block.tag + "\" " + std::to_string(block.bytes) + " bytes;";
    bugCheck(BugCheck::DriverVerifierDetectedViolation, std::string("driver ") + when + " with " +
                                                            std::to_string(blocks.size()) +
                                                            " pool block(s) not freed:" + list);
}

void destroy(PDRIVER_OBJECT driver) {
    delete reinterpret_cast<DriverBlock*>(driver);
}

} // namespace

PDRIVER_OBJECT loadDriver(PDRIVER_INITIALIZE entry, const std::string& name, NTSTATUS* status) {
    KernelEntry kernelEntry("DriverEntry");
    auto* block = new DriverBlock;
    block->name = u"\\Driver\\" + widen(name);
    block->registryPath =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + widen(name);
    block->registryPathString = counted(block->registryPath);
    PDRIVER_OBJECT driver = &block->object;
    driver->Type = kDriverObjectType;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &block->extension;
    driver->DriverName = counted(block->name);
    block->extension.DriverObject = driver;
    // Filled in before the entry runs, so a major function the driver does not set still has a
    // handler.
    for (auto& routine : driver->MajorFunction)
        routine = invalidDeviceRequest;
    NTSTATUS result;
    {
        DriverCall call(driver, "DriverEntry");
        result = entry(driver, &block->registryPathString);
    }
    // Stored on failure too, so the caller can learn why it got null.
    if (status)
        *status = result;
    if (NT_SUCCESS(result))
        return driver;
    // DriverUnload is not called after a failed entry, so the entry itself must have released its
    // devices and pool.
    checkNothingLeft(driver, "failed to load");
    destroy(driver);
    return nullptr;
}

_DRIVER_OBJECT* LoadDriver(DriverEntryRoutine entry, const std::string& name, NtStatus* status) {
    return loadDriver(entry, name, status);
}

void UnloadDriver(_DRIVER_OBJECT* driver) {
    KernelEntry kernelEntry("DriverUnload");
    // Device objects must be gone before DriverUnload runs. Pool blocks alone do not stop it here,
    // because the routine may still free them; the check after it covers both.
    if (driver->DeviceObject)
        checkNothingLeft(driver, "unloaded");
    if (driver->DriverUnload) {
        DriverCall call(driver, "DriverUnload");
        driver->DriverUnload(driver);
    }
    checkNothingLeft(driver, "unloaded");
    destroy(driver);
}

} // namespace k317kernel
