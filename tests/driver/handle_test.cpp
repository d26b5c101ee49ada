// The one handle the driver admits: open, the status byte through the handle's life, and the
// cleanup that ends every transfer and every held request before the close.
#include "lifecycle_support.h"

#include <chrono>
#include <thread>

namespace k317driver_test {
namespace {

class DriverHandle : public DriverFixture {};

TEST_F(DriverHandle, SecondOpenIsBusyAndTheFirstHandleKeepsWorking) {
    const std::string path = plug();
    HANDLE first = open(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 170u);

    const std::vector<uint8_t> image = fpgaImage();
    EXPECT_EQ(request(first, IoctlLoadFpga, nullptr, 0, const_cast<uint8_t*>(image.data()),
                      DWORD(image.size())),
              Outcome{});
    startChannel(first, 1);
    std::vector<uint8_t> samples(16384);
    EXPECT_EQ(request(first, IoctlReadChannel1, nullptr, 0, samples.data(), DWORD(samples.size())),
              (Outcome{0, DWORD(samples.size())}));

    // Once the first is closed the receiver can be opened again, and the new handle starts
    // unloaded.
    close(first);
    HANDLE again = open(path);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    uint32_t state = 0;
    EXPECT_EQ(request(again, IoctlGetSyncState, nullptr, 0, &state, 4).Error, 21u);

    // The refused open kept no count: removal, which waits for every count, goes through.
    close(again);
    EXPECT_EQ(plugged().node().remove(), kStatusSuccess);
    EXPECT_TRUE(plugged().waitRemoved(std::chrono::seconds(10)));
}

TEST_F(DriverHandle, StatusByteFollowsOpenStatusModeAndClose) {
    const std::string path = plug();
    HANDLE device = open(path);
    for (uint8_t mode : {1, 1, 2, 0, 0, 2})
        EXPECT_EQ(requestWith(device, IoctlSetStatusMode, mode), Outcome{});
    close(device);
    // Start: closed. Open: mode 0, not yet active. Then mode 1, mode 2, mode 0 while active,
    // mode 2; a mode set again sends nothing. Close: closed whatever the mode was.
    EXPECT_EQ(receiver().statusBytes(),
              (std::vector<uint8_t>{0xA8, 0xA0, 0xFF, 0x00, 0x5F, 0x00, 0xA8}));

    // The next open starts in mode 0 again.
    device = open(path);
    EXPECT_EQ(receiver().statusBytes().back(), 0xA0);
    EXPECT_EQ(requestWith(device, IoctlSetStatusMode, uint8_t{0}), Outcome{});
    EXPECT_EQ(receiver().statusBytes().size(), 8u);
}

TEST_F(DriverHandle, CleanupEndsEveryReadWithNoBytesBeforeTheClose) {
    auto clock = std::make_shared<k317usb::ManualClock>(); // no samples arrive meanwhile
    const std::string path = plug({}, clock);
    HANDLE device = openLoaded(path);
    startChannel(device, 1);
    startChannel(device, 0);
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(65536));
    std::vector<std::unique_ptr<PendingRequest>> reads;
    for (DWORD code : {IoctlReadChannel1, IoctlReadChannel1, IoctlReadChannel0})
        reads.push_back(std::make_unique<PendingRequest>(device, code, nullptr, 0,
                                                         buffers[reads.size()].data(), 65536));
    // A raw read of the register reply pipe, which nothing answers.
    reads.push_back(std::make_unique<PendingRequest>(device, IoctlReadPipeOf(2), nullptr, 0,
                                                     buffers[reads.size()].data(), 1024));
    for (auto& read : reads)
        ASSERT_TRUE(read->pended());

    close(device);
    for (auto& read : reads) {
        ASSERT_TRUE(read->done());
        EXPECT_EQ(read->wait(), (Outcome{995, 0}));
    }
    EXPECT_EQ(driverBlocks(), 0u);

    // Close deactivated the device: the next handle has to load the FPGA again.
    device = open(path);
    uint32_t state;
    EXPECT_EQ(request(device, IoctlGetSyncState, nullptr, 0, &state, 4).Error, 21u);
}

TEST_F(DriverHandle, CleanupCancelsHeldRequests) {
    const std::string path = plug();
    HANDLE device = openLoaded(path);
    ASSERT_EQ(plugged().node().sendPnp(pnp::QueryRemove), kStatusSuccess);
    uint32_t version = 0;
    PendingRequest held(device, IoctlGetDriverVersion, nullptr, 0, &version, 4);
    ASSERT_TRUE(held.pended());
    // The connection state is answered while the others are held.
    uint32_t connected = 0;
    EXPECT_EQ(request(device, IoctlIsConnected, nullptr, 0, &connected, 4), (Outcome{0, 4}));
    EXPECT_EQ(connected, 1u);
    EXPECT_FALSE(held.done());

    close(device);
    const bool endedByCleanup = held.done();
    ASSERT_EQ(plugged().node().sendPnp(pnp::CancelRemove), kStatusSuccess); // lets the queue go
    EXPECT_TRUE(endedByCleanup);
    EXPECT_EQ(held.wait(), (Outcome{995, 0}));
    EXPECT_EQ(version, 0u);

    device = open(path);
    EXPECT_EQ(request(device, IoctlGetDriverVersion, nullptr, 0, &version, 4), (Outcome{0, 4}));
}

TEST_F(DriverHandle, OpensRacingForTheDeviceAdmitOne) {
    const std::string path = plug();
    for (int round = 0; round < 20; ++round) {
        HANDLE handles[2];
        std::thread other([&] {
            handles[1] = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        });
        handles[0] = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        other.join();
        int opened = 0;
        for (HANDLE handle : handles)
            if (handle != INVALID_HANDLE_VALUE) {
                ++opened;
                EXPECT_TRUE(CloseHandle(handle));
            }
        ASSERT_EQ(opened, 1) << "round " << round;
    }
}

} // namespace
} // namespace k317driver_test
