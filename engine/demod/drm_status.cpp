// The decoder's status record into DRMStatusW.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "engine/demod/drm_records.h"

namespace {

// The one value of Valid that lets a record through; with any other the caller gets a record of
// zeros.
constexpr uint32_t kValid = 1;
// Entry kinds whose Value is passed on.
constexpr uint8_t kLastKindWithValue = 2;

// A NUL-terminated string of at most `sourceSize` bytes into `chars` wide characters (the
// terminator included) at `destination`, which the packed record need not align. A string
// without a terminator, or too long, is cut.
void ConvertText(unsigned char* destination, size_t chars, const char* source, size_t sourceSize) {
    // Holds the largest field allowed, 256 characters. Starting at zero, it also clears the part
    // of the field behind the text when the whole field is copied.
    char16_t wide[256] = {};
    // One character is kept back for the terminator: the 145-character Text field takes at most
    // 144 bytes of source.
    const size_t length = std::min(strnlen(source, sourceSize), chars - 1);
    if (length > 0) {
        // A multi-byte code page can yield fewer characters than bytes, so the terminator goes by
        // the returned count. A failed conversion returns 0 and leaves an empty string.
        const int converted = MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(length), wide,
                                                  static_cast<int>(chars - 1));
        wide[std::max(converted, 0)] = u'\0';
    }
    std::memcpy(destination, wide, chars * sizeof(char16_t));
}

// SourceSize is deduced from the array, so the read limit follows its declaration. The offset
// counts bytes from the start of the record.
template <size_t Chars, size_t SourceSize>
void ConvertTextAt(DRMStatusW& destination, size_t offset, const char (&source)[SourceSize]) {
    static_assert(Chars <= 256);
    ConvertText(reinterpret_cast<unsigned char*>(&destination) + offset, Chars, source, SourceSize);
}

void ConvertService(DRMStatusW& destination, size_t s, const DRMStatusService& source) {
    DRMStatusWService& service = destination.Services[s];
    service.Byte = source.Byte;
    for (size_t t = 0; t < 4; ++t) {
        // For s = 1 and t = 2 this lies one whole DRMStatusWService plus 2 x 512 = 1024 bytes
        // beyond the first service's Texts.
        const size_t offset = offsetof(DRMStatusW, Services) + s * sizeof(DRMStatusWService) +
                              offsetof(DRMStatusWService, Texts) + t * 256 * sizeof(char16_t);
        ConvertTextAt<256>(destination, offset, source.Texts[t]);
    }
    for (size_t r = 0; r < 4; ++r) {
        service.Reals[r] = source.Reals[r];
    }
}

void ConvertEntry(DRMStatusWEntry& destination, const DRMStatusEntry& source) {
    if (source.Present == 0) {
        return; // stays 13 zero bytes
    }
    destination.Present = 1;
    destination.Kind = source.Kind;
    destination.Flag = source.Flag != 0 ? 1 : 0;
    // Kinds 0 to 2 keep their Value; a Kind of 3 is still passed on, but with Value 0.
    destination.Value = source.Kind <= kLastKindWithValue ? source.Value : 0;
}

} // namespace

// Clearing comes first because the early return here and the one in ConvertEntry both rely on it:
// nothing from an earlier call survives in fields that are not written.
void ConvertDRMStatus(DRMStatusW& destination, const DRMStatus& source) {
    std::memset(&destination, 0, sizeof destination);
    if (source.Valid != kValid) {
        return;
    }
    destination.Valid = kValid;
    for (size_t i = 0; i < 4; ++i) {
        destination.Words[i] = source.Words[i];
        destination.Reals[i] = source.Reals[i];
    }
    destination.Short1 = source.Short1;
    destination.Short2 = source.Short2;
    destination.Long = source.Long;
    destination.Real = source.Real;
    destination.Byte1 = source.Byte1;
    destination.Short3 = source.Short3;
    destination.Short4 = source.Short4;
    destination.Byte2 = source.Byte2;
    ConvertTextAt<145>(destination, offsetof(DRMStatusW, Text), source.Text);
    for (size_t s = 0; s < 4; ++s) {
        ConvertService(destination, s, source.Services[s]);
    }
    for (size_t k = 0; k < 4; ++k) {
        ConvertEntry(destination.Entries[k], source.Entries[k]);
    }
}
