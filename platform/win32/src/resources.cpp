// Resources embedded at build time (k317_embed_resource), found per module; tests may remove
// or replace them.
#include "kernel_object.h"
#include "modules.h"

#include <k317win32_resource.h>
#include <k317win32_test.h>

#include <list>
#include <mutex>
#include <vector>

using namespace k317w32;

namespace {

// One embedded resource of one module. Removing it only sets `removed`; the entry stays in the
// list, because its address may already be in a caller's hands as an HRSRC.
struct Resource {
    HMODULE module;
    WORD type, id;
    const void* data;
    size_t size;
    bool removed = false;
};

struct Resources {
    std::mutex mutex;
    std::list<Resource> entries;                        // stable addresses: an HRSRC points here
    std::list<std::vector<unsigned char>> replacements; // kept for the life of the process
    std::vector<Resource> originals;                    // what RestoreResources brings back
};

// Built on the first call, so registration works whatever the order of static initialisers, and
// never destroyed, so it can still be used while the process exits.
Resources& resources() {
    static Resources* instance = new Resources;
    return *instance;
}

// An id given as MAKEINTRESOURCE; names as strings are not used by the system.
bool intResource(LPCSTR value, WORD* id) {
    auto raw = reinterpret_cast<uintptr_t>(value);
    // An id occupies the low 16 bits alone: raw value 10 gives id 10, while a value with any
    // higher bit set is taken for a string pointer and refused.
    if (raw >> 16)
        return false;
    *id = static_cast<WORD>(raw);
    return true;
}

// Also returns removed entries, which RestoreResources needs in order to revive them. The caller
// holds the mutex.
Resource* find(HMODULE module, WORD type, WORD id) {
    for (Resource& r : resources().entries)
        if (r.module == module && r.type == type && r.id == id)
            return &r;
    return nullptr;
}

// Compares addresses and never dereferences the handle, so a null or unknown HRSRC simply finds
// nothing. The caller holds the mutex.
Resource* live(HRSRC handle) {
    for (Resource& r : resources().entries)
        if (&r == handle && !r.removed)
            return &r;
    return nullptr;
}

// A null module matches the resource in every module.
bool matches(const Resource& r, HMODULE module, WORD type, WORD id) {
    return (!module || r.module == module) && r.type == type && r.id == id;
}

} // namespace

void k317resource::RegisterResource(WORD type, WORD id, const void* data, size_t size) {
    std::lock_guard lock(resources().mutex);
    // The module is worked out from the address of the data, and the bytes are not copied, so they
    // must outlive the registration. The second copy, in `originals`, is untouched by removal and
    // replacement.
    Resource r{moduleContaining(data), type, id, data, size};
    resources().entries.push_back(r);
    resources().originals.push_back(r);
}

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    WORD id, type;
    if (!intResource(lpName, &id))
        return fail(ERROR_RESOURCE_NAME_NOT_FOUND, static_cast<HRSRC>(nullptr));
    if (!intResource(lpType, &type))
        return fail(ERROR_RESOURCE_TYPE_NOT_FOUND, static_cast<HRSRC>(nullptr));
    HMODULE module = hModule ? hModule : mainModule();
    std::lock_guard lock(resources().mutex);
    // These record how far the search got, so that a failure can say which part was missing.
    // Removed entries count for neither flag.
    bool moduleHasAny = false, typeFound = false;
    for (Resource& r : resources().entries) {
        if (r.module != module || r.removed)
            continue;
        moduleHasAny = true;
        if (r.type != type)
            continue;
        typeFound = true;
        if (r.id == id)
            return &r;
    }
    DWORD error = !moduleHasAny ? ERROR_RESOURCE_DATA_NOT_FOUND
                  : typeFound   ? ERROR_RESOURCE_NAME_NOT_FOUND
                                : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return fail(error, static_cast<HRSRC>(nullptr));
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard lock(resources().mutex);
    Resource* r = live(hResInfo);
    return r ? static_cast<DWORD>(r->size) : fail(ERROR_RESOURCE_DATA_NOT_FOUND, DWORD{0});
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard lock(resources().mutex);
    Resource* r = live(hResInfo);
    // The handle is the data pointer itself, which is why LockResource can return its argument
    // unchanged.
    return r ? const_cast<void*>(r->data) : fail(ERROR_RESOURCE_DATA_NOT_FOUND, HGLOBAL{nullptr});
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

void k317test::RemoveResource(HMODULE module, WORD type, WORD id) {
    std::lock_guard lock(resources().mutex);
    for (Resource& r : resources().entries)
        if (matches(r, module, type, id))
            r.removed = true;
}

void k317test::ReplaceResource(HMODULE module, WORD type, WORD id,
                               std::vector<unsigned char> data) {
    std::lock_guard lock(resources().mutex);
    // Each replacement is kept, even after a later one supersedes it, so pointers that
    // LoadResource already gave out stay readable.
    auto& blob = resources().replacements.emplace_back(std::move(data));
    for (Resource& r : resources().entries) {
        if (matches(r, module, type, id)) {
            r.data = blob.data();
            r.size = blob.size();
            r.removed = false;
        }
    }
    // A new entry needs a definite module; with a null one only existing entries are changed.
    if (module && !find(module, type, id))
        resources().entries.push_back({module, type, id, blob.data(), blob.size()});
}

void k317test::RestoreResources() {
    std::lock_guard lock(resources().mutex);
    for (Resource& r : resources().entries)
        r.removed = true; // handles already given out stay valid but find nothing
    // Entries that only ReplaceResource added are not among the originals and so stay removed. The
    // others are overwritten in place, which keeps their addresses. The lookup succeeds because
    // each original was also put in `entries`, where nothing is erased.
    for (const Resource& original : resources().originals) {
        Resource* r = find(original.module, original.type, original.id);
        *r = original;
    }
}
