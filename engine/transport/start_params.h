// The stream start block of a hardware channel, built from the channel tables.
#pragma once

#include "include/K317Protocol.h"

#include <cstdint>

// The StartParams that programs hardware channel 0 or 1 for a DDC type: the type's channel
// header, its filter coefficients masked to 18 bits (the unused ones 0), the two NCO words as
// given, and the byte rate of the stream at the given wire bits per component. Sent with
// IoctlForChannel(IoctlSetupChannel1, channel). False when the channel does not serve the type.
bool BuildStartParams(uint32_t channel, uint32_t ddcType, uint32_t wireBits, uint32_t tuningWord,
                      uint32_t phaseShiftWord, StartParams& params);
