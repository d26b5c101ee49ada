// Public interface of the K317API library: the records exchanged with applications.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One receiver as the application lists, chooses and opens it.
struct DeviceInfo {
    char DevicePath[260];   // device interface path; all zero for the simulated receiver
    uint8_t Interface;      // 1 on a USB 3 connection
    char SerialNumber[9];   // NUL-terminated, at most 8 characters
    uint16_t VersionB;      // DeviceConfig bytes 3..4
    uint16_t VersionA;      // DeviceConfig bytes 1..2
    uint8_t ReservedByte;   // always 0
    uint32_t ReservedWord;  // always 1
    uint32_t DDC1TypeCount; // 33 when Interface is non-zero, else 24
};

// The identity block that the driver returns.
struct DeviceConfig {
    uint8_t Interface; // 1 when the device's USB specification has major version 3
    uint16_t VersionA;
    uint16_t VersionB;
    uint16_t CalibrationCount;   // CalibrationEntry records stored in the receiver
    uint16_t CalibrationVersion; // the table is used only when this is 0x100
    char SerialNumber[9];        // the last byte is always 0
};

// One DDC type: complex samples per second, usable bandwidth in Hz, bits per I or Q component.
struct DDCInfo {
    uint32_t SampleRate;
    uint32_t Bandwidth;
    uint32_t BitsPerSample;
};

// One point of a receiver's calibration table.
struct CalibrationEntry {
    uint32_t Frequency; // Hz
    int16_t Value;      // 0.01 dB
    uint16_t Reserved;  // 0
};

#pragma pack(pop)

static_assert(sizeof(DeviceInfo) == 283);
static_assert(offsetof(DeviceInfo, Interface) == 260);
static_assert(offsetof(DeviceInfo, SerialNumber) == 261);
static_assert(offsetof(DeviceInfo, VersionB) == 270);
static_assert(offsetof(DeviceInfo, VersionA) == 272);
static_assert(offsetof(DeviceInfo, ReservedByte) == 274);
static_assert(offsetof(DeviceInfo, ReservedWord) == 275);
static_assert(offsetof(DeviceInfo, DDC1TypeCount) == 279);

static_assert(sizeof(DeviceConfig) == 18);
static_assert(offsetof(DeviceConfig, VersionA) == 1);
static_assert(offsetof(DeviceConfig, VersionB) == 3);
static_assert(offsetof(DeviceConfig, CalibrationCount) == 5);
static_assert(offsetof(DeviceConfig, CalibrationVersion) == 7);
static_assert(offsetof(DeviceConfig, SerialNumber) == 9);

static_assert(sizeof(DDCInfo) == 12);
static_assert(offsetof(DDCInfo, Bandwidth) == 4);
static_assert(offsetof(DDCInfo, BitsPerSample) == 8);

static_assert(sizeof(CalibrationEntry) == 8);
static_assert(offsetof(CalibrationEntry, Value) == 4);
