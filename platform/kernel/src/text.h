// Conversions between the kernel's counted UTF-16 strings and the ASCII names the rest of the
// platform uses (device-interface paths, instance ids).
#pragma once

#include <wdm.h>

#include <string>

namespace k317kernel {

inline std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

inline std::string narrow(PCUNICODE_STRING text) {
    std::string result;
    if (text && text->Buffer)
        for (USHORT i = 0; i < text->Length / sizeof(WCHAR); ++i)
            result += text->Buffer[i] < 0x80 ? char(text->Buffer[i]) : '?';
    return result;
}

} // namespace k317kernel
