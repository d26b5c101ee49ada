// Receivers as their driver presents them to coherent sets: an exclusive device interface of
// the receiver's class that answers the requests of enumeration and of the USB transport's
// open and power-up (the FPGA image is taken as it comes), and carries the synchronisation line:
// arming sets register 5 to 1, firing sets it to 2 and clears bit 0 of every armed receiver on the
// same line, and the sync state is bit 0. Knobs make a receiver fail its power-up, ignore a firing
// or stall its stream; a shared log records the line's requests in order.
#pragma once

#include <k317win32_device.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/K317API.h"
#include "include/K317Protocol.h"

struct EventLog {
    std::mutex Mutex;
    std::vector<std::string> Events;

    void Record(std::string event) {
        std::lock_guard<std::mutex> hold(Mutex);
        Events.push_back(std::move(event));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(Mutex);
        return std::exchange(Events, {});
    }
};

// Holds each power-up until `Expected` of them are in progress at once (or a generous limit
// passes), and counts how many were in progress together.
struct PowerRendezvous {
    std::mutex Mutex;
    std::condition_variable Arrived;
    int Expected = 0;
    int InProgress = 0;
    int MostTogether = 0;

    void Meet() {
        std::unique_lock<std::mutex> hold(Mutex);
        ++InProgress;
        MostTogether = std::max(MostTogether, InProgress);
        Arrived.notify_all();
        Arrived.wait_for(hold, std::chrono::seconds(10), [&] { return InProgress >= Expected; });
    }
};

class SyncLine;

class FakeSyncDriver : public k317device::DeviceProvider {
public:
    std::string Name;
    DeviceConfig Config = {};
    SyncLine* Line = nullptr;
    EventLog* Log = nullptr;
    PowerRendezvous* Rendezvous = nullptr;
    DWORD PowerError = ERROR_SUCCESS; // answer to the power-up
    bool IgnoresFiring = false;       // its firing reaches nobody, itself included
    // Transport knobs, read by the test transport.
    bool Stalls = false;            // its stream delivers no block
    DWORD RunError = ERROR_SUCCESS; // answer to the run of its stream
    bool FailsTuning = false;       // refuses every DDC frequency while streaming
    std::atomic<int> Opens{0};
    std::atomic<int> Closes{0};
    std::atomic<int> Arms{0};
    std::atomic<int> Fires{0};

    DWORD create(DWORD, DWORD, uintptr_t* context) override {
        if (m_open.exchange(true)) {
            return ERROR_BUSY;
        }
        ++Opens;
        *context = 1;
        return ERROR_SUCCESS;
    }

    bool deviceControl(const k317device::IoRequestPtr& request) override;

    void cancel(const k317device::IoRequestPtr&) override {}
    void cleanup(uintptr_t) override {}
    void close(uintptr_t) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_powered = false;
        m_register5 = 0;
        ++Closes;
        m_open = false;
    }

    bool IsOpen() const { return m_open; }

    // A trigger on the line: an armed receiver sees it.
    void Trigger() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_register5 &= ~1u;
    }

private:
    static bool Complete(k317device::IoRequest& request, DWORD error, const void* data = nullptr,
                         DWORD size = 0) {
        if (data != nullptr) {
            if (request.outputLength() != size) {
                return Complete(request, ERROR_INVALID_PARAMETER);
            }
            std::memcpy(request.outputBuffer(), data, size);
        }
        request.complete(error, error == ERROR_SUCCESS ? size : 0);
        return false;
    }
    uint32_t InputValue(const k317device::IoRequest& request) const {
        uint32_t value = 0;
        if (request.inputLength() >= sizeof(value)) {
            std::memcpy(&value, request.inputBuffer(), sizeof(value));
        }
        return value;
    }
    void Fire();

    std::mutex m_mutex;
    std::atomic<bool> m_open{false};
    bool m_powered = false;
    uint32_t m_register5 = 0;
};

// Receivers plugged into one synchronisation line.
class SyncLine {
public:
    void Plug(FakeSyncDriver* driver) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_drivers.push_back(driver);
        driver->Line = this;
    }
    void Unplug(FakeSyncDriver* driver) {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::erase(m_drivers, driver);
    }
    void Fire() {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (FakeSyncDriver* driver : m_drivers) {
            driver->Trigger();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<FakeSyncDriver*> m_drivers;
};

inline void FakeSyncDriver::Fire() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_register5 = 2;
    }
    if (Line != nullptr) {
        Line->Fire();
    }
}

