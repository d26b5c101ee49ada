// The device request protocol shared by the K317API library and the K317 driver: device-control
// codes of device type 0x22 with any access, code = 0x22 * 65536 + function * 4 + method, the
// sizes and checks of every request, the gates that the driver tests, and the records that cross.
// Plain data and constexpr functions only, so that the kernel-mode driver can use it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Addressing ----

// Initialiser of the receiver's device interface class {C2B898CD-5376-4560-99E7-75E60BEC1906},
// for the GUID type of either side.
// clang-format off
#define K317_INTERFACE_CLASS_INIT \
    {0xC2B898CD, 0x5376, 0x4560, {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06}}
// clang-format on

// The one driver interface version this library works with.
inline constexpr uint32_t K317DriverInterfaceVersion = 1;

// ---- Request codes ----

inline constexpr uint32_t K317MethodBuffered = 0;  // data copied through one system buffer
inline constexpr uint32_t K317MethodInDirect = 1;  // output buffer locked and read by the driver
inline constexpr uint32_t K317MethodOutDirect = 2; // output buffer locked and written by the driver

constexpr uint32_t K317ControlCode(uint32_t function, uint32_t method) {
    return 0x22u << 16 | function << 2 | method;
}
constexpr uint32_t K317ControlFunction(uint32_t code) {
    return code >> 2 & 0xFFFu;
}
constexpr uint32_t K317ControlMethod(uint32_t code) {
    return code & 3u;
}

inline constexpr uint32_t IoctlGetDriverVersion = K317ControlCode(0xA00, K317MethodBuffered);
inline constexpr uint32_t IoctlGetInterface = K317ControlCode(0xA01, K317MethodBuffered);
inline constexpr uint32_t IoctlGetDeviceConfig = K317ControlCode(0xA02, K317MethodBuffered);
inline constexpr uint32_t IoctlIsConnected = K317ControlCode(0xA03, K317MethodBuffered);
inline constexpr uint32_t IoctlSetStatusMode = K317ControlCode(0xA04, K317MethodBuffered);
inline constexpr uint32_t IoctlLoadFpga = K317ControlCode(0xA05, K317MethodInDirect);
inline constexpr uint32_t IoctlReadPipe0 = K317ControlCode(0xA08, K317MethodOutDirect);
inline constexpr uint32_t IoctlReadPipe1 = K317ControlCode(0xA09, K317MethodOutDirect);
inline constexpr uint32_t IoctlReadPipe2 = K317ControlCode(0xA0A, K317MethodOutDirect);
inline constexpr uint32_t IoctlWriteSerialNumber = K317ControlCode(0xA0A, K317MethodBuffered);
inline constexpr uint32_t IoctlReadRegister3 = K317ControlCode(0xA0B, K317MethodBuffered);
// The data of a raw write travels in the (locked) output buffer.
inline constexpr uint32_t IoctlWritePipe0 = K317ControlCode(0xA0C, K317MethodOutDirect);
inline constexpr uint32_t IoctlWritePipe1 = K317ControlCode(0xA0D, K317MethodOutDirect);
inline constexpr uint32_t IoctlWritePipe2 = K317ControlCode(0xA0E, K317MethodOutDirect);

inline constexpr uint32_t IoctlSetupChannel1 = K317ControlCode(0xA1F, K317MethodBuffered);
inline constexpr uint32_t IoctlRunChannel1 = K317ControlCode(0xA20, K317MethodBuffered);
inline constexpr uint32_t IoctlStopChannel1 = K317ControlCode(0xA21, K317MethodBuffered);
inline constexpr uint32_t IoctlSetTuningWord1 = K317ControlCode(0xA22, K317MethodBuffered);
inline constexpr uint32_t IoctlReadChannel1 = K317ControlCode(0xA23, K317MethodOutDirect);
inline constexpr uint32_t IoctlSetPhaseShiftWord1 = K317ControlCode(0xA24, K317MethodBuffered);

// The codes of hardware channel 0 are those of channel 1 plus 0x40 (function plus 0x10).
inline constexpr uint32_t K317Channel0CodeOffset = 0x40;
constexpr uint32_t IoctlForChannel(uint32_t channel1Code, uint32_t channel) {
    return channel == 1 ? channel1Code : channel1Code + K317Channel0CodeOffset;
}

