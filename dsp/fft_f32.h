// Spectra computed in single precision.
#pragma once

#include "dsp/cpu_features.h"
#include "dsp/fft_spectrum.h"

using TFFT_F32 = TFFT<float>;

// Fills FftF32Kernels from the feature set; DspLibraryInit calls it once, before any object
// exists.
void SelectFftF32Kernels(CpuFeatures features);
