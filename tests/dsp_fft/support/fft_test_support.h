// Shared pieces of the FFT tests: a direct DFT in double precision, random blocks, and an
// allocator that counts and refuses allocations of the FFT module.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using Complex = std::complex<double>;

// X_k = sum_n x_n e^(sign j 2 pi k n / N) for the given bins, evaluated directly (N a power of
// two).
std::vector<Complex> DirectDft(const std::vector<Complex>& x, int sign,
                               const std::vector<uint32_t>& bins);
// Every bin 0 .. N-1.
std::vector<Complex> DirectDft(const std::vector<Complex>& x, int sign);
// Every bin for N up to 1024; above, 32 bins spread over the spectrum (the first, the last and
// an odd stride between), paired with their indexes.
struct DftSample {
    std::vector<uint32_t> Bins;
    std::vector<Complex> Values;
};
DftSample SampledDft(const std::vector<Complex>& x, int sign);

// rev_b(i): i with its low b bits reversed.
uint32_t ReverseBits(uint32_t i, uint32_t bits);
uint32_t Log2(uint32_t n);

std::vector<Complex> RandomComplex(uint32_t n, std::mt19937& rng);

// Every power of two from 16 to 2^18.
std::vector<uint32_t> TransformSizes();

// While alive, FFT allocations go through a counter; allocations from number `failFrom` on
// (counted from 0 at construction) fail, until Allow() is called.
class CountingAllocator {
public:
    explicit CountingAllocator(int failFrom = -1);
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    int Count() const; // allocations attempted so far
    void FailFrom(int index);
    void Allow();
};

// Runs DspLibraryInit once for the test binary (the dB kernels read its log2 table).
void InitDspLibraryOnce();
