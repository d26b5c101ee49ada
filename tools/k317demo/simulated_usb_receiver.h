#pragma once

#include <memory>
#include <string>

struct _DRIVER_OBJECT;
namespace k317usb {
class PluggedReceiver;
}

// The stack below the library for --usb: the K317 driver loaded into the kernel stand-in with
// one simulated receiver plugged into the USB bus below it, streaming in real time. The library
// then finds that receiver as it would find a real one, and reaches it through device I/O, the
// driver and the receiver's firmware.
class SimulatedUsbReceiver {
public:
    SimulatedUsbReceiver();
    // Unplugs the receiver (every handle to it must be closed by now) and unloads the driver.
    ~SimulatedUsbReceiver();
    SimulatedUsbReceiver(const SimulatedUsbReceiver&) = delete;
    SimulatedUsbReceiver& operator=(const SimulatedUsbReceiver&) = delete;

    // False, with the reason in `Failure`, when the driver did not load or the receiver did not
    // start.
    bool IsPlugged() const { return m_receiver != nullptr; }
    const std::string& Failure() const { return m_failure; }
    const std::string& SerialNumber() const { return m_serialNumber; }

private:
    _DRIVER_OBJECT* m_driver = nullptr;
    std::unique_ptr<k317usb::PluggedReceiver> m_receiver;
    std::string m_serialNumber;
    std::string m_failure;
};
