// The decoder status into DRMStatusW, byte by byte, and the sample conversions at both ends of
// the decoder's pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/demod/drm_records.h"
#include "engine/demod/drm_samples.h"

namespace {

// Copies the value out byte by byte because the record is packed: a double at 42 or a 16-bit field
// at 37 is misaligned, and reading it through a cast pointer would be undefined.
template <class T>
T At(const DRMStatusW& record, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

// Cuts at the first terminator. With none in the field, find gives npos and all the characters
// come back, so an unterminated field shows as a string one longer than expected.
std::u16string WideAt(const DRMStatusW& record, size_t offset, size_t chars) {
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), reinterpret_cast<const unsigned char*>(&record) + offset, 2 * chars);
    return text.substr(0, text.find(u'\0'));
}

// A status whose every field holds a value of its own, and whose gaps hold junk.
DRMStatus FilledStatus() {
    DRMStatus s;
    std::memset(&s, 0xEE, sizeof s);
    s.Valid = 1;
    for (uint32_t i = 0; i < 4; ++i) {
        s.Words[i] = 0x01010101u * (i + 1);
        s.Reals[i] = 0.5 + i;
    }
    s.Short1 = 0x1111;
    s.Short2 = 0x2222;
    s.Long = 0x33333333;
    s.Real = -2.25;
    s.Byte1 = 0x44;
    s.Short3 = 0x5555;
    s.Short4 = 0x6666;
    s.Byte2 = 0x77;
    // Each blank ends the hex escape before it; a digit directly after \x80 would be read as part
    // of the escape.
    std::strcpy(s.Text, "Caf\xE9 \x80 5");
    for (uint32_t v = 0; v < 4; ++v) {
        DRMStatusService& service = s.Services[v];
        service.Byte = static_cast<uint8_t>(0xA0 + v);
        for (uint32_t t = 0; t < 4; ++t) {
            std::strcpy(service.Texts[t],
                        ("s" + std::to_string(v) + "t" + std::to_string(t)).c_str());
            service.Reals[t] = 100.0 * v + t;
        }
    }
    for (uint32_t k = 0; k < 4; ++k) {
        // The flag is 9 rather than 1, so that a plain copy of it differs from the converted
        // value. The 0xEE bytes fill the gap between the kind and the flag.
        s.Entries[k] = {1, static_cast<uint8_t>(k), {0xEE, 0xEE, 0xEE}, 9, 1000 + k};
    }
    return s;
}

TEST(DrmStatusConversion, FieldsLandAtTheirOffsets) {
    DRMStatusW w;
    ConvertDRMStatus(w, FilledStatus());
    EXPECT_EQ(At<uint32_t>(w, 0), 1u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(At<uint32_t>(w, 4 + 4 * i), 0x01010101u * (i + 1));
        // The doubles start at 42, straight after the byte at 41, and end at 74, where the text
        // begins.
        EXPECT_EQ(At<double>(w, 42 + 8 * i), 0.5 + i);
    }
    EXPECT_EQ(At<uint16_t>(w, 20), 0x1111);
    EXPECT_EQ(At<uint16_t>(w, 22), 0x2222);
    EXPECT_EQ(At<uint32_t>(w, 24), 0x33333333u);
    EXPECT_EQ(At<double>(w, 28), -2.25);
    EXPECT_EQ(At<uint8_t>(w, 36), 0x44);
    EXPECT_EQ(At<uint16_t>(w, 37), 0x5555);
    EXPECT_EQ(At<uint16_t>(w, 39), 0x6666);
    EXPECT_EQ(At<uint8_t>(w, 41), 0x77);
    EXPECT_EQ(WideAt(w, 74, 145), u"Caf\u00E9 \u20AC 5"); // the ANSI code page's characters
    for (uint32_t v = 0; v < 4; ++v) {
        // A service takes 1 + 4 * 512 + 4 * 8 = 2081 bytes. The first follows the text at 74 + 2 *
        // 145 = 364, and the four end at 364 + 8324 = 8688, where the entries start.
        const size_t service = 364 + 2081 * v;
        EXPECT_EQ(At<uint8_t>(w, service), 0xA0 + v);
        for (uint32_t t = 0; t < 4; ++t) {
            const std::string text = "s" + std::to_string(v) + "t" + std::to_string(t);
            EXPECT_EQ(WideAt(w, service + 1 + 512 * t, 256),
                      std::u16string(text.begin(), text.end()));
            EXPECT_EQ(At<double>(w, service + 2049 + 8 * t), 100.0 * v + t);
        }
    }
    for (uint32_t k = 0; k < 4; ++k) {
        const size_t entry = 8688 + 13 * k;
        EXPECT_EQ(At<uint32_t>(w, entry), 1u);
        EXPECT_EQ(At<uint8_t>(w, entry + 4), k);
        EXPECT_EQ(At<uint32_t>(w, entry + 5), 1u) << "a set flag reads 1";
        // The last field is carried over for kinds 0 to 2 only: kind 3 holds 1003 in the source
        // and still reads 0.
        EXPECT_EQ(At<uint32_t>(w, entry + 9), k <= 2 ? 1000 + k : 0u) << "kind " << k;
    }
}

