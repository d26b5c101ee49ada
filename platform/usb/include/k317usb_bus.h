// Test support: simulated receivers plugged into the USB bus below a kernel-mode driver. Each
// receiver becomes a physical device whose URBs reach its firmware: descriptors, configuration
// and interface selection with their pipe handles, vendor requests, bulk transfers that pend per
// pipe and end on the receiver's thread, pipe abort and reset. Unplugging ends every transfer as
// gone, then the plug-and-play manager removes the device.
#pragma once

#include <k317kernel_test.h>
#include <k317usb_receiver.h>

#include <chrono>
#include <memory>
#include <string>

namespace k317usb {

class SimulatedUsbDevice;

// "USB\VID_vvvv&PID_pppp\<serial number>"
std::string InstanceIdOf(const ReceiverConfig& config);

class PluggedReceiver {
public:
    // Plugs the receiver under `driver`: AddDevice, then the start request.
    PluggedReceiver(_DRIVER_OBJECT* driver, ReceiverConfig config,
                    std::shared_ptr<Clock> clock = RealClock());
    // Unplugs a receiver that is still there and waits for its removal.
    ~PluggedReceiver();
    PluggedReceiver(const PluggedReceiver&) = delete;
    PluggedReceiver& operator=(const PluggedReceiver&) = delete;

    SimulatedReceiver& receiver();
    // InstanceIdOf(config), or with "&2", "&3", ... after it while another receiver with the same
    // serial number (in any case) is plugged in.
    const std::string& instanceId() const;
    k317kernel::DeviceNode& node() { return node_; }
    k317kernel::NtStatus plugStatus() const { return node_.plugStatus(); }

    // The cable is pulled: every transfer ends as gone, then surprise removal, and the removal
    // once the last handle to the device is closed.
    void unplug();
    bool waitRemoved(std::chrono::milliseconds limit) { return node_.waitRemoved(limit); }

private:
    std::shared_ptr<SimulatedUsbDevice> device_;
    k317kernel::DeviceNode node_;
};

} // namespace k317usb
