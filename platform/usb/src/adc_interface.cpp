/*
 * Sorts the words written to the ADC register into a latched control byte and a programming list,
 * and derives the status word from both.
 */
#include "adc_interface.h"

namespace k317usb::detail {

void AdcInterface::write(uint16_t word) {
    if (word & kLatchControl)
        control_ = static_cast<uint8_t>(word);
    else
        programmed_.push_back(word);
}

uint16_t AdcInterface::status() const {
    uint16_t status = busy_ ? kBusy : 0;
    // With the oscillator off neither clock bit shows: status is 0, or 0x200 while busy.
    if (control_ & kOscillatorOff)
        return status;
    status |= kClockPresent;
    if (!programmed_.empty() && !(control_ & kReferenceOff))
        status |= kSamplingClockLocked;
    return status;
}

} // namespace k317usb::detail
