// The receiver object's demodulator operations on the simulated receiver: the mode with its
// re-initialisation, the parameter and state codes with their checks, and the measurements
// they report of DDC2 blocks that the test hands to the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "test_device.h"
#include "tests/engine_chain/chain_device.h"

namespace {

constexpr uint32_t kDdc2RateOfType0 = 25000;

class DemodulatorOperations : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.Open(nullptr)); }

    uint32_t Mode() {
        uint32_t mode = 0xFFFFFFFF;
        EXPECT_TRUE(device.GetDemodulatorMode(&mode));
        return mode;
    }
    uint32_t OutputRate() { return device.Channel().Demodulator.GetOutputRate(); }
    uint32_t Param(uint32_t code) {
        uint32_t value = 0xFFFFFFFF;
        EXPECT_TRUE(device.GetDemodulatorParam(code, &value, sizeof value)) << "code " << code;
        return value;
    }
    BOOL SetParam(uint32_t code, uint32_t value) {
        return device.SetDemodulatorParam(code, &value, sizeof value);
    }

    TestDevice device;
};

// Expects the call to fail with `error`.
void ExpectFailure(BOOL result, DWORD error, const char* what) {
    EXPECT_FALSE(result) << what;
    EXPECT_EQ(GetLastError(), error) << what;
}

TEST(DemodulatorOperationsClosed, RefuseWith6BeforeLookingAtTheArguments) {
    CDevice device;
    uint32_t value = 1;
    std::array<uint8_t, 8740> buffer{};
    const std::pair<const char*, std::function<BOOL()>> calls[] = {
        {"SetDemodulatorMode", [&] { return device.SetDemodulatorMode(2); }},
        {"GetDemodulatorMode", [&] { return device.GetDemodulatorMode(&value); }},
        {"SetDemodulatorParam", [&] { return device.SetDemodulatorParam(1, &value, 4); }},
        {"GetDemodulatorParam", [&] { return device.GetDemodulatorParam(1, &value, 4); }},
        {"GetDemodulatorState", [&] { return device.GetDemodulatorState(5, buffer.data(), 8740); }},
    };
    for (const auto& [name, call] : calls) {
        SetLastError(0);
        ExpectFailure(call(), ERROR_INVALID_HANDLE, name);
    }
}

TEST_F(DemodulatorOperations, EveryModeOfTheDemodulatorIsTakenAndOthersAreRefused) {
    EXPECT_EQ(Mode(), 1u);
    for (uint32_t mode : {0u, 2u, 4u, 5u, 8u, 13u, 14u, 18u, 1u}) {
        SetLastError(99);
        EXPECT_TRUE(device.SetDemodulatorMode(mode)) << mode;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(Mode(), mode);
    }
    ASSERT_TRUE(device.SetDemodulatorMode(14));
    for (uint32_t mode : {3u, 6u, 7u, 9u, 17u, 19u, 0x80000001u}) {
        ExpectFailure(device.SetDemodulatorMode(mode), ERROR_INVALID_PARAMETER, "unknown mode");
        EXPECT_EQ(Mode(), 14u);
    }
    ExpectFailure(device.GetDemodulatorMode(nullptr), ERROR_INVALID_PARAMETER, "NULL mode");
}

// Open re-initialises at the receiver's DDC2 rate; DRM delivers at 48 kHz and leaving it
// returns to the DDC2 rate.
TEST_F(DemodulatorOperations, ModeChangesSetTheOutputRate) {
    EXPECT_EQ(OutputRate(), kDdc2RateOfType0);
    ASSERT_TRUE(device.SetDemodulatorMode(18));
    EXPECT_EQ(OutputRate(), 48000u);
    ASSERT_TRUE(device.SetDemodulatorMode(0));
    EXPECT_EQ(OutputRate(), kDdc2RateOfType0);
}

