// The device-control dispatch: sizes and values are checked first, then the gates inside
// DeviceMutex, then the hardware operation runs.
#include "driver/device_control.h"
#include "driver/async_transfers.h"
#include "driver/device_ops.h"
#include "driver/hold_queue.h"
#include "driver/io_count.h"
#include "driver/request_forwarding.h"

namespace {

// KeDelayExecutionThread counts in units of 100 ns, and a negative value means from now: 50 *
// 10000 = 500,000 units.
constexpr LONGLONG FpgaSettleTime = -50 * 10000LL; // 50 ms, relative

NTSTATUS NtStatusOf(K317RequestStatus status) {
    switch (status) {
    case K317RequestStatus::Success:
        return STATUS_SUCCESS;
    case K317RequestStatus::InvalidParameter:
        return STATUS_INVALID_PARAMETER;
    case K317RequestStatus::PowerStateInvalid:
        return STATUS_POWER_STATE_INVALID;
    case K317RequestStatus::DeviceBusy:
        return STATUS_DEVICE_BUSY;
    case K317RequestStatus::Unsuccessful:
        return STATUS_UNSUCCESSFUL;
    case K317RequestStatus::InvalidDeviceRequest:
        return STATUS_INVALID_DEVICE_REQUEST;
    case K317RequestStatus::NoSuchDevice:
        return STATUS_NO_SUCH_DEVICE;
    case K317RequestStatus::InsufficientResources:
        return STATUS_INSUFFICIENT_RESOURCES;
    case K317RequestStatus::Cancelled:
        return STATUS_CANCELLED;
    case K317RequestStatus::IoTimeout:
        return STATUS_IO_TIMEOUT;
    }
    return STATUS_UNSUCCESSFUL;
}

// One device-control request as the dispatch sees it.
struct Request {
    DeviceExtension* Ext;
    PIRP Irp;
    ULONG Code;
    ULONG InputLength;
    ULONG OutputLength;
    PUCHAR System; // the buffered requests' one system buffer

    // The stack location is read once, here, while the request is still the driver's; the copied
    // code and lengths stay usable after the request has been completed or sent down.
    explicit Request(DeviceExtension* ext, PIRP irp)
        : Ext(ext), Irp(irp),
          Code(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode),
          InputLength(
              IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength),
          OutputLength(
              IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength),
          System(static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer)) {}

    bool direct() const { return K317ControlMethod(Code) != K317MethodBuffered; }

    // Buffered requests share System between input and output, so System can be present without
    // input; the length decides whether an input pointer is passed. For a direct request the
    // output buffer is the one behind MdlAddress.
    K317RequestStatus check() const {
        const bool outputPresent = direct() ? Irp->MdlAddress != nullptr : System != nullptr;
        const K317RequestBuffers buffers{InputLength ? System : nullptr, InputLength, outputPresent,
                                         OutputLength};
        return K317CheckRequest(Code, buffers, Ext->MaxStreamRead);
    }

    // These readers test no length, so they are for use only after check() has accepted the input
    // size.
    ULONG inputU32() const { return k317_protocol_detail::ReadLe32(System, 0); }
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    USHORT inputU16() const { return static_cast<USHORT>(System[0] | System[1] << 8); }

    template <typename T>
    VOID output(T value) const {
        // Overwrites the input as well, since both use System; a handler must have read its input
        // by now.
        RtlCopyMemory(System, &value, sizeof value);
    }
};

// The requests whose code names a stream channel: the channel-1 code of the family, and c.
struct ChannelCode {
    ULONG Family;
    ULONG Channel;
};

// Tries both channels of each family, so the code IoctlForChannel(IoctlRunChannel1, 1) comes back
// as family IoctlRunChannel1 and channel 1, counted from 0. Without a match found stays unwritten,
// so callers must test the result first.
bool FindChannelCode(ULONG code, ChannelCode* found) {
    static constexpr ULONG Families[] = {IoctlSetupChannel1, IoctlRunChannel1,
                                         IoctlStopChannel1,  IoctlSetTuningWord1,
                                         IoctlReadChannel1,  IoctlSetPhaseShiftWord1};
    for (ULONG family : Families)
        for (ULONG c = 0; c < 2; ++c)
            if (code == IoctlForChannel(family, c)) {
                *found = {family, c};
                return true;
            }
    return false;
}

