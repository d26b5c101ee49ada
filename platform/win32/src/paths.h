// The file system as the system's code sees it: drive Z: is the POSIX root, so Z:\tmp\ is
// /tmp/. Paths the stand-in returns use that form (folders end in '\' where the real
// platform's do); every path argument may use either form.
#pragma once

#include <string>

namespace k317w32 {

std::string toPosixPath(const char* path);
std::string toWindowsPath(const std::string& posixPath);

} // namespace k317w32
