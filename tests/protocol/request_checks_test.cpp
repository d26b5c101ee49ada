// The checks a request passes before anything is done, the gates after them, the outcomes as the
// library sees them, and the byte counts reported.
#include "include/K317Protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using S = K317RequestStatus;

// Runs tables of cases through the protocol's decision functions without a device. Check turns a
// row into the buffer description that K317CheckRequest judges by code, size and value.
// K317CheckGate is tested separately against the device state, so a request that passes the first
// check can still be refused by its gate. The remaining tests cover how a status becomes a Win32
// error and how many output bytes a request reports.
constexpr uint32_t kUsb2 = K317MaxStreamReadUsb2;
constexpr uint32_t kUsb3 = K317MaxStreamReadUsb3;

// One request: its code, the input bytes (or none), the output buffer's size (absent when 0
// unless forced present) and the connection's largest sample read.
struct CheckCase {
    // Printed when the row fails, since the code and sizes alone would not tell which limit was
    // being tried.
    const char* what;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t outputSize;
    S expected;
    // Matters for the sample reads, so other rows leave it at the smaller limit.
    uint32_t maxRead = kUsb2;
    bool inputMissing = false; // a size without a buffer
};

// Gives the bytes in wire order whatever the host's byte order. For example, 115200 is 0x0001C200
// and becomes 00 C2 01 00.
std::vector<uint8_t> Le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// Makes a start block that is zero apart from its coefficient count. A size of 1049 drops the last
// byte and 1051 adds a zero byte, but the count at offset 22 survives in both, so those rows can
// fail only because of their size.
std::vector<uint8_t> StartBlock(uint32_t coefficientCount, size_t size = sizeof(StartParams)) {
    StartParams params{};
    params.CoefficientCount = coefficientCount;
    std::vector<uint8_t> bytes(size);
    // The copy is limited to the smaller size, so neither the vector nor the struct is overrun.
    std::memcpy(bytes.data(), &params, std::min(size, sizeof params));
    return bytes;
}

// Empty input becomes a null pointer with size 0. With inputMissing the pointer is null but the
// size stays, for example 1050, which is the combination the "setup without a buffer" row needs.
// An output buffer counts as present when its size is above 0.
S Check(const CheckCase& c) {
    const K317RequestBuffers buffers{c.inputMissing || c.input.empty() ? nullptr : c.input.data(),
                                     static_cast<uint32_t>(c.input.size()), c.outputSize > 0,
                                     c.outputSize};
    return K317CheckRequest(c.code, buffers, c.maxRead);
}

