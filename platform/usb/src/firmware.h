// The receiver's firmware: the control requests of endpoint 0 (standard requests for the
// descriptors, the configuration, the interface and endpoint halts; vendor requests 0xC0
// status byte, 0xC1 FPGA chunk, 0xC3 identity block, 0xC4 calibration table), the register
// protocol on endpoints 0x01 and 0x83, and the register map of the FPGA. Register commands do
// nothing until the FPGA is configured: writes are dropped and reads get no reply. Not thread
// safe: the receiver calls it under its lock.
#pragma once

#include "adc_interface.h"
#include "descriptors.h"
#include "fpga_loader.h"
#include "receiver_records.h"
#include "serial_port.h"
#include "signal_model.h"
#include "stream_channel.h"

#include <k317usb_receiver.h>
#include <k317usb_register_protocol.h>
#include <k317usb_transfer.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace k317usb::detail {

struct ControlOutcome {
    bool Stall;
    uint32_t Actual;
};

class Firmware {
public:
    static constexpr size_t kMaxReplies = 64;

    Firmware(const ReceiverConfig& config, const SignalModel& signal);

    ControlOutcome control(const ControlRequest& setup, uint8_t* data, uint32_t length,
                           int64_t now);
    // Data for an out endpoint; true when it fired the synchronisation line.
    bool bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, int64_t now);
    bool hasReply() const { return !replies_.empty(); }
    uint32_t takeReply(uint8_t* out, uint32_t length);
    // The synchronisation line's trigger.
    void trigger(int64_t now);

    // Index of a bulk endpoint of the configuration, or nothing.
    static std::optional<size_t> bulkIndex(uint8_t endpoint);
    uint8_t configuration() const { return configuration_; }
    bool halted(size_t bulk) const { return halted_[bulk]; }
    void halt(size_t bulk) { halted_[bulk] = true; }

    StreamChannel& channel(unsigned c) { return channels_[c]; }
    const StreamChannel& channel(unsigned c) const { return channels_[c]; }
    AdcInterface& adc() { return adc_; }
    const AdcInterface& adc() const { return adc_; }
    SerialPort& serial() { return serial_; }
    const SerialPort& serial() const { return serial_; }
    FpgaState fpgaState() const { return fpga_.state(); }
    bool armed() const { return armed_; }
    const std::vector<uint8_t>& statusBytes() const { return statusBytes_; }
    void recordRegisterWrites(bool record) { recording_ = record; }
    std::vector<RegisterWrite> takeRegisterWrites() { return std::exchange(registerWrites_, {}); }

private:
    ControlOutcome standardRequest(const ControlRequest& setup, uint8_t* data, uint32_t length);
    ControlOutcome vendorRequest(const ControlRequest& setup, uint8_t* data, uint32_t length,
                                 int64_t now);
    // Returns true when the write fired the synchronisation line.
    bool writeRegister(uint16_t reg, uint16_t value, int64_t now);
    uint16_t readRegister(uint16_t reg, int64_t now);
    void resetFabric(int64_t now);

    const ReceiverConfig& config_;
    const Descriptors descriptors_;
    const std::array<uint8_t, kIdentityBlockSize> identity_;
    const std::vector<uint8_t> calibration_;
    uint8_t configuration_ = 0;
    std::array<bool, kBulkEndpoints.size()> halted_{};
    std::vector<uint8_t> statusBytes_;
    FpgaLoader fpga_;

    // The FPGA's fabric, cleared by every new image.
    std::array<StreamChannel, 2> channels_;
    AdcInterface adc_;
    SerialPort serial_;
    bool armed_ = false;
    std::unordered_map<uint16_t, uint16_t> otherRegisters_;
    std::deque<std::array<uint8_t, 6>> replies_;
    uint32_t replyOffset_ = 0; // bytes of the first reply already taken

    bool recording_ = false;
    std::vector<RegisterWrite> registerWrites_;
};

} // namespace k317usb::detail
