// The transport that CreateDriver makes for a receiver on a device path: the hardware transport
// with the operations that depend on the USB connection (FPGA image resource, wire format, raw
// bulk pipes, status mode).
#pragma once

#include "engine/transport/driver_hw.h"

class CDriverUsb : public CDriverHw {
public:
    // Takes ownership of `device`, opened overlapped on `path`.
    CDriverUsb(CDriverOwner* owner, HANDLE device, const char* path);

    // Raw transfers on the bulk pipes 0..2 (87 for another pipe); the data travels in the
    // request's output buffer either way.
    DWORD WritePipe(uint32_t pipe, void* buffer, uint32_t size) override;
    DWORD ReadPipe(uint32_t pipe, void* buffer, uint32_t size) override;
    DWORD AbortReadPipe(uint32_t pipe) override;
    DWORD SetStatusMode(uint8_t mode) override;
    uint32_t GetFpgaResourceId() override;
    uint32_t GetWireBits(const DDCStream* stream) override;
};