inline bool FakeSyncDriver::deviceControl(const k317device::IoRequestPtr& request) {
    const DWORD code = request->controlCode();
    if (code == IoctlGetDriverVersion) {
        const uint32_t version = K317DriverInterfaceVersion;
        return Complete(*request, ERROR_SUCCESS, &version, sizeof(version));
    }
    if (code == IoctlGetDeviceConfig) {
        return Complete(*request, ERROR_SUCCESS, &Config, sizeof(Config));
    }
    if (code == IoctlGetInterface || code == IoctlGetInterfaceVariant) {
        return Complete(*request, ERROR_SUCCESS, &Config.Interface, 1);
    }
    if (code == IoctlLoadFpga) {
        if (Rendezvous != nullptr) {
            Rendezvous->Meet();
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_powered = PowerError == ERROR_SUCCESS;
        return Complete(*request, PowerError);
    }
    if (code == IoctlInitAdc) {
        return Complete(*request, ERROR_SUCCESS);
    }
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_powered) {
        return Complete(*request, ERROR_NOT_READY); // the line needs the FPGA image loaded
    }
    if (code == IoctlArmSync) {
        m_register5 = InputValue(*request) != 0 ? 1 : 0;
        ++Arms;
        if (Log != nullptr) {
            Log->Record("arm " + Name);
        }
        return Complete(*request, ERROR_SUCCESS);
    }
    if (code == IoctlIsAdcBusy) {
        const uint32_t busy = 0;
        return Complete(*request, ERROR_SUCCESS, &busy, sizeof(busy));
    }
    if (code == IoctlWriteAdcControl) {
        return Complete(*request, ERROR_SUCCESS);
    }
    if (code == IoctlGetSyncState) {
        const uint32_t state = m_register5 & 1;
        return Complete(*request, ERROR_SUCCESS, &state, sizeof(state));
    }
    if (code == IoctlFireSync) {
        ++Fires;
        if (Log != nullptr) {
            Log->Record("fire " + Name);
        }
        hold.unlock();
        if (!IgnoresFiring) {
            Fire();
        }
        return Complete(*request, ERROR_SUCCESS);
    }
    return Complete(*request, ERROR_INVALID_FUNCTION);
}

// The receiver's device interface class {C2B898CD-5376-4560-99E7-75E60BEC1906}.
inline constexpr GUID kReceiverClass = {
    0xC2B898CD, 0x5376, 0x4560, {0x99, 0xE7, 0x75, 0xE6, 0x0B, 0xEC, 0x19, 0x06}};

// One plugged receiver: its driver and its registered, enabled interface, found by its path
// while it exists.
class FakeSyncReceiver {
public:
    explicit FakeSyncReceiver(const std::string& serialNumber, SyncLine* line = nullptr,
                              EventLog* log = nullptr)
        : m_driver(std::make_shared<FakeSyncDriver>()) {
        m_driver->Name = serialNumber;
        m_driver->Log = log;
        m_driver->Config.Interface = 1;
        std::strncpy(m_driver->Config.SerialNumber, serialNumber.c_str(),
                     sizeof(m_driver->Config.SerialNumber) - 1);
        if (line != nullptr) {
            line->Plug(m_driver.get());
        }
        m_path = k317device::RegisterDeviceInterface(kReceiverClass, "USB\\K317\\" + serialNumber,
                                                     m_driver);
        k317device::SetDeviceInterfaceState(m_path, true);
        std::lock_guard<std::mutex> hold(RegistryMutex());
        Registry()[m_path] = m_driver.get();
    }
    ~FakeSyncReceiver() {
        if (m_driver->Line != nullptr) {
            m_driver->Line->Unplug(m_driver.get());
        }
        {
            std::lock_guard<std::mutex> hold(RegistryMutex());
            Registry().erase(m_path);
        }
        k317device::UnregisterDeviceInterface(m_path);
    }
    FakeSyncReceiver(const FakeSyncReceiver&) = delete;
    FakeSyncReceiver& operator=(const FakeSyncReceiver&) = delete;

    FakeSyncDriver& Driver() { return *m_driver; }
    const std::string& Path() const { return m_path; }
    // The record that enumeration makes of it.
    DeviceInfo Record() const {
        DeviceInfo record = {};
        std::strncpy(record.DevicePath, m_path.c_str(), sizeof(record.DevicePath) - 1);
        std::memcpy(record.SerialNumber, m_driver->Config.SerialNumber,
                    sizeof(record.SerialNumber));
        return record;
    }

    static FakeSyncDriver* Find(const std::string& path) {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        auto found = Registry().find(path);
        return found == Registry().end() ? nullptr : found->second;
    }

private:
    static std::map<std::string, FakeSyncDriver*>& Registry() {
        static std::map<std::string, FakeSyncDriver*> registry;
        return registry;
    }
    static std::mutex& RegistryMutex() {
        static std::mutex mutex;
        return mutex;
    }

    std::shared_ptr<FakeSyncDriver> m_driver;
    std::string m_path;
};

// Receivers A, B and C on one line, with one log of the line's requests and their records.
struct LineOfThree {
    EventLog log;
    SyncLine line;
    FakeSyncReceiver a{"A", &line, &log};
    FakeSyncReceiver b{"B", &line, &log};
    FakeSyncReceiver c{"C", &line, &log};
    DeviceInfo records[3] = {a.Record(), b.Record(), c.Record()};
};
