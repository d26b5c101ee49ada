// Powering a receiver below the K317 driver: the library's FPGA image reaches the receiver's
// configuration port through the driver, the ADC is programmed, and the calibration table
// stored in the receiver shapes the library's calibration curve.
#include "tests/usb_end_to_end/factory_objects.h"
#include "tests/usb_end_to_end/receiver_handle.h"
#include "tests/usb_end_to_end/stream_pacer.h"
#include "tests/usb_end_to_end/usb_stack.h"

namespace usb_end_to_end {
namespace {

using PowerOnTest = UsbStackTest;

TEST_F(PowerOnTest, LoadsTheFpgaImageProgramsTheAdcAndUsesTheStoredCalibration) {
    k317usb::ReceiverConfig config;
    config.Calibration = {{5'000'000, 500},
                          {20'000'000, 1000},
                          {40'000'000, 2000},
                          {70'000'000, 3000},
                          {90'000'000, 3500}};
    k317usb::SimulatedReceiver& receiver = plug(config);
    FactoryObject<IK317Device> device = OpenFirstListed();
    ASSERT_NE(device, nullptr) << GetLastError();
    EXPECT_EQ(receiver.fpgaState(), k317usb::FpgaState::Unconfigured);

    ASSERT_TRUE(device->SetPower(TRUE)) << GetLastError();

    EXPECT_EQ(receiver.fpgaState(), k317usb::FpgaState::Configured); // all 718,569 bytes
    EXPECT_FALSE(receiver.adcProgram().empty());
    EXPECT_TRUE(device->IsADCSamplingClockLocked()) << GetLastError();
    EXPECT_TRUE(device->IsDeviceConnected()) << GetLastError();
    // Points every 5 MHz from 0 to 95 MHz: interpolated between the stored points, held flat on
    // either side of 50 MHz, and held at the ends.
    float curve[20] = {};
    ASSERT_TRUE(device->GetCalibrationCurve(50'000'000, 100'000'000, curve, 20)) << GetLastError();
    EXPECT_FLOAT_EQ(curve[0], 5.0f);
    EXPECT_FLOAT_EQ(curve[1], 5.0f);
    EXPECT_FLOAT_EQ(curve[5], 12.5f);
    EXPECT_FLOAT_EQ(curve[9], 20.0f);
    EXPECT_FLOAT_EQ(curve[11], 30.0f);
    EXPECT_FLOAT_EQ(curve[15], 31.25f);
    EXPECT_FLOAT_EQ(curve[19], 35.0f);
}

TEST_F(PowerOnTest, AReceiverThatRefusesTheImageStaysOff) {
    k317usb::ReceiverConfig config;
    const k317usb::FpgaImage image = k317usb::StandInFpgaImage();
    config.ExpectedFpga = {image.Size, [image](uint32_t i) {
                               return static_cast<uint8_t>(image.ByteAt(i) ^ (i == 1000));
                           }};
    k317usb::SimulatedReceiver& receiver = plug(config);
    FactoryObject<IK317Device> device = OpenFirstListed();
    ASSERT_NE(device, nullptr) << GetLastError();

    EXPECT_FALSE(device->SetPower(TRUE));

    EXPECT_EQ(GetLastError(), 31u); // the driver's failed vendor request, passed on
    EXPECT_EQ(receiver.fpgaState(), k317usb::FpgaState::Failed);
    BOOL power = TRUE;
    EXPECT_TRUE(device->GetPower(&power));
    EXPECT_FALSE(power);
    EXPECT_FALSE(device->StartDDC1(4096));
    EXPECT_EQ(GetLastError(), 21u);
}

// Powering off stops the stream and keeps the image; closing makes the driver forget it, and
// the next power-on of a new handle sends it again.
TEST_F(PowerOnTest, StreamsAgainAfterPoweringOffAndAfterReopening) {
    k317usb::SimulatedReceiver& receiver = plug({});
    for (int open = 0; open < 2; ++open) {
        ReceiverHandle device(K317_FIRST_AVAILABLE_SERIAL);
        ASSERT_TRUE(device.IsOpen()) << device.OpenError();
        BlockCounter blocks;
        const DeviceCallbacks callbacks = {CountDdc1Block, nullptr, nullptr, nullptr, nullptr};
        ASSERT_TRUE(SetCallbacks(*device, &callbacks, reinterpret_cast<DWORD_PTR>(&blocks)));
        for (int power = 0; power < 2; ++power) {
            ASSERT_TRUE(SetPower(*device, TRUE)) << GetLastError();
            EXPECT_EQ(receiver.fpgaState(), k317usb::FpgaState::Configured);
            ASSERT_TRUE(StartDDC1(*device, 2048)) << GetLastError(); // type 0
            StreamPacer pacer(*clock, PeriodOf(2048, 25'000), blocks);
            EXPECT_TRUE(pacer.Steps(3)) << "open " << open << ", power-on " << power;
            ASSERT_TRUE(SetPower(*device, FALSE)) << GetLastError();
            EXPECT_FALSE(StartDDC1(*device, 2048));
            EXPECT_EQ(GetLastError(), 21u);
        }
    }
}

} // namespace
} // namespace usb_end_to_end
