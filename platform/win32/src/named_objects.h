// The namespace of named events, semaphores and mutexes within the process, and the wide
// string helper of the W entry points.
#pragma once

#include "kernel_object.h"

#include <functional>
#include <string>

namespace k317w32 {

// Looks the name up or creates the object. An existing object of another kind fails with
// ERROR_INVALID_HANDLE; an existing one of the same kind sets ERROR_ALREADY_EXISTS, a new one
// ERROR_SUCCESS. The "Global\" and "Local\" prefixes name the same namespace.
ObjectPtr createOrOpenNamed(const std::string& name, const std::function<ObjectPtr()>& create,
                            bool (*isKind)(const KernelObject&));

template <class T>
std::shared_ptr<T> createOrOpenNamed(const std::string& name,
                                     const std::function<std::shared_ptr<T>()>& create) {
    ObjectPtr object = createOrOpenNamed(
        name, [&] { return ObjectPtr(create()); },
        [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; });
    return std::static_pointer_cast<T>(object);
}

// UTF-16 to UTF-8.
std::string narrow(LPCWSTR text);

} // namespace k317w32

namespace k317w32 {

// The creation path shared by CreateEvent, CreateSemaphore and CreateMutex: a new object, or
// with a name the object of that name; NULL with the last error set on failure.
template <class T>
HANDLE createNamedOrUnnamed(LPCSTR name, const std::function<std::shared_ptr<T>()>& create) {
    std::shared_ptr<T> object = name ? createOrOpenNamed<T>(name, create) : create();
    if (!object)
        return nullptr;
    DWORD error = GetLastError(); // ERROR_ALREADY_EXISTS survives a successful insert
    HANDLE handle = insertHandle(std::move(object));
    if (handle && name)
        SetLastError(error);
    return handle;
}

} // namespace k317w32
