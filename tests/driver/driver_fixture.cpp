/*
 * Loads the driver into a simulated kernel for each test, plugs simulated receivers in below it
 * and talks to it through Win32 device handles. A test plugs a receiver, opens the path it gets
 * back, loads the FPGA if the requests need it, and then sets up and runs a channel. Requests are
 * issued overlapped by PendingRequest: request() waits for the result at once, while a test that
 * needs an outstanding request holds the object itself. Handles and receivers are kept in lists,
 * so teardown can release them in the order the driver needs.
 */
#include "driver_fixture.h"

#include <algorithm>

namespace k317driver_test {
namespace {} // namespace

void DriverFixture::SetUp() {
    // Starts as a failure, so a load that never sets the status does not pass the check below.
    k317kernel::NtStatus status = -1;
    driver_ = k317kernel::LoadDriver(DriverEntry, "K317", &status);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(status, kStatusSuccess);
}

void DriverFixture::TearDown() {
    // Handles go first, then the receivers, then the driver, so that nothing still refers to a
    // device or driver when it is removed.
    for (HANDLE handle : handles_)
        CloseHandle(handle);
    handles_.clear();
    receivers_.clear(); // unplugged and removed
    k317kernel::UnloadDriver(driver_);
}

std::string DriverFixture::plug(k317usb::ReceiverConfig config,
                                std::shared_ptr<k317usb::Clock> clock) {
    receivers_.push_back(
        std::make_unique<k317usb::PluggedReceiver>(driver_, std::move(config), std::move(clock)));
    auto paths = receivers_.back()->node().interfacePaths();
    EXPECT_EQ(paths.size(), 1u);
    // With no interface the failed expectation is recorded and an empty path returned, rather than
    // reading past the end of the list.
    return paths.empty() ? std::string() : paths[0];
}

HANDLE DriverFixture::open(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        handles_.push_back(handle);
    return handle;
}

void DriverFixture::close(HANDLE handle) {
    // Removed from the list so that teardown does not close it a second time. The handle must have
    // come from open and still be listed, since erasing the end iterator is undefined.
    handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
    EXPECT_TRUE(CloseHandle(handle));
}

PendingRequest::PendingRequest(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                               DWORD outLength)
    : device_(device) {
    if (DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, nullptr,
                        &ov_))
        return;
    // Reached only when the call did not succeed at once. ERROR_IO_PENDING means it is still under
    // way; any other code is a final refusal.
    immediateError_ = GetLastError();
    pended_ = immediateError_ == ERROR_IO_PENDING;
}

PendingRequest::~PendingRequest() {
    // A pending request still writes to ov_ and the caller's buffer, so it is cancelled and waited
    // for before either goes away. CancelIo reaches only requests issued by the calling thread, so
    // the object should be destroyed on the thread that made it.
    if (pended_ && !done() && CancelIo(device_))
        WaitForSingleObject(ov_.hEvent, INFINITE);
}

bool PendingRequest::done() const {
    return HasOverlappedIoCompleted(&ov_);
}

Outcome PendingRequest::wait() {
    // A refused request may never signal its event, so its error is returned without waiting.
    if (!pended_ && immediateError_ != ERROR_SUCCESS)
        return {immediateError_, 0};
    // A request that never ends fails the test and is cancelled instead of hanging it (the real
    // limit only ends a test that would hang; nothing measures time).
    if (WaitForSingleObject(ov_.hEvent, kHangLimitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the request never completed";
        CancelIo(device_);
        WaitForSingleObject(ov_.hEvent, INFINITE);
    }
    // Internal holds a Win32 error in the FACILITY_WIN32 form, or 0.
    return {DWORD(ov_.Internal & 0xFFFF), DWORD(ov_.InternalHigh)};
}

Outcome DriverFixture::request(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                               DWORD outLength) {
    return PendingRequest(device, code, in, inLength, out, outLength).wait();
}

std::vector<uint8_t> DriverFixture::fpgaImage() {
    const k317usb::FpgaImage image = k317usb::StandInFpgaImage();
    std::vector<uint8_t> bytes(image.Size);
    for (uint32_t i = 0; i < image.Size; ++i)
        bytes[i] = image.ByteAt(i);
    return bytes;
}

HANDLE DriverFixture::openLoaded(const std::string& path) {
    HANDLE handle = open(path);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    // Built once and shared by later loads.
    static const std::vector<uint8_t> image = fpgaImage();
    const Outcome loaded = request(handle, IoctlLoadFpga, nullptr, 0,
                                   const_cast<uint8_t*>(image.data()), DWORD(image.size()));
    EXPECT_EQ(loaded.Error, ERROR_SUCCESS);
    return handle;
}

StartParams DriverFixture::startParams(uint32_t channel, uint32_t count) {
    StartParams params{};
    // Type 0 on channel 1, type 19 on channel 0: rows the simulated receiver knows.
    const uint16_t header1[5] = {0x0011, 0x0FC8, 0x0F40, 0x04A0, 0x01C8};
    const uint16_t header0[5] = {0x0011, 0x0001, 0x0C28, 0x0350, 0x00F0};
    for (int i = 0; i < 5; ++i)
        params.ChannelHeader[i] = channel == 1 ? header1[i] : header0[i];
    params.TuningWord = 0x19999999;
    params.CoefficientCount = count;
    // Gives 1, 2, 3 and so on, cut to the coefficient mask. The count must fit the array;
    // SetupBytes caps it for that reason.
    for (uint32_t i = 0; i < count; ++i)
        params.Coefficients[i] = (i + 1) & K317CoefficientMask;
    return params;
}

void DriverFixture::startChannel(HANDLE device, uint32_t channel) {
    const StartParams start = startParams(channel);
    EXPECT_EQ(request(device, IoctlForChannel(IoctlSetupChannel1, channel), &start, sizeof start),
              Outcome{})
        << "setup of channel " << channel;
    EXPECT_EQ(request(device, IoctlForChannel(IoctlRunChannel1, channel)), Outcome{})
        << "run of channel " << channel;
}

size_t DriverFixture::driverBlocks(const std::string& tag) const {
    const auto blocks = k317kernel::OutstandingPool(driver_);
    return size_t(std::count_if(blocks.begin(), blocks.end(),
                                [&](const k317kernel::PoolBlock& b) { return b.tag == tag; }));
}

} // namespace k317driver_test
