/*
 * Manages the buffers, window weights and settings of a reference-counted spectrum transform, in
 * single and double precision. One block per size holds the work buffer and three scaled copies of
 * the window's first half; the bit-reversal, twiddle and split tables come from a shared cache,
 * are taken when an Ensure method first needs them, and are given back under the size they were
 * taken for. Setters build new weights before they commit the setting, so a rejected window leaves
 * the previous one in force. Building weights overwrites the work buffer. The setters report
 * through BOOL and the thread's last-error code.
 */
#include "dsp/fft_spectrum.h"

#include "dsp/fft_heap.h"
#include "dsp/fft_table_cache.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr int32_t kLowestFloor = -320;
constexpr int32_t kHighestFloor = -1;

template <typename Real>
constexpr bool kSingle = std::is_same_v<Real, float>;

// The block holds the work buffer (N complex values) and three window arrays of N/2 values,
// plus 15 bytes to align the work buffer by hand.
template <typename Real>
size_t BlockBytes(uint32_t n) {
    // For 128 points in single precision this is 4 * (256 + 192) + 15 = 1807 bytes. Widening to
    // size_t first keeps the doubling from wrapping at 32 bits.
    return sizeof(Real) * (2 * size_t{n} + 3 * size_t{n / 2}) + 15;
}

// The work buffer at the block's first 16-byte boundary, the window arrays after it: in single
// precision WindowPlain, WindowS32, WindowS16, in double precision WindowPlain, WindowS16,
// WindowS32. Every array starts on a 16-byte boundary.
template <typename Real>
FftWorkspace<Real> LayOut(void* block, uint32_t n) {
    // Rounds up to a multiple of 16: 0x1008 becomes 0x1010. The result may differ from the block's
    // own address, so the caller keeps that one for FftFree.
    const auto address = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15};
    FftWorkspace<Real> fft;
    fft.Size = n;
    fft.WorkBuffer = reinterpret_cast<Real*>(address);
    Real* windows = fft.WorkBuffer + 2 * size_t{n};
    const uint32_t half = n / 2;
    fft.WindowPlain = windows;
    if constexpr (kSingle<Real>) {
        fft.WindowS32 = windows + half;
        fft.WindowS16 = windows + 2 * half;
    } else {
        fft.WindowS16 = windows + half;
        fft.WindowS32 = windows + 2 * half;
    }
    return fft;
}

BOOL Succeed() {
    // Clears the code as well, so an error left by an earlier call is not mistaken for this one's.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// 10 log10 p by the library logarithm, raised to the floor.
double ExactDb(float power, int32_t floor) {
    // Zero power gives -infinity and so the floor. NaN fails the comparison and is returned as it
    // is, as is +infinity; callers that convert to integers must handle both.
    const double db = 10 * std::log10(static_cast<double>(power));
    return db < floor ? floor : db;
}

} // namespace

template <typename Real>
TFFT<Real>::TFFT() {
    SetSize(128);
}

template <typename Real>
TFFT<Real>::~TFFT() {
    FreeBuffers();
}

template <typename Real>
uint32_t TFFT<Real>::AddRef() {
    return ++RefCount;
}

