/*
 * Loads the driver, then builds one plugged receiver on it; a step that fails records its reason
 * and leaves m_receiver null, which is what IsPlugged tests.
 */
#include "tools/k317demo/simulated_usb_receiver.h"

#include <k317kernel_test.h>
#include <k317usb_bus.h>

extern "C" k317kernel::NtStatus DriverEntry(_DRIVER_OBJECT* driver, _UNICODE_STRING* registry);

SimulatedUsbReceiver::SimulatedUsbReceiver() {
    k317kernel::NtStatus status = 0;
    m_driver = k317kernel::LoadDriver(DriverEntry, "K317", &status);
    if (m_driver == nullptr) {
        m_failure = "the K317 driver did not load (status " + std::to_string(status) + ")";
        return;
    }
    k317usb::ReceiverConfig config;
    config.BcdUsb = 0x0300; // a USB 3 connection serves every DDC1 type
    m_serialNumber = config.SerialNumber;
    auto receiver = std::make_unique<k317usb::PluggedReceiver>(m_driver, config);
    // On a failed start the local pointer destroys the receiver on return, while the driver stays
    // loaded until the destructor.
    if (receiver->plugStatus() != 0) {
        m_failure = "the K317 driver did not start the receiver (status " +
                    std::to_string(receiver->plugStatus()) + ")";
        return;
    }
    m_receiver = std::move(receiver);
}

SimulatedUsbReceiver::~SimulatedUsbReceiver() {
    // Explicit, because members are destroyed only after this body, when the driver would already
    // be unloaded.
    m_receiver.reset();
    if (m_driver != nullptr) {
        k317kernel::UnloadDriver(m_driver);
    }
}
