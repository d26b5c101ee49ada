/*
 * Models the transmit and receive queues of a serial port in simulated time. Nothing runs by
 * itself: calls that are given the time first let advance send the bytes due under the old
 * settings, then do their own work.
 */
#include "serial_port.h"

#include <utility>

namespace k317usb::detail {

void SerialPort::setEnabled(bool enabled, int64_t now) {
    advance(now);
    if (!enabled) {
        tx_.clear();
        rx_.clear();
    }
    enabled_ = enabled;
    txSince_ = now;
}

void SerialPort::setDivisor(uint16_t divisor, int64_t now) {
    advance(now);
    divisor_ = divisor;
    txSince_ = now;
}

void SerialPort::writeData(uint8_t byte, int64_t now) {
    advance(now);
    // A byte for a full queue or a port that is off is dropped.
    if (!enabled_ || tx_.size() >= kTxCapacity)
        return;
    // An idle transmitter starts this byte now, not when the last one ended.
    if (tx_.empty())
        txSince_ = now;
    tx_.push_back(byte);
}

uint8_t SerialPort::readData(int64_t now) {
    advance(now);
    if (rx_.empty())
        return 0;
    const uint8_t byte = rx_.front();
    rx_.pop_front();
    return byte;
}

uint16_t SerialPort::rxWaiting(int64_t now) {
    advance(now);
    return static_cast<uint16_t>(rx_.size());
}

uint16_t SerialPort::txWaiting(int64_t now) {
    advance(now);
    return static_cast<uint16_t>(tx_.size());
}

void SerialPort::reset(int64_t now) {
    setEnabled(false, now);
    divisor_ = 0;
}

void SerialPort::receive(const std::vector<uint8_t>& bytes, int64_t now) {
    advance(now);
    for (uint8_t byte : bytes)
        accept(byte);
}

std::vector<uint8_t> SerialPort::takeTransmitted(int64_t now) {
    advance(now);
    return std::exchange(transmitted_, {});
}

void SerialPort::advance(int64_t now) {
    if (!enabled_ || divisor_ == 0)
        return;
    // With divisor 217 a byte takes 86,800 ns: of three queued bytes, two have gone after 200,000
    // ns, and 26,400 ns count toward the third.
    const int64_t perByte = kNsPerByteAndDivisor * divisor_;
    while (!tx_.empty() && now - txSince_ >= perByte) {
        const uint8_t byte = tx_.front();
        tx_.pop_front();
        txSince_ += perByte;
        transmitted_.push_back(byte);
        if (loopback_)
            accept(byte);
    }
}

void SerialPort::accept(uint8_t byte) {
    if (enabled_ && rx_.size() < kRxCapacity)
        rx_.push_back(byte);
}

} // namespace k317usb::detail
