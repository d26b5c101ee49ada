/*
 * Combines the table row of a channel and DDC type with the caller's NCO words and a computed byte
 * rate; params stays untouched when no row is found.
 */
#include "engine/transport/start_params.h"

#include "engine/device/ddc_type_table.h"
#include "engine/transport/channel_tables.h"

bool BuildStartParams(uint32_t channel, uint32_t ddcType, uint32_t wireBits, uint32_t tuningWord,
                      uint32_t phaseShiftWord, StartParams& params) {
    ChannelRow row;
    if (!FindChannelRow(channel, ddcType, row))
        return false;
    params = {};
    // Two components per sample, 8 bits per byte: 24 bits at 1,000,000 samples/s give 6,000,000.
    // The 64-bit product keeps the bit rate from wrapping before the division.
    params.BytesPerSecond =
        static_cast<uint32_t>(uint64_t{wireBits} * DDCTypeTable[ddcType].SampleRate * 2 / 8);
    for (uint32_t i = 0; i < kChannelHeaderWords; ++i)
        params.ChannelHeader[i] = row.Header[i];
    params.TuningWord = tuningWord;
    params.PhaseShiftWord = phaseShiftWord;
    params.CoefficientCount = row.CoefficientCount;
    for (uint32_t i = 0; i < row.CoefficientCount; ++i)
        params.Coefficients[i] = static_cast<uint32_t>(row.Coefficients[i]) & K317CoefficientMask;
    return true;
}
