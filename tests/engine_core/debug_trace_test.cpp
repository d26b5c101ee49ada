// DebugTrace formats its message and hands at most 1023 characters of it to the debugger.
#include "engine/device/reader_writer_lock.h"

#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DebugTrace, FormatsAndTruncatesToTheBuffer) {
    std::vector<std::string> seen;
    k317test::SetDebugOutputHook([&](const char* text) { seen.emplace_back(text); });
    DebugTrace("channel %u at %d Hz: %s", 1u, -2500, "ok");
    const std::string longText(1500, 'x');
    DebugTrace("%s!", longText.c_str());
    k317test::SetDebugOutputHook(nullptr);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "channel 1 at -2500 Hz: ok");
    EXPECT_EQ(seen[1], std::string(1023, 'x'));
}

} // namespace