bool Usb3(const DeviceExtension* ext) {
    // The major version is the high byte: 0x0320 gives 3, 0x0210 gives 2.
    return ext->UsbVersion >> 8 == 3;
}

NTSTATUS AnswerIsConnected(const Request& r) {
    // Checks its own buffer because the dispatch answers this request ahead of check(), even while
    // others are being held.
    if (r.OutputLength != sizeof(ULONG) || !r.System)
        return CompleteRequest(r.Irp, STATUS_INVALID_PARAMETER);
    r.output<ULONG>(LoadByte(r.Ext->Connected));
    return CompleteRequest(r.Irp, STATUS_SUCCESS, sizeof(ULONG));
}

// The identity requests are answered from the extension.
NTSTATUS AnswerIdentity(const Request& r) {
    if (r.Code == IoctlGetDriverVersion) {
        r.output<ULONG>(K317DriverInterfaceVersion);
    } else if (r.Code == IoctlGetDeviceConfig) {
        // Byte 0 is the USB 3 flag and the configuration bytes start at byte 1, so the output
        // needs sizeof ConfigBytes + 1 bytes.
        r.System[0] = Usb3(r.Ext);
        RtlCopyMemory(r.System + 1, r.Ext->ConfigBytes, sizeof r.Ext->ConfigBytes);
    } else {
        r.System[0] = Usb3(r.Ext);
    }
    return CompleteRequest(r.Irp, STATUS_SUCCESS, r.OutputLength);
}

bool IsIdentity(ULONG code) {
    return code == IoctlGetDriverVersion || code == IoctlGetInterface ||
           code == IoctlGetInterfaceVariant || code == IoctlGetDeviceConfig;
}

// The image travels in the direct output buffer, so its size is OutputLength. DispatchByCode comes
// here before check(), which is why the buffer is tested here.
NTSTATUS LoadFpgaRequest(const Request& r) {
    if (r.OutputLength == 0 || !r.Irp->MdlAddress)
        return CompleteRequest(r.Irp, STATUS_INVALID_PARAMETER);
    PVOID image =
        MmGetSystemAddressForMdlSafe(r.Irp->MdlAddress, NormalPagePriority | MdlMappingNoExecute);
    if (!image)
        return CompleteRequest(r.Irp, STATUS_INSUFFICIENT_RESOURCES);
    DeviceExtension* ext = r.Ext;
    AcquireDeviceMutex(ext);
    NTSTATUS status = STATUS_POWER_STATE_INVALID;
    if (LoadByte(ext->Active)) {
        status = ext->Ops.DownloadFpga(ext, image, r.OutputLength);
        // A download that fails part-way leaves the FPGA unconfigured, also where it had been
        // loaded before: the gate closes.
        StoreByte(ext->FpgaLoaded, NT_SUCCESS(status));
        if (NT_SUCCESS(status)) {
            // The mutex stays held during the pause, so requests that take it cannot reach the
            // freshly loaded FPGA until 50 ms have passed.
            LARGE_INTEGER settle;
            settle.QuadPart = FpgaSettleTime;
            KeDelayExecutionThread(KernelMode, FALSE, &settle);
        }
    }
    ReleaseDeviceMutex(ext);
    return CompleteRequest(r.Irp, status);
}

// No CompleteRequest here: the operation completes the request itself or leaves it pending, as
// ReadStream does. The mutex covers only starting the read, not the wait for samples.
NTSTATUS ReadChannelRequest(const Request& r, ULONG c) {
    AcquireDeviceMutex(r.Ext);
    const NTSTATUS status = r.Ext->Ops.ReadStream(r.Ext, c, r.Irp);
    ReleaseDeviceMutex(r.Ext);
    return status;
}

