// Every request code with its value, function, method, sizes and gate, against the protocol's
// own table of requests.
#include "include/K317Protocol.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using G = K317Gate;
using Z = K317Size;

// Compares a hand-written list of requests with the table in the protocol header, in both
// directions. Each row is checked for its numeric value, for the parts encoded in that value and
// for the sizes and gate found by looking it up. A second test compares the two sets of codes, so
// a request added to or removed from one side alone is noticed. The last test covers the helpers
// that derive channel and pipe codes and endpoint addresses from an index.
struct CodeCase {
    const char* name;
    // The constant under test. The value below it is written out separately so that a changed
    // constant cannot agree with itself.
    uint32_t code;
    uint32_t value;
    uint32_t function;
    // The low two bits of the code: 0 for buffered, 1 for direct input and 2 for direct output.
    uint32_t method;
    Z inRule;
    // Read together with the rule: a byte count for Exact and 0 where the rule needs no number.
    uint32_t inSize;
    Z outRule;
    // For Exact this is the required size and for UpTo the largest one, 0xFFFF for
    // ReadCalibration. StreamRead has 0 here because its limit depends on the connection and is
    // passed in with the check.
    uint32_t outSize;
    G gate;
};

// ReadPipe2 and WriteSerialNumber share function 0xA0A and differ only in method, giving 0x22282A
// and 0x222828. A lookup therefore has to compare the whole code and not just the function number.
const CodeCase kCodes[] = {
    {"GetDriverVersion", IoctlGetDriverVersion, 0x222800, 0xA00, 0, Z::None, 0, Z::Exact, 4,
     G::None},
    {"GetInterface", IoctlGetInterface, 0x222804, 0xA01, 0, Z::None, 0, Z::Exact, 1, G::None},
    {"GetDeviceConfig", IoctlGetDeviceConfig, 0x222808, 0xA02, 0, Z::None, 0, Z::Exact, 18,
     G::None},
    {"IsConnected", IoctlIsConnected, 0x22280C, 0xA03, 0, Z::None, 0, Z::Exact, 4, G::None},
    {"SetStatusMode", IoctlSetStatusMode, 0x222810, 0xA04, 0, Z::Exact, 1, Z::None, 0, G::None},
    {"LoadFpga", IoctlLoadFpga, 0x222815, 0xA05, 1, Z::None, 0, Z::NonZero, 0, G::Active},
    {"ReadPipe0", IoctlReadPipe0, 0x222822, 0xA08, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"ReadPipe1", IoctlReadPipe1, 0x222826, 0xA09, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"ReadPipe2", IoctlReadPipe2, 0x22282A, 0xA0A, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"WriteSerialNumber", IoctlWriteSerialNumber, 0x222828, 0xA0A, 0, Z::Exact, 8, Z::None, 0,
     G::NotHandled},
    {"ReadRegister3", IoctlReadRegister3, 0x22282C, 0xA0B, 0, Z::None, 0, Z::Exact, 2,
     G::FpgaLoaded},
    {"WritePipe0", IoctlWritePipe0, 0x222832, 0xA0C, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"WritePipe1", IoctlWritePipe1, 0x222836, 0xA0D, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"WritePipe2", IoctlWritePipe2, 0x22283A, 0xA0E, 2, Z::None, 0, Z::NonZero, 0, G::None},
    {"SetupChannel1", IoctlSetupChannel1, 0x22287C, 0xA1F, 0, Z::Exact, 1050, Z::None, 0, G::Setup},
    {"RunChannel1", IoctlRunChannel1, 0x222880, 0xA20, 0, Z::None, 0, Z::None, 0, G::Run},
    {"StopChannel1", IoctlStopChannel1, 0x222884, 0xA21, 0, Z::None, 0, Z::None, 0, G::None},
    {"SetTuningWord1", IoctlSetTuningWord1, 0x222888, 0xA22, 0, Z::Exact, 4, Z::None, 0, G::Retune},
    {"ReadChannel1", IoctlReadChannel1, 0x22288E, 0xA23, 2, Z::None, 0, Z::StreamRead, 0, G::Read},
    {"SetPhaseShiftWord1", IoctlSetPhaseShiftWord1, 0x222890, 0xA24, 0, Z::Exact, 4, Z::None, 0,
     G::Retune},
    {"SetupChannel0", IoctlSetupChannel0, 0x2228BC, 0xA2F, 0, Z::Exact, 1050, Z::None, 0, G::Setup},
    {"RunChannel0", IoctlRunChannel0, 0x2228C0, 0xA30, 0, Z::None, 0, Z::None, 0, G::Run},
    {"StopChannel0", IoctlStopChannel0, 0x2228C4, 0xA31, 0, Z::None, 0, Z::None, 0, G::None},
    {"SetTuningWord0", IoctlSetTuningWord0, 0x2228C8, 0xA32, 0, Z::Exact, 4, Z::None, 0, G::Retune},
    {"ReadChannel0", IoctlReadChannel0, 0x2228CE, 0xA33, 2, Z::None, 0, Z::StreamRead, 0, G::Read},
    {"SetPhaseShiftWord0", IoctlSetPhaseShiftWord0, 0x2228D0, 0xA34, 0, Z::Exact, 4, Z::None, 0,
     G::Retune},
    {"ArmSync", IoctlArmSync, 0x222980, 0xA60, 0, Z::Exact, 4, Z::None, 0, G::FpgaLoaded},
    {"GetSyncState", IoctlGetSyncState, 0x222984, 0xA61, 0, Z::None, 0, Z::Exact, 4, G::FpgaLoaded},
    {"FireSync", IoctlFireSync, 0x222988, 0xA62, 0, Z::Any, 0, Z::None, 0, G::FpgaLoaded},
    {"IsAdcBusy", IoctlIsAdcBusy, 0x222AC0, 0xAB0, 0, Z::None, 0, Z::Exact, 4, G::FpgaLoaded},
    {"InitAdc", IoctlInitAdc, 0x222AC4, 0xAB1, 0, Z::None, 0, Z::None, 0, G::None},
    {"GetAdcStatus", IoctlGetAdcStatus, 0x222AC8, 0xAB2, 0, Z::None, 0, Z::Exact, 2, G::FpgaLoaded},
    {"WriteAdcControl", IoctlWriteAdcControl, 0x222ACC, 0xAB3, 0, Z::Exact, 2, Z::None, 0,
     G::FpgaLoaded},
    {"OpenComPort", IoctlOpenComPort, 0x222B00, 0xAC0, 0, Z::Exact, 4, Z::None, 0, G::FpgaLoaded},
    {"CloseComPort", IoctlCloseComPort, 0x222B04, 0xAC1, 0, Z::None, 0, Z::None, 0, G::FpgaLoaded},
    {"IsComPortOpened", IoctlIsComPortOpened, 0x222B08, 0xAC2, 0, Z::None, 0, Z::Exact, 4,
     G::FpgaLoaded},
    {"ReadComPort", IoctlReadComPort, 0x222B0C, 0xAC3, 0, Z::None, 0, Z::Any, 0, G::FpgaLoaded},
    {"WriteComPort", IoctlWriteComPort, 0x222B10, 0xAC4, 0, Z::Any, 0, Z::None, 0, G::FpgaLoaded},
    {"GetComRxWaiting", IoctlGetComRxWaiting, 0x222B14, 0xAC5, 0, Z::None, 0, Z::Exact, 4,
     G::FpgaLoaded},
    {"GetComTxWaiting", IoctlGetComTxWaiting, 0x222B18, 0xAC6, 0, Z::None, 0, Z::Exact, 4,
     G::FpgaLoaded},
    {"GetInterfaceVariant", IoctlGetInterfaceVariant, 0x222B40, 0xAD0, 0, Z::None, 0, Z::Exact, 1,
     G::None},
    {"ReadCalibration", IoctlReadCalibration, 0x222B60, 0xAD8, 0, Z::None, 0, Z::UpTo, 0xFFFF,
     G::None},
    {"AbortReadPipe", IoctlAbortReadPipe, 0x222BC0, 0xAF0, 0, Z::Exact, 1, Z::None, 0, G::None},
};

