// The records that pass through the pipes between the library and the DRM decoder program; the
// decoder's status becomes the public record DRMStatusW of the library's header. Integers are
// little-endian; the records are packed. The meanings of the status fields are the decoder's:
// the library copies them by position, so they carry positional names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/K317API.h"

// Size of DRMStatusW, the record of GetDemodulatorState code 5.
inline constexpr uint32_t kDrmStatusWSize = 8740;

// DRMInit: the decoder library's full path, NUL-terminated, in a block of this size.
inline constexpr uint32_t kDrmInitSize = 1024;
// DRMInitStatus: a u32, 0 when the decoder is ready.
inline constexpr uint32_t kDrmInitStatusSize = 4;

// DRMInput: u8 Restart, u8 ParamA, u8 ParamB, then the i16 samples.
inline constexpr uint32_t kDrmBlockSamples = 8192;
inline constexpr uint32_t kDrmInputHeaderSize = 3;
inline constexpr uint32_t kDrmInputSize = kDrmInputHeaderSize + 2 * kDrmBlockSamples;

// DRMOutput: u32 Error, i32 AudioFrames, DRMStatus; when Error is 0, AudioFrames stereo i16
// frames follow.
inline constexpr uint32_t kDrmOutputErrorOffset = 0;
inline constexpr uint32_t kDrmOutputFramesOffset = 4;
inline constexpr uint32_t kDrmOutputStatusOffset = 8;
inline constexpr uint32_t kDrmFrameSize = 4;
// The most audio frames one reply may carry (0.8 s at 48 kHz).
inline constexpr uint32_t kDrmMaxAudioFrames = 38400;

#pragma pack(push, 1)

struct DRMStatusService {
    uint8_t Byte;
    uint8_t Unread1[3];
    char Texts[4][256];
    uint8_t Unread2[4];
    double Reals[4];
};

struct DRMStatusEntry {
    uint32_t Present;
    uint8_t Kind;
    uint8_t Unread[3];
    uint32_t Flag;
    uint32_t Value;
};

// The decoder's status, as it arrives.
struct DRMStatus {
    uint32_t Valid; // 1 = valid
    uint32_t Words[4];
    uint16_t Short1;
    uint16_t Short2;
    uint32_t Long;
    uint8_t Unread1[4];
    double Real;
    uint8_t Byte1;
    uint8_t Unread2[3];
    uint16_t Short3;
    uint16_t Short4;
    uint8_t Byte2;
    uint8_t Unread3[7];
    double Reals[4];
    char Text[152];
    DRMStatusService Services[4];
    DRMStatusEntry Entries[4];
    uint8_t Unread4[8];
};

#pragma pack(pop)

static_assert(sizeof(DRMStatusService) == 1064);
static_assert(offsetof(DRMStatusService, Texts) == 4 && offsetof(DRMStatusService, Reals) == 1032);
static_assert(sizeof(DRMStatusEntry) == 16 && offsetof(DRMStatusEntry, Flag) == 8);
static_assert(sizeof(DRMStatus) == 4568);
static_assert(offsetof(DRMStatus, Short1) == 20 && offsetof(DRMStatus, Long) == 24);
static_assert(offsetof(DRMStatus, Real) == 32 && offsetof(DRMStatus, Byte1) == 40);
static_assert(offsetof(DRMStatus, Short3) == 44 && offsetof(DRMStatus, Byte2) == 48);
static_assert(offsetof(DRMStatus, Reals) == 56 && offsetof(DRMStatus, Text) == 88);
static_assert(offsetof(DRMStatus, Services) == 240 && offsetof(DRMStatus, Entries) == 4496);

static_assert(sizeof(DRMStatusW) == kDrmStatusWSize);

static_assert(kDrmInputSize == 16387);
static_assert(kDrmOutputStatusOffset + sizeof(DRMStatus) == 4576);

// The decoder's status into the public record: all zeros unless source.Valid is 1; strings
// through the ANSI code page, cut to fit and always terminated.
void ConvertDRMStatus(DRMStatusW& destination, const DRMStatus& source);
