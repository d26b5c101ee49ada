// SSE and SSE3 variants of the receive-chain kernels. They accumulate in f32 lanes and combine
// the lanes at the end.
#include <immintrin.h>

#include <cstdint>

#include "engine/device/chain_kernels.h"

namespace {

struct LevelLanes {
    __m128 Sum = _mm_setzero_ps();
    __m128 Peak = _mm_setzero_ps(); // per-sample I^2 + Q^2, each value in two lanes
};

// Two samples per step, then a last odd sample on its own.
void AccumulatePairs(LevelLanes& lanes, const float* block, uint32_t n) {
    uint32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128 x = _mm_loadu_ps(block + 2 * k);
        const __m128 squares = _mm_mul_ps(x, x);
        const __m128 powers =
            _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        lanes.Sum = _mm_add_ps(lanes.Sum, squares);
        lanes.Peak = _mm_max_ps(lanes.Peak, powers);
    }
    if (k < n) {
        const __m128 i = _mm_load_ss(block + 2 * k);
        const __m128 q = _mm_load_ss(block + 2 * k + 1);
        const __m128 power = _mm_add_ss(_mm_mul_ss(i, i), _mm_mul_ss(q, q));
        lanes.Sum = _mm_add_ss(lanes.Sum, power);
        lanes.Peak = _mm_max_ss(lanes.Peak, power);
    }
}

SignalLevel FinishLanes(const LevelLanes& lanes, uint32_t n, float scale) {
    alignas(16) float sum[4];
    alignas(16) float peak[4];
    _mm_store_ps(sum, lanes.Sum);
    _mm_store_ps(peak, lanes.Peak);
    const float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    float top = peak[0];
    for (float p : {peak[1], peak[2], peak[3]}) {
        top = p > top ? p : top;
    }
    return FinishSignalLevel(total, top, n, scale);
}

template <bool Aligned>
__attribute__((target("sse3"))) inline __m128 LoadBlock(const float* p) {
    if constexpr (Aligned) {
        return _mm_load_ps(p);
    } else {
        return _mm_loadu_ps(p);
    }
}

// Eight samples per step: the horizontal adds turn four registers of squares into the eight
// powers.
template <bool Aligned>
__attribute__((target("sse3"))) uint32_t AccumulateOctets(LevelLanes& lanes, const float* block,
                                                          uint32_t n) {
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const float* p = block + 2 * k;
        const __m128 a = LoadBlock<Aligned>(p);
        const __m128 b = LoadBlock<Aligned>(p + 4);
        const __m128 c = LoadBlock<Aligned>(p + 8);
        const __m128 d = LoadBlock<Aligned>(p + 12);
        const __m128 low = _mm_hadd_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
        const __m128 high = _mm_hadd_ps(_mm_mul_ps(c, c), _mm_mul_ps(d, d));
        lanes.Sum = _mm_add_ps(lanes.Sum, _mm_add_ps(low, high));
        lanes.Peak = _mm_max_ps(lanes.Peak, _mm_max_ps(low, high));
    }
    return k;
}

bool IsAligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

} // namespace

SignalLevel LevelMeterSse(const float* block, uint32_t n, float scale) {
    LevelLanes lanes;
    AccumulatePairs(lanes, block, n);
    return FinishLanes(lanes, n, scale);
}

__attribute__((target("sse3"))) SignalLevel LevelMeterSse3(const float* block, uint32_t n,
                                                           float scale) {
    LevelLanes lanes;
    uint32_t head = 0;
    // A block 8 bytes off a 16-byte boundary becomes aligned after one sample.
    if (!IsAligned16(block) && IsAligned16(block + 2) && n > 0) {
        head = 1;
        AccumulatePairs(lanes, block, head);
    }
    const float* body = block + 2 * head;
    const uint32_t done = IsAligned16(body) ? AccumulateOctets<true>(lanes, body, n - head)
                                            : AccumulateOctets<false>(lanes, body, n - head);
    AccumulatePairs(lanes, body + 2 * done, n - head - done);
    return FinishLanes(lanes, n, scale);
}

void ScaleClipSse(float* values, size_t count, float factor) {
    const __m128 f = _mm_set1_ps(factor);
    const __m128 lo = _mm_set1_ps(-1.0f);
    const __m128 hi = _mm_set1_ps(1.0f);
    size_t k = 0;
    // Scalar steps up to a 16-byte boundary, then 16 floats per step with aligned accesses.
    const auto one = [&](float* p) {
        _mm_store_ss(p, _mm_min_ss(_mm_max_ss(_mm_mul_ss(_mm_load_ss(p), f), lo), hi));
    };
    for (; k < count && !IsAligned16(values + k); ++k) {
        one(values + k);
    }
    for (; k + 16 <= count; k += 16) {
        float* p = values + k;
        for (int j = 0; j < 16; j += 4) {
            const __m128 x = _mm_mul_ps(_mm_load_ps(p + j), f);
            _mm_store_ps(p + j, _mm_min_ps(_mm_max_ps(x, lo), hi));
        }
    }
    for (; k < count; ++k) {
        one(values + k);
    }
}
