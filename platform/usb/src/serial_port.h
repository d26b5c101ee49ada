// The serial port behind registers 64 to 68: enable, divisor of the 25 MHz clock, data (one
// byte per access) and the two queue counts. The transmitter sends one byte per ten bit times
// of the programmed rate; what it sent is kept for tests, and comes back to the receiver when
// the port is looped back. While the port is off nothing is sent or received.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace k317usb::detail {

class SerialPort {
public:
    static constexpr uint32_t kTxCapacity = 1024;
    static constexpr uint32_t kRxCapacity = 0x7FF;
    static constexpr int64_t kNsPerByteAndDivisor = 400; // 10 bits of 40 ns each

    explicit SerialPort(bool loopback) : loopback_(loopback) {}

    void setEnabled(bool enabled, int64_t now);
    bool enabled() const { return enabled_; }
    void setDivisor(uint16_t divisor, int64_t now);
    uint16_t divisor() const { return divisor_; }
    void writeData(uint8_t byte, int64_t now);
    uint8_t readData(int64_t now);
    uint16_t rxWaiting(int64_t now);
    uint16_t txWaiting(int64_t now);
    void reset(int64_t now);

    // The far end of the line.
    void receive(const std::vector<uint8_t>& bytes, int64_t now);
    std::vector<uint8_t> takeTransmitted(int64_t now);

private:
    void advance(int64_t now);
    void accept(uint8_t byte);

    bool loopback_;
    bool enabled_ = false;
    uint16_t divisor_ = 0;
    std::deque<uint8_t> tx_;
    std::deque<uint8_t> rx_;
    int64_t txSince_ = 0; // when the byte at the head of tx_ began
    std::vector<uint8_t> transmitted_;
};

} // namespace k317usb::detail
