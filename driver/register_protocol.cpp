#include "driver/register_protocol.h"
#include "driver/urb_transfers.h"

#include <usbdlib.h>

namespace {

constexpr USHORT WriteCommand = 0x8000;
constexpr USHORT ReadCommand = 0xC000;
constexpr ULONG ReplyBytes = 1024;

VOID PutLe16(UCHAR* bytes, USHORT value) {
    bytes[0] = static_cast<UCHAR>(value);
    bytes[1] = static_cast<UCHAR>(value >> 8);
}

NTSTATUS BulkTransfer(DeviceExtension* ext, ULONG pipe, bool in, PVOID buffer, ULONG length) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    const ULONG flags =
        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                           ext->PipeHandles[pipe], buffer, nullptr, length, flags,
                                           nullptr);
    return SubmitUrbSync(ext, &urb, ControlTimeoutMs);
}

} // namespace

NTSTATUS WriteRegister(DeviceExtension* ext, USHORT reg, USHORT value) {
    UCHAR command[6];
    PutLe16(command, reg | WriteCommand);
    PutLe16(command + 2, value & 0xFF);
    PutLe16(command + 4, value >> 8);
    return BulkTransfer(ext, PipeOut01, false, command, sizeof command);
}

NTSTATUS ReadRegister(DeviceExtension* ext, USHORT reg, USHORT* value) {
    UCHAR command[2];
    PutLe16(command, reg | ReadCommand);
    NTSTATUS status = BulkTransfer(ext, PipeOut01, false, command, sizeof command);
    if (!NT_SUCCESS(status))
        return status;
    auto* reply = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ReplyBytes, K317PoolTag));
    if (!reply)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(reply, ReplyBytes);
    status = BulkTransfer(ext, PipeIn83, true, reply, ReplyBytes);
    if (NT_SUCCESS(status))
        *value = static_cast<USHORT>(reply[2] | reply[4] << 8);
    ExFreePoolWithTag(reply, K317PoolTag);
    return status;
}