// Limits are tried on both sides, such as 256 and 257 coefficients or the largest read and one
// byte more. Success means only that the request is well formed, because no device state is passed
// in. Buffers given to a request that takes none are ignored, as the RunChannel1 row shows.
// WriteSerialNumber is refused as an invalid request even though its 8 bytes are the right size.
TEST(RequestChecks, SizesValuesAndBuffersAreCheckedFirst) {
    const CheckCase cases[] = {
        {"setup 1,050 bytes, 256 coefficients", IoctlSetupChannel1, StartBlock(256), 0, S::Success},
        {"setup 1 coefficient", IoctlSetupChannel0, StartBlock(1), 0, S::Success},
        {"setup 1,049 bytes", IoctlSetupChannel1, StartBlock(100, 1049), 0, S::InvalidParameter},
        {"setup 1,051 bytes", IoctlSetupChannel1, StartBlock(100, 1051), 0, S::InvalidParameter},
        {"setup 0 coefficients", IoctlSetupChannel1, StartBlock(0), 0, S::InvalidParameter},
        {"setup 257 coefficients", IoctlSetupChannel0, StartBlock(257), 0, S::InvalidParameter},
        {"setup without a buffer", IoctlSetupChannel1, StartBlock(100), 0, S::InvalidParameter,
         kUsb2, true},
        {"status mode 2", IoctlSetStatusMode, {2}, 0, S::Success},
        {"status mode 3", IoctlSetStatusMode, {3}, 0, S::InvalidParameter},
        {"status mode as 4 bytes", IoctlSetStatusMode, Le32(1), 0, S::InvalidParameter},
        {"abort pipe 2", IoctlAbortReadPipe, {2}, 0, S::Success},
        {"abort pipe 3", IoctlAbortReadPipe, {3}, 0, S::InvalidParameter},
        {"abort pipe as 4 bytes", IoctlAbortReadPipe, Le32(0), 0, S::InvalidParameter},
        {"read of the USB 2 maximum", IoctlReadChannel1, {}, kUsb2, S::Success},
        {"read one byte over it", IoctlReadChannel1, {}, kUsb2 + 1, S::InvalidParameter},
        {"read of the USB 3 maximum", IoctlReadChannel0, {}, kUsb3, S::Success, kUsb3},
        {"read one byte over it", IoctlReadChannel0, {}, kUsb3 + 1, S::InvalidParameter, kUsb3},
        {"read without a buffer", IoctlReadChannel1, {}, 0, S::InvalidParameter},
        {"connected state in 2 bytes", IoctlIsConnected, {}, 2, S::InvalidParameter},
        {"connected state in 4 bytes", IoctlIsConnected, {}, 4, S::Success},
        {"driver version in 3 bytes", IoctlGetDriverVersion, {}, 3, S::InvalidParameter},
        {"device config in 18 bytes", IoctlGetDeviceConfig, {}, 18, S::Success},
        {"tuning word of 3 bytes", IoctlSetTuningWord1, {1, 2, 3}, 0, S::InvalidParameter},
        {"phase word of 4 bytes", IoctlSetPhaseShiftWord0, Le32(7), 0, S::Success},
        {"FPGA image of 718,569 bytes", IoctlLoadFpga, {}, 718569, S::Success},
        {"FPGA image of 1 byte", IoctlLoadFpga, {}, 1, S::Success},
        {"empty FPGA image", IoctlLoadFpga, {}, 0, S::InvalidParameter},
        {"raw read without a buffer", IoctlReadPipe0, {}, 0, S::InvalidParameter},
        {"raw write of 512 bytes", IoctlWritePipe2, {}, 512, S::Success},
        {"fire with no data", IoctlFireSync, {}, 0, S::Success},
        {"fire with 4 bytes", IoctlFireSync, Le32(1), 0, S::Success},
        {"serial write of nothing", IoctlWriteComPort, {}, 0, S::Success},
        {"serial read of 3 bytes", IoctlReadComPort, {}, 3, S::Success},
        {"115,200 baud", IoctlOpenComPort, Le32(115200), 0, S::Success},
        {"0 baud", IoctlOpenComPort, Le32(0), 0, S::InvalidParameter},
        // The divisor register has 16 bits: 25 MHz / 382 fits, 25 MHz / 381 does not.
        {"382 baud", IoctlOpenComPort, Le32(382), 0, S::Success},
        {"381 baud", IoctlOpenComPort, Le32(381), 0, S::InvalidParameter},
        {"25 Mbaud", IoctlOpenComPort, Le32(25000000), 0, S::Success},
        {"above 25 Mbaud", IoctlOpenComPort, Le32(25000001), 0, S::InvalidParameter},
        {"calibration of 9 entries", IoctlReadCalibration, {}, 72, S::Success},
        {"calibration of 65,535 bytes", IoctlReadCalibration, {}, 0xFFFF, S::Success},
        {"calibration of 65,536 bytes", IoctlReadCalibration, {}, 0x10000, S::InvalidParameter},
        {"ADC control word of 2 bytes", IoctlWriteAdcControl, {0x00, 0x01}, 0, S::Success},
        {"a buffer where none is read", IoctlRunChannel1, Le32(1), 4, S::Success},
        {"serial number",
         IoctlWriteSerialNumber,
         {1, 2, 3, 4, 5, 6, 7, 8},
         0,
         S::InvalidDeviceRequest},
        {"unknown code", 0x222BC4, {}, 0, S::InvalidDeviceRequest},
        {"setup code with the direct method", IoctlSetupChannel1 | 1, StartBlock(100), 0,
         S::InvalidDeviceRequest},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(Check(c), c.expected) << c.what;
}

// One gate, the device state it is asked about, and the status it must give.
struct GateCase {
    K317Gate gate;
    K317GateState state;
    S expected;
};

TEST(RequestChecks, GatesEndWithTheirOwnStatus) {
    // The flags are Active, FpgaLoaded and Armed, in that order.
    constexpr K317GateState kClosed{false, false, false};
    constexpr K317GateState kOpen{true, false, false};
    constexpr K317GateState kLoaded{true, true, false};
    constexpr K317GateState kArmed{true, true, true};
    // Armed without FpgaLoaded cannot last in the driver, but the gates must still refuse it.
    constexpr K317GateState kArmedOnly{true, false, true};
    // The status tells which condition failed, and the order of the tests matters. Run without a
    // loaded FPGA gives PowerStateInvalid even when armed, but loaded and not armed it gives
    // Unsuccessful. Setup is the reverse case, where being armed is the obstacle and gives
    // DeviceBusy. Retune answers PowerStateInvalid for either missing condition. Read passes on
    // Armed alone, so kArmedOnly succeeds there.
    const GateCase cases[] = {
        {K317Gate::None, kClosed, S::Success},
        {K317Gate::Active, kClosed, S::PowerStateInvalid},
        {K317Gate::Active, kOpen, S::Success},
        {K317Gate::FpgaLoaded, kOpen, S::PowerStateInvalid},
        {K317Gate::FpgaLoaded, kLoaded, S::Success},
        {K317Gate::Setup, kOpen, S::PowerStateInvalid},
        {K317Gate::Setup, kLoaded, S::Success},
        {K317Gate::Setup, kArmed, S::DeviceBusy},
        {K317Gate::Run, kOpen, S::PowerStateInvalid},
        {K317Gate::Run, kArmedOnly, S::PowerStateInvalid},
        {K317Gate::Run, kLoaded, S::Unsuccessful},
        {K317Gate::Run, kArmed, S::Success},
        {K317Gate::Retune, kLoaded, S::PowerStateInvalid},
        {K317Gate::Retune, kArmedOnly, S::PowerStateInvalid},
        {K317Gate::Retune, kArmed, S::Success},
        {K317Gate::Read, kLoaded, S::Unsuccessful},
        {K317Gate::Read, kArmedOnly, S::Success},
        {K317Gate::NotHandled, kArmed, S::InvalidDeviceRequest},
    };
    // Rows have no label, so the gate number and the three flags are printed to identify a failing
    // one.
    for (const GateCase& c : cases)
        EXPECT_EQ(K317CheckGate(c.gate, c.state), c.expected)
            << int(c.gate) << " active " << c.state.Active << " loaded " << c.state.FpgaLoaded
            << " armed " << c.state.Armed;
}

TEST(RequestChecks, EveryFpgaGatedRequestIsRefusedBeforeTheUpload) {
    constexpr K317GateState kOpenNotLoaded{true, false, false};
    int gated = 0;
    // Walks the protocol's own table, so a request added later under one of these four gates is
    // covered too. Active is left out because it must pass before the upload, and Read because it
    // refuses with Unsuccessful.
    for (const K317Request& request : K317Requests) {
        if (request.Gate == K317Gate::FpgaLoaded || request.Gate == K317Gate::Setup ||
            request.Gate == K317Gate::Run || request.Gate == K317Gate::Retune) {
            ++gated;
            EXPECT_EQ(K317CheckGate(request.Gate, kOpenNotLoaded), S::PowerStateInvalid)
                << std::hex << request.Code;
        }
    }
    // Guards against a loop that matches too little: 14 requests under FpgaLoaded, 2 under Setup,
    // 2 under Run and 4 under Retune. A new request behind one of these gates has to raise this
    // number.
    EXPECT_EQ(gated, 22);
    // Both requests have the gate None, so being answered while held is a separate property that
    // the gate does not give.
    EXPECT_TRUE(K317AnsweredWhileHeld(IoctlIsConnected));
    EXPECT_FALSE(K317AnsweredWhileHeld(IoctlGetDriverVersion));
}

// The errors are written as plain Win32 numbers, such as 87 for ERROR_INVALID_PARAMETER, 170 for
// ERROR_BUSY and 995 for ERROR_OPERATION_ABORTED. Each status here has its own number, so a caller
// can tell them apart.
TEST(RequestChecks, OutcomesAsTheLibrarySeesThem) {
    const std::pair<S, uint32_t> cases[] = {
        {S::Success, 0},
        {S::InvalidParameter, 87},
        {S::PowerStateInvalid, 21},
        {S::DeviceBusy, 170},
        {S::Unsuccessful, 31},
        {S::InvalidDeviceRequest, 1},
        {S::NoSuchDevice, 2},
        {S::InsufficientResources, 1450},
        {S::Cancelled, 995},
        {S::IoTimeout, 121},
    };
    for (const auto& [status, error] : cases)
        EXPECT_EQ(K317Win32Error(status), error) << int(status);
}

// A request that returns data in its output buffer reports the buffer's size. RunChannel1 reports
// 0 even with a 4-byte buffer, because it returns nothing. LoadFpga and ReadChannel1 report 0 here
// although they carry a large buffer.
TEST(RequestChecks, ReportedByteCounts) {
    const struct {
        uint32_t code;
        uint32_t outputSize;
        uint32_t reported;
    } cases[] = {
        {IoctlGetDeviceConfig, 18, 18}, {IoctlGetAdcStatus, 2, 2},     {IoctlReadComPort, 5, 5},
        {IoctlReadCalibration, 72, 72}, {IoctlRunChannel1, 4, 0},      {IoctlSetStatusMode, 0, 0},
        {IoctlLoadFpga, 718569, 0},     {IoctlReadChannel1, 16384, 0},
    };
    // The lookup result is dereferenced without a check, so a row may use only codes that are in
    // the request table.
    for (const auto& c : cases)
        EXPECT_EQ(K317ReportedBytes(*FindK317Request(c.code), c.outputSize), c.reported)
            << std::hex << c.code;
}

} // namespace
