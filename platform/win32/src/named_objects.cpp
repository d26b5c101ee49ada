/*
 * Keeps the process-wide table of named objects and turns UTF-16 text into UTF-8. A lookup strips
 * the scope prefix and then, under one lock, returns the live object of that name or runs the
 * creator and records its result. The table holds weak references, so an object ends with its last
 * outside reference and the name can then be created afresh.
 */
#include "named_objects.h"

#include <map>
#include <mutex>

namespace k317w32 {
namespace {

// Strips one prefix at most and is case-sensitive: Global\x becomes x, but Global\Local\x becomes
// Local\x.
std::string canonicalName(const std::string& name) {
    for (const char* prefix : {"Global\\", "Local\\"})
        if (name.starts_with(prefix))
            return name.substr(std::char_traits<char>::length(prefix));
    return name;
}

struct Namespace {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

Namespace& names() {
    // Never destroyed, so the table stays usable while static destructors run at exit.
    static Namespace* instance = new Namespace;
    return *instance;
}

} // namespace

ObjectPtr createOrOpenNamed(const std::string& name, const std::function<ObjectPtr()>& create,
                            bool (*isKind)(const KernelObject&)) {
    Namespace& ns = names();
    std::lock_guard lock(ns.mutex);
    // A new name gets an empty entry here, which lock() treats just like one whose object has
    // died.
    std::weak_ptr<KernelObject>& entry = ns.objects[canonicalName(name)];
    if (ObjectPtr existing = entry.lock()) {
        if (!isKind(*existing))
            return fail(ERROR_INVALID_HANDLE, nullptr);
        SetLastError(ERROR_ALREADY_EXISTS);
        return existing;
    }
    // Runs under the table lock, so two threads cannot both create the name; the creator must not
    // call back into this function.
    ObjectPtr object = create();
    if (!object)
        return nullptr;
    entry = object;
    SetLastError(ERROR_SUCCESS);
    return object;
}

std::string narrow(LPCWSTR text) {
    std::string out;
    for (; *text; ++text) {
        char32_t c = *text;
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        // Reading text[1] is within bounds because text[0] is not the terminator.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace k317w32