inline constexpr uint32_t IoctlSetupChannel0 = IoctlForChannel(IoctlSetupChannel1, 0);
inline constexpr uint32_t IoctlRunChannel0 = IoctlForChannel(IoctlRunChannel1, 0);
inline constexpr uint32_t IoctlStopChannel0 = IoctlForChannel(IoctlStopChannel1, 0);
inline constexpr uint32_t IoctlSetTuningWord0 = IoctlForChannel(IoctlSetTuningWord1, 0);
inline constexpr uint32_t IoctlReadChannel0 = IoctlForChannel(IoctlReadChannel1, 0);
inline constexpr uint32_t IoctlSetPhaseShiftWord0 = IoctlForChannel(IoctlSetPhaseShiftWord1, 0);

inline constexpr uint32_t IoctlArmSync = K317ControlCode(0xA60, K317MethodBuffered);
inline constexpr uint32_t IoctlGetSyncState = K317ControlCode(0xA61, K317MethodBuffered);
inline constexpr uint32_t IoctlFireSync = K317ControlCode(0xA62, K317MethodBuffered);
inline constexpr uint32_t IoctlIsAdcBusy = K317ControlCode(0xAB0, K317MethodBuffered);
inline constexpr uint32_t IoctlInitAdc = K317ControlCode(0xAB1, K317MethodBuffered);
inline constexpr uint32_t IoctlGetAdcStatus = K317ControlCode(0xAB2, K317MethodBuffered);
inline constexpr uint32_t IoctlWriteAdcControl = K317ControlCode(0xAB3, K317MethodBuffered);
inline constexpr uint32_t IoctlOpenComPort = K317ControlCode(0xAC0, K317MethodBuffered);
inline constexpr uint32_t IoctlCloseComPort = K317ControlCode(0xAC1, K317MethodBuffered);
inline constexpr uint32_t IoctlIsComPortOpened = K317ControlCode(0xAC2, K317MethodBuffered);
inline constexpr uint32_t IoctlReadComPort = K317ControlCode(0xAC3, K317MethodBuffered);
inline constexpr uint32_t IoctlWriteComPort = K317ControlCode(0xAC4, K317MethodBuffered);
inline constexpr uint32_t IoctlGetComRxWaiting = K317ControlCode(0xAC5, K317MethodBuffered);
inline constexpr uint32_t IoctlGetComTxWaiting = K317ControlCode(0xAC6, K317MethodBuffered);
inline constexpr uint32_t IoctlGetInterfaceVariant = K317ControlCode(0xAD0, K317MethodBuffered);
inline constexpr uint32_t IoctlReadCalibration = K317ControlCode(0xAD8, K317MethodBuffered);
inline constexpr uint32_t IoctlAbortReadPipe = K317ControlCode(0xAF0, K317MethodBuffered);

// ---- Endpoints and pipes ----

// Raw pipes 0..2 are the bulk endpoints 0x81..0x83 (in) and 0x01..0x03 (out). Channel 0 samples
// arrive on 0x81, channel 1 samples on 0x82; the register protocol uses 0x01 and 0x83.
inline constexpr uint32_t K317PipeCount = 3;
constexpr uint8_t K317PipeInEndpoint(uint32_t pipe) {
    return static_cast<uint8_t>(0x81 + pipe);
}
constexpr uint8_t K317PipeOutEndpoint(uint32_t pipe) {
    return static_cast<uint8_t>(0x01 + pipe);
}
constexpr uint8_t K317SampleEndpoint(uint32_t channel) {
    return K317PipeInEndpoint(channel);
}

// Raw pipe requests step by one function (four in the code) per pipe.
constexpr uint32_t IoctlReadPipeOf(uint32_t pipe) {
    return IoctlReadPipe0 + 4 * pipe;
}
constexpr uint32_t IoctlWritePipeOf(uint32_t pipe) {
    return IoctlWritePipe0 + 4 * pipe;
}

// ---- Payload limits ----

