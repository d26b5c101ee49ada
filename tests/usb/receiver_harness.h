// Drives one simulated receiver transfer by transfer, as the bus below the driver would, on a
// manual clock unless a test asks for the real one.
#pragma once

#include <k317usb_clock.h>
#include <k317usb_receiver.h>
#include <k317usb_register_protocol.h>

#include "include/K317Protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace k317usb_test {

using namespace k317usb;

inline constexpr uint8_t kRequestOut = 0x40; // vendor, device
inline constexpr uint8_t kRequestIn = 0xC0;
inline constexpr uint8_t kSamples0 = 0x81;
inline constexpr uint8_t kSamples1 = 0x82;

inline uint8_t TestImageByte(uint32_t index) {
    return static_cast<uint8_t>(index * 131 + (index >> 9));
}
inline FpgaImage TestImage(uint32_t size) {
    return {size, TestImageByte};
}
inline std::vector<uint8_t> TestImageBytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = TestImageByte(i);
    return bytes;
}

// The wValue of the chunk at `offset` of an image of `total` bytes sent in 512-byte chunks.
inline uint16_t FpgaChunkValue(uint32_t offset, uint32_t length, uint32_t total) {
    const bool first = offset == 0;
    const bool last = offset + length == total;
    return static_cast<uint16_t>((first ? 0x8000 : 0) | (last ? 0x4000 : 0) | (length & 0xFFF));
}

inline ReceiverConfig TestConfig() {
    ReceiverConfig config;
    config.ExpectedFpga = TestImage(1300);
    return config;
}

// A transfer with its own buffer, submitted once; tells when it has ended.
class PendingTransfer {
public:
    PendingTransfer(uint8_t endpoint, std::vector<uint8_t> data) : data_(std::move(data)) {
        transfer_.Endpoint = endpoint;
        transfer_.Buffer = data_.data();
        transfer_.Length = static_cast<uint32_t>(data_.size());
        transfer_.Completion = [this](Transfer&) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            cv_.notify_all();
        };
    }
    PendingTransfer(const PendingTransfer&) = delete;
    PendingTransfer& operator=(const PendingTransfer&) = delete;

    Transfer& transfer() { return transfer_; }
    // Submits it; true when it pends.
    bool submit(SimulatedReceiver& receiver) {
        const bool pending = receiver.submit(transfer_) == Submitted::Pending;
        std::lock_guard lock(mutex_);
        ended_ = ended_ || !pending;
        return pending;
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Waits for the end; the limit only keeps a broken test from hanging.
    bool waitEnded() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return ended_; });
    }
    TransferStatus status() const { return transfer_.Status; }
    // The bytes moved.
    std::vector<uint8_t> data() const { return {data_.begin(), data_.begin() + transfer_.Actual}; }

private:
    std::vector<uint8_t> data_;
    Transfer transfer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

struct Result {
    TransferStatus Status;
    std::vector<uint8_t> Data;
};

class ReceiverHarness {
public:
    explicit ReceiverHarness(ReceiverConfig config = TestConfig(),
                             std::shared_ptr<Clock> clock = std::make_shared<ManualClock>())
        : clock_(std::move(clock)), receiver_(std::make_unique<SimulatedReceiver>(config, clock_)) {
    }

    SimulatedReceiver& receiver() { return *receiver_; }
    ManualClock& manualClock() { return static_cast<ManualClock&>(*clock_); }
    void advance(std::chrono::nanoseconds interval) { manualClock().advance(interval); }

