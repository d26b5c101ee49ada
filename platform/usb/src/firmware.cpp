/*
 * Turns control requests and register commands into changes of the receiver's state, and answers
 * from that state. Control setups branch by type into standard and vendor requests, with a stall
 * as the refusal. Bulk commands are parsed one after another: writes reach the channels, the ADC,
 * the serial port or plain storage, and reads queue replies that takeReply() hands out in order.
 * The FPGA loader gates the register side, and a chunk that does not end in the configured state
 * clears the fabric.
 */
#include "firmware.h"

#include "usb_requests.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace k317usb::detail {
namespace {

// Vendor requests.
constexpr uint8_t kStatusByteRequest = 0xC0;
constexpr uint8_t kFpgaChunkRequest = 0xC1;
constexpr uint8_t kIdentityRequest = 0xC3;
constexpr uint8_t kCalibrationRequest = 0xC4;

// Register map.
constexpr uint16_t kAdcRegister = 1;
constexpr uint16_t kStatusRegister = 3;
constexpr uint16_t kSyncRegister = 5;
constexpr uint16_t kChannelBase[2] = {16, 32};
constexpr uint16_t kSerialEnable = 64;
constexpr uint16_t kSerialDivisor = 65;
constexpr uint16_t kSerialData = 66;
constexpr uint16_t kSerialRxWaiting = 67;
constexpr uint16_t kSerialTxWaiting = 68;
constexpr uint16_t kQueueCountMask = 0x7FF;

constexpr uint16_t kSyncDisarm = 0;
constexpr uint16_t kSyncArm = 1;
constexpr uint16_t kSyncFire = 2;

constexpr uint16_t kReadCommand = 0xC000;
constexpr uint16_t kWriteCommand = 0x8000;

constexpr ControlOutcome kStall{true, 0};

// Sends no more than the host asked for: it may read the first 9 bytes of a 60-byte configuration
// descriptor, find the total length there and ask again for all 60.
ControlOutcome Answer(const uint8_t* source, size_t size, uint8_t* data, uint32_t length) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, length));
    std::memcpy(data, source, n);
    return {false, n};
}

struct ChannelRegister {
    unsigned Channel;
    unsigned Index;
};

// Registers 16 to 26 belong to channel 0 and 32 to 42 to channel 1: register 35 gives channel 1,
// index 3, while 27 to 31 give nothing.
std::optional<ChannelRegister> ChannelRegisterOf(uint16_t reg) {
    for (unsigned c = 0; c < 2; ++c)
        if (reg >= kChannelBase[c] && reg < kChannelBase[c] + kChannelRegisters)
            return ChannelRegister{c, static_cast<unsigned>(reg - kChannelBase[c])};
    return std::nullopt;
}

} // namespace

// config is kept by reference and read again by later requests, so it must outlive the firmware.
// The descriptor, identity and calibration bytes are built once here.
Firmware::Firmware(const ReceiverConfig& config, const SignalModel& signal)
    : config_(config), descriptors_(BuildDescriptors(config)), identity_(IdentityBlock(config)),
      calibration_(CalibrationBytes(config.Calibration)),
      fpga_(config.ExpectedFpga), channels_{StreamChannel(0, signal, config.FifoBytes),
                                            StreamChannel(1, signal, config.FifoBytes)},
      serial_(config.SerialLoopback) {}

// The result follows the order of kBulkEndpoints (0x83 gives 2) and is the index into halted_.
std::optional<size_t> Firmware::bulkIndex(uint8_t endpoint) {
    const auto found = std::find(kBulkEndpoints.begin(), kBulkEndpoints.end(), endpoint);
    if (found == kBulkEndpoints.end())
        return std::nullopt;
    return static_cast<size_t>(found - kBulkEndpoints.begin());
}

ControlOutcome Firmware::control(const ControlRequest& setup, uint8_t* data, uint32_t length,
                                 int64_t now) {
    switch (setup.RequestType & kTypeMask) {
    case kTypeStandard:
        return standardRequest(setup, data, length);
    case kTypeVendor:
        if ((setup.RequestType & kRecipientMask) == kRecipientDevice)
            return vendorRequest(setup, data, length, now);
        return kStall;
    default:
        return kStall;
    }
}