inline constexpr uint32_t K317DeviceConfigSize = 18;    // the DeviceConfig record
inline constexpr uint32_t K317CalibrationEntrySize = 8; // one CalibrationEntry record
inline constexpr uint8_t K317MaxStatusMode = 2;
inline constexpr uint32_t K317MaxCoefficients = 256;
// The calibration table comes in one control transfer, whose length field has 16 bits.
inline constexpr uint32_t K317MaxCalibrationRead = 0xFFFF;
// The serial port's divisor register (16 bits) holds this clock divided by the baud rate.
inline constexpr uint32_t K317ComPortClock = 25000000;
inline constexpr uint32_t K317MinBaudRate = K317ComPortClock / 0xFFFF + 1; // 382
inline constexpr uint32_t K317MaxBaudRate = K317ComPortClock;              // divisor 1

// The largest sample read: 32 MiB on a USB 3 connection, 3 MiB otherwise.
inline constexpr uint32_t K317MaxStreamReadUsb3 = 33554432;
inline constexpr uint32_t K317MaxStreamReadUsb2 = 3145728;
constexpr uint32_t K317MaxStreamRead(bool usb3) {
    return usb3 ? K317MaxStreamReadUsb3 : K317MaxStreamReadUsb2;
}

// A sample buffer holds interleaved I/Q components of the type's bits, little-endian, I first;
// the library reads whole multiples of 16 KiB and uses the first samples of each.
inline constexpr uint32_t K317StreamBufferGranule = 16384;
constexpr uint64_t K317StreamBufferBytes(uint32_t samples, uint32_t bitsPerComponent) {
    const uint64_t bytes = uint64_t{samples} * bitsPerComponent * 2 / 8;
    return (bytes + K317StreamBufferGranule - 1) / K317StreamBufferGranule *
           K317StreamBufferGranule;
}

// ---- Payload records ----

#pragma pack(push, 1)

// What the driver keeps of a channel's StartParams (its bytes 4..21) and programs it from.
struct ChannelParams {
    uint16_t ChannelHeader[5]; // [0] control word, [1]..[4] channel registers base+5..base+8
    uint32_t TuningWord;       // NCO word of the centre frequency
    uint32_t PhaseShiftWord;   // NCO phase word
};

// The input of IoctlSetupChannel0/1.
struct StartParams {
    uint32_t BytesPerSecond; // wire bits * sample rate * 2 / 8; not used by the driver
    uint16_t ChannelHeader[5];
    uint32_t TuningWord;
    uint32_t PhaseShiftWord;
    uint32_t CoefficientCount;                  // 1..256: the coefficients used
    uint32_t Coefficients[K317MaxCoefficients]; // 18-bit two's complement, in the low bits
};

#pragma pack(pop)

static_assert(sizeof(ChannelParams) == 18);
static_assert(offsetof(ChannelParams, TuningWord) == 10);
static_assert(offsetof(ChannelParams, PhaseShiftWord) == 14);

static_assert(sizeof(StartParams) == 1050);
static_assert(offsetof(StartParams, ChannelHeader) == 4);
static_assert(offsetof(StartParams, TuningWord) == 14);
static_assert(offsetof(StartParams, PhaseShiftWord) == 18);
static_assert(offsetof(StartParams, CoefficientCount) == 22);
static_assert(offsetof(StartParams, Coefficients) == 26);
// ChannelParams is StartParams' bytes 4..21 in the same order.
static_assert(offsetof(StartParams, TuningWord) - offsetof(StartParams, ChannelHeader) ==
              offsetof(ChannelParams, TuningWord));
static_assert(offsetof(StartParams, PhaseShiftWord) - offsetof(StartParams, ChannelHeader) ==
              offsetof(ChannelParams, PhaseShiftWord));

inline constexpr uint32_t K317CoefficientMask = 0x3FFFF; // 18 bits

constexpr ChannelParams K317ChannelParamsOf(const StartParams& start) {
    ChannelParams params{};
    for (int i = 0; i < 5; ++i)
        params.ChannelHeader[i] = start.ChannelHeader[i];
    params.TuningWord = start.TuningWord;
    params.PhaseShiftWord = start.PhaseShiftWord;
    return params;
}

// ---- Outcomes ----

