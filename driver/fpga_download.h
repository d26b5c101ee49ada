// The FPGA image download: vendor request 0xC1 in chunks of at most 512 bytes.
#pragma once

#include "driver/device_extension.h"

inline constexpr ULONG FpgaChunkBytes = 512;

// wValue of the chunk at `offset` of `chunkLength` bytes in an image of `imageLength` bytes.
USHORT FpgaChunkValue(ULONG offset, ULONG chunkLength, ULONG imageLength);
NTSTATUS DownloadFpga(DeviceExtension* ext, PVOID image, ULONG length);
