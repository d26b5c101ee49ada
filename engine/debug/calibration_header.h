// The library's built-in calibration table as a C header file of #define lines, stamped with
// a serial number made from the local date.
#pragma once

#include <windows.h>

#include <cstdint>

// Serial number text for a date: year - 2000, the month as the letter 'A' + month (January
// 'B', December 'M'), the day in two digits and the sequence 001; at most 8 characters.
void FormatDatedSerialNumber(const SYSTEMTIME& date, char (&serial)[9]);

// Writes the header to `path`, replacing the file, with CR LF line ends. 0, 87 for a NULL
// path, 110 when the file cannot be opened, 29 when a write fails (the file is closed either
// way; what was written stays).
DWORD WriteCalibrationHeaderFile(const char* path);
