// The ADC behind register 1. A written word with bit 8 set latches its low byte as the ADC's
// control byte (0x80 oscillator off, 0x02 frequency reference off, 0x40 first Nyquist zone);
// any other word is shifted to the ADC's serial programming interface. The status word tells
// whether the interface is busy (0x200), the clock is present (0x800) and the sampling clock is
// locked (0x400): locked once the ADC has been programmed and while the reference is on.
#pragma once

#include <cstdint>
#include <vector>

namespace k317usb::detail {

class AdcInterface {
public:
    static constexpr uint16_t kLatchControl = 0x100;
    static constexpr uint16_t kBusy = 0x200;
    static constexpr uint16_t kSamplingClockLocked = 0x400;
    static constexpr uint16_t kClockPresent = 0x800;
    static constexpr uint8_t kOscillatorOff = 0x80;
    static constexpr uint8_t kReferenceOff = 0x02;

    void write(uint16_t word);
    uint16_t status() const;
    // The FPGA was loaded again; the busy knob stays.
    void reset() {
        control_ = 0;
        programmed_.clear();
    }

    void setBusy(bool busy) { busy_ = busy; }
    uint8_t control() const { return control_; }
    const std::vector<uint16_t>& programmed() const { return programmed_; }

private:
    bool busy_ = false;
    uint8_t control_ = 0;
    std::vector<uint16_t> programmed_; // words shifted to the ADC since the FPGA was loaded
};

} // namespace k317usb::detail
