// The registry: an in-process store of keys and values that tests fill. Key paths and value
// names compare without regard to case.
#include <k317win32_test.h>
#include <windows.h>

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct Value {
    DWORD type;
    std::vector<unsigned char> data;
};

// Keys are never erased, so open handles stay valid; a cleared key just stops existing.
struct Key {
    std::string path; // root prefix + '\' + subkey
    bool exists = false;
    std::map<std::string, Value, NoCase> values;
};

struct Store {
    std::mutex mutex;
    std::map<std::string, Key, NoCase> keys;
    std::multiset<const Key*> handles; // keys handed out and not yet closed
};

Store& store() {
    static Store* instance = new Store;
    return *instance;
}

bool isRoot(HKEY key) {
    auto value = reinterpret_cast<uintptr_t>(key);
    return value >= 0x80000000u && value <= 0x80000003u;
}

// Joins a parent and a relative path, dropping empty components.
std::string join(const std::string& parent, const char* sub) {
    std::string path = parent;
    std::string part;
    for (const char* p = sub;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (!part.empty())
                path += "\\" + part;
            part.clear();
            if (!*p)
                break;
        } else {
            part += *p;
        }
    }
    return path;
}

std::string rootName(HKEY root) {
    return std::to_string(reinterpret_cast<uintptr_t>(root));
}

// The path a key handle names, or false for a handle that is not open.
bool keyPath(HKEY key, std::string* path) {
    if (isRoot(key)) {
        *path = rootName(key);
        return true;
    }
    auto* k = reinterpret_cast<const Key*>(key);
    if (!store().handles.count(k))
        return false;
    *path = k->path;
    return true;
}

} // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string parent;
    if (!keyPath(hKey, &parent))
        return ERROR_INVALID_HANDLE;
    auto it = s.keys.find(join(parent, lpSubKey ? lpSubKey : ""));
    if (it == s.keys.end() || !it->second.exists)
        return ERROR_FILE_NOT_FOUND;
    s.handles.insert(&it->second);
    *phkResult = reinterpret_cast<HKEY>(&it->second);
    return ERROR_SUCCESS;
}

// lpData NULL asks for the size; a buffer too small gets ERROR_MORE_DATA and the size.
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string path;
    if (!keyPath(hKey, &path))
        return ERROR_INVALID_HANDLE;
    auto key = s.keys.find(path);
    if (key == s.keys.end())
        return ERROR_FILE_NOT_FOUND;
    auto value = key->second.values.find(lpValueName ? lpValueName : "");
    if (value == key->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = value->second.type;
    DWORD size = static_cast<DWORD>(value->second.data.size());
    if (!lpcbData)
        return ERROR_SUCCESS;
    DWORD room = *lpcbData;
    *lpcbData = size;
    if (!lpData)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    std::memcpy(lpData, value->second.data.data(), size);
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    if (isRoot(hKey))
        return ERROR_SUCCESS;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(reinterpret_cast<const Key*>(hKey));
    if (it == s.handles.end())
        return ERROR_INVALID_HANDLE;
    s.handles.erase(it);
    return ERROR_SUCCESS;
}

void k317test::SetRegistryValue(HKEY root, const std::string& subKey, const std::string& name,
                                DWORD type, std::vector<unsigned char> data) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string path = join(rootName(root), subKey.c_str());
    // Every key on the way exists, as a created key's parents do.
    size_t cut = 0;
    do {
        cut = path.find('\\', cut + 1);
        Key& key = s.keys[path.substr(0, cut)];
        key.path = path.substr(0, cut);
        key.exists = true;
    } while (cut != std::string::npos);
    s.keys[path].values[name] = {type, std::move(data)};
}

void k317test::SetRegistryString(HKEY root, const std::string& subKey, const std::string& name,
                                 const std::string& value) {
    SetRegistryValue(root, subKey, name, REG_SZ,
                     std::vector<unsigned char>(value.c_str(), value.c_str() + value.size() + 1));
}

void k317test::ClearRegistry() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    for (auto& [path, key] : s.keys) {
        key.exists = false;
        key.values.clear();
    }
}
