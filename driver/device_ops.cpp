// The table of hardware operations: register sequences of the receiver's FPGA, the channel
// programming order, the ADC and serial-port pass-through, the sync line, and the operations
// that the plug-and-play, power and handle paths call.
#include "driver/device_ops.h"
#include "driver/async_transfers.h"
#include "driver/configure_device.h"
#include "driver/fpga_download.h"
#include "driver/register_protocol.h"
#include "driver/urb_transfers.h"

namespace {

// The GetAdcBusy shift count, not a mask: an ADC register value of 0x0200 reads as 1, and 0x01FF
// as 0.
constexpr USHORT AdcBusyBit = 9;
constexpr ULONG ComPortClock = 25000000;
constexpr USHORT ComWaitingMask = 0x7FF;
constexpr ULONG AdcPauseUs = 10;
constexpr USHORT SyncDisarm = 0, SyncArm = 1, SyncFire = 2;
// InitAdc writes these words from first to last, one register write each. Repeated words are
// separate steps, so the array must not be sorted or stripped of duplicates.
constexpr USHORT AdcInitSequence[] = {0x0100, 0x0000, 0x0000, 0x0092, 0x0101, 0x0100,
                                      0x0012, 0x0000, 0x0004, 0x0101, 0x0100, 0x0000,
                                      0x000A, 0x0001, 0x0101, 0x0140, 0x0000};

// Channel c's register k.
USHORT ChannelRegister(ULONG c, USHORT k) {
    // Each channel owns a block of 16 registers. Channel 1, register 9 is RegisterChannelBase +
    // 25. Neither argument is checked: c must be 0 or 1, and k must stay below 16 or it reaches
    // into the next block.
    return static_cast<USHORT>(RegisterChannelBase + 16 * c + k);
}

// Writes a 32-bit word to two consecutive registers, low half first.
NTSTATUS WriteWord(DeviceExtension* ext, USHORT lowRegister, ULONG value) {
    // The value 0x12345678 sends 0x5678 to lowRegister and 0x1234 to the register after it. The
    // two writes are not atomic: when the second fails, the new low half stands beside the old
    // high half.
    const NTSTATUS status = WriteRegister(ext, lowRegister, static_cast<USHORT>(value));
    return NT_SUCCESS(status)
               ? WriteRegister(ext, lowRegister + 1, static_cast<USHORT>(value >> 16))
               : status;
}

// Reads a register and delivers (value >> shift) & mask as a whole u32.
NTSTATUS ReadField(DeviceExtension* ext, USHORT reg, USHORT shift, USHORT mask, PULONG out) {
    // The register lands in a local first, so a failed read leaves *out as the caller had it.
    USHORT value;
    const NTSTATUS status = ReadRegister(ext, reg, &value);
    if (NT_SUCCESS(status))
        *out = (value >> shift) & mask;
    return status;
}

NTSTATUS StartDevice(DeviceExtension* ext, PIRP) {
    USB_DEVICE_DESCRIPTOR descriptor;
    const NTSTATUS status = ReadDeviceDescriptor(ext, &descriptor);
    if (!NT_SUCCESS(status))
        return status;
    ext->UsbVersion = descriptor.bcdUSB;
    // The high byte of bcdUSB is the major version: 0x0310 gives 3 and selects the USB 3 limit,
    // while 0x0210 gives 2 and does not.
    ext->MaxStreamRead = K317MaxStreamRead(descriptor.bcdUSB >> 8 == 3);
    // Reading the identity block is optional for a start: a failure here is not returned. After a
    // good read the last of the 17 bytes is overwritten with zero.
    if (NT_SUCCESS(ReadDeviceConfig(ext)))
        ext->ConfigBytes[16] = 0;
    // From here on the start succeeds whatever these two steps achieve; only the descriptor read
    // above can fail it.
    ConfigureDevice(ext);
    UpdateStatusByte(ext);
    return STATUS_SUCCESS;
}

VOID StopDevice(DeviceExtension*, UCHAR) {}

NTSTATUS SetActive(DeviceExtension* ext, UCHAR value, UCHAR update) {
    // Channels are stopped before the flags fall. StopChannel does nothing for a disarmed channel,
    // so repeated deactivation, as on cleanup, close and then removal, aborts no pipe twice.
    if (value == 0) {
        StopChannel(ext, 0);
        StopChannel(ext, 1);
    }
    StoreByte(ext->Active, value != 0);
    // Deactivation also forgets the loaded FPGA image; DispatchCleanup tests this flag before it
    // stops the channels.
    if (value == 0)
        StoreByte(ext->FpgaLoaded, 0);
    // Callers that send the status byte themselves pass 0 here, as RemoveDevice does, which avoids
    // a second transfer.
    if (update)
        UpdateStatusByte(ext);
    return STATUS_SUCCESS;
}

VOID RemoveDevice(DeviceExtension* ext) {
    SetActive(ext, 0, FALSE);
    UpdateStatusByte(ext);
}

NTSTATUS Open(DeviceExtension* ext) {
    StoreByte(ext->StatusMode, 0);
    UpdateStatusByte(ext);
    return STATUS_SUCCESS;
}

VOID Close(DeviceExtension* ext) {
    StoreByte(ext->StatusMode, 0);
    // The device is addressed only in the Working state; in the others, such as after surprise
    // removal, closing just resets the stored mode.
    if (LoadByte(ext->DeviceState) == Working)
        SendStatusByte(ext, StatusByte(false, 0, false));
}

NTSTATUS Reconfigure(DeviceExtension* ext) {
    ConfigureDevice(ext);
    return UpdateStatusByte(ext);
}

VOID PowerUp(DeviceExtension* ext, UCHAR flag) {
    if (!flag)
        return;
    ConfigureDevice(ext);
    UpdateStatusByte(ext);
}

NTSTATUS SetStatusMode(DeviceExtension* ext, UCHAR mode) {
    // Asking for the mode already stored costs no transfer.
    if (LoadByte(ext->StatusMode) == mode)
        return STATUS_SUCCESS;
    StoreByte(ext->StatusMode, mode);
    return UpdateStatusByte(ext);
}

// The channel is held (control word bit 0 clear) while it is programmed; the run request
// writes the whole word. Coefficients go last to first.
NTSTATUS ProgramChannel(DeviceExtension* ext, ULONG c, const ULONG* coefficients, ULONG count) {
    const ChannelParams& params = ext->Params[c];
    // Channel 1 takes half of header word 4, so 0x0100 is written as 0x0080. The halving is done
    // on a copy: Params keeps the full value, and programming the channel again does not halve it
    // twice.
    const USHORT header4 = c == 1 ? params.ChannelHeader[4] >> 1 : params.ChannelHeader[4];
    NTSTATUS status = WriteRegister(ext, ChannelRegister(c, 0), params.ChannelHeader[0] & ~1u);
    // Register layout within the channel block: 1 and 2 tuning, 3 and 4 phase shift, 5 to 7 header
    // words 1 to 3, 8 header word 4, 9 and 10 coefficients. Each step runs only if the one before
    // it succeeded, so a failure leaves the channel held and partly programmed.
    if (NT_SUCCESS(status))
        status = WriteWord(ext, ChannelRegister(c, 3), params.PhaseShiftWord);
    if (NT_SUCCESS(status))
        status = WriteWord(ext, ChannelRegister(c, 1), params.TuningWord);
    for (USHORT k = 1; k <= 3 && NT_SUCCESS(status); ++k)
        status = WriteRegister(ext, ChannelRegister(c, 4 + k), params.ChannelHeader[k]);
    if (NT_SUCCESS(status))
        status = WriteRegister(ext, ChannelRegister(c, 8), header4);
    // All coefficients go through the same register pair, so their order of writing is what tells
    // them apart. The test precedes the decrement: a count of 3 writes entries 2, 1, 0, and a
    // count of 0 writes none.
    for (ULONG i = count; i-- > 0 && NT_SUCCESS(status);)
        status = WriteWord(ext, ChannelRegister(c, 9), coefficients[i]);
    if (!NT_SUCCESS(status))
        return status;
    // Clears a halt on the sample endpoint and resets the pipe on the host side, so the next run
    // starts from a fresh pipe. It happens only after every register write succeeded, and its own
    // result does not change the status.
    PipeRequest(ext, ext->Channels[c].ChannelPipe, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    return STATUS_SUCCESS;
}

NTSTATUS RunChannel(DeviceExtension* ext, ULONG c) {
    // The channel must be armed before it may run. The word written is the one ProgramChannel sent
    // with bit 0 masked off, so Params must hold it with bit 0 set for the channel to be released.
    if (!IsArmed(ext, c))
        return STATUS_UNSUCCESSFUL;
    return WriteRegister(ext, ChannelRegister(c, 0), ext->Params[c].ChannelHeader[0]);
}

NTSTATUS WriteTuning(DeviceExtension* ext, ULONG c) {
    // Rewrites only the tuning pair and leaves the control word alone, so a channel can be retuned
    // without being held or programmed again. WritePhase does the same for the phase pair.
    return WriteWord(ext, ChannelRegister(c, 1), ext->Params[c].TuningWord);
}

NTSTATUS WritePhase(DeviceExtension* ext, ULONG c) {
    return WriteWord(ext, ChannelRegister(c, 3), ext->Params[c].PhaseShiftWord);
}

NTSTATUS SetSyncArm(DeviceExtension* ext, ULONG value) {
    return WriteRegister(ext, RegisterSync, value ? SyncArm : SyncDisarm);
}

NTSTATUS GetSyncState(DeviceExtension* ext, PULONG out) {
    return ReadField(ext, RegisterSync, 0, 1, out);
}

NTSTATUS FireSync(DeviceExtension* ext) {
    return WriteRegister(ext, RegisterSync, SyncFire);
}

NTSTATUS AbortReadPipe(DeviceExtension* ext, UCHAR pipe) {
    // Only the three inbound pipes may be aborted here: index 3 would land on PipeOut01 in
    // PipeHandles.
    if (pipe > 2)
        return STATUS_INVALID_PARAMETER;
    return PipeRequest(ext, ext->PipeHandles[PipeIn81 + pipe], URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS GetAdcBusy(DeviceExtension* ext, PULONG out) {
    return ReadField(ext, RegisterAdc, AdcBusyBit, 1, out);
}

NTSTATUS WriteAdcControl(DeviceExtension* ext, USHORT value) {
    const NTSTATUS status = WriteRegister(ext, RegisterAdc, value);
    // A busy wait that keeps the processor, giving the ADC time to take the word before the next
    // one. Through InitAdc it adds up to at least 170 microseconds for 17 words.
    if (NT_SUCCESS(status))
        KeStallExecutionProcessor(AdcPauseUs);
    return status;
}

NTSTATUS InitAdc(DeviceExtension* ext) {
    NTSTATUS status = STATUS_SUCCESS;
    for (USHORT word : AdcInitSequence) {
        status = WriteAdcControl(ext, word);
        if (!NT_SUCCESS(status))
            break;
    }
    return status;
}

NTSTATUS ReadRegisterInto(DeviceExtension* ext, USHORT reg, PUSHORT out) {
    USHORT value;
    const NTSTATUS status = ReadRegister(ext, reg, &value);
    if (NT_SUCCESS(status))
        *out = value;
    return status;
}

NTSTATUS GetAdcStatus(DeviceExtension* ext, PUSHORT out) {
    return ReadRegisterInto(ext, RegisterAdc, out);
}

NTSTATUS ReadRegister3(DeviceExtension* ext, PUSHORT out) {
    return ReadRegisterInto(ext, RegisterStatus3, out);
}

NTSTATUS OpenComPort(DeviceExtension* ext, ULONG baud) {
    // Guards the division below.
    if (baud == 0)
        return STATUS_INVALID_PARAMETER;
    // The divisor is the clock over the baud rate, rounded down: 115200 gives 217. It is written
    // before the enable bit so that the port never opens at the previous rate.
    if (!NT_SUCCESS(
            WriteRegister(ext, RegisterComDivisor, static_cast<USHORT>(ComPortClock / baud))))
        return STATUS_UNSUCCESSFUL;
    return WriteRegister(ext, RegisterComEnable, 1);
}

NTSTATUS CloseComPort(DeviceExtension* ext) {
    return WriteRegister(ext, RegisterComEnable, 0);
}

NTSTATUS IsComPortOpened(DeviceExtension* ext, PULONG out) {
    return ReadField(ext, RegisterComEnable, 0, 1, out);
}

// Stops at the first failed read; the bytes before it are in the buffer.
NTSTATUS ReadComPort(DeviceExtension* ext, PUCHAR buffer, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        USHORT value;
        const NTSTATUS status = ReadRegister(ext, RegisterComData, &value);
        if (!NT_SUCCESS(status))
            return status;
        // One register read yields one byte, the low half: 0x0141 stores 0x41.
        buffer[i] = static_cast<UCHAR>(value);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WriteComPort(DeviceExtension* ext, const UCHAR* data, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        const NTSTATUS status = WriteRegister(ext, RegisterComData, data[i]);
        // Bytes before the failed one have already been written, and the caller is not told how
        // many.
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetComRxWaiting(DeviceExtension* ext, PULONG out) {
    // The low 11 bits hold the count, so the result lies between 0 and 2047.
    return ReadField(ext, RegisterComRxWaiting, 0, ComWaitingMask, out);
}

NTSTATUS GetComTxWaiting(DeviceExtension* ext, PULONG out) {
    return ReadField(ext, RegisterComTxWaiting, 0, ComWaitingMask, out);
}

} // namespace

// The answer is a snapshot that may be stale once the lock is dropped. Code that must keep the
// state from changing holds ChannelResource as well, as StopChannel does.
bool IsArmed(DeviceExtension* ext, ULONG c) {
    StreamChannel& channel = ext->Channels[c];
    KIRQL irql;
    KeAcquireSpinLock(&channel.ChannelLock, &irql);
    const bool armed = channel.Armed != 0;
    KeReleaseSpinLock(&channel.ChannelLock, irql);
    return armed;
}

VOID SetArmed(DeviceExtension* ext, ULONG c, UCHAR armed) {
    StreamChannel& channel = ext->Channels[c];
    KIRQL irql;
    KeAcquireSpinLock(&channel.ChannelLock, &irql);
    channel.Armed = armed;
    KeReleaseSpinLock(&channel.ChannelLock, irql);
}

// Waits until no read of the channel is being submitted, disarms it so that no new read is
// accepted, then aborts the pipe, which ends the outstanding ones.
NTSTATUS StopChannel(DeviceExtension* ext, ULONG c) {
    if (!IsArmed(ext, c))
        return STATUS_SUCCESS;
    StreamChannel& channel = ext->Channels[c];
    // A thread that owns an executive resource must not be suspended, so normal kernel APCs stay
    // disabled from before the acquire until after the release.
    KeEnterCriticalRegion();
    ExAcquireResourceExclusiveLite(&channel.ChannelResource, TRUE);
    SetArmed(ext, c, 0);
    ExReleaseResourceLite(&channel.ChannelResource);
    KeLeaveCriticalRegion();
    // The abort can follow the release because the channel is already disarmed. No channel
    // register is written here: the FPGA's control word stays as it was.
    PipeRequest(ext, channel.ChannelPipe, URB_FUNCTION_ABORT_PIPE);
    return STATUS_SUCCESS;
}

// InitializeExtension copies this table into each device extension, and the dispatch routines call
// through that copy. Designated initialisers must follow the member order of DeviceOps, and a
// member left out would be a null pointer.
const DeviceOps K317DeviceOps = {
    .StartDevice = StartDevice,
    .StopDevice = StopDevice,
    .RemoveDevice = RemoveDevice,
    .Open = Open,
    .Close = Close,
    .Reconfigure = Reconfigure,
    .PowerUp = PowerUp,
    .DownloadFpga = DownloadFpga,
    .SetActive = SetActive,
    .SetStatusMode = SetStatusMode,
    .ProgramChannel = ProgramChannel,
    .RunChannel = RunChannel,
    .StopChannel = StopChannel,
    .WriteTuning = WriteTuning,
    .WritePhase = WritePhase,
    .ReadStream = ReadStream,
    .SetSyncArm = SetSyncArm,
    .GetSyncState = GetSyncState,
    .FireSync = FireSync,
    .AbortReadPipe = AbortReadPipe,
    .GetAdcBusy = GetAdcBusy,
    .InitAdc = InitAdc,
    .GetAdcStatus = GetAdcStatus,
    .WriteAdcControl = WriteAdcControl,
    .ReadRegister3 = ReadRegister3,
    .OpenComPort = OpenComPort,
    .CloseComPort = CloseComPort,
    .IsComPortOpened = IsComPortOpened,
    .ReadComPort = ReadComPort,
    .WriteComPort = WriteComPort,
    .GetComRxWaiting = GetComRxWaiting,
    .GetComTxWaiting = GetComTxWaiting,
    .ReadCalibration = ReadCalibrationTable,
};
