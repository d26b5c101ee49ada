#include "engine/transport/demo_signal.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

std::atomic<uint32_t> DemoNoiseState{43605};

namespace {

// Each 32-bit component becomes its upper half rounded half up, saturated at the top, packed
// from the start of the same buffer. A group of eight is read whole before its 16 bytes are
// written; those never reach beyond what has been read.
void PackTo16Bits(int32_t* components, uint32_t count) {
    auto* bytes = reinterpret_cast<unsigned char*>(components);
    const __m128i one = _mm_set1_epi32(1);
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * size_t{k}));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * size_t{k} + 16));
        a = _mm_add_epi32(_mm_srai_epi32(a, 16), _mm_and_si128(_mm_srli_epi32(a, 15), one));
        b = _mm_add_epi32(_mm_srai_epi32(b, 16), _mm_and_si128(_mm_srli_epi32(b, 15), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * size_t{k}), _mm_packs_epi32(a, b));
    }
    for (; k < count; ++k) {
        int32_t v;
        std::memcpy(&v, bytes + 4 * size_t{k}, sizeof v);
        auto half = static_cast<int16_t>(std::min((v >> 16) + ((v >> 15) & 1), 32767));
        std::memcpy(bytes + 2 * size_t{k}, &half, sizeof half);
    }
}

} // namespace

void FillDemoNoise(int32_t* components, uint32_t count) {
    uint32_t state = DemoNoiseState.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < count; ++k) {
        state = state * 214013u + 2531011u;
        components[k] = (static_cast<int32_t>((state >> 16) & 0x7FFF) - 16384) * 16;
    }
    DemoNoiseState.store(state, std::memory_order_relaxed);
}

DemoSignal::DemoSignal(uint32_t sampleRate) {
    for (int i = 0; i < 3; ++i) {
        Oscilator[i].SetRate(static_cast<int32_t>(sampleRate));
        Oscilator[i].SetFrequency(0);
        Gain[i] = static_cast<float>((1 << (15 - DemoGainExponents[i])) * 3.0517578125e-05);
    }
}

void DemoSignal::Generate(int32_t* samples, uint32_t count, uint32_t centre, uint32_t bandwidth,
                          uint32_t bitsPerSample) {
    // The band in wrapping 32-bit arithmetic, compared as signed.
    const uint32_t half = bandwidth / 2;
    const auto low = static_cast<int32_t>(centre - half);
    const auto high = static_cast<int32_t>(centre + half);

    FillDemoNoise(samples, 2 * count);
    for (int i = 0; i < 3; ++i) {
        if (DemoCarriers[i] < low || DemoCarriers[i] > high)
            continue;
        // The tone lands at +(carrier - centre) Hz: AddTone adds e^{-j theta}.
        Oscilator[i].SetFrequency(static_cast<int32_t>(centre - uint32_t(DemoCarriers[i])));
        Oscilator[i].AddTone(samples, count, Gain[i]);
    }
    if (bitsPerSample == 16)
        PackTo16Bits(samples, 2 * count);
}