// How a request ends. The driver reports these as kernel status codes (named in the comments);
// the library sees them as the Win32 errors of K317Win32Error.
enum class K317RequestStatus : uint8_t {
    Success,
    InvalidParameter,      // STATUS_INVALID_PARAMETER: sizes, missing buffer, value out of range
    PowerStateInvalid,     // STATUS_POWER_STATE_INVALID: a gate is not met
    DeviceBusy,            // STATUS_DEVICE_BUSY: second open, setup of an armed channel
    Unsuccessful,          // STATUS_UNSUCCESSFUL: run or sample read of a channel not armed
    InvalidDeviceRequest,  // STATUS_INVALID_DEVICE_REQUEST: unknown or unhandled code
    NoSuchDevice,          // STATUS_NO_SUCH_DEVICE: the device was removed
    InsufficientResources, // STATUS_INSUFFICIENT_RESOURCES
    Cancelled,             // STATUS_CANCELLED
    IoTimeout,             // STATUS_IO_TIMEOUT
};

constexpr uint32_t K317Win32Error(K317RequestStatus status) {
    switch (status) {
    case K317RequestStatus::Success:
        return 0;
    case K317RequestStatus::InvalidParameter:
        return 87;
    case K317RequestStatus::PowerStateInvalid:
        return 21;
    case K317RequestStatus::DeviceBusy:
        return 170;
    case K317RequestStatus::Unsuccessful:
        return 31;
    case K317RequestStatus::InvalidDeviceRequest:
        return 1;
    case K317RequestStatus::NoSuchDevice:
        return 2;
    case K317RequestStatus::InsufficientResources:
        return 1450;
    case K317RequestStatus::Cancelled:
        return 995;
    case K317RequestStatus::IoTimeout:
        return 121;
    }
    return 31;
}

// ---- Gates ----

// Active: set by every open of the handle, cleared by its close, by sleep and by removal.
// FpgaLoaded: set by a successful IoctlLoadFpga, cleared whenever Active is.
// Armed (per channel): set by a successful setup, cleared by the channel's stop, close, sleep and
// removal.
struct K317GateState {
    bool Active;
    bool FpgaLoaded;
    bool Armed; // of the request's channel
};

enum class K317Gate : uint8_t {
    None,
    Active,     // IoctlLoadFpga
    FpgaLoaded, // register requests
    Setup,      // FPGA loaded and channel not armed
    Run,        // FPGA loaded and channel armed
    Retune,     // tuning and phase words: FPGA loaded and channel armed
    Read,       // sample reads: channel armed
    NotHandled, // the driver refuses the code
};

constexpr K317RequestStatus K317CheckGate(K317Gate gate, K317GateState state) {
    using S = K317RequestStatus;
    switch (gate) {
    case K317Gate::None:
        return S::Success;
    case K317Gate::Active:
        return state.Active ? S::Success : S::PowerStateInvalid;
    case K317Gate::FpgaLoaded:
        return state.FpgaLoaded ? S::Success : S::PowerStateInvalid;
    case K317Gate::Setup:
        return !state.FpgaLoaded ? S::PowerStateInvalid : state.Armed ? S::DeviceBusy : S::Success;
    case K317Gate::Run:
        return !state.FpgaLoaded ? S::PowerStateInvalid
               : state.Armed     ? S::Success
                                 : S::Unsuccessful;
    case K317Gate::Retune:
        return state.FpgaLoaded && state.Armed ? S::Success : S::PowerStateInvalid;
    case K317Gate::Read:
        return state.Armed ? S::Success : S::Unsuccessful;
    case K317Gate::NotHandled:
        return S::InvalidDeviceRequest;
    }
    return S::InvalidDeviceRequest;
}

// IoctlIsConnected is answered even while the driver holds the other requests.
constexpr bool K317AnsweredWhileHeld(uint32_t code) {
    return code == IoctlIsConnected;
}

// ---- Request table ----

enum class K317Size : uint8_t {
    None,       // no data this way; a buffer given is ignored
    Exact,      // exactly Size bytes
    Any,        // any length the caller chooses, 0 included
    NonZero,    // any length but 0 (the driver needs a buffer)
    UpTo,       // at most Size bytes
    StreamRead, // 1 byte up to the connection's largest sample read
};

struct K317Request {
    uint32_t Code;
    K317Size InputRule;
    uint32_t InputSize;
    K317Size OutputRule;
    uint32_t OutputSize;
    K317Gate Gate;
};

