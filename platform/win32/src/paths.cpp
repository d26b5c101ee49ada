/*
 * Converts paths between the Windows and POSIX forms by changing the drive prefix and the
 * separators.
 */
#include "paths.h"

#include <cctype>

namespace k317w32 {

// Any drive letter is dropped: C:\tmp\a becomes /tmp/a.
std::string toPosixPath(const char* path) {
    std::string result(path);
    if (result.size() >= 2 && std::isalpha(static_cast<unsigned char>(result[0])) &&
        result[1] == ':')
        result.erase(0, 2);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

// Only absolute paths gain the drive; a/b becomes a\b.
std::string toWindowsPath(const std::string& posixPath) {
    std::string result = posixPath.starts_with('/') ? "Z:" + posixPath : posixPath;
    for (char& c : result)
        if (c == '/')
            c = '\\';
    return result;
}

} // namespace k317w32
