// The library's tables of the two hardware channels, from which a stream's StartParams is built:
// per DDC type the channel's five configuration words and the response of its decimation filter.
#pragma once

#include <cstdint>

// Channel 1, the narrow DDC (endpoint 0x82), serves DDC types 0..23; channel 0, the wideband DDC
// (endpoint 0x81), serves types 19..32.
inline constexpr uint32_t kChannel1TypeCount = 24;
inline constexpr uint32_t kChannel0FirstType = 19;
inline constexpr uint32_t kChannel0TypeCount = 14;
inline constexpr uint32_t kChannelHeaderWords = 5;
inline constexpr uint32_t kCoefficientRow1 = 228;
inline constexpr uint32_t kCoefficientRow0 = 240;

// Indexed by DDC type. A coefficient row holds the first half, up to the centre, of a symmetric
// response; ChannelHeader[4] / 2 of its entries are used.
extern const uint16_t ChannelHeaderTable1[kChannel1TypeCount][kChannelHeaderWords];
extern const int32_t CoefficientTable1[kChannel1TypeCount][kCoefficientRow1];

// Indexed by DDC type - 19. A coefficient row holds a whole symmetric response; ChannelHeader[4]
// times ((ChannelHeader[3] >> 13) + 1) of its entries are used.
extern const uint16_t ChannelHeaderTable0[kChannel0TypeCount][kChannelHeaderWords];
extern const int32_t CoefficientTable0[kChannel0TypeCount][kCoefficientRow0];

// The rows of one channel for one DDC type.
struct ChannelRow {
    const uint16_t* Header;      // kChannelHeaderWords words
    const int32_t* Coefficients; // the row
    uint32_t CoefficientCount;   // the entries of the row that are sent
};

// False when the channel (0 or 1) does not serve the type.
bool FindChannelRow(uint32_t channel, uint32_t ddcType, ChannelRow& row);
