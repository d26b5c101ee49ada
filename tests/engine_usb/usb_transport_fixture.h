// A receiver plugged in as a fake driver behind a device interface path, and the USB transport
// that CreateDriver makes for it.
#pragma once

#include "engine/transport/create_driver.h"
#include "engine/transport/driver_usb.h"
#include "tests/engine_core/recording_owner.h"
#include "tests/engine_core/test_support.h"
#include "tests/engine_usb/fake_receiver_device.h"

#include <k317win32_device.h>
#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

inline constexpr char kSerial[] = "K3170042";

class UsbTransportTest : public ::testing::Test {
protected:
    UsbTransportTest() : device(std::make_shared<FakeReceiverDevice>()) {
        device->Config.VersionA = 0x0102;
        device->Config.VersionB = 0x0304;
        std::memcpy(device->Config.SerialNumber, kSerial, 8);
        path = k317device::RegisterDeviceInterface(kClass, std::string("USB\\K317\\") + kSerial,
                                                   device);
        k317device::SetDeviceInterfaceState(path, true);
        k317test::ResetMessageBoxes();
        handlesBefore = k317test::OpenHandleCount();
    }
    ~UsbTransportTest() override {
        delete transport;
        k317device::UnregisterDeviceInterface(path);
    }

    // The transport for the fake receiver, as CreateDriver makes it.
    CDriverUsb* Open() {
        CDriver* made = CreateDriver(&owner, path.c_str());
        transport = dynamic_cast<CDriverUsb*>(made);
        EXPECT_NE(transport, nullptr) << "CreateDriver: " << GetLastError();
        if (!transport)
            delete made;
        return transport;
    }
    // Opened and powered: the FPGA image loaded and the ADC initialised.
    CDriverUsb* OpenPowered() {
        if (Open()) {
            EXPECT_TRUE(transport->ChangePower(TRUE)) << GetLastError();
        }
        device->ClearLog();
        return transport;
    }
    // Deletes the transport and checks that the device was closed and every handle that the
    // transport made is gone.
    void CloseAndExpectNothingLeft() {
        delete transport;
        transport = nullptr;
        EXPECT_TRUE(Eventually([&] { return !device->IsOpen(); }));
        EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore);
    }

    static constexpr GUID kClass = {0x7e57a317, 0x05b0, 0x4d1e, {9, 8, 7, 6, 5, 4, 3, 2}};

    RecordingOwner owner;
    std::shared_ptr<FakeReceiverDevice> device;
    std::string path;
    size_t handlesBefore = 0;
    CDriverUsb* transport = nullptr;
};
