/*
 * Turns register accesses into bulk transfers. A write is one six-byte command; a read is a
 * two-byte command followed by a reply on another pipe, both sent on one request that ReadRegister
 * allocates beforehand. The buffers and URBs on the stack stay valid because the send functions
 * return only after the transfer has ended.
 */
#include "driver/register_protocol.h"
#include "driver/urb_transfers.h"

#include <usbdlib.h>

namespace {

constexpr USHORT WriteCommand = 0x8000;
constexpr USHORT ReadCommand = 0xC000;
constexpr ULONG ReplyBytes = 1024;

// Stores the low byte first, whatever the alignment of the target: 0xC003 becomes 03 C0.
VOID PutLe16(UCHAR* bytes, USHORT value) {
    bytes[0] = static_cast<UCHAR>(value);
    bytes[1] = static_cast<UCHAR>(value >> 8);
}

VOID BuildBulkTransfer(PURB urb, DeviceExtension* ext, ULONG pipe, bool in, PVOID buffer,
                       ULONG length) {
    RtlZeroMemory(urb, sizeof(URB));
    // A reply may be shorter than the buffer; without the short-transfer flag that would count as
    // an error.
    const ULONG flags =
        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                           ext->PipeHandles[pipe], buffer, nullptr, length, flags,
                                           nullptr);
}

// One transfer of a register read, on the read's own request.
NTSTATUS ReadTransfer(DeviceExtension* ext, PIRP irp, ULONG pipe, bool in, PVOID buffer,
                      ULONG length) {
    URB urb;
    BuildBulkTransfer(&urb, ext, pipe, in, buffer, length);
    // Both transfers of a read share one request, which has to be reset before each use.
    IoReuseIrp(irp, STATUS_SUCCESS);
    return SendUrbAndWait(ext, irp, &urb, ControlTimeoutMs);
}

NTSTATUS ReadWithReply(DeviceExtension* ext, PIRP irp, PUCHAR reply, USHORT reg, USHORT* value) {
    UCHAR command[2];
    PutLe16(command, reg | ReadCommand);
    NTSTATUS status = ReadTransfer(ext, irp, PipeOut01, false, command, sizeof command);
    if (NT_SUCCESS(status))
        status = ReadTransfer(ext, irp, PipeIn83, true, reply, ReplyBytes);
    // The value's low byte is in byte 2 and its high byte in byte 4: 0x34 and 0x12 give 0x1234. On
    // failure *value is left alone.
    if (NT_SUCCESS(status))
        *value = static_cast<USHORT>(reply[2] | reply[4] << 8);
    return status;
}

} // namespace

NTSTATUS WriteRegister(DeviceExtension* ext, USHORT reg, USHORT value) {
    // Each byte of the value travels in a 16-bit word of its own: writing 0x1234 to register 65
    // (0x41) sends 41 80 34 00 12 00.
    UCHAR command[6];
    PutLe16(command, reg | WriteCommand);
    PutLe16(command + 2, value & 0xFF);
    PutLe16(command + 4, value >> 8);
    URB urb;
    BuildBulkTransfer(&urb, ext, PipeOut01, false, command, sizeof command);
    return SubmitUrbSync(ext, &urb, ControlTimeoutMs);
}

// Everything the reply needs is taken before the command goes out: a command whose reply is
// never collected would leave that reply waiting for the next read, which would take it for
// its own.
NTSTATUS ReadRegister(DeviceExtension* ext, USHORT reg, USHORT* value) {
    auto* reply = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ReplyBytes, K317PoolTag));
    PIRP irp = IoAllocateIrp(ext->LowerDevice->StackSize, FALSE);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (reply && irp) {
        // Bytes that a short reply does not fill then read as zero.
        RtlZeroMemory(reply, ReplyBytes);
        status = ReadWithReply(ext, irp, reply, reg, value);
    }
    if (irp)
        IoFreeIrp(irp);
    if (reply)
        ExFreePoolWithTag(reply, K317PoolTag);
    return status;
}