TEST(RequestCodes, ValueFunctionMethodSizesAndGateOfEveryCode) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.value);
        // Device type 0x22 fills the upper 16 bits, the function starts at bit 2 and the access
        // bits are 0. For LoadFpga, 0x220000 + 0xA05 * 4 + 1 gives 0x222815.
        EXPECT_EQ(c.value, 0x22u * 65536 + c.function * 4 + c.method);
        EXPECT_EQ(K317ControlFunction(c.code), c.function);
        EXPECT_EQ(K317ControlMethod(c.code), c.method);
        // Searches by the literal value, so the table entry is tested independently of the
        // constant.
        const K317Request* request = FindK317Request(c.value);
        // Has to stop the test on failure, since the lines below dereference the pointer.
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->InputRule, c.inRule);
        EXPECT_EQ(request->InputSize, c.inSize);
        EXPECT_EQ(request->OutputRule, c.outRule);
        EXPECT_EQ(request->OutputSize, c.outSize);
        EXPECT_EQ(request->Gate, c.gate);
    }
}

TEST(RequestCodes, TableHoldsExactlyTheseCodesOnceEach) {
    // A set refuses a value it already holds, so a false second from insert exposes a duplicate
    // that the later comparison of sets would hide.
    std::set<uint32_t> listed;
    for (const CodeCase& c : kCodes)
        EXPECT_TRUE(listed.insert(c.value).second) << c.name;
    std::set<uint32_t> table;
    for (const K317Request& request : K317Requests)
        EXPECT_TRUE(table.insert(request.Code).second) << std::hex << request.Code;
    EXPECT_EQ(table, listed);
    // The set is sorted, so its first and last elements are the lowest and highest codes.
    EXPECT_EQ(*table.begin(), 0x222800u);
    EXPECT_EQ(*table.rbegin(), 0x222BC0u);
    // Neighbours of real codes, another method of a real function, another device type.
    for (uint32_t code : {0x222BC4u, 0x222ADCu, 0x22281Eu, 0x22287Du, 0x232800u, 0u})
        EXPECT_EQ(FindK317Request(code), nullptr) << std::hex << code;
}