NTSTATUS SetupChannelRequest(const Request& r, ULONG c) {
    StartParams start;
    RtlCopyMemory(&start, r.System, sizeof start);
    // Room for K317MaxCoefficients words on the stack; CoefficientCount comes from the caller and
    // must have been bounded, along with the input length, by check(). A count of 64 copies 256
    // bytes from the Coefficients offset.
    ULONG coefficients[K317MaxCoefficients];
    RtlCopyMemory(coefficients, r.System + offsetof(StartParams, Coefficients),
                  start.CoefficientCount * sizeof(ULONG));
    // ProgramChannel is given only the channel number and the coefficients; the other settings
    // have to be in Params before the call.
    r.Ext->Params[c] = K317ChannelParamsOf(start);
    const NTSTATUS status =
        r.Ext->Ops.ProgramChannel(r.Ext, c, coefficients, start.CoefficientCount);
    if (NT_SUCCESS(status))
        SetArmed(r.Ext, c, 1);
    return status;
}

NTSTATUS RunChannelRequest(const Request& r, const ChannelCode& channel) {
    DeviceOps& ops = r.Ext->Ops;
    ChannelParams& params = r.Ext->Params[channel.Channel];
    switch (channel.Family) {
    case IoctlSetupChannel1:
        return SetupChannelRequest(r, channel.Channel);
    case IoctlRunChannel1:
        return ops.RunChannel(r.Ext, channel.Channel);
    case IoctlStopChannel1:
        return ops.StopChannel(r.Ext, channel.Channel);
    case IoctlSetTuningWord1:
        // Stored first, because WriteTuning gets no value, only the channel whose Params hold it.
        params.TuningWord = r.inputU32();
        return ops.WriteTuning(r.Ext, channel.Channel);
    case IoctlSetPhaseShiftWord1:
        params.PhaseShiftWord = r.inputU32();
        return ops.WritePhase(r.Ext, channel.Channel);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

// A getter's value into the output buffer, delivered only when it was read.
template <typename T, typename Getter>
NTSTATUS Get(const Request& r, Getter getter) {
    // A failed getter leaves System as it was. T sets how many bytes are written: 2 for USHORT, 4
    // for ULONG.
    T value{};
    const NTSTATUS status = getter(r.Ext, &value);
    if (NT_SUCCESS(status))
        r.output(value);
    return status;
}

NTSTATUS RunHardwareRequest(const Request& r) {
    DeviceExtension* ext = r.Ext;
    DeviceOps& ops = ext->Ops;
    switch (r.Code) {
    case IoctlSetStatusMode:
        return ops.SetStatusMode(ext, r.System[0]);
    case IoctlReadRegister3:
        return Get<USHORT>(r, ops.ReadRegister3);
    case IoctlArmSync:
        return ops.SetSyncArm(ext, r.inputU32());
    case IoctlGetSyncState:
        return Get<ULONG>(r, ops.GetSyncState);
    case IoctlFireSync:
        return ops.FireSync(ext);
    case IoctlIsAdcBusy:
        return Get<ULONG>(r, ops.GetAdcBusy);
    case IoctlInitAdc:
        return ops.InitAdc(ext);
    case IoctlGetAdcStatus:
        return Get<USHORT>(r, ops.GetAdcStatus);
    case IoctlWriteAdcControl:
        return ops.WriteAdcControl(ext, r.inputU16());
    case IoctlOpenComPort:
        return ops.OpenComPort(ext, r.inputU32());
    case IoctlCloseComPort:
        return ops.CloseComPort(ext);
    case IoctlIsComPortOpened:
        return Get<ULONG>(r, ops.IsComPortOpened);
    case IoctlReadComPort:
        return ops.ReadComPort(ext, r.System, r.OutputLength);
    case IoctlWriteComPort:
        return ops.WriteComPort(ext, r.System, r.InputLength);
    case IoctlGetComRxWaiting:
        return Get<ULONG>(r, ops.GetComRxWaiting);
    case IoctlGetComTxWaiting:
        return Get<ULONG>(r, ops.GetComTxWaiting);
    case IoctlReadCalibration:
        return ops.ReadCalibration(ext, r.System, r.OutputLength);
    case IoctlAbortReadPipe:
        return ops.AbortReadPipe(ext, r.System[0]);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Every checked request that runs under DeviceMutex, with its gate tested inside it.
NTSTATUS GatedRequest(const Request& r, const K317Request& entry, const ChannelCode* channel) {
    DeviceExtension* ext = r.Ext;
    AcquireDeviceMutex(ext);
    // Read under the mutex because LoadFpgaRequest and SetupChannelRequest change the loaded and
    // armed flags under it; a state read earlier could be out of date when the operation runs. A
    // request that names no channel counts as not armed.
    const K317GateState state{LoadByte(ext->Active) != 0, LoadByte(ext->FpgaLoaded) != 0,
                              channel && IsArmed(ext, channel->Channel)};
    NTSTATUS status = NtStatusOf(K317CheckGate(entry.Gate, state));
    if (NT_SUCCESS(status))
        status = channel ? RunChannelRequest(r, *channel) : RunHardwareRequest(r);
    ReleaseDeviceMutex(ext);
    // For a buffered request this byte count is what the I/O manager copies back from System, so a
    // failure returns none.
    return CompleteRequest(r.Irp, status,
                           NT_SUCCESS(status) ? K317ReportedBytes(entry, r.OutputLength) : 0);
}

bool IsPipeRequest(ULONG code, ULONG* pipe, bool* write) {
    for (ULONG p = 0; p < K317PipeCount; ++p) {
        if (code == IoctlReadPipeOf(p) || code == IoctlWritePipeOf(p)) {
            *pipe = p;
            *write = code == IoctlWritePipeOf(p);
            return true;
        }
    }
    return false;
}

NTSTATUS DispatchByCode(const Request& r) {
    ChannelCode channel;
    const bool isChannel = FindChannelCode(r.Code, &channel);
    // The FPGA load and the channel reads leave before check() and do their own tests.
    if (r.Code == IoctlLoadFpga)
        return LoadFpgaRequest(r);
    if (isChannel && channel.Family == IoctlReadChannel1)
        return ReadChannelRequest(r, channel.Channel);
    const K317RequestStatus checked = r.check();
    if (checked != K317RequestStatus::Success)
        return CompleteRequest(r.Irp, NtStatusOf(checked));
    ULONG pipe;
    bool write;
    // Raw pipe transfers take neither DeviceMutex nor a gate; once sent, they end in their
    // completion routine.
    if (IsPipeRequest(r.Code, &pipe, &write))
        return write ? PipeWriteRequest(r.Ext, pipe, r.Irp) : PipeReadRequest(r.Ext, pipe, r.Irp);
    if (IsIdentity(r.Code))
        return AnswerIdentity(r);
    // check() must have refused codes without an entry, since the lookup result is used straight
    // away.
    return GatedRequest(r, *FindK317Request(r.Code), isChannel ? &channel : nullptr);
}

} // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    DeviceExtension* ext = ExtensionOf(device);
    // Counted before DeviceState is read and until the last use of ext, so the whole dispatch lies
    // inside the count.
    IoCountUp(ext);
    const Request request(ext, irp);
    NTSTATUS status;
    // The order matters: a removed device fails everything, the connection query is answered even
    // in hold mode, and only then are other requests held or run.
    if (LoadByte(ext->DeviceState) == Removed)
        status = CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);
    else if (K317AnsweredWhileHeld(request.Code))
        status = AnswerIsConnected(request);
    else if (LoadByte(ext->QueueMode) == QueueHold)
        status = HoldRequest(ext, irp);
    else
        status = DispatchByCode(request);
    IoCountDown(ext);
    return status;
}
