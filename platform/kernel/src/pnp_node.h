// The PnP manager's node of one plugged physical device: its physical device object, the
// function driver's stack above it, the plug-and-play requests sent to that stack, its device
// interfaces and the handles open on it.
#pragma once

#include <k317kernel_bus.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace k317kernel {

class Node : public std::enable_shared_from_this<Node> {
public:
    Node(std::shared_ptr<PhysicalDevice> device, PDRIVER_OBJECT driver);

    // Creates the physical device object, calls AddDevice and starts the stack.
    void plug();
    NTSTATUS plugStatus() const;
    NTSTATUS sendPnp(UCHAR minorFunction);
    NTSTATUS start();
    NTSTATUS stop();
    NTSTATUS remove();
    void unplug();
    bool waitRemoved(std::chrono::milliseconds limit);
    NTSTATUS setSystemPower(SYSTEM_POWER_STATE state);

    void reportPower(DEVICE_POWER_STATE state);
    DEVICE_POWER_STATE reportedPower() const;
    bool surpriseRemovalOk() const;
    void addInterface(const std::string& path);
    std::vector<std::string> interfacePaths() const;
    PDEVICE_OBJECT physicalDeviceObject() const { return pdo_; }
    const std::string& instanceId() const { return device_->instanceId(); }

    // The I/O manager's side: whether a new open may reach the stack, and the count of open
    // files, whose last close lets a surprise-removed device be removed.
    bool acceptsOpens() const;
    void fileOpened();
    void fileClosed();

private:
    NTSTATUS sendPnpRequest(UCHAR minorFunction);
    // A query request, followed by its cancel request when it fails; the query's status.
    NTSTATUS query(UCHAR queryMinor, UCHAR cancelMinor);
    void finishRemoval();
    void deletePhysicalDevice();

    const std::shared_ptr<PhysicalDevice> device_;
    const PDRIVER_OBJECT driver_;
    PDEVICE_OBJECT pdo_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable removed_;
    NTSTATUS plugStatus_ = STATUS_SUCCESS;
    bool functionAttached_ = false; // AddDevice succeeded
    bool functionRemoved_ = false;  // the remove request has been sent
    bool surpriseRemoved_ = false;
    bool removeOnLastClose_ = false;
    bool gone_ = false; // the physical device object is deleted
    int openFiles_ = 0;
    std::vector<std::string> interfaces_;
    DEVICE_POWER_STATE reportedPower_ = PowerDeviceUnspecified;
    bool surpriseRemovalOk_ = false;
};

// The driver object that owns every physical device object.
PDRIVER_OBJECT busDriver();

} // namespace k317kernel
