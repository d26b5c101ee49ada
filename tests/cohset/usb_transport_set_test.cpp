// Discovery and a set over the library's own USB transport: plain receiver objects open the
// fake receivers, load the FPGA image, and send the line's requests through the transport,
// while discovery reads the sync state on the transport's own device handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cohset/coh_device_set.h"
#include "cohset/coh_enumerator.h"
#include "tests/cohset/fake_sync_receiver.h"

namespace {

TEST(UsbTransportSetTest, DiscoversOpensPowersAndRetunesASetThroughTheUsbTransport) {
    EventLog log;
    SyncLine line;
    FakeSyncReceiver a("A", &line, &log);
    FakeSyncReceiver alone("U");
    FakeSyncReceiver b("B", &line, &log);

    CCohEnumerator enumerator;
    ASSERT_EQ(enumerator.GetCount(), 1u);
    DeviceInfo records[2];
    uint32_t count = 2;
    ASSERT_TRUE(enumerator.GetDeviceSetInfo(0, records, &count));
    EXPECT_STREQ(records[0].SerialNumber, "A");
    EXPECT_STREQ(records[1].SerialNumber, "B");
    EXPECT_EQ(alone.Driver().Fires, 1);

    CCohDeviceSet set;
    ASSERT_TRUE(set.Open(K317_FIRST_DEVICE_SET, 0));
    ASSERT_TRUE(set.SetPower(TRUE));
    log.Take();
    ASSERT_TRUE(set.SetDDC1Frequency(7000000));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"arm A", "arm B", "fire A"}));
    set.Close();
    EXPECT_FALSE(a.Driver().IsOpen());
    EXPECT_FALSE(b.Driver().IsOpen());
}

} // namespace