TEST_F(DemodulatorOperations, ModeSurvivesPowerCyclesAndOpenSetsItBackTo1) {
    ASSERT_TRUE(device.SetDemodulatorMode(5));
    ASSERT_TRUE(device.SetPower(TRUE));
    ASSERT_TRUE(device.SetPower(FALSE));
    EXPECT_EQ(Mode(), 5u);
    ASSERT_TRUE(device.Open(nullptr));
    EXPECT_EQ(Mode(), 1u);
    EXPECT_EQ(OutputRate(), kDdc2RateOfType0);
}

// A re-initialisation sets the decoder parameters back to 1 and 0; the value already in force,
// a refused mode and a power-on that changes nothing leave them alone.
TEST_F(DemodulatorOperations, OnlyAChangeReinitialises) {
    ASSERT_TRUE(SetParam(4, 3));
    ASSERT_TRUE(SetParam(5, 2));
    EXPECT_TRUE(device.SetDemodulatorMode(1));
    EXPECT_FALSE(device.SetDemodulatorMode(3));
    EXPECT_EQ(Param(4), 3u);
    EXPECT_EQ(Param(5), 2u);

    ASSERT_TRUE(device.SetDemodulatorMode(2));
    EXPECT_EQ(Param(4), 1u);
    EXPECT_EQ(Param(5), 0u);

    ASSERT_TRUE(SetParam(4, 3));
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(Param(4), 1u);
    ASSERT_TRUE(SetParam(4, 3));
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(Param(4), 3u);
}

TEST_F(DemodulatorOperations, ParameterCodesStoreTheirValues) {
    struct Case {
        uint32_t Code;
        uint32_t Value;
        uint32_t Stored;
    } cases[] = {{1, 2, 2}, {3, static_cast<uint32_t>(-800), static_cast<uint32_t>(-800)},
                 {4, 4, 4}, {5, 3, 3},
                 {6, 1, 1}, {7, 2, 2}};
    for (const Case& c : cases) {
        SetLastError(99);
        EXPECT_TRUE(SetParam(c.Code, c.Value)) << "code " << c.Code;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(Param(c.Code), c.Stored) << "code " << c.Code;
    }
    // The loop ranges are clamped to [50, 10000] Hz each.
    std::array<uint32_t, 2> ranges = {10, 20000};
    ASSERT_TRUE(device.SetDemodulatorParam(2, ranges.data(), 8));
    ranges = {};
    ASSERT_TRUE(device.GetDemodulatorParam(2, ranges.data(), 8));
    EXPECT_EQ(ranges, (std::array<uint32_t, 2>{50, 10000}));
}

TEST_F(DemodulatorOperations, BadParametersAreRefusedAndChangeNothing) {
    uint64_t wide = 2;
    uint32_t value = 2;
    struct Case {
        const char* What;
        uint32_t Code;
        void* Buffer;
        uint32_t Size;
        DWORD Error;
    } sets[] = {
        {"NULL buffer", 1, nullptr, 4, ERROR_INVALID_PARAMETER},
        {"code 0", 0, &value, 4, ERROR_INVALID_PARAMETER},
        {"code 8", 8, &value, 4, ERROR_INVALID_PARAMETER},
        {"ranges in 4 bytes", 2, &value, 4, ERROR_INVALID_PARAMETER},
        {"sideband of mode 8 in 8 bytes", 1, &wide, 8, ERROR_INVALID_PARAMETER},
        {"sideband of mode 14 in 8 bytes", 7, &wide, 8, ERROR_INVALID_USER_BUFFER},
        {"NULL buffer of code 7", 7, nullptr, 8, ERROR_INVALID_PARAMETER},
    };
    ASSERT_TRUE(SetParam(1, 2));
    ASSERT_TRUE(SetParam(7, 1));
    for (const Case& c : sets) {
        ExpectFailure(device.SetDemodulatorParam(c.Code, c.Buffer, c.Size), c.Error, c.What);
    }
    for (uint32_t refused : {0u, 4u}) {
        ExpectFailure(SetParam(1, refused), ERROR_INVALID_PARAMETER, "sideband out of range");
        ExpectFailure(SetParam(6, refused), ERROR_INVALID_PARAMETER, "sideband out of range");
        ExpectFailure(SetParam(7, refused), ERROR_INVALID_PARAMETER, "sideband out of range");
    }
    ExpectFailure(SetParam(4, 5), ERROR_INVALID_PARAMETER, "decoder parameter 5");
    EXPECT_EQ(Param(1), 2u);
    EXPECT_EQ(Param(7), 1u);
    EXPECT_EQ(Param(4), 1u);

    ExpectFailure(device.GetDemodulatorParam(7, &wide, 8), ERROR_INVALID_PARAMETER, "get 8");
    ExpectFailure(device.GetDemodulatorParam(2, nullptr, 8), ERROR_INVALID_PARAMETER, "NULL");
    ExpectFailure(device.GetDemodulatorParam(8, &value, 4), ERROR_INVALID_PARAMETER, "code 8");
}