ControlOutcome Firmware::standardRequest(const ControlRequest& setup, uint8_t* data,
                                         uint32_t length) {
    const bool in = (setup.RequestType & kDirectionIn) != 0;
    const uint8_t recipient = setup.RequestType & kRecipientMask;
    switch (setup.Request) {
    case kGetDescriptor: {
        if (!in || recipient != kRecipientDevice)
            return kStall;
        const uint8_t type = setup.Value >> 8;
        const uint8_t index = setup.Value & 0xFF;
        if (type == kDeviceDescriptorType)
            return Answer(descriptors_.Device.data(), descriptors_.Device.size(), data, length);
        if (type == kConfigurationDescriptorType && index < descriptors_.Configurations.size()) {
            const std::vector<uint8_t>& configuration = descriptors_.Configurations[index];
            return Answer(configuration.data(), configuration.size(), data, length);
        }
        return kStall;
    }
    case kSetConfiguration: {
        const uint8_t value = setup.Value & 0xFF;
        const auto& values = config_.ConfigurationValues;
        // Value 0 is accepted although no descriptor carries it: it returns the device to the
        // unconfigured state.
        if (in || recipient != kRecipientDevice ||
            (value != 0 && std::find(values.begin(), values.end(), value) == values.end()))
            return kStall;
        configuration_ = value;
        // Selecting a configuration lifts every halt, even when the same value is selected again.
        halted_ = {};
        return {false, 0};
    }
    case kSetInterface:
        if (in || recipient != kRecipientInterface || configuration_ == 0 || setup.Index != 0 ||
            setup.Value != 0)
            return kStall;
        return {false, 0};
    case kClearFeature: {
        const auto bulk = bulkIndex(static_cast<uint8_t>(setup.Index));
        if (in || recipient != kRecipientEndpoint || setup.Value != kEndpointHalt || !bulk)
            return kStall;
        halted_[*bulk] = false;
        return {false, 0};
    }
    default:
        return kStall;
    }
}

ControlOutcome Firmware::vendorRequest(const ControlRequest& setup, uint8_t* data, uint32_t length,
                                       int64_t now) {
    const bool in = (setup.RequestType & kDirectionIn) != 0;
    switch (setup.Request) {
    case kStatusByteRequest:
        if (in)
            return kStall;
        statusBytes_.push_back(static_cast<uint8_t>(setup.Value));
        return {false, 0};
    case kFpgaChunkRequest: {
        if (in)
            return kStall;
        const bool accepted = fpga_.chunk(setup.Value, data, length);
        // A refused chunk lands here too: one sent out of turn to a configured FPGA fails the
        // loader, and the running channels, queued replies and registers go with it.
        if (!fpga_.configured())
            resetFabric(now);
        return accepted ? ControlOutcome{false, length} : kStall;
    }
    case kIdentityRequest:
        if (!in)
            return kStall;
        return Answer(identity_.data(), identity_.size(), data, length);
    case kCalibrationRequest:
        if (!in)
            return kStall;
        return Answer(calibration_.data(), calibration_.size(), data, length);
    default:
        return kStall;
    }
}

// A fire is only noted in the result, so commands that follow it in the same buffer are applied
// before the caller learns of it.
bool Firmware::bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, int64_t now) {
    if (endpoint != kCommandEndpoint || !fpga_.configured())
        return false;
    bool fired = false;
    for (uint32_t i = 0; i + 2 <= length;) {
        const uint16_t command = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        const uint16_t reg = command & kRegisterMask;
        // Reads must be tested first, because their two top bits include the write bit: 0xC005
        // reads register 5, 0x8005 writes it, and 0x4005 is neither.
        if ((command & kReadCommand) == kReadCommand) {
            // With the queue full the register is not read at all, so no side effect of reading
            // takes place either.
            if (replies_.size() < kMaxReplies)
                replies_.push_back(EncodeRegisterReply(reg, readRegister(reg, now)));
            i += 2;
        } else if (command & kWriteCommand) {
            // A write cut off by the end of the transfer is dropped; no partial command carries
            // over to the next one.
            if (i + 6 > length)
                break;
            fired |= writeRegister(reg, static_cast<uint16_t>(data[i + 2] | data[i + 4] << 8), now);
            i += 6;
        } else {
            i += 2; // no command: skipped
        }
    }
    return fired;
}

