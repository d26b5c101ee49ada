// A receiver object from CreateInstance, for what the flat interface does not export (the
// calibration curve); given back when it goes out of scope.
#pragma once

#include <K317API.h>

#include <memory>

namespace usb_end_to_end {

struct ReleaseDevice {
    void operator()(IK317Device* device) const { device->Release(); }
};
using DeviceObject = std::unique_ptr<IK317Device, ReleaseDevice>;

// A new receiver object opened on the first receiver listed, or null.
inline DeviceObject OpenFirstListed() {
    void* instance = nullptr;
    if (!CreateInstance(K317_IID_DEVICE, &instance))
        return nullptr;
    DeviceObject device(static_cast<IK317Device*>(instance));
    DeviceInfo record{};
    if (GetDeviceList(&record, sizeof record) != 1 || !device->Open(&record))
        return nullptr;
    return device;
}

} // namespace usb_end_to_end
