// How a module's embedded resources announce themselves: the code that k317_embed_resource
// generates registers each blob, at load, under the module that holds it.
#pragma once

#include <windows.h>

#if defined(K317WIN32_BUILD)
#define K317WIN32_RESOURCE_API __attribute__((visibility("default")))
#else
#define K317WIN32_RESOURCE_API
#endif

namespace k317resource {

// Registers resource (type, id) of the module that contains `data`.
K317WIN32_RESOURCE_API void RegisterResource(WORD type, WORD id, const void* data, size_t size);

struct Registration {
    Registration(WORD type, WORD id, const void* data, size_t size) {
        RegisterResource(type, id, data, size);
    }
};

} // namespace k317resource
