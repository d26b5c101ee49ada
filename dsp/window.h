// Window functions for FIR design and spectrum analysis.
#pragma once

#include <cstdint>

enum WindowType : uint32_t {
    WindowRectangular = 0,
    WindowTriangular = 1,
    WindowSine = 2,
    WindowHamming = 3,
    WindowBlackman = 4, // parameter alpha
    WindowHann = 5,
    WindowLanczos = 6,
    WindowGaussian = 7, // parameter sigma
    WindowBartlettHann = 8,
    WindowNuttall = 9,
    WindowBlackmanHarris = 10,
    WindowBlackmanNuttall = 11,
    WindowFlatTop = 12,
};
inline constexpr uint32_t kWindowTypeCount = 13;

// Layouts of MakeWindow's output.
enum WindowLayout : uint32_t {
    WindowFirstHalf = 1,  // w(0) .. w(H-1)
    WindowFromCentre = 2, // w(H-1) .. w(0): the centre first, then outwards
    WindowWhole = 3,      // w(0) .. w(L-1)
};

// Default window parameters (alpha, sigma) of the owners.
inline constexpr double kDefaultWindowAlpha = 0.16;
inline constexpr double kDefaultWindowSigma = 0.4;

// Writes the window of `length` samples in the given layout and returns the number of values
// written: H = (length + 1) / 2 for the half layouts, length for the whole window; 0 (nothing
// written) for an unknown type or layout or a length of 0. `parameters` points to the pair
// (alpha, sigma); null means the defaults. A window of one sample is the window's centre value.
// The destination holds at least H values for the half layouts and `length` for the whole.
uint32_t MakeWindow(uint32_t type, double* destination, const double* parameters, uint32_t length,
                    uint32_t mode);