namespace k317_protocol_detail {
constexpr K317Request NoData(uint32_t code, K317Gate gate) {
    return {code, K317Size::None, 0, K317Size::None, 0, gate};
}
constexpr K317Request In(uint32_t code, K317Size rule, uint32_t size, K317Gate gate) {
    return {code, rule, size, K317Size::None, 0, gate};
}
constexpr K317Request Out(uint32_t code, K317Size rule, uint32_t size, K317Gate gate) {
    return {code, K317Size::None, 0, rule, size, gate};
}
} // namespace k317_protocol_detail

// Every request the protocol knows, in code order. Sizes are checked before anything is done.
inline constexpr K317Request K317Requests[] = {
    k317_protocol_detail::Out(IoctlGetDriverVersion, K317Size::Exact, 4, K317Gate::None),
    k317_protocol_detail::Out(IoctlGetInterface, K317Size::Exact, 1, K317Gate::None),
    k317_protocol_detail::Out(IoctlGetDeviceConfig, K317Size::Exact, K317DeviceConfigSize,
                              K317Gate::None),
    k317_protocol_detail::Out(IoctlIsConnected, K317Size::Exact, 4, K317Gate::None),
    k317_protocol_detail::In(IoctlSetStatusMode, K317Size::Exact, 1, K317Gate::None),
    k317_protocol_detail::Out(IoctlLoadFpga, K317Size::NonZero, 0, K317Gate::Active),
    k317_protocol_detail::Out(IoctlReadPipe0, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::Out(IoctlReadPipe1, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::In(IoctlWriteSerialNumber, K317Size::Exact, 8, K317Gate::NotHandled),
    k317_protocol_detail::Out(IoctlReadPipe2, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::Out(IoctlReadRegister3, K317Size::Exact, 2, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlWritePipe0, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::Out(IoctlWritePipe1, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::Out(IoctlWritePipe2, K317Size::NonZero, 0, K317Gate::None),
    k317_protocol_detail::In(IoctlSetupChannel1, K317Size::Exact, sizeof(StartParams),
                             K317Gate::Setup),
    k317_protocol_detail::NoData(IoctlRunChannel1, K317Gate::Run),
    k317_protocol_detail::NoData(IoctlStopChannel1, K317Gate::None),
    k317_protocol_detail::In(IoctlSetTuningWord1, K317Size::Exact, 4, K317Gate::Retune),
    k317_protocol_detail::Out(IoctlReadChannel1, K317Size::StreamRead, 0, K317Gate::Read),
    k317_protocol_detail::In(IoctlSetPhaseShiftWord1, K317Size::Exact, 4, K317Gate::Retune),
    k317_protocol_detail::In(IoctlSetupChannel0, K317Size::Exact, sizeof(StartParams),
                             K317Gate::Setup),
    k317_protocol_detail::NoData(IoctlRunChannel0, K317Gate::Run),
    k317_protocol_detail::NoData(IoctlStopChannel0, K317Gate::None),
    k317_protocol_detail::In(IoctlSetTuningWord0, K317Size::Exact, 4, K317Gate::Retune),
    k317_protocol_detail::Out(IoctlReadChannel0, K317Size::StreamRead, 0, K317Gate::Read),
    k317_protocol_detail::In(IoctlSetPhaseShiftWord0, K317Size::Exact, 4, K317Gate::Retune),
    k317_protocol_detail::In(IoctlArmSync, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlGetSyncState, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::In(IoctlFireSync, K317Size::Any, 0, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlIsAdcBusy, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::NoData(IoctlInitAdc, K317Gate::None),
    k317_protocol_detail::Out(IoctlGetAdcStatus, K317Size::Exact, 2, K317Gate::FpgaLoaded),
    k317_protocol_detail::In(IoctlWriteAdcControl, K317Size::Exact, 2, K317Gate::FpgaLoaded),
    k317_protocol_detail::In(IoctlOpenComPort, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::NoData(IoctlCloseComPort, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlIsComPortOpened, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlReadComPort, K317Size::Any, 0, K317Gate::FpgaLoaded),
    k317_protocol_detail::In(IoctlWriteComPort, K317Size::Any, 0, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlGetComRxWaiting, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlGetComTxWaiting, K317Size::Exact, 4, K317Gate::FpgaLoaded),
    k317_protocol_detail::Out(IoctlGetInterfaceVariant, K317Size::Exact, 1, K317Gate::None),
    k317_protocol_detail::Out(IoctlReadCalibration, K317Size::UpTo, K317MaxCalibrationRead,
                              K317Gate::None),
    k317_protocol_detail::In(IoctlAbortReadPipe, K317Size::Exact, 1, K317Gate::None),
};

// The table entry of a code, or nullptr for a code outside the protocol.
constexpr const K317Request* FindK317Request(uint32_t code) {
    for (const K317Request& request : K317Requests)
        if (request.Code == code)
            return &request;
    return nullptr;
}

// ---- Request checks ----

// A request's buffers as the driver receives them. The output of a direct-method request is the
// caller's locked buffer, present or not.
struct K317RequestBuffers {
    const void* Input;
    uint32_t InputSize;
    bool OutputPresent;
    uint32_t OutputSize;
};

namespace k317_protocol_detail {
constexpr bool SizeFits(K317Size rule, uint32_t expected, bool present, uint32_t size,
                        uint32_t maxStreamRead) {
    if (rule != K317Size::None && size > 0 && !present)
        return false;
    switch (rule) {
    case K317Size::None:
    case K317Size::Any:
        return true;
    case K317Size::Exact:
        return size == expected;
    case K317Size::NonZero:
        return size > 0;
    case K317Size::UpTo:
        return size <= expected;
    case K317Size::StreamRead:
        return size > 0 && size <= maxStreamRead;
    }
    return false;
}

inline uint32_t ReadLe32(const void* data, uint32_t offset) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data) + offset;
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

inline uint8_t ReadByte(const void* data) {
    return *static_cast<const unsigned char*>(data);
}

// Value ranges of the inputs that carry one; the sizes have been checked already.
inline bool ValueInRange(uint32_t code, const void* input) {
    if (code == IoctlSetStatusMode)
        return ReadByte(input) <= K317MaxStatusMode;
    if (code == IoctlAbortReadPipe)
        return ReadByte(input) < K317PipeCount;
    if (code == IoctlSetupChannel0 || code == IoctlSetupChannel1) {
        const uint32_t count = ReadLe32(input, offsetof(StartParams, CoefficientCount));
        return count >= 1 && count <= K317MaxCoefficients;
    }
    if (code == IoctlOpenComPort) {
        const uint32_t baud = ReadLe32(input, 0);
        return baud >= K317MinBaudRate && baud <= K317MaxBaudRate;
    }
    return true;
}
} // namespace k317_protocol_detail

// The checks every request passes before anything is done: an unknown or unhandled code is an
// invalid device request; wrong sizes, a missing buffer or a value out of range an invalid
// parameter. The gates come after (K317CheckGate, tested where the driver holds its lock).
inline K317RequestStatus K317CheckRequest(uint32_t code, const K317RequestBuffers& buffers,
                                          uint32_t maxStreamRead) {
    const K317Request* request = FindK317Request(code);
    if (request == nullptr || request->Gate == K317Gate::NotHandled)
        return K317RequestStatus::InvalidDeviceRequest;
    if (!k317_protocol_detail::SizeFits(request->InputRule, request->InputSize,
                                        buffers.Input != nullptr, buffers.InputSize,
                                        maxStreamRead) ||
        !k317_protocol_detail::SizeFits(request->OutputRule, request->OutputSize,
                                        buffers.OutputPresent, buffers.OutputSize, maxStreamRead))
        return K317RequestStatus::InvalidParameter;
    if (request->InputRule == K317Size::Exact &&
        !k317_protocol_detail::ValueInRange(code, buffers.Input))
        return K317RequestStatus::InvalidParameter;
    return K317RequestStatus::Success;
}

// The byte count a successful request reports, for all but the direct-method transfers: a
// buffered request with an output reports its output size (the serial-port and calibration reads
// the n asked for), everything else 0. Raw pipe transfers and sample reads report the bytes
// their transfer moved instead.
constexpr uint32_t K317ReportedBytes(const K317Request& request, uint32_t outputSize) {
    const bool buffered = K317ControlMethod(request.Code) == K317MethodBuffered;
    return buffered && request.OutputRule != K317Size::None ? outputSize : 0;
}
