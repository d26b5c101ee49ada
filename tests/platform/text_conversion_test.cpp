// MultiByteToWideChar.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks MultiByteToWideChar through a helper that converts into a 64-unit buffer and turns a
// result of 0 into the text "<failed>", so failures compare like any other result. With the
// default length of -1, the terminating zero is converted and counted too.
std::u16string convert(UINT codePage, const char* text, int length = -1, DWORD flags = 0) {
    char16_t out[64];
    int n = MultiByteToWideChar(codePage, flags, text, length, out, 64);
    return n > 0 ? std::u16string(out, static_cast<size_t>(n)) : u"<failed>";
}

TEST(TextConversion, AnsiCodePageIsWindows1252) {
    // Eleven characters plus the terminator give the 12 units expected.
    EXPECT_EQ(convert(CP_ACP, "Radio \x80 5\xB0\xE9"),
              std::u16string(u"Radio \u20AC 5\u00B0\u00E9\0", 12));
    EXPECT_EQ(convert(CP_ACP, "\x93q\x94", 3), u"\u201Cq\u201D");
}

TEST(TextConversion, Utf8WithSurrogatesAndMalformedInput) {
    // The four-byte sequence becomes a surrogate pair, so six bytes give three units.
    EXPECT_EQ(convert(CP_UTF8, "\xC3\xA9\xF0\x9F\x93\xBB", 6), u"\u00E9\U0001F4FB");
    EXPECT_EQ(convert(CP_UTF8, "a\xC3", 2), u"a\uFFFD");
    EXPECT_EQ(convert(CP_UTF8, "a\xC3", 2, MB_ERR_INVALID_CHARS), u"<failed>");
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(TextConversion, SizeProbeAndShortBuffers) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, nullptr, 0), 5);
    char16_t small[3] = {u'x', u'x', u'x'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The units that fit are written even though the call fails.
    EXPECT_EQ(std::u16string(small, 3), u"abc");
    EXPECT_EQ(MultiByteToWideChar(1234, 0, "a", -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
