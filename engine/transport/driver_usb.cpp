/*
 * Supplies the USB-specific operations on top of CDriverHw. The raw pipe transfers check the pipe
 * number, turn it into a control code for that pipe and go out through IoControl, while the abort
 * and status mode requests pass a one-byte argument to Send.
 */
#include "engine/transport/driver_usb.h"

#include "engine/transport/fpga_image.h"
#include "include/K317Protocol.h"

CDriverUsb::CDriverUsb(CDriverOwner* owner, HANDLE device, const char* path)
    : CDriverHw(owner, device, path) {}

DWORD CDriverUsb::WritePipe(uint32_t pipe, void* buffer, uint32_t size) {
    if (pipe >= K317PipeCount)
        return ERROR_INVALID_PARAMETER;
    return IoControl(IoctlWritePipeOf(pipe), nullptr, 0, buffer, size);
}

DWORD CDriverUsb::ReadPipe(uint32_t pipe, void* buffer, uint32_t size) {
    if (pipe >= K317PipeCount)
        return ERROR_INVALID_PARAMETER;
    return IoControl(IoctlReadPipeOf(pipe), nullptr, 0, buffer, size);
}

DWORD CDriverUsb::AbortReadPipe(uint32_t pipe) {
    if (pipe >= K317PipeCount)
        return ERROR_INVALID_PARAMETER;
    // The check above has already bounded pipe, so narrowing it to a byte keeps its value.
    return Send(IoctlAbortReadPipe, static_cast<uint8_t>(pipe));
}

DWORD CDriverUsb::SetStatusMode(uint8_t mode) {
    return Send(IoctlSetStatusMode, mode);
}

uint32_t CDriverUsb::GetFpgaResourceId() {
    return kFpgaResourceId;
}

uint32_t CDriverUsb::GetWireBits(const DDCStream* stream) {
    return stream->Info.BitsPerSample;
}
