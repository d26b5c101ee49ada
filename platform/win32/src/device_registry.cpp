/*
 * Keeps a process-wide list that maps device interface paths to the providers behind them.
 * Registering builds the path from an instance id and a class GUID and adds a disabled entry;
 * enabling it is a separate call, and until then lookups for opening return null. A single mutex
 * guards the list, and each public function takes it for the whole of its search and change.
 */
#include "device_registry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <strings.h>

namespace k317w32 {
namespace {

struct Registration {
    k317device::DeviceInterfaceEntry entry;
    std::shared_ptr<k317device::DeviceProvider> provider;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> interfaces;

    // The caller must hold the mutex and drop the pointer before releasing it, since adding or
    // erasing an entry can move the others. Null means no match.
    Registration* find(const std::string& path) {
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const Registration& r) {
            return strcasecmp(r.entry.path.c_str(), path.c_str()) == 0;
        });
        return it == interfaces.end() ? nullptr : &*it;
    }
};

Registry& registry() {
    // Allocated once and not destroyed, so lookups still work while static objects are being torn
    // down at exit.
    static Registry* instance = new Registry;
    return *instance;
}

std::string guidText(const GUID& g) {
    // The text takes 38 characters, 32 digits, four dashes and two braces, plus the terminator.
    char text[40];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The symbolic-link form: \\?\ then the instance id with '\' as '#', then the class.
std::string interfacePath(const GUID& interfaceClass, const std::string& instanceId) {
    std::string path = "\\\\?\\";
    for (char c : instanceId)
        path += c == '\\' ? '#' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return path + "#" + guidText(interfaceClass);
}

} // namespace

std::shared_ptr<k317device::DeviceProvider> findEnabledDevice(const char* path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Registration* found = r.find(path);
    // The returned reference keeps the provider alive even if the interface is unregistered right
    // afterwards.
    return found && found->entry.enabled ? found->provider : nullptr;
}

} // namespace k317w32

using k317w32::registry;

std::string k317device::RegisterDeviceInterface(const GUID& interfaceClass,
                                                const std::string& instanceId,
                                                std::shared_ptr<DeviceProvider> provider) {
    std::string path = k317w32::interfacePath(interfaceClass, instanceId);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Only the provider is replaced, so an interface that was enabled stays enabled.
    if (auto* existing = r.find(path))
        existing->provider = std::move(provider); // registering again keeps the same path
    else
        r.interfaces.push_back({{interfaceClass, path, false}, std::move(provider)});
    return path;
}

bool k317device::SetDeviceInterfaceState(const std::string& path, bool enabled) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto* found = r.find(path);
    if (found)
        found->entry.enabled = enabled;
    return found != nullptr;
}

bool k317device::UnregisterDeviceInterface(const std::string& path) {
    std::shared_ptr<DeviceProvider> dropped; // released outside the lock
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto* found = r.find(path);
    if (!found)
        return false;
    // Moved out so that erasing the entry can't run the provider's destructor under the mutex; a
    // destructor that called back into the registry would deadlock.
    dropped = std::move(found->provider);
    r.interfaces.erase(r.interfaces.begin() + (found - r.interfaces.data()));
    return true;
}

std::vector<k317device::DeviceInterfaceEntry> k317device::ListDeviceInterfaces() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Entries are copied, so the result is a snapshot that later changes don't touch.
    std::vector<DeviceInterfaceEntry> list;
    for (const auto& registration : r.interfaces)
        list.push_back(registration.entry);
    return list;
}
