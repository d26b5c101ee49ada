// Device interfaces: registered for a physical device object under its instance id, their
// symbolic link names handed to the driver, their state passed to the user-mode registry that
// SetupAPI enumerates and CreateFileA opens.
#include "device_objects.h"
#include "io_boundary.h"
#include "kernel_thread.h"
#include "pnp_node.h"
#include "pool.h"
#include "text.h"
#include "user_io.h"

#include <cstring>

using namespace k317kernel;

namespace {

constexpr ULONG kLinkNameTag = pool::tagOf("IoDi");

boundary::InterfaceClass interfaceClassOf(const GUID& guid) {
    boundary::InterfaceClass result{guid.Data1, guid.Data2, guid.Data3, {}};
    std::memcpy(result.data4, guid.Data4, sizeof result.data4);
    return result;
}

} // namespace

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   CONST GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    requireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    const std::shared_ptr<Node>& node = extensionOf(PhysicalDeviceObject).node;
    if (!node)
        return STATUS_INVALID_DEVICE_REQUEST; // not a physical device object
    if (ReferenceString && ReferenceString->Length)
        return STATUS_INVALID_PARAMETER; // interfaces with reference strings are not kept here
    const std::u16string path = widen(boundary::registerInterface(
        interfaceClassOf(*InterfaceClassGuid), node->instanceId(), makeInterfaceDevice(node)));
    const size_t bytes = (path.size() + 1) * sizeof(WCHAR);
    auto buffer = static_cast<PWSTR>(
        pool::allocate(PagedPool, bytes, kLinkNameTag, "IoRegisterDeviceInterface"));
    if (!buffer) { // registration fails whole: no interface is left behind
        boundary::unregisterInterface(std::string(path.begin(), path.end()));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, path.c_str(), bytes);
    node->addInterface(std::string(path.begin(), path.end()));
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = USHORT(bytes - sizeof(WCHAR));
    SymbolicLinkName->MaximumLength = USHORT(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    requireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    return boundary::setInterfaceState(narrow(SymbolicLinkName), Enable != FALSE)
               ? STATUS_SUCCESS
               : STATUS_OBJECT_NAME_NOT_FOUND;
}
