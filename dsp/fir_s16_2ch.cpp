/*
 * Binds the two-channel filter to its kernel table, by default the process-wide one.
 */
#include "dsp/fir_s16_2ch.h"

TFIR_S16_2CH::TFIR_S16_2CH() : TFIR_S16_2CH(FirS16x2KernelTable) {}

TFIR_S16_2CH::TFIR_S16_2CH(const FirS16KernelSet& kernels) : TFIRS16Common<2>(kernels) {}
