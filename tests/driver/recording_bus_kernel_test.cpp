/*
 * Answers each URB the driver sends as soon as it arrives, so nothing stays pending on this
 * device. RecordingDevice picks the answer in submitUrb and keeps the chunks, the reset count and
 * the chosen outcomes; PluggedRecordingBus owns it together with its device node and forwards the
 * test's calls. Tests and driver may run on different threads, so the chunk list is behind a mutex
 * and the single values are atomic. A chosen bulk outcome holds for every later transfer until it
 * is changed.
 */
#include "device_descriptor_support.h"
#include "recording_bus.h"

#include <k317kernel_bus.h>
#include <usb.h>
#include <wdm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace k317driver_test {
namespace {

constexpr UCHAR kFpgaRequest = 0xC1;

USBD_STATUS UsbdStatusOf(BulkOutcome outcome) {
    switch (outcome) {
    case BulkOutcome::Success:
        return USBD_STATUS_SUCCESS;
    case BulkOutcome::Stall:
        return USBD_STATUS_STALL_PID;
    case BulkOutcome::Cancelled:
        return USBD_STATUS_CANCELED;
    case BulkOutcome::DeviceGone:
        return USBD_STATUS_DEVICE_GONE;
    }
    return USBD_STATUS_STALL_PID;
}

// Numbers the devices of one test process, REC1 and then REC2, so that two of them never share an
// instance id.
std::string NextInstanceId() {
    static std::atomic<int> next{1};
    return "USB\\VID_4B31&PID_0317\\REC" + std::to_string(next++);
}

class RecordingDevice final : public k317kernel::UsbPhysicalDevice {
public:
    RecordingDevice() : UsbPhysicalDevice(NextInstanceId()) {}

    std::vector<FpgaChunk> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    void failChunk(size_t index) { failAt_ = index; }
    void endBulkTransfers(BulkOutcome outcome) { bulk_ = outcome; }
    int pipeResets() const { return resets_; }

private:
    NTSTATUS submitUrb(PIRP irp, PURB urb) override {
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return descriptor(irp, urb);
        case URB_FUNCTION_VENDOR_DEVICE:
            return vendor(irp, urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return completeUrb(irp, urb, UsbdStatusOf(bulk_));
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            // Counted before the URB is completed, so a test whose request has returned already
            // sees the reset.
            ++resets_;
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        case URB_FUNCTION_ABORT_PIPE:
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        default:
            return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
        }
    }

    NTSTATUS descriptor(PIRP irp, PURB urb) {
        auto& request = urb->UrbControlDescriptorRequest;
        if (request.DescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)
            return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
        const USB_DEVICE_DESCRIPTOR device = Usb2DeviceDescriptor();
        // The shorter of the two lengths is copied and reported back: a request for 8 bytes gets
        // 8, one for 64 gets the descriptor's 18.
        request.TransferBufferLength = std::min<ULONG>(request.TransferBufferLength, sizeof device);
        std::memcpy(request.TransferBuffer, &device, request.TransferBufferLength);
        return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
    }

    NTSTATUS vendor(PIRP irp, PURB urb) {
        auto& request = urb->UrbControlVendorClassRequest;
        if (request.Request != kFpgaRequest)
            return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
        // Held from the append to the comparison, so the index compared is that of this chunk.
        std::lock_guard lock(mutex_);
        chunks_.push_back({request.Value, request.TransferBufferLength,
                           static_cast<const UCHAR*>(request.TransferBuffer)[0]});
        // A refused chunk is recorded too and uses up its index. After failChunk(2) the third
        // chunk stalls, and the same chunk sent again has index 3 and passes.
        const bool refused = chunks_.size() - 1 == failAt_;
        return completeUrb(irp, urb, refused ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS);
    }

    std::mutex mutex_;
    std::vector<FpgaChunk> chunks_;
    // SIZE_MAX matches no index, so nothing is refused until failChunk is called.
    std::atomic<size_t> failAt_{SIZE_MAX};
    std::atomic<BulkOutcome> bulk_{BulkOutcome::Success};
    std::atomic<int> resets_{0};
};

class PluggedRecordingBus final : public RecordingBus {
public:
    explicit PluggedRecordingBus(_DRIVER_OBJECT* driver)
        : device_(std::make_shared<RecordingDevice>()),
          node_(k317kernel::PlugDevice(device_, driver)) {}
    ~PluggedRecordingBus() override {
        node_.unplug();
        node_.waitRemoved(std::chrono::seconds(10));
    }

    std::string interfacePath() const override {
        const auto paths = node_.interfacePaths();
        return paths.empty() ? std::string() : paths.front();
    }
    _DEVICE_OBJECT* functionDevice() const override {
        return node_.physicalDeviceObject()->AttachedDevice;
    }
    std::vector<FpgaChunk> chunks() const override { return device_->chunks(); }
    void failChunk(size_t index) override { device_->failChunk(index); }
    void endBulkTransfers(BulkOutcome outcome) override { device_->endBulkTransfers(outcome); }
    int pipeResets() const override { return device_->pipeResets(); }

private:
    // Declared before node_, which is built from it and is destroyed first.
    std::shared_ptr<RecordingDevice> device_;
    mutable k317kernel::DeviceNode node_;
};

} // namespace

std::unique_ptr<RecordingBus> RecordingBus::plug(_DRIVER_OBJECT* driver) {
    return std::make_unique<PluggedRecordingBus>(driver);
}

} // namespace k317driver_test
