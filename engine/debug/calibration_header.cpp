/*
 * Generates a C header of calibration constants through a small Win32 file wrapper.
 * WriteCalibrationHeaderFile checks the path, opens the file, builds a serial number from the
 * local date and passes both to WriteHeader. The text goes out in short formatted pieces, and the
 * first piece that fails ends the writing.
 */
#include "engine/debug/calibration_header.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/device/calibration_table.h"

namespace {

constexpr uint32_t kHardwareVersion = 0x100;
constexpr uint32_t kFirmwareVersion = 0x100;

// A file written as the C runtime's text mode writes it: every "\n" becomes "\r\n".
class TextFile {
public:
    // CREATE_ALWAYS truncates an existing file at once, so its old content is gone even if a later
    // write fails.
    explicit TextFile(const char* path)
        : Handle(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~TextFile() {
        if (IsOpen()) {
            CloseHandle(Handle);
        }
    }
    // The object owns the handle; a copy would close it a second time.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool IsOpen() const { return Handle != INVALID_HANDLE_VALUE; }

    // Formats as printf does and writes the text; true when it was all written and was not
    // empty.
    bool Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        char formatted[256];
        const int length = std::vsnprintf(formatted, sizeof formatted, format, args);
        va_end(args);
        // vsnprintf returns the length the full text needs, so 256 or more means it was cut. Such
        // a piece is refused rather than written incomplete, which limits one call to 255
        // characters before line-end expansion.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof formatted) {
            return false;
        }
        std::string text;
        for (const char* c = formatted; *c != '\0'; ++c) {
            if (*c == '\n') {
                text += '\r';
            }
            text += *c;
        }
        DWORD written = 0;
        // A short write counts as a failure; the comparison uses the size after the carriage
        // returns were added.
        return WriteFile(Handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }

private:
    HANDLE Handle;
};

bool WriteHeader(TextFile& file, const char* serial) {
    if (!file.Print("#define SERIAL_NUMBER \"%s\"\n#define HW_VERSION 0x%x\n#define FW_VERSION "
                    "0x%x\n\n",
                    serial, kHardwareVersion, kFirmwareVersion) ||
        !file.Print("#define CALIB_VERSION 0x%x\n#define CALIB_COUNT %d\n",
                    unsigned{kCalibrationVersion}, static_cast<int>(kDefaultCalibrationCount)) ||
        !file.Print("#define CALIB_DATA {")) {
        return false;
    }
    for (uint32_t i = 0; i < kDefaultCalibrationCount; ++i) {
        const CalibrationEntry& entry = DefaultCalibrationTable[i];
        // The first entry follows a space and later ones a comma, so entries (10,1) and (20,2)
        // give { {10,1},{20,2} }. No newline may appear between them, because it would end the
        // #define.
        if (!file.Print("%c{%d,%d}", i == 0 ? ' ' : ',', static_cast<int>(entry.Frequency),
                        int{entry.Value})) {
            return false;
        }
    }
    return file.Print(" }\n\n");
}

} // namespace

void FormatDatedSerialNumber(const SYSTEMTIME& date, char (&serial)[9]) {
    char text[32];
    // wYear 2024, wMonth 3 and wDay 7 give 24D07001. The year is not padded, so 2009 yields only
    // seven characters.
    std::snprintf(text, sizeof text, "%d%c%02d%03d", date.wYear - 2000,
                  static_cast<char>(date.wMonth + 'A'), int{date.wDay}, 1);
    // Cut to 8 characters: a year from 2100 on gives a ninth.
    std::snprintf(serial, sizeof serial, "%.8s", text);
}

DWORD WriteCalibrationHeaderFile(const char* path) {
    if (path == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    TextFile file(path);
    if (!file.IsOpen()) {
        // This fixed code replaces whatever error CreateFileA reported.
        return ERROR_OPEN_FAILED;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char serial[9];
    FormatDatedSerialNumber(now, serial);
    return WriteHeader(file, serial) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}
