// A small USB device below the K317 driver that records what the driver sends on the default
// pipe and answers bulk transfers at once with a chosen outcome. It answers the device
// descriptor and the vendor requests and refuses the rest, so the driver starts on it without
// a configuration. The header declares no kernel types: user-mode tests use it too.
#pragma once

#include <k317kernel_test.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k317driver_test {

struct FpgaChunk {
    uint16_t Value; // the chunk's flags and length
    uint32_t Length;
    uint8_t FirstByte;
    bool operator==(const FpgaChunk&) const = default;
};

// How the bus ends a bulk transfer, at once.
enum class BulkOutcome : uint8_t { Success, Stall, Cancelled, DeviceGone };

class RecordingBus {
public:
    // Plugs the device under `driver`: AddDevice, then the start request.
    static std::unique_ptr<RecordingBus> plug(_DRIVER_OBJECT* driver);
    // Unplugs it and waits for its removal (no handle to it may be open).
    virtual ~RecordingBus() = default;

    virtual std::string interfacePath() const = 0;
    // The K317 driver's device object on top of it.
    virtual _DEVICE_OBJECT* functionDevice() const = 0;

    virtual std::vector<FpgaChunk> chunks() const = 0;
    // Refuses the FPGA chunk with this index (counted over every download).
    virtual void failChunk(size_t index) = 0;
    virtual void endBulkTransfers(BulkOutcome outcome) = 0;
    // Pipe resets (with stall clearing) asked for.
    virtual int pipeResets() const = 0;
};

} // namespace k317driver_test