    // One transfer, waited for.
    Result transfer(uint8_t endpoint, ControlRequest setup, std::vector<uint8_t> data) {
        PendingTransfer pending(endpoint, std::move(data));
        pending.transfer().Setup = setup;
        if (pending.submit(*receiver_)) {
            EXPECT_TRUE(pending.waitEnded());
        }
        return {pending.status(), pending.data()};
    }
    Result control(ControlRequest setup, std::vector<uint8_t> data) {
        return transfer(kControlEndpoint, setup, std::move(data));
    }
    Result controlIn(ControlRequest setup, uint32_t length) {
        return control(setup, std::vector<uint8_t>(length));
    }
    Result vendorOut(uint8_t request, uint16_t value, std::vector<uint8_t> data = {}) {
        return control({kRequestOut, request, value, 0}, std::move(data));
    }
    Result vendorIn(uint8_t request, uint32_t length) {
        return controlIn({kRequestIn, request, 0, 0}, length);
    }
    Result bulkOut(uint8_t endpoint, std::vector<uint8_t> data) {
        return transfer(endpoint, {}, std::move(data));
    }
    Result bulkIn(uint8_t endpoint, uint32_t length) {
        return transfer(endpoint, {}, std::vector<uint8_t>(length));
    }

    Result selectConfiguration(uint8_t value) { return control({0x00, 9, value, 0}, {}); }

    // Sends `image` in 512-byte chunks as the driver does; the status of the last chunk sent.
    TransferStatus download(const std::vector<uint8_t>& image) {
        TransferStatus status = TransferStatus::Success;
        for (uint32_t offset = 0; offset < image.size() && status == TransferStatus::Success;) {
            const uint32_t length = std::min<uint32_t>(512, image.size() - offset);
            status = vendorOut(0xC1, FpgaChunkValue(offset, length, image.size()),
                               {image.begin() + offset, image.begin() + offset + length})
                         .Status;
            offset += length;
        }
        return status;
    }

    // Configuration 1 selected and the expected FPGA image loaded.
    void bringUp() {
        ASSERT_EQ(selectConfiguration(1).Status, TransferStatus::Success);
        ASSERT_EQ(download(TestImageBytes(receiver_->config().ExpectedFpga.Size)),
                  TransferStatus::Success);
    }

    void writeRegister(uint16_t reg, uint16_t value) {
        const auto command = EncodeRegisterWrite(reg, value);
        ASSERT_EQ(bulkOut(kCommandEndpoint, {command.begin(), command.end()}).Status,
                  TransferStatus::Success);
    }
    // Programs channel c as the driver does (the channel held, phase, tuning, header words with
    // channel 1's fourth halved, coefficients last to first), then runs it.
    void programChannel(unsigned c, const StartParams& params) {
        const uint16_t base = static_cast<uint16_t>(16 + 16 * c);
        uint16_t header[5];
        std::memcpy(header, params.ChannelHeader, sizeof header);
        writeRegister(base, header[0] & ~1);
        writeWord(base + 3, params.PhaseShiftWord);
        writeWord(base + 1, params.TuningWord);
        for (unsigned k = 1; k <= 4; ++k)
            writeRegister(base + 4 + k, k == 4 && c == 1 ? header[4] >> 1 : header[k]);
        for (uint32_t i = params.CoefficientCount; i-- > 0;)
            writeWord(base + 9, params.Coefficients[i]);
        writeRegister(base, header[0]);
    }
    // A 32-bit word into registers reg (low half) and reg + 1 (high half).
    void writeWord(uint16_t reg, uint32_t word) {
        writeRegister(reg, static_cast<uint16_t>(word));
        writeRegister(reg + 1, static_cast<uint16_t>(word >> 16));
    }

    uint16_t readRegister(uint16_t reg) {
        const auto command = EncodeRegisterRead(reg);
        EXPECT_EQ(bulkOut(kCommandEndpoint, {command.begin(), command.end()}).Status,
                  TransferStatus::Success);
        const Result reply = bulkIn(kReplyEndpoint, 1024);
        EXPECT_EQ(reply.Data.size(), 6u);
        return reply.Data.size() == 6 ? DecodeRegisterReply(reply.Data.data()) : 0xFFFF;
    }

private:
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<SimulatedReceiver> receiver_;
};

} // namespace k317usb_test
