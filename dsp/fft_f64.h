// Spectra computed in double precision.
#pragma once

#include "dsp/cpu_features.h"
#include "dsp/fft_spectrum.h"

using TFFT_F64 = TFFT<double>;

// Fills FftF64Kernels from the feature set; DspLibraryInit calls it once, before any object
// exists.
void SelectFftF64Kernels(CpuFeatures features);