// Hands out at most one reply per call and keeps what did not fit: with a length of 4, a 6-byte
// reply comes as 4 bytes and then 2.
uint32_t Firmware::takeReply(uint8_t* out, uint32_t length) {
    if (replies_.empty())
        return 0;
    const std::array<uint8_t, 6>& reply = replies_.front();
    const uint32_t n = std::min<uint32_t>(length, reply.size() - replyOffset_);
    std::memcpy(out, reply.data() + replyOffset_, n);
    replyOffset_ += n;
    if (replyOffset_ == reply.size()) {
        replies_.pop_front();
        replyOffset_ = 0;
    }
    return n;
}

bool Firmware::writeRegister(uint16_t reg, uint16_t value, int64_t now) {
    if (recording_)
        registerWrites_.push_back({reg, value});
    // The channel is told whether the line is armed at this moment, so arming has to come before
    // the write that starts a run.
    if (const auto channel = ChannelRegisterOf(reg)) {
        channels_[channel->Channel].write(channel->Index, value, now, armed_);
        return false;
    }
    switch (reg) {
    case kAdcRegister:
        adc_.write(value);
        break;
    case kSyncRegister:
        // Firing leaves armed_ as it is; trigger() ends the armed state.
        if (value == kSyncFire)
            return true;
        if (value == kSyncArm)
            armed_ = true;
        else if (value == kSyncDisarm)
            trigger(now); // what waited for the trigger goes ahead
        break;
    case kSerialEnable:
        serial_.setEnabled(value & 1, now);
        break;
    case kSerialDivisor:
        serial_.setDivisor(value, now);
        break;
    case kSerialData:
        serial_.writeData(static_cast<uint8_t>(value), now);
        break;
    // Registers 3, 67 and 68 also land here when written, but readRegister() answers them from
    // elsewhere, so the stored value does not show.
    default:
        otherRegisters_[reg] = value;
        break;
    }
    return false;
}

uint16_t Firmware::readRegister(uint16_t reg, int64_t now) {
    if (const auto channel = ChannelRegisterOf(reg))
        return channels_[channel->Channel].reg(channel->Index);
    switch (reg) {
    case kAdcRegister:
        return adc_.status();
    case kStatusRegister:
        return config_.Register3;
    case kSyncRegister:
        return armed_ ? 1 : 0;
    case kSerialEnable:
        return serial_.enabled() ? 1 : 0;
    case kSerialDivisor:
        return serial_.divisor();
    case kSerialData:
        return serial_.readData(now);
    case kSerialRxWaiting:
        // The count field is 11 bits wide, 0 to 2047.
        return serial_.rxWaiting(now) & kQueueCountMask;
    case kSerialTxWaiting:
        return serial_.txWaiting(now) & kQueueCountMask;
    default: {
        const auto found = otherRegisters_.find(reg);
        return found == otherRegisters_.end() ? 0 : found->second;
    }
    }
}

void Firmware::trigger(int64_t now) {
    // The flag is cleared before the channels are released, so a second trigger without a new
    // arming does nothing.
    if (!std::exchange(armed_, false))
        return;
    for (StreamChannel& channel : channels_)
        channel.releaseHeld(now);
}

// Clears what lives in the FPGA. The USB configuration, the halts, the status bytes and the
// recorded register writes survive.
void Firmware::resetFabric(int64_t now) {
    for (StreamChannel& channel : channels_)
        channel.reset();
    adc_.reset();
    serial_.reset(now);
    armed_ = false;
    otherRegisters_.clear();
    replies_.clear();
    // Must go back together with the queue, or the first reply of the new image would start in its
    // middle.
    replyOffset_ = 0;
}

} // namespace k317usb::detail