TEST(DrmStatusConversion, AnInvalidStatusAndAnAbsentEntryAreZeros) {
    // Only 1 counts as valid; 2 shows that a merely non-zero value is not enough.
    for (const uint32_t valid : {0u, 2u}) {
        DRMStatus s = FilledStatus();
        s.Valid = valid;
        DRMStatusW w;
        // Filled with non-zero bytes first, so that the zeros counted below must have been written
        // by the conversion.
        std::memset(&w, 0xCC, sizeof w);
        ConvertDRMStatus(w, s);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&w);
        EXPECT_EQ(std::count(bytes, bytes + sizeof w, 0), static_cast<long>(kDrmStatusWSize));
    }
    DRMStatus s = FilledStatus();
    // Entry 1 keeps its kind, flag and value in the source, yet its 13 bytes from 8701 must all be
    // zero. Entry 2 stays present and loses only its flag, read at 8688 + 26 + 5 = 8719.
    s.Entries[1].Present = 0;
    s.Entries[2].Flag = 0;
    DRMStatusW w;
    ConvertDRMStatus(w, s);
    const auto* absent = reinterpret_cast<const unsigned char*>(&w) + 8688 + 13;
    EXPECT_EQ(std::count(absent, absent + 13, 0), 13);
    EXPECT_EQ(At<uint32_t>(w, 8688 + 26 + 5), 0u);
}

// Strings without a terminator, or longer than the wide field, are cut and terminated.
TEST(DrmStatusConversion, LongStringsAreCutToTheirField) {
    DRMStatus s = FilledStatus();
    std::memset(s.Text, 'x', sizeof s.Text);
    std::memset(s.Services[3].Texts[3], 'y', sizeof s.Services[3].Texts[3]);
    std::memset(s.Services[0].Texts[0], 'z', 200);
    s.Services[0].Texts[0][200] = '\0';
    DRMStatusW w;
    ConvertDRMStatus(w, s);
    EXPECT_EQ(WideAt(w, 74, 145), std::u16string(144, u'x'));
    // The 145th character, at 362, is the last of the field: 144 characters of text and the
    // terminator fill it up to 364.
    EXPECT_EQ(At<char16_t>(w, 74 + 2 * 144), u'\0');
    EXPECT_EQ(WideAt(w, 364 + 3 * 2081 + 1 + 3 * 512, 256), std::u16string(255, u'y'));
    EXPECT_EQ(WideAt(w, 364 + 1, 256), std::u16string(200, u'z'));
    // This double directly follows the overlong Texts[3] of service 3, so a terminator or
    // character written past that field would change its 100 * 3 + 0.
    EXPECT_EQ(At<double>(w, 364 + 3 * 2081 + 2049), 300.0) << "the next field is untouched";
}

TEST(DrmSamples, InputSamplesRoundToNearestAndSaturate) {
    // The scale is 32767 with ties to even, so -1.0 gives -32767 and -32768 comes only from
    // saturation, as with -1.5 (-49150.5).
    const struct {
        float Value;
        int16_t Expected;
    } cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.25f, 8192}, // 8191.75
        {-0.25f, -8192},
        {0.5f, 16384},
        {-0.5f, -16384}, // 16383.5 to the even neighbour
        {1e-5f, 0},
        {2e-5f, 1}, // 0.33 and 0.66
        {1.5f, 32767},
        {-1.5f, -32768},
        {1e30f, 32767},
        {-1e30f, -32768},
        {std::numeric_limits<float>::infinity(), 32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrmInputSample(c.Value), c.Expected) << c.Value;
    }
}

TEST(DrmSamples, FramesMixToMonoAtTwoToTheMinusSixteen) {
    // The two channels are summed before scaling, and 32767 + 32767 = 65534 no longer fits 16
    // bits. Such sums and a division by a power of two are exact in a float, so the comparisons
    // need no tolerance.
    EXPECT_EQ(DrmMonoSample(32767, 32767), 65534.0f / 65536.0f);
    EXPECT_EQ(DrmMonoSample(-32768, -32768), -1.0f);
    EXPECT_EQ(DrmMonoSample(1, 0), 1.0f / 65536.0f);
    EXPECT_EQ(DrmMonoSample(100, -300), -200.0f / 65536.0f);
    EXPECT_EQ(DrmMonoSample(-5, 5), 0.0f);
}

} // namespace
