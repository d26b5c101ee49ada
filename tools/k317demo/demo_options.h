#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The frequencies that the demo receives by default: a carrier of the library's simulated
// receiver, and one of the simulated USB receiver's (which has another 1 kHz above it).
inline constexpr uint32_t kDemoCarrierHz = 20'000'000;
inline constexpr uint32_t kUsbCarrierHz = 10'000'000;

// What the demo is asked to do.
struct DemoOptions {
    double seconds = 3.0;
    uint32_t ddc1Type = 0;
    uint32_t frequency = kDemoCarrierHz; // kUsbCarrierHz with --usb unless given
    bool usb = false;                    // through the K317 driver from a simulated USB receiver
    uint32_t mode = 0; // CW: the carrier is heard as a tone at the CW offset (800 Hz)
    std::string output = "k317demo.wav";
    bool help = false;
};

// The options of the command line, or nothing (with the reason in `error`) when a flag is
// unknown, lacks its value or has a value out of range.
std::optional<DemoOptions> ParseDemoOptions(int argc, char** argv, std::string& error);

// The usage text, for --help and for refused flags.
std::string DemoUsage(const char* program);

// The name of a demodulator mode number, for messages.
const char* DemodulatorModeName(uint32_t mode);
