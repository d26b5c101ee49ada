/*
 * Sends an FPGA image to the receiver as a series of vendor control requests, each carrying one
 * chunk and a value word that marks its place in the image. DownloadFpga allocates one request and
 * one URB, takes ConfigSemaphore and has SendChunks walk the image in order, stopping at the first
 * failure. The semaphore is held for the whole image, so chunks of two downloads cannot mix.
 */
#include "driver/fpga_download.h"
#include "driver/urb_transfers.h"

namespace {

constexpr UCHAR FpgaRequest = 0xC1;
constexpr USHORT FirstChunk = 0x8000;
constexpr USHORT LastChunk = 0x4000;

// One request and one URB, reused for every chunk.
struct ChunkSender {
    DeviceExtension* Ext;
    PIRP Irp;
    PURB Urb;

    NTSTATUS send(PUCHAR data, USHORT value, ULONG length) {
        // The IRP has completed once already from the second chunk on; it must be reset before it
        // can be sent again.
        IoReuseIrp(Irp, STATUS_SUCCESS);
        RtlZeroMemory(Urb, sizeof(URB));
        BuildVendorRequest(Urb, false, FpgaRequest, value, data, length);
        return SendUrbAndWait(Ext, Irp, Urb, ControlTimeoutMs);
    }
};

NTSTATUS SendChunks(ChunkSender& sender, PUCHAR image, ULONG length) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG offset = 0; offset < length && NT_SUCCESS(status);) {
        const ULONG chunk = length - offset < FpgaChunkBytes ? length - offset : FpgaChunkBytes;
        status = sender.send(image + offset, FpgaChunkValue(offset, chunk, length), chunk);
        offset += chunk;
    }
    return status;
}

} // namespace

USHORT FpgaChunkValue(ULONG offset, ULONG chunkLength, ULONG imageLength) {
    const bool first = offset == 0;
    const bool last = offset + chunkLength >= imageLength;
    // Bit 15 marks the first chunk and bit 14 the last, with the length below them: an image sent
    // as a single chunk of 100 bytes gives 0xC064, and a closing chunk of 0x200 bytes gives
    // 0x4200.
    if (first && last)
        return static_cast<USHORT>(FirstChunk | LastChunk | chunkLength);
    if (first)
        return static_cast<USHORT>(FirstChunk | chunkLength);
    if (last)
        return static_cast<USHORT>(LastChunk | (chunkLength & 0xFFF));
    return static_cast<USHORT>(FpgaChunkBytes);
}

NTSTATUS DownloadFpga(DeviceExtension* ext, PVOID image, ULONG length) {
    PMDL mdl = IoAllocateMdl(image, length, FALSE, FALSE, nullptr);
    PIRP irp = IoAllocateIrp(ext->LowerDevice->StackSize, FALSE);
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), K317PoolTag));
    // Stands if any of the three allocations failed; the frees below therefore test each pointer.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (mdl && irp && urb) {
        MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
        KeWaitForSingleObject(&ext->ConfigSemaphore, Executive, KernelMode, FALSE, nullptr);
        ChunkSender sender{ext, irp, urb};
        status = SendChunks(sender, static_cast<PUCHAR>(image), length);
        KeReleaseSemaphore(&ext->ConfigSemaphore, IO_NO_INCREMENT, 1, FALSE);
        MmUnlockPages(mdl);
    }
    if (urb)
        ExFreePoolWithTag(urb, K317PoolTag);
    if (irp)
        IoFreeIrp(irp);
    if (mdl)
        IoFreeMdl(mdl);
    return status;
}
