// What a simulated receiver is made of: its USB identity, the identity block and calibration
// table in its memory, the FPGA image it accepts, the antenna signal its channels receive and
// the synchronisation line it is plugged into.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace k317usb {

class SyncLine;

// One carrier at the antenna. Amplitude: of the complex tone at the down-converter's output, as
// a fraction of full scale.
struct Tone {
    double FrequencyHz;
    double Amplitude;
};

// What the sample endpoints carry.
enum class SamplePattern : uint8_t {
    Signal,  // the antenna's tones through the channel's oscillator and filter, plus noise
    Counter, // sample k of a run: I = k, Q = ~k (each cut to the component's width)
};

// One entry of the stored calibration table (8 bytes on the wire).
struct CalibrationPoint {
    uint32_t FrequencyHz;
    int16_t Value; // 0.01 dB
};

// The only FPGA image the receiver configures itself from.
struct FpgaImage {
    uint32_t Size = 0;
    std::function<uint8_t(uint32_t index)> ByteAt;
};

// The build's stand-in image, the one the library carries as its resource.
FpgaImage StandInFpgaImage();

struct ReceiverConfig {
    // Identity block: at most 9 characters are stored (the driver keeps 8).
    std::string SerialNumber = "SIM00001";
    uint16_t VersionA = 0x0102;
    uint16_t VersionB = 0x0201;
    uint16_t CalibrationVersion = 0x100;
    std::vector<CalibrationPoint> Calibration = {
        {1'000'000, 1400}, {30'000'000, 1500}, {60'000'000, 1900}, {90'000'000, 2300}};

    // USB descriptors: a specification number of 3.x gives SuperSpeed descriptors.
    uint16_t BcdUsb = 0x0200;
    uint16_t VendorId = 0x4B31;
    uint16_t ProductId = 0x0317;
    uint16_t BcdDevice = 0x0100;
    // The configuration value of each configuration descriptor, in index order.
    std::vector<uint8_t> ConfigurationValues = {1};

    FpgaImage ExpectedFpga = StandInFpgaImage();
    uint16_t Register3 = 0x0317; // the firmware's status word

    SamplePattern Pattern = SamplePattern::Signal;
    std::vector<Tone> Tones = {
        {10'000'000.0, 1.0 / 16}, {10'001'000.0, 1.0 / 64}, {21'500'000.0, 1.0 / 32}};
    double NoiseAmplitude = 1.0 / 8192; // of full scale, uniform, per component
    uint64_t NoiseSeed = 1;
    // Bytes a sample endpoint buffers while no transfer takes them; what comes beyond is lost.
    uint64_t FifoBytes = 16u << 20;

    std::shared_ptr<SyncLine> Line; // none: the receiver shares no line
    bool SerialLoopback = false;    // what the serial port sends comes back to it
};

} // namespace k317usb