// Without audio nothing is measured: each code writes its whole result, and no lock is
// reported in any mode.
TEST_F(DemodulatorOperations, StateCodesWriteTheirResultOfTheirSize) {
    const uint32_t sizes[] = {0, 4, 8, 8, 4, 8740, 4, 4, 8};
    std::vector<uint8_t> buffer(8741);
    for (uint32_t mode : {1u, 8u, 13u}) {
        ASSERT_TRUE(device.SetDemodulatorMode(mode));
        for (uint32_t code = 1; code <= 8; ++code) {
            std::fill(buffer.begin(), buffer.end(), 0xA5);
            ASSERT_TRUE(device.GetDemodulatorState(code, buffer.data(), sizes[code]))
                << "code " << code;
            EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + sizes[code], 0),
                      static_cast<long>(sizes[code]))
                << "code " << code;
            EXPECT_EQ(buffer[sizes[code]], 0xA5) << "code " << code << " wrote past its size";
        }
    }
    ExpectFailure(device.GetDemodulatorState(1, nullptr, 4), ERROR_INVALID_PARAMETER, "NULL");
    for (auto [code, size] : {std::pair{0u, 4u}, std::pair{9u, 4u}, std::pair{1u, 8u},
                              std::pair{3u, 4u}, std::pair{5u, 8u}, std::pair{6u, 8u}}) {
        ExpectFailure(device.GetDemodulatorState(code, buffer.data(), size),
                      ERROR_INVALID_PARAMETER, "bad code or size");
    }
}

class DemodulatorMeasurements : public ChainTest {};

// A carrier 1000 Hz above the demodulator frequency, its envelope modulated to 50 % at 200 Hz:
// the envelope reads the depth, the discriminator (which runs in every mode) the offset. A mode
// change restarts the depth but keeps the FM meter, which also holds its value while audio is
// stopped; power-on restarts it.
TEST_F(DemodulatorMeasurements, ModeChangesRestartTheDepthAndPowerOnTheFmMeter) {
    Start(3);
    const uint32_t n = Rate() * 3 / 2;
    std::vector<float> x(2 * size_t{n});
    for (uint32_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / Rate();
        const double envelope = 0.5 * (1.0 + 0.5 * std::cos(2 * M_PI * 200.0 * t));
        x[2 * k] = static_cast<float>(envelope * std::cos(2 * M_PI * 1000.0 * t));
        x[2 * k + 1] = static_cast<float>(envelope * std::sin(2 * M_PI * 1000.0 * t));
    }
    Feed(x, 1000);
    EXPECT_NEAR(State<double>(3), 50.0, 1.0);
    EXPECT_EQ(State<int32_t>(4), -1000);

    SetMode(DemodAm); // the mode in force: nothing restarts
    EXPECT_NEAR(State<double>(3), 50.0, 1.0);
    SetMode(DemodSyncLimited);
    EXPECT_EQ(State<double>(3), 0.0);
    EXPECT_EQ(State<int32_t>(4), -1000);

    ASSERT_TRUE(device.StopAudio());
    FeedTone(0.2, -2000.0);
    EXPECT_EQ(State<int32_t>(4), -1000);
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(State<int32_t>(4), 0);
}

} // namespace
