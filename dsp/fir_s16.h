// 16-bit FIR filters, decimators and polyphase resamplers: a TFIRBase design quantised to Q15
// and run by the 16-bit kernels. TFIRS16Common holds what the one- and two-channel classes
// share (storage, the kernel of the current mode, the reference count); TFIR_S16 filters one
// channel of int16 samples.
#pragma once

#include <cstdint>

#include "dsp/fir_base.h"
#include "dsp/fir_buffers.h"
#include "dsp/fir_s16_kernels.h"

// Channels int16 values per element: 1 (TFIR_S16) or 2 (TFIR_S16_2CH).
template <uint32_t Channels>
class TFIRS16Common : public TFIRBase {
public:
    // Interpolation L and decimation M (reduced by their common divisor); on success the kernel
    // of the mode they give is loaded, even when the ratio stays.
    BOOL SetResampling(uint32_t interpolation, uint32_t decimation);

    // Clears the history and restarts the position, the decimation countdown and the polyphase
    // branch (branch 0, where a new ratio starts too).
    void Reset();

    // The length of the odd-length design, N - 1.
    uint32_t GetTaps() const { return TapCount - 1; }

    uint32_t AddRef() { return ++RefCount; }
    // Deletes the object when the count reaches 0.
    uint32_t Release();

protected:
    // The kernel comes from kernels, which must outlive the object: the class's global table,
    // or for tests one variant's table.
    explicit TFIRS16Common(const FirS16KernelSet& kernels);

    // Quantises the taps to Q15 (see fir_s16.cpp) in the layout of the geometry.
    void LoadCoefficients(const double* taps, bool reset) override;
    bool Allocate() override;

    // Runs count items through the kernel; nothing without storage.
    int32_t Run(void* output, const void* input, int32_t count) {
        if (!HasStorage()) {
            return 0;
        }
        return Kernel(&Buffers.State, output, input, count);
    }

    // The kernels keep their own decimation countdown in Buffers.State.
    FirBuffers<int16_t, Channels> Buffers;

private:
    void LoadKernel();

    uint32_t RefCount = 1;
    FirS16Kernel Kernel = nullptr;
    const FirS16KernelSet* KernelSource;
};

extern template class TFIRS16Common<1>;
extern template class TFIRS16Common<2>;

class TFIR_S16 : public TFIRS16Common<1> {
public:
    // Kernel from FirS16KernelTable.
    TFIR_S16();
    // Kernel from the given table (one variant's, for tests); it must outlive the object.
    explicit TFIR_S16(const FirS16KernelSet& kernels);

    // Returns the number of outputs written: count (plain), ceil(count / M) at most
    // (decimating) or ceil(count * L / M) at most (polyphase), for which output needs room.
    int32_t Filter(int16_t* output, const int16_t* input, int32_t count) {
        return Run(output, input, count);
    }
};
