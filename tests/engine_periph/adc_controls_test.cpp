// The receiver object's ADC controls: the ready-wait around every control-word write, the
// disabling bits and their lifetime, initialisation, and the clock status queries, on the
// simulated receiver's defaults and on a transport that records the calls.
#include <gtest/gtest.h>

#include <k317win32_test.h>

#include <functional>

#include "tests/engine_periph/scripted_port.h"

namespace {

constexpr DWORD kUntouched = 0xBEEF; // a last error that a successful query must leave alone

// Runs the controls on a scripted transport, where PortScript supplies the answers and records the
// calls in order.
class AdcControls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Open(nullptr));
        // Drops whatever opening the device recorded, so the tests see only calls they cause
        // themselves.
        script.Calls.clear();
    }

    std::vector<std::string> Writes() const { return script.CallsOf("WriteADCControl"); }

    k317test::ManualClock clock{true}; // the 1 ms pauses between busy polls take no time
    PortScript script;
    // Declared after the script it points to, and therefore destroyed before it.
    ScriptedPortDevice device{&script};
};

TEST(AdcControlsOnTheSimulatedReceiver, SucceedAndReportNoClock) {
    CDevice device;
    ASSERT_TRUE(device.Open(nullptr));
    const std::pair<const char*, BOOL (CDevice::*)()> controls[] = {
        {"InitADC", &CDevice::InitADC},
        {"DisableADCOscillator", &CDevice::DisableADCOscillator},
        {"DisableADCFrequencyReference", &CDevice::DisableADCFrequencyReference},
    };
    for (const auto& [name, control] : controls) {
        // A leftover value that is not ERROR_SUCCESS, so the check below proves that the control
        // itself resets the last error.
        SetLastError(kUntouched);
        EXPECT_TRUE((device.*control)()) << name;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
    }
    SetLastError(kUntouched);
    EXPECT_EQ(device.IsADCClockPresent(), 0);
    EXPECT_EQ(device.IsADCSamplingClockLocked(), 0);
    EXPECT_EQ(GetLastError(), kUntouched);
}

// The oscillator adds 0x80 and the frequency reference 0x02 to the base word 0x40: 0x40 + 0x80 =
// 0xC0 (192), then 0xC0 + 0x02 = 0xC2 (194). Each write carries the whole word, so the earlier bit
// must be kept in it.
TEST_F(AdcControls, DisablingBitsAccumulateInTheWholeWordUntilInitADC) {
    ASSERT_TRUE(device.DisableADCOscillator());
    EXPECT_EQ(device.ControlWord(), 0xC0);
    ASSERT_TRUE(device.DisableADCFrequencyReference());
    EXPECT_EQ(device.ControlWord(), 0xC2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"WriteADCControl 192", "WriteADCControl 194"}));

    script.Calls.clear();
    ASSERT_TRUE(device.InitADC());
    // One wait comes before the initialisation and one after it; with a ready ADC each takes a
    // single poll.
    EXPECT_EQ(script.Calls, (std::vector<std::string>{"IsADCBusy", "InitADC", "IsADCBusy"}));
    EXPECT_EQ(device.ControlWord(), 0x40);
}

TEST_F(AdcControls, APowerChangeClearsTheDisablingBits) {
    ASSERT_TRUE(device.DisableADCOscillator());
    ASSERT_TRUE(device.SetPower(TRUE));
    EXPECT_EQ(device.ControlWord(), 0x40);
}

TEST_F(AdcControls, DisablingWaitsUpToTenPollsAndLeavesTheWordAloneWhenTheADCStaysBusy) {
    // Nine busy answers and a ready one at the tenth poll, the last that still counts.
    script.AnswerBusy(9, true);
    ASSERT_TRUE(device.DisableADCOscillator());
    EXPECT_EQ(script.Count("IsADCBusy"), 10);
    EXPECT_EQ(device.ControlWord(), 0xC0);

    script.Calls.clear();
    script.AnswerBusy(10, true);
    EXPECT_FALSE(device.DisableADCFrequencyReference());
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(script.Count("IsADCBusy"), 10);
    EXPECT_TRUE(Writes().empty());
    // Still the word from the first call: the frequency reference bit is not kept when its write
    // never took place.
    EXPECT_EQ(device.ControlWord(), 0xC0);
}

// The expected polls add up both waits: a first wait that gives up after 10 plus one ready poll
// makes 11; a first wait ready at its tenth poll plus a second that gives up after 10 makes 20.
TEST_F(AdcControls, InitADCFailsWithBusyWhenEitherWaitFailsButStillInitialises) {
    struct Case {
        const char* name;
        std::function<void(PortScript&)> answers;
        int polls;
    };
    const Case cases[] = {
        {"first wait fails", [](PortScript& s) { s.AnswerBusy(10, true); }, 11},
        {"second wait fails",
         [](PortScript& s) {
             s.AnswerBusy(9, true);
             s.AnswerBusy(10);
         },
         20},
    };
    for (const Case& c : cases) {
        // Sets a disabling bit first, so that 0x40 afterwards shows the word was reset although
        // InitADC returned failure.
        ASSERT_TRUE(device.DisableADCOscillator());
        script.BusyAnswers.clear();
        c.answers(script);
        script.Calls.clear();
        EXPECT_FALSE(device.InitADC()) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_BUSY) << c.name;
        EXPECT_EQ(script.Count("InitADC"), 1) << c.name;
        EXPECT_EQ(script.Count("IsADCBusy"), c.polls) << c.name;
        EXPECT_EQ(device.ControlWord(), 0x40) << c.name;
    }
    // With the ADC ready again the next InitADC succeeds, so an earlier failure does not stick.
    script.BusyAnswers.clear();
    EXPECT_TRUE(device.InitADC());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(AdcControls, StatusQueriesMaskTheStatusWordAndKeepTheLastError) {
    // The queries return the masked bit itself, not 1: status 0x0800 gives 0x800 for the clock and
    // 0 for the lock. With 0xFFFF each query still returns only its own bit.
    const struct {
        uint16_t status;
        BOOL present;
        BOOL locked;
    } cases[] = {{0x0000, 0, 0}, {0x0800, 0x800, 0}, {0x0400, 0, 0x400}, {0xFFFF, 0x800, 0x400}};
    for (const auto& c : cases) {
        script.Status = c.status;
        SetLastError(kUntouched);
        EXPECT_EQ(device.IsADCClockPresent(), c.present) << c.status;
        EXPECT_EQ(device.IsADCSamplingClockLocked(), c.locked) << c.status;
        EXPECT_EQ(GetLastError(), kUntouched) << c.status;
    }
}

} // namespace