template <typename Real>
uint32_t TFFT<Real>::Release() {
    // The count is kept in a local because the member no longer exists after delete this.
    const uint32_t count = --RefCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

template <typename Real>
const typename TFFT<Real>::Kernels& TFFT<Real>::KernelTable() {
    // The two tables differ in type, so only the matching branch may be compiled. The table is
    // returned by reference and is not const, so entries replaced later are seen at the next call.
    if constexpr (kSingle<Real>) {
        return FftF32Kernels;
    } else {
        return FftF64Kernels;
    }
}

template <typename Real>
typename TFFT<Real>::Kernels::Floor TFFT<Real>::KernelFloor() const {
    return static_cast<typename Kernels::Floor>(Floor);
}

template <typename Real>
BOOL TFFT<Real>::SetSize(uint32_t n) {
    if (!IsFftSize(n)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (n == Workspace.Size) {
        return Succeed();
    }
    void* block = FftAllocate(BlockBytes<Real>(n));
    if (!block) {
        // FreeBuffers needs the old size to release the cached tables, so the size is zeroed only
        // afterwards. With size 0 the Ensure methods refuse to work until a later SetSize
        // succeeds.
        FreeBuffers();
        Workspace.Size = 0;
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const FftWorkspace<Real> fresh = LayOut<Real>(block, n);
    // The window is built in the new block while the old one is still in place; on failure the
    // object keeps its former size, buffers and tables.
    if (!ComputeWindow(fresh, Window, WindowParams)) {
        FftFree(block);
        return Fail(ERROR_INVALID_PARAMETER);
    }
    FreeBuffers();
    RawBlock = block;
    Workspace = fresh;
    // Clears the unrounded weights that ComputeWindow left in the work buffer.
    std::memset(Workspace.WorkBuffer, 0, 2 * sizeof(Real) * n);
    return Succeed();
}

template <typename Real>
void TFFT<Real>::FreeBuffers() {
    const uint32_t n = Workspace.Size;
    // A non-null pointer means this object holds a reference in the cache, so nothing is released
    // that was not acquired.
    if (Workspace.HalfBitReversal) {
        FftTableCache::ReleaseHalfBitReversal(n);
    }
    if (Workspace.FullBitReversal) {
        FftTableCache::ReleaseFullBitReversal(n);
    }
    if (TwiddleTable) {
        FftPrecisionTables<Real>::ReleaseTwiddle(n);
    }
    if (SplitTable) {
        FftPrecisionTables<Real>::ReleaseSplit(n);
    }
    FftFree(RealScratch);
    FftFree(RawBlock);
    RealScratch = nullptr;
    RawBlock = nullptr;
    TwiddleTable = nullptr;
    SplitTable = nullptr;
    Workspace = FftWorkspace<Real>{.Size = n};
}

template <typename Real>
bool TFFT<Real>::EnsureComplexTables() {
    const uint32_t n = Workspace.Size;
    // This pointer stands for both tables: it is set only after the split table has been obtained
    // too.
    if (Workspace.FullBitReversal) {
        return true;
    }
    if (n == 0) {
        return false;
    }
    const uint32_t* reversal = FftTableCache::AcquireFullBitReversal(n);
    if (!reversal) {
        return false;
    }
    const Real* split = FftPrecisionTables<Real>::AcquireSplit(n);
    if (!split) {
        FftTableCache::ReleaseFullBitReversal(n);
        return false;
    }
    Workspace.FullBitReversal = reversal;
    SplitTable = split;
    return true;
}

template <typename Real>
bool TFFT<Real>::EnsureRealTables() {
    const uint32_t n = Workspace.Size;
    if (Workspace.HalfBitReversal) {
        return true;
    }
    if (n == 0) {
        return false;
    }
    const uint32_t* reversal = FftTableCache::AcquireHalfBitReversal(n);
    if (!reversal) {
        return false;
    }
    auto* scratch = static_cast<Real*>(FftAllocate(sizeof(Real) * n));
    // Each failure from here on undoes the earlier steps, and the members are set only when all
    // three resources are held, so a later call can start afresh.
    if (!scratch) {
        FftTableCache::ReleaseHalfBitReversal(n);
        return false;
    }
    if constexpr (!kSingle<Real>) {
        std::fill_n(scratch, n, 0.0);
    }
    const Real* twiddle = FftPrecisionTables<Real>::AcquireTwiddle(n);
    if (!twiddle) {
        FftFree(scratch);
        FftTableCache::ReleaseHalfBitReversal(n);
        return false;
    }
    Workspace.HalfBitReversal = reversal;
    RealScratch = scratch;
    TwiddleTable = twiddle;
    return true;
}

// The unrounded weights are built in the target's work buffer, which has room for N doubles
// and carries nothing from one transform to the next.
template <typename Real>
bool TFFT<Real>::ComputeWindow(const FftWorkspace<Real>& target, uint32_t type,
                               const double* params) {
    const uint32_t n = target.Size, half = n / 2;
    auto* w = reinterpret_cast<double*>(target.WorkBuffer);
    if (type == WindowRectangular) {
        // Half the window is stored, and n/2 weights of 1/n sum to 0.5; mirrored, the full window
        // sums to 1.
        std::fill_n(w, half, 1.0 / n);
    } else {
        MakeWindow(type, w, params, n, WindowFirstHalf);
        double sum = 0, magnitude = 0;
        for (uint32_t i = 0; i < half; ++i) {
            sum += w[i];
            magnitude += std::fabs(w[i]);
        }
        // The full symmetric window is to sum to 1. A sum within the rounding of its terms is
        // noise, and would blow the weights up to huge or infinite values.
        const double scale = 0.5 / sum;
        // The negated comparison also rejects a NaN sum, and the isfinite test a sum so small that
        // the division overflows. The target's window arrays are still untouched at this point.
        if (!(std::fabs(sum) > half * DBL_EPSILON * magnitude) || !std::isfinite(scale)) {
            return false;
        }
        for (uint32_t i = 0; i < half; ++i) {
            w[i] *= scale;
        }
    }
    for (uint32_t i = 0; i < half; ++i) {
        target.WindowPlain[i] = static_cast<Real>(w[i]);
        // The factors bring integer samples to full scale 1: 16384 * 2^-15 = 0.5. Kernels that
        // load a 16-bit sample as sample * 65536 use the 2^-31 array instead, with the same
        // result.
        target.WindowS16[i] = static_cast<Real>(w[i] * 0x1p-15);
        target.WindowS32[i] = static_cast<Real>(w[i] * 0x1p-31);
    }
    return true;
}

template <typename Real>
BOOL TFFT<Real>::SetWindow(uint32_t type) {
    if (type >= kWindowTypeCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // With no buffers the type is only stored; the next SetSize builds its weights.
    if (Workspace.Size != 0 && !ComputeWindow(Workspace, type, WindowParams)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Window = type;
    return Succeed();
}

template <typename Real>
BOOL TFFT<Real>::ChangeWindowParam(int index, double value, uint32_t typeUsingIt) {
    if (value != WindowParams[index]) {
        // The new value is tried in a copy and stored only if the weights could be built. If
        // another window type is active, nothing is recomputed and the value waits until its type
        // is selected.
        double params[2] = {WindowParams[0], WindowParams[1]};
        params[index] = value;
        if (Window == typeUsingIt && Workspace.Size != 0 &&
            !ComputeWindow(Workspace, Window, params)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        WindowParams[index] = value;
    }
    return Succeed();
}

template <typename Real>
BOOL TFFT<Real>::SetWindowParamA(double alpha) {
    return ChangeWindowParam(0, alpha, WindowBlackman);
}

template <typename Real>
BOOL TFFT<Real>::SetWindowParamB(double sigma) {
    // Written as a negated <= so that NaN is refused too; negative values down to -0.5 pass.
    if (sigma == 0 || !(std::fabs(sigma) <= 0.5)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ChangeWindowParam(1, sigma, WindowGaussian);
}

template <typename Real>
BOOL TFFT<Real>::SetFloor(int32_t db) {
    // Out-of-range values are clamped, not refused: 0 becomes -1 and -500 becomes -320.
    Floor = std::clamp(db, kLowestFloor, kHighestFloor);
    return Succeed();
}

template <typename Real>
void TFFT<Real>::PowerToDb16(const float* power, int16_t* out, bool half) const {
    const uint32_t count = half ? Workspace.Size / 2 : Workspace.Size;
    for (uint32_t i = 0; i < count; ++i) {
        const double db = ExactDb(power[i], Floor);
        // Finite values lie below 386 dB; NaN takes the floor, +infinity 0 dB.
        const double defined = std::isnan(db) ? Floor : std::isinf(db) ? 0 : db;
        // The cast truncates toward zero: a power of 0.4 is -3.98 dB and is stored as -3, where
        // the portable OutputDb16 kernel rounds to the nearest whole dB.
        out[i] = static_cast<int16_t>(static_cast<int32_t>(defined));
    }
}

template <typename Real>
void TFFT<Real>::PowerToDb(const float* power, float* out, bool half) const {
    const uint32_t count = half ? Workspace.Size / 2 : Workspace.Size;
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(ExactDb(power[i], Floor));
    }
}

// The member definitions are visible only in this source file, so other files can link against
// just these two instantiations.
template class TFFT<float>;
template class TFFT<double>;
