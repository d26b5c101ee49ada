// Pass-through access to the receiver's serial port: open and close, a read that polls until
// every byte has arrived or the time-out has passed, and a write in pieces that fit the
// receiver's transmit queue. Every poll is a transport request of its own, so the loops do
// not pause between polls.
#include <algorithm>

#include "engine/device/device.h"
#include "engine/device/operation_result.h"
#include "engine/transport/driver.h"

namespace {

constexpr uint32_t kLowestBaudRate = 600;
constexpr uint32_t kHighestBaudRate = 115200;
constexpr uint32_t kTransmitQueueBytes = 1024;

} // namespace

BOOL WINAPI CDevice::OpenCOMPort(uint32_t BaudRate) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (BaudRate < kLowestBaudRate || BaudRate > kHighestBaudRate) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A port that is open already is reopened at the new rate.
    if (IsCOMPortOpened()) {
        CloseCOMPort();
    }
    m_driver->OpenCOMPort(BaudRate);
    return Succeed();
}

BOOL WINAPI CDevice::CloseCOMPort() {
    if (!RequireOpen()) {
        return FALSE;
    }
    m_driver->CloseCOMPort();
    return Succeed();
}

// The transport's answer; the last error stays as it was.
BOOL WINAPI CDevice::IsCOMPortOpened() {
    return RequireOpen() ? static_cast<BOOL>(m_driver->IsCOMPortOpened()) : FALSE;
}

BOOL WINAPI CDevice::ReadFromCOMPort(void* Buffer, uint32_t Size, uint32_t* BytesRead) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Buffer == nullptr || Size == 0 || BytesRead == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* bytes = static_cast<uint8_t*>(Buffer);
    uint32_t done = 0;
    *BytesRead = 0;
    const DWORD start = GetTickCount();
    do {
        const uint32_t waiting = m_driver->GetCOMPortRxWaiting();
        if (waiting > 0) {
            const uint32_t count = std::min(waiting, Size - done);
            if (m_driver->ReadFromCOMPort(bytes + done, count) != ERROR_SUCCESS) {
                return Fail(ERROR_READ_FAULT);
            }
            done += count;
            *BytesRead = done;
        }
    } while (done < Size && GetTickCount() - start < m_comPortTimeout);
    return done == Size ? Succeed() : Fail(ERROR_READ_FAULT);
}

// Ends once the receiver has taken every byte.
BOOL WINAPI CDevice::WriteToCOMPort(void* Buffer, uint32_t Size) {
    if (!RequireOpen()) {
        return FALSE;
    }
    if (Buffer == nullptr || Size == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* position = static_cast<uint8_t*>(Buffer);
    uint32_t remaining = Size;
    while (remaining > 0) {
        // A queue reported as over-full has no room rather than a wrapped-around lot of it.
        const uint32_t waiting = m_driver->GetCOMPortTxWaiting();
        if (waiting < kTransmitQueueBytes) {
            const uint32_t count = std::min(kTransmitQueueBytes - waiting, remaining);
            m_driver->WriteToCOMPort(position, count);
            position += count;
            remaining -= count;
        }
    }
    return Succeed();
}

// Needs no open receiver: the time-out belongs to the object and survives Open.
BOOL WINAPI CDevice::SetCOMPortTimeout(uint32_t Timeout) {
    m_comPortTimeout = Timeout;
    return Succeed();
}