TEST(RequestCodes, ChannelAndPipeCodesFollowTheirIndex) {
    // The two arrays are paired by position, so both must list the requests in the same order.
    const uint32_t channel1[] = {IoctlSetupChannel1,  IoctlRunChannel1,  IoctlStopChannel1,
                                 IoctlSetTuningWord1, IoctlReadChannel1, IoctlSetPhaseShiftWord1};
    const uint32_t channel0[] = {IoctlSetupChannel0,  IoctlRunChannel0,  IoctlStopChannel0,
                                 IoctlSetTuningWord0, IoctlReadChannel0, IoctlSetPhaseShiftWord0};
    for (int i = 0; i < 6; ++i) {
        // The channel 0 functions lie 16 above those of channel 1, and a function step is 4 in the
        // code, hence 0x40. SetupChannel1 at 0x22287C becomes 0x2228BC.
        EXPECT_EQ(channel0[i], channel1[i] + 0x40);
        // IoctlForChannel takes the channel 1 code as its base: channel 1 leaves it unchanged and
        // channel 0 moves it up.
        EXPECT_EQ(IoctlForChannel(channel1[i], 1), channel1[i]);
        EXPECT_EQ(IoctlForChannel(channel1[i], 0), channel0[i]);
    }
    const uint32_t reads[] = {IoctlReadPipe0, IoctlReadPipe1, IoctlReadPipe2};
    const uint32_t writes[] = {IoctlWritePipe0, IoctlWritePipe1, IoctlWritePipe2};
    // The arrays above hold three entries each, so they must grow if K317PipeCount does, or the
    // loop reads past their end.
    for (uint32_t pipe = 0; pipe < K317PipeCount; ++pipe) {
        EXPECT_EQ(IoctlReadPipeOf(pipe), reads[pipe]);
        EXPECT_EQ(IoctlWritePipeOf(pipe), writes[pipe]);
        // In a USB endpoint address, bit 7 marks the IN direction. Pipe 2 thus reads from 0x83 and
        // writes to 0x03.
        EXPECT_EQ(K317PipeInEndpoint(pipe), 0x81 + pipe);
        EXPECT_EQ(K317PipeOutEndpoint(pipe), 0x01 + pipe);
    }
    // Channel samples arrive on the same addresses as the IN side of pipes 0 and 1.
    EXPECT_EQ(K317SampleEndpoint(0), 0x81);
    EXPECT_EQ(K317SampleEndpoint(1), 0x82);
}

} // namespace
