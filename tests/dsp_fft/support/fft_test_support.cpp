/*
 * Provides reference spectra, test inputs and an allocation hook for FFT tests. Both full and
 * sampled spectra end in the same DirectDft sum, which differs only in the list of bins it
 * receives. The hook swaps the global FftAllocate for a counting function, and its counters are
 * file-level state shared by every CountingAllocator, so the objects themselves hold nothing.
 */
#include "tests/dsp_fft/support/fft_test_support.h"

#include "dsp/dsp_init.h"
#include "dsp/fft_heap.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <numbers>

std::vector<Complex> DirectDft(const std::vector<Complex>& x, int sign,
                               const std::vector<uint32_t>& bins) {
    const auto n = static_cast<uint32_t>(x.size());
    // e^(sign j 2 pi m / N) for every m, so that every angle is reduced exactly; the sums run in
    // extended precision, so that the reference stays well below the double transforms' error.
    std::vector<long double> cosine(n), sine(n);
    for (uint32_t m = 0; m < n; ++m) {
        const long double angle = sign * 2 * std::numbers::pi_v<long double> * m / n;
        cosine[m] = std::cos(angle);
        sine[m] = std::sin(angle);
    }
    std::vector<Complex> result;
    for (uint32_t k : bins) {
        long double re = 0, im = 0;
        // k i mod N, stepped; N is a power of two.
        for (uint32_t i = 0, m = 0; i < n; ++i, m = (m + k) & (n - 1)) {
            const long double xr = x[i].real(), xi = x[i].imag();
            re += xr * cosine[m] - xi * sine[m];
            im += xr * sine[m] + xi * cosine[m];
        }
        result.emplace_back(static_cast<double>(re), static_cast<double>(im));
    }
    return result;
}

std::vector<Complex> DirectDft(const std::vector<Complex>& x, int sign) {
    std::vector<uint32_t> bins(x.size());
    for (uint32_t k = 0; k < bins.size(); ++k) {
        bins[k] = k;
    }
    return DirectDft(x, sign, bins);
}

DftSample SampledDft(const std::vector<Complex>& x, int sign) {
    const auto n = static_cast<uint32_t>(x.size());
    DftSample sample;
    if (n <= 1024) {
        for (uint32_t k = 0; k < n; ++k) {
            sample.Bins.push_back(k);
        }
    } else {
        // Forcing the stride odd makes the sample hit both even and odd bins: n = 2048 gives 68 |
        // 1 = 69, so bins 0, 69, ..., 2001, then 2047.
        const uint32_t stride = (n / 30) | 1;
        for (uint32_t k = 0; k < n; k += stride) {
            sample.Bins.push_back(k);
        }
        sample.Bins.push_back(n - 1);
    }
    sample.Values = DirectDft(x, sign, sample.Bins);
    return sample;
}

uint32_t ReverseBits(uint32_t i, uint32_t bits) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b) {
        // Bits of i at or above the given width are dropped; with 3 bits, 3 (011) becomes 6 (110).
        r |= ((i >> b) & 1) << (bits - 1 - b);
    }
    return r;
}

// Rounds up when n is not a power of two (1000 gives 10); 0 and 1 both give 0.
uint32_t Log2(uint32_t n) {
    uint32_t bits = 0;
    while ((1u << bits) < n) {
        ++bits;
    }
    return bits;
}

std::vector<Complex> RandomComplex(uint32_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<Complex> x(n);
    for (auto& z : x) {
        // Braces fix the draw order, real part first, so a given generator state reproduces the
        // same block.
        z = {value(rng), value(rng)};
    }
    return x;
}

std::vector<uint32_t> TransformSizes() {
    std::vector<uint32_t> sizes;
    for (uint32_t n = 16; n <= (1u << 18); n *= 2) {
        sizes.push_back(n);
    }
    return sizes;
}

namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_failFrom{-1};
// A single slot, so only one CountingAllocator may be alive at a time.
FftAllocateFunction g_previous = nullptr;

void* CountingAllocate(std::size_t bytes) {
    // Refused attempts are counted too; with failFrom = 2, calls 0 and 1 succeed and later ones
    // get null.
    const int index = g_count.fetch_add(1);
    const int failFrom = g_failFrom.load();
    if (failFrom >= 0 && index >= failFrom) {
        return nullptr;
    }
    return std::malloc(bytes);
}

} // namespace

CountingAllocator::CountingAllocator(int failFrom) {
    g_count = 0;
    g_failFrom = failFrom;
    g_previous = FftAllocate;
    FftAllocate = CountingAllocate;
}

CountingAllocator::~CountingAllocator() {
    FftAllocate = g_previous;
    g_failFrom = -1;
}

int CountingAllocator::Count() const {
    return g_count.load();
}

void CountingAllocator::FailFrom(int index) {
    // The index is absolute since construction, so passing Count() makes the very next allocation
    // fail.
    g_failFrom = index;
}

void CountingAllocator::Allow() {
    g_failFrom = -1;
}

void InitDspLibraryOnce() {
    static std::once_flag once;
    // Concurrent callers wait here until the first one's initialisation has finished.
    std::call_once(once, DspLibraryInit);
}
