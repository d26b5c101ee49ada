// Objects from the library's interface factory, for what the flat interface does not export (the
// calibration curve, coherent sets); each is given back when it goes out of scope.
#pragma once

#include <K317API.h>

#include <gtest/gtest.h>

#include <memory>

namespace usb_end_to_end {

template <class Interface>
struct Released {
    void operator()(Interface* object) const { object->Release(); }
};
template <class Interface>
using FactoryObject = std::unique_ptr<Interface, Released<Interface>>;

// A new object of the interface `id`, or null.
template <class Interface>
FactoryObject<Interface> Create(uint32_t id) {
    void* instance = nullptr;
    EXPECT_TRUE(CreateInstance(id, &instance)) << GetLastError();
    return FactoryObject<Interface>(static_cast<Interface*>(instance));
}

// A new receiver object opened on the first receiver listed, or null.
inline FactoryObject<IK317Device> OpenFirstListed() {
    FactoryObject<IK317Device> device = Create<IK317Device>(K317_IID_DEVICE);
    DeviceInfo record{};
    if (!device || GetDeviceList(&record, sizeof record) != 1 || !device->Open(&record))
        return nullptr;
    return device;
}

} // namespace usb_end_to_end
