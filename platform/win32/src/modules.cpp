// Module handles and names: GetModuleHandleA/ExA, GetModuleFileNameA, and LoadLibraryExA /
// FreeLibrary for files loaded only to learn their full path.
#include "modules.h"
#include "kernel_object.h"
#include "paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace k317w32 {
namespace {

// Files loaded as data modules: handle -> full path; the handle is a unique heap address.
struct DataModules {
    std::mutex mutex;
    std::map<HMODULE, std::pair<std::string, int>> loaded; // path, load count
};

DataModules& dataModules() {
    static DataModules* instance = new DataModules;
    return *instance;
}

struct ObjectSearch {
    HMODULE wanted;
    bool main;
    HMODULE found;
    std::string path;
};

uintptr_t loadAddress(const dl_phdr_info* info) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
    return info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
}

int visitObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ObjectSearch*>(data);
    auto base = reinterpret_cast<HMODULE>(loadAddress(info));
    if (search->main || base == search->wanted) {
        search->found = base;
        search->path = info->dlpi_name ? info->dlpi_name : "";
        return 1;
    }
    return 0;
}

std::string executablePath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

HMODULE moduleContaining(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE mainModule() {
    ObjectSearch search{nullptr, true, nullptr, {}};
    dl_iterate_phdr(visitObject, &search);
    return search.found;
}

std::string modulePath(HMODULE module) {
    if (!module || module == mainModule())
        return executablePath();
    {
        std::lock_guard lock(dataModules().mutex);
        auto it = dataModules().loaded.find(module);
        if (it != dataModules().loaded.end())
            return it->second.first;
    }
    ObjectSearch search{module, false, nullptr, {}};
    dl_iterate_phdr(visitObject, &search);
    return search.found ? absolute(search.path) : std::string();
}

} // namespace k317w32

using namespace k317w32;

namespace {

// The real platform's search for a bare module name, as far as it exists here: the
// program's folder, the current folder, then PATH.
std::string findModuleFile(const std::string& name) {
    struct stat st;
    if (name.find('/') != std::string::npos)
        return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? absolute(name) : "";
    std::string exe = executablePath();
    std::string folders = exe.substr(0, exe.find_last_of('/')) + ":.";
    if (const char* path = getenv("PATH"))
        folders += std::string(":") + path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return absolute(candidate);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

} // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName)
        return mainModule();
    return fail(ERROR_MOD_NOT_FOUND,
                static_cast<HMODULE>(nullptr)); // only the program is asked for by name
}

BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (!phModule)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    *phModule = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? moduleContaining(lpModuleName)
                                                                   : GetModuleHandleA(lpModuleName);
    return *phModule ? TRUE : fail(ERROR_MOD_NOT_FOUND, FALSE);
}

// Truncates like the real call: nSize − 1 characters and the terminator, ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path = modulePath(hModule);
    if (path.empty())
        return fail(ERROR_MOD_NOT_FOUND, DWORD{0});
    if (!lpFilename || nSize == 0)
        return fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    std::string windows = toWindowsPath(path);
    if (windows.size() >= nSize) {
        std::memcpy(lpFilename, windows.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        return fail(ERROR_INSUFFICIENT_BUFFER, nSize);
    }
    std::memcpy(lpFilename, windows.c_str(), windows.size() + 1);
    return static_cast<DWORD>(windows.size());
}

// Modules here are loaded without resolving references or running entry points, which is the
// only use the system has for them: the file must exist, and its full path is kept.
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) {
    if (!lpLibFileName || !*lpLibFileName)
        return fail(ERROR_INVALID_PARAMETER, static_cast<HMODULE>(nullptr));
    std::string path = findModuleFile(toPosixPath(lpLibFileName));
    if (path.empty())
        return fail(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
    std::lock_guard lock(dataModules().mutex);
    auto& loaded = dataModules().loaded;
    for (auto& [handle, entry] : loaded) {
        if (entry.first == path) {
            ++entry.second;
            return handle;
        }
    }
    auto handle = reinterpret_cast<HMODULE>(new char);
    loaded[handle] = {path, 1};
    return handle;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard lock(dataModules().mutex);
    auto& loaded = dataModules().loaded;
    auto it = loaded.find(hLibModule);
    if (it == loaded.end())
        return fail(ERROR_INVALID_HANDLE, FALSE);
    if (--it->second.second == 0) {
        delete static_cast<char*>(it->first);
        loaded.erase(it);
    }
    return TRUE;
}
