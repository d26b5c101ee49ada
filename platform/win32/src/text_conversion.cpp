// MultiByteToWideChar for the ANSI code page (Windows-1252) and UTF-8.
#include "kernel_object.h"

#include <string>

using namespace k317w32;

namespace {

// Windows-1252 at 0x80..0x9F; the other bytes are their Latin-1 code points. The five
// unassigned bytes map to the C1 controls, as the real conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte gives exactly one UTF-16 unit and nothing can fail: 0x80 becomes U+20AC from the
// table, 0xE9 becomes U+00E9 directly.
std::u16string fromCp1252(const unsigned char* text, size_t length) {
    std::u16string out;
    for (size_t i = 0; i < length; ++i)
        out += text[i] >= 0x80 && text[i] < 0xA0 ? kCp1252High[text[i] - 0x80] : char16_t(text[i]);
    return out;
}

// Malformed sequences become U+FFFD, or fail when `strict`.
bool fromUtf8(const unsigned char* text, size_t length, bool strict, std::u16string* out) {
    for (size_t i = 0; i < length;) {
        unsigned char c = text[i];
        // The number of continuation bytes, read from the top bits of the lead byte: 0xE2 >> 4 is
        // 14, so two follow. The value 4 marks a byte that cannot start a sequence, such as a
        // stray 0x80.
        size_t extra = c < 0x80         ? 0
                       : (c >> 5) == 6  ? 1
                       : (c >> 4) == 14 ? 2
                       : (c >> 3) == 30 ? 3
                                        : 4;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC it is 0x0F, leaving 2,
        // and the two following bytes bring the code to 0x20AC.
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = extra < 4;
        for (size_t k = 1; valid && k <= extra; ++k) {
            valid = i + k < length && (text[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        if (!valid) {
            if (strict)
                return false;
            *out += u'\uFFFD';
            // Only the lead byte is skipped, so what follows is read afresh: E2 41 gives U+FFFD
            // and then 'A'.
            ++i;
            continue;
        }
        // Codes above the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving D83D and DE00.
        if (code >= 0x10000) {
            *out += char16_t(0xD800 + ((code - 0x10000) >> 10));
            *out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *out += char16_t(code);
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER, 0);
    auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // A negative length means terminated text. The terminator is converted and counted too,
    // whereas with an explicit length none is added.
    size_t length = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                    : static_cast<size_t>(cbMultiByte);
    std::u16string wide;
    if (CodePage == CP_ACP) {
        wide = fromCp1252(text, length);
    } else if (CodePage == CP_UTF8) {
        // MB_ERR_INVALID_CHARS matters for UTF-8 alone, as the other code page has a result for
        // every byte.
        if (!fromUtf8(text, length, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &wide))
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    } else {
        return fail(ERROR_INVALID_PARAMETER, 0);
    }
    // Counted in UTF-16 units, so a surrogate pair takes two.
    int needed = static_cast<int>(wide.size());
    if (cchWideChar == 0)
        return needed;
    if (cchWideChar < needed) {
        wide.copy(lpWideCharStr, static_cast<size_t>(cchWideChar)); // filled as far as it goes
        return fail(ERROR_INSUFFICIENT_BUFFER, 0);
    }
    wide.copy(lpWideCharStr, wide.size());
    return needed;
}
