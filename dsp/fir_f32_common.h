// What TFIR_F32 and TFIR_F32_2CH share: a TFIRBase design run by the float kernels on buffers
// of one or two channels, the kernels of the current mode, the reference count and the
// filtering entries.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/fir_base.h"
#include "dsp/fir_buffers.h"
#include "dsp/fir_f32_kernels.h"

template <uint32_t Channels>
class TFIRF32Common : public TFIRBase {
public:
    // Runs count samples (frames for two channels) through the kernel of the pair's sample
    // group; returns the number of outputs written. The output needs room for count outputs
    // (plain), ceil(count / M) (decimating) or ceil(count * L / M) (polyphase); it may be the
    // input itself when items keep their size and the mode yields no more outputs than inputs.
    template <class Out, class In>
    requires(kSampleGroupOf<In, Out> < kSampleGroupCount) int32_t
        Filter(Out* output, const In* input, int32_t count) {
        if (!HasStorage()) {
            return 0;
        }
        return Kernels[kSampleGroupOf<In, Out>](&Buffers.State, output, input, count);
    }

    // Interpolation L and decimation M (reduced by their common divisor); the kernels of the
    // mode they give are loaded even when the ratio stays.
    BOOL SetResampling(uint32_t interpolation, uint32_t decimation);

    // Clears the history and restarts the position, the decimation countdown and the polyphase
    // branch (branch 0, where a new ratio starts too).
    void Reset();

    uint32_t AddRef() { return ++RefCount; }
    // Deletes the object when the count reaches 0.
    uint32_t Release();

protected:
    // Kernels come from table, which must outlive the object: the class's global table, or for
    // tests one variant's table.
    explicit TFIRF32Common(const FirKernelTable& table);

    void LoadCoefficients(const double* taps, bool reset) override;
    bool Allocate() override;

    // The kernels keep their own decimation countdown in Buffers.State.
    FirF32Buffers<Channels> Buffers;

private:
    void LoadKernels();

    uint32_t RefCount = 1;
    std::array<FirKernel, kSampleGroupCount> Kernels{};
    const FirKernelTable* KernelSource;
};

extern template class TFIRF32Common<1>;
extern template class TFIRF32Common<2>;
