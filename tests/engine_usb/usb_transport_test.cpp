// The USB transport against a fake receiver driver: construction and open through CreateDriver,
// the FPGA upload at power-on, the requests of the ADC, serial-port, sync and pipe operations,
// the calibration table, and what a live receiver refuses.
#include "engine/device/calibration_table.h"
#include "platform/fpga/k317_fpga_image.h"
#include "tests/engine_usb/usb_transport_fixture.h"

#include <vector>

namespace {

// Each test opens a transport on the fixture's fake device, calls it, and compares the results
// with what the device recorded. The fake is scripted through its fields and through Fail, where
// error 0 lifts an earlier failure. Opening already puts requests in the device's log, so a test
// that compares the whole log clears it first or starts from OpenPowered, which does so. The Bytes
// helpers turn expected values into raw bytes for comparison with the recorded inputs. The
// calibration tests extend the fixture with a filled table, which must be in place before Open
// because the header is read there.
std::vector<unsigned char> Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

// The type of the argument sets the expected width: Bytes(uint32_t{7}) is four bytes and
// Bytes(uint8_t{1}) is one, so callers spell the type out and a request of the wrong width fails
// the comparison.
template <class T>
std::vector<unsigned char> Bytes(T value) {
    return Bytes(&value, sizeof value);
}

// The size is compared before the bytes, so a truncated upload fails even when all it holds
// matches.
bool IsTheBuiltImage(const std::vector<unsigned char>& image) {
    if (image.size() != K317FpgaImageSize)
        return false;
    for (uint32_t i = 0; i < image.size(); ++i)
        if (image[i] != K317FpgaImageByte(i))
            return false;
    return true;
}

TEST_F(UsbTransportTest, OpensWithTheReceiversIdentity) {
    // Both rounds use the same fake device. Its answers must be set before Open, which is when the
    // transport asks for them.
    for (uint8_t connection : {0, 1}) {
        SCOPED_TRACE(int(connection));
        device->Connection = connection;
        device->Config.CalibrationCount = 9;
        device->Config.CalibrationVersion = 0x100;
        ASSERT_NE(Open(), nullptr);
        // The whole log is compared, so order and number count: opening sends these four requests
        // and does not read the calibration table, although the header announces nine entries.
        EXPECT_EQ(device->Codes(),
                  (std::vector<DWORD>{IoctlGetDriverVersion, IoctlGetInterface,
                                      IoctlGetInterfaceVariant, IoctlGetDeviceConfig}));
        const DeviceInfo& info = transport->Info();
        EXPECT_EQ(std::string(info.DevicePath), path);
        EXPECT_EQ(info.Interface, connection);
        EXPECT_STREQ(info.SerialNumber, kSerial);
        // The fixture puts 0x0102 and 0x0304 in the device's configuration, yet both versions read
        // 0 in Info after an open without power.
        EXPECT_EQ(uint16_t{info.VersionA}, 0);
        EXPECT_EQ(uint16_t{info.VersionB}, 0);
        EXPECT_EQ(info.ReservedByte, 0);
        EXPECT_EQ(uint32_t{info.ReservedWord}, 1u); // packed fields are copied out
        EXPECT_EQ(uint32_t{info.DDC1TypeCount}, connection ? 33u : 24u);
        EXPECT_EQ(transport->GetCalibrationVersion(), 0x100);
        EXPECT_EQ(transport->GetCalibrationCount(), 9);
        EXPECT_FALSE(transport->IsDemo());
        EXPECT_FALSE(transport->IsPowered());
        EXPECT_NE(transport->GetHandle(), nullptr);
        // Open overwrites the transport pointer, so each round has to close its own. The log is
        // cleared after the close, so that the next comparison of Codes starts from nothing.
        CloseAndExpectNothingLeft();
        device->ClearLog();
    }
}

TEST_F(UsbTransportTest, SerialNumberIsTerminatedWhateverTheDriverSends) {
    // Fills the whole field, leaving no zero byte in it. The transport has to add its own
    // terminator after eight characters.
    std::memset(device->Config.SerialNumber, 'Z', sizeof device->Config.SerialNumber);
    ASSERT_NE(Open(), nullptr);
    EXPECT_STREQ(transport->Info().SerialNumber, "ZZZZZZZZ");
}

TEST_F(UsbTransportTest, ConnectionQueryFailureCountsAsUsb2) {
    // With the fake set to 1, the 0 expected below can only come from the failed query, not from
    // an answer. The failure does not stop the open.
    device->Connection = 1;
    device->Fail(IoctlGetInterfaceVariant, ERROR_GEN_FAILURE);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(transport->Info().Interface, 0);
    EXPECT_EQ(uint32_t{transport->Info().DDC1TypeCount}, 24u);
}

TEST_F(UsbTransportTest, FailedIdentityRequestFailsTheOpenAndClosesTheDevice) {
    device->Fail(IoctlGetDeviceConfig, ERROR_GEN_FAILURE);
    // Clears any older error, so the code checked below must have been set by the failed open.
    SetLastError(0);
    // Calls CreateDriver directly, because Open records a test failure when it gets no transport.
    // The fixture's pointer stays null, so its destructor has nothing to delete.
    EXPECT_EQ(CreateDriver(&owner, path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_TRUE(Eventually([&] { return !device->IsOpen(); }));
    EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore);
}

// ---- Power ----

TEST_F(UsbTransportTest, PowerOnSendsTheEmbeddedImageThenInitialisesTheAdc) {
    ASSERT_NE(Open(), nullptr);
    device->ClearLog();
    ASSERT_TRUE(transport->ChangePower(TRUE)) << GetLastError();
    EXPECT_TRUE(transport->IsPowered());
    // The image must go first and the ADC second; the log was cleared after opening, so these are
    // the requests of power-on alone.
    EXPECT_EQ(device->Codes(), (std::vector<DWORD>{IoctlLoadFpga, IoctlInitAdc}));
    EXPECT_TRUE(IsTheBuiltImage(device->LoadedImage()));
    // No message box means that the embedded image was sent without asking the user anything.
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());

    // Powering off sends nothing: the image stays loaded until the device is closed.
    device->ClearLog();
    ASSERT_TRUE(transport->ChangePower(FALSE));
    EXPECT_FALSE(transport->IsPowered());
    EXPECT_TRUE(device->Codes().empty());
    EXPECT_TRUE(device->FpgaLoaded());
    CloseAndExpectNothingLeft();
    EXPECT_FALSE(device->FpgaLoaded());
}

TEST_F(UsbTransportTest, PowerOnFailureLeavesTheTransportUnpowered) {
    struct Case {
        const char* What;
        // A plain function pointer, so the lambdas below cannot capture and are handed the device
        // instead.
        void (*Arrange)(FakeReceiverDevice&);
        DWORD Error;
    };
    // A missing resource and one of the wrong length give the same error, while a refusal by the
    // driver keeps the driver's own code. All cases run on one transport, so a failed power-on
    // must also leave it fit for another try.
    const Case cases[] = {
        {"no resource", [](FakeReceiverDevice&) { k317test::RemoveResource(nullptr, 10, 100); },
         ERROR_INTERNAL_ERROR},
        {"resource one byte short",
         [](FakeReceiverDevice&) {
             k317test::ReplaceResource(nullptr, 10, 100,
                                       std::vector<unsigned char>(K317FpgaImageSize - 1));
         },
         ERROR_INTERNAL_ERROR},
        {"driver refuses the image",
         [](FakeReceiverDevice& d) { d.Fail(IoctlLoadFpga, ERROR_NOT_READY); }, ERROR_NOT_READY},
    };
    ASSERT_NE(Open(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        c.Arrange(*device);
        device->ClearLog();
        EXPECT_FALSE(transport->ChangePower(TRUE));
        EXPECT_EQ(GetLastError(), c.Error);
        EXPECT_FALSE(transport->IsPowered());
        const auto codes = device->Codes();
        // The ADC must not be initialised when the image did not get loaded.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), IoctlInitAdc), 0);
        // Undoes every kind of arrangement, whichever case made it. Without this the next case
        // would meet two faults at once, and the last power-on could not succeed.
        k317test::RestoreResources();
        device->Fail(IoctlLoadFpga, 0);
    }
    EXPECT_TRUE(transport->ChangePower(TRUE));
}

TEST_F(UsbTransportTest, GatedRequestsBeforePowerPassOnTheDriversError) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(transport->ArmSync(1), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(transport->OpenCOMPort(9600), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(transport->InitADC(), 0u); // not gated
    ASSERT_TRUE(transport->ChangePower(TRUE));
    // The same call as before power-on, so the change from ERROR_NOT_READY to 0 is due to power
    // and not to the argument.
    EXPECT_EQ(transport->ArmSync(1), 0u);
}

// ---- Requests ----

TEST_F(UsbTransportTest, RequestsCarryTheirPayloads) {
    ASSERT_NE(OpenPowered(), nullptr);
    EXPECT_EQ(transport->ArmSync(7), 0u);
    EXPECT_EQ(transport->FireSync(1), 0u);
    EXPECT_EQ(transport->WriteADCControl(0x40), 0u);
    EXPECT_EQ(transport->OpenCOMPort(115200), 0u);
    unsigned char text[] = {'a', 'b', 'c'};
    EXPECT_EQ(transport->WriteToCOMPort(text, sizeof text), 0u);
    EXPECT_TRUE(transport->ChangeStatusMode(1));
    EXPECT_EQ(transport->AbortReadPipe(2), 0u);

    // OpenPowered cleared the log, so each list must hold exactly the requests made above, with no
    // extra one from power-on.
    EXPECT_EQ(device->Inputs(IoctlArmSync), InputList{Bytes(uint32_t{7})});
    EXPECT_EQ(device->Inputs(IoctlFireSync), InputList{Bytes(uint32_t{1})});
    // One call makes two 16-bit writes: 0x40 goes out with bit 8 added, 0x40 | 0x100 = 0x140, and
    // a write of 0 follows.
    EXPECT_EQ(device->Inputs(IoctlWriteAdcControl),
              (InputList{Bytes(uint16_t{0x140}), Bytes(uint16_t{0})}));
    EXPECT_EQ(device->Inputs(IoctlOpenComPort), InputList{Bytes(uint32_t{115200})});
    EXPECT_EQ(device->Inputs(IoctlWriteComPort), InputList{Bytes(text, sizeof text)});
    EXPECT_EQ(device->Inputs(IoctlSetStatusMode), InputList{Bytes(uint8_t{1})});
    // The pipe number travels as a single byte, so a large number has to be refused before it is
    // narrowed; RawPipesMoveTheCallersBuffer checks that.
    EXPECT_EQ(device->Inputs(IoctlAbortReadPipe), InputList{Bytes(uint8_t{2})});
    EXPECT_EQ(transport->GetStatusMode(), 1u);
}

TEST_F(UsbTransportTest, QueriesReportTheReceiversAnswers) {
    ASSERT_NE(OpenPowered(), nullptr);
    device->AdcBusy = 1;
    EXPECT_EQ(transport->IsADCBusy(), 1u);
    device->AdcBusy = 0;
    EXPECT_EQ(transport->IsADCBusy(), 0u);
    EXPECT_EQ(transport->GetADCStatus(), 0x0C00);
    EXPECT_EQ(transport->IsCOMPortOpened(), 0u);
    EXPECT_EQ(transport->OpenCOMPort(9600), 0u);
    EXPECT_EQ(transport->IsCOMPortOpened(), 1u);
    EXPECT_EQ(transport->CloseCOMPort(), 0u);
    EXPECT_EQ(transport->IsCOMPortOpened(), 0u);
    // The fake answers 5 and 7 for the two queues; different numbers show up a mix-up of the two
    // queries.
    EXPECT_EQ(transport->GetCOMPortRxWaiting(), 5u);
    EXPECT_EQ(transport->GetCOMPortTxWaiting(), 7u);
    unsigned char received[4] = {};
    EXPECT_EQ(transport->ReadFromCOMPort(received, sizeof received), 0u);
    EXPECT_EQ(Bytes(received, 4), std::vector<unsigned char>(4, 0xC5));

    // A leftover error is planted to show that a successful query resets it to 0. A caller can
    // then tell FALSE with error 0, where the receiver answered that it is gone, from FALSE with
    // an error, where the query itself failed.
    SetLastError(1234);
    EXPECT_EQ(transport->IsConnected(), TRUE);
    EXPECT_EQ(GetLastError(), 0u);
    device->Connected = 0;
    EXPECT_EQ(transport->IsConnected(), FALSE);
    EXPECT_EQ(GetLastError(), 0u);
    device->Fail(IoctlIsConnected, ERROR_GEN_FAILURE);
    // Back to connected, so the FALSE that follows comes from the failed request and not from the
    // answer.
    device->Connected = 1;
    EXPECT_EQ(transport->IsConnected(), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

// A failed query must not read as a ready ADC, nor as a serial queue that never drains.
TEST_F(UsbTransportTest, FailedQueriesReportBusyAdcAndEmptyQueues) {
    ASSERT_NE(OpenPowered(), nullptr);
    for (DWORD code : {IoctlIsAdcBusy, IoctlGetAdcStatus, IoctlIsComPortOpened,
                       IoctlGetComRxWaiting, IoctlGetComTxWaiting})
        device->Fail(code, ERROR_GEN_FAILURE);
    EXPECT_NE(transport->IsADCBusy(), 0u);
    // With working queries the fake gives 0x0C00 here and 5 and 7 for the queues, so these zeros
    // are the transport's own fallback values.
    EXPECT_EQ(transport->GetADCStatus(), 0);
    EXPECT_EQ(transport->IsCOMPortOpened(), 0u);
    EXPECT_EQ(transport->GetCOMPortRxWaiting(), 0u);
    EXPECT_EQ(transport->GetCOMPortTxWaiting(), 0u);
}

TEST_F(UsbTransportTest, RawPipesMoveTheCallersBuffer) {
    ASSERT_NE(OpenPowered(), nullptr);
    // Larger than the read below and filled with zeros, so the count of 0x5A shows that exactly
    // 512 bytes arrived and the other 88 stayed untouched.
    std::vector<unsigned char> buffer(600, 0);
    EXPECT_EQ(transport->ReadPipe(1, buffer.data(), 512), 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), 512);
    EXPECT_EQ(transport->WritePipe(2, buffer.data(), 600), 0u);
    const auto log = device->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Code, IoctlReadPipe1);
    EXPECT_EQ(log[0].OutputLength, 512u);
    EXPECT_EQ(log[1].Code, IoctlWritePipe2);
    // A write also hands its data over as the request's output buffer, which is why its 600 bytes
    // appear in OutputLength.
    EXPECT_EQ(log[1].OutputLength, 600u);

    // Tries the number just above pipe 2 and the largest one. Both are refused by the transport
    // itself, as the log still holds two entries afterwards.
    for (uint32_t pipe : {3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(transport->ReadPipe(pipe, buffer.data(), 1), 87u);
        EXPECT_EQ(transport->WritePipe(pipe, buffer.data(), 1), 87u);
        EXPECT_EQ(transport->AbortReadPipe(pipe), 87u);
    }
    EXPECT_EQ(device->Log().size(), 2u);
}

TEST_F(UsbTransportTest, SerialNumberWriteRefusedByTheDriverChangesNothing) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(transport->WriteSerialNumber("NEWSERNO"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // Eight characters are sent without a terminator. The request did reach the driver, so the
    // unchanged serial number in Info follows from the refusal.
    EXPECT_EQ(device->Inputs(IoctlWriteSerialNumber), InputList{Bytes("NEWSERNO", 8)});
    EXPECT_STREQ(transport->Info().SerialNumber, kSerial);
    EXPECT_FALSE(transport->WriteSerialNumber(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(UsbTransportTest, LiveReceiverHasNoTransportPlayback) {
    ASSERT_NE(OpenPowered(), nullptr);
    EXPECT_FALSE(transport->SetPlaybackFrequency(1000000));
    EXPECT_EQ(transport->Playback().Frequency.load(), 0u);
    // The configuration is accepted, so the refusal by StartPlayback is not for want of one.
    // Handles are counted after this step, so that only those StartPlayback might leave open would
    // show.
    ASSERT_TRUE(transport->ConfigurePlayback(22, 4096));
    const size_t handles = k317test::OpenHandleCount();
    EXPECT_EQ(transport->StartPlayback(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(transport->Playback().Running);
    EXPECT_EQ(k317test::OpenHandleCount(), handles);
    // Coherent modes need nothing of the receiver; no channel runs, so nothing is retuned.
    EXPECT_TRUE(transport->ChangeCoherentMode(1));
    EXPECT_EQ(transport->CoherentMode(), 1u);
    // The log has been empty since OpenPowered, so this covers the playback calls above as well as
    // the coherent mode.
    EXPECT_TRUE(device->Codes().empty());
}

// ---- Calibration ----

class UsbCalibrationTest : public UsbTransportTest {
protected:
    // Runs after the base constructor has made the device and before a test can call Open. Table,
    // count and version agree here, so a test can spoil just one of them.
    UsbCalibrationTest() {
        device->Calibration.assign(DefaultCalibrationTable,
                                   DefaultCalibrationTable + kDefaultCalibrationCount);
        device->Config.CalibrationCount = kDefaultCalibrationCount;
        device->Config.CalibrationVersion = kCalibrationVersion;
    }
    size_t CalibrationReads() {
        auto codes = device->Codes();
        return std::count(codes.begin(), codes.end(), IoctlReadCalibration);
    }
};

TEST_F(UsbCalibrationTest, ReceiversTableIsReadAndInterpolated) {
    ASSERT_NE(Open(), nullptr);
    // Opening reads only the header; the table is fetched by this separate call.
    transport->LoadCalibration();
    const auto log = device->Log();
    ASSERT_EQ(log.back().Code, IoctlReadCalibration);
    // Each entry takes 8 bytes, and the request asks for as many entries as the header announced.
    EXPECT_EQ(log.back().OutputLength, kDefaultCalibrationCount * 8);
    EXPECT_FLOAT_EQ(transport->GetCalibrationValue(15000000), 14.5f);
    float curve[3];
    // The points start at the centre less half the span, 15.5 - 1.5 = 14 MHz, and step by span /
    // points = 1 MHz, so the upper edge of 17 MHz is not among them. The middle point is 15 MHz
    // and must agree with the single value above.
    ASSERT_TRUE(transport->GetCalibrationCurve(15500000, 3000000, curve, 3)); // 14, 15, 16 MHz
    EXPECT_FLOAT_EQ(curve[1], 14.5f);
    EXPECT_FALSE(transport->GetCalibrationCurve(15000000, 3000000, nullptr, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(UsbCalibrationTest, NoUsableTableGivesZeroDecibels) {
    struct Case {
        const char* What;
        uint16_t Version;
        uint16_t Count;
        DWORD ReadError;
        // 0 where the header alone rules the table out, 1 where only the read can show that it is
        // unusable.
        size_t ExpectedReads;
    };
    const Case cases[] = {
        {"other format", 0x101, kDefaultCalibrationCount, 0, 0},
        {"empty table", kCalibrationVersion, 0, 0, 0},
        {"read refused", kCalibrationVersion, kDefaultCalibrationCount, ERROR_GEN_FAILURE, 1},
        {"fewer entries than announced", kCalibrationVersion, kDefaultCalibrationCount + 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        device->Config.CalibrationVersion = c.Version;
        device->Config.CalibrationCount = c.Count;
        // An error of 0 also lifts the failure set by the case before; the last case needs its
        // read to go through.
        device->Fail(IoctlReadCalibration, c.ReadError);
        ASSERT_NE(Open(), nullptr);
        transport->LoadCalibration();
        EXPECT_EQ(CalibrationReads(), c.ExpectedReads);
        EXPECT_EQ(transport->GetCalibrationValue(15000000), 0.0f);
        // Starts at 1.0, so the zeros checked below must have been written. The call still
        // succeeds: having no table is not an error.
        float curve[2] = {1.0f, 1.0f};
        ASSERT_TRUE(transport->GetCalibrationCurve(15000000, 1000, curve, 2));
        EXPECT_EQ(curve[0], 0.0f);
        EXPECT_EQ(curve[1], 0.0f);
        // The header is read at open, so each case needs a new transport. The log is emptied as
        // well, because CalibrationReads counts over all of it.
        CloseAndExpectNothingLeft();
        device->ClearLog();
    }
}

// A power change clears the calibration header, but the table read at open stays in use.
TEST_F(UsbCalibrationTest, TableSurvivesPowerChanges) {
    ASSERT_NE(Open(), nullptr);
    transport->LoadCalibration();
    ASSERT_TRUE(transport->ChangePower(TRUE));
    ASSERT_TRUE(transport->ChangePower(FALSE));
    // The count no longer tells whether a table is in use: it reads 0 while values are still
    // interpolated from the loaded table.
    EXPECT_EQ(transport->GetCalibrationCount(), 0);
    EXPECT_FLOAT_EQ(transport->GetCalibrationValue(100000), 14.1f);
}

} // namespace
