/*
 * Takes one simulated receiver through a whole session: open and load, driver version and device
 * configuration, then setup, run, read and stop on channel 1. The steps build on each other, since
 * the read gets samples only from a channel that was set up and started.
 */
#include "driver_fixture.h"

namespace k317driver_test {
namespace {

class DriverSmoke : public DriverFixture {};

TEST_F(DriverSmoke, OpensLoadsAndStreams) {
    const std::string path = plug();
    HANDLE device = openLoaded(path);
    uint32_t version = 0;
    EXPECT_EQ(request(device, IoctlGetDriverVersion, nullptr, 0, &version, 4).Error, 0u);
    EXPECT_EQ(version, 1u);
    uint8_t config[18] = {};
    EXPECT_EQ(request(device, IoctlGetDeviceConfig, nullptr, 0, config, 18).Bytes, 18u);
    // The serial number fills bytes 9 to 16 of the 18.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(config + 9), 8), "SIM00001");
    StartParams start = startParams(1);
    EXPECT_EQ(request(device, IoctlSetupChannel1, &start, sizeof start).Error, 0u);
    EXPECT_EQ(request(device, IoctlRunChannel1).Error, 0u);
    std::vector<uint8_t> samples(16384);
    const Outcome read =
        request(device, IoctlReadChannel1, nullptr, 0, samples.data(), DWORD(samples.size()));
    EXPECT_EQ(read.Error, 0u);
    EXPECT_EQ(read.Bytes, samples.size());
    EXPECT_EQ(request(device, IoctlStopChannel1).Error, 0u);
}

} // namespace
} // namespace k317driver_test
