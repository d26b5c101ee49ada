#include "dsp/dsp_init.h"

#include "dsp/cpu_features.h"
#include "dsp/dsp_tables.h"
#include "dsp/fft_f32.h"
#include "dsp/fft_f64.h"
#include "dsp/fir_f32_kernels.h"
#include "dsp/fir_s16_kernels.h"
#include "dsp/sample_converters.h"

// The steps run in this order; each kernel selector takes the feature set and writes only its
// own table:
//   1. feature set               2. lookup tables              3. sample-format converters
//   4. mono float FIR kernels    5. two-channel float FIR      6. 16-bit FIR kernels
//   7. two-channel 16-bit FIR    8. single-precision FFT       9. double-precision FFT
void DspLibraryInit() {
    // 1.
    const CpuFeatures features = GetCpuFeatures();
    // 2.
    BuildDspTables();
    // 3.
    SelectSampleConverters(features);
    // 4.
    SelectFirF32Kernels(features);
    // 5.
    SelectFirF32x2Kernels(features);
    // 6.
    SelectFirS16Kernels(features);
    // 7.
    SelectFirS16x2Kernels(features);
    // 8.
    SelectFftF32Kernels(features);
    // 9.
    SelectFftF64Kernels(features);
}
