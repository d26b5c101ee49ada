// Receiver objects whose transport reaches a fake receiver on a synchronisation line: the
// simulated receiver's streams, with the device's handle for the line's requests, its power-up
// and its identity. Without a device path they are plain simulated receivers.
#pragma once

#include <cstring>
#include <new>

#include "cohset/coh_device.h"
#include "cohset/receiver_factory.h"
#include "engine/device/operation_result.h"
#include "engine/enum/device_record.h"
#include "engine/transport/driver_demo.h"
#include "tests/cohset/fake_sync_receiver.h"

// Streams and tuning come from the simulated receiver it derives from, while the sync, power-on
// and configuration requests go through a Win32 handle to the path. The fake found under the same
// path supplies the switches and the log. m_fake is a plain pointer that the overrides
// dereference, so the fake has to outlive the transport.
class LineTransport : public CDriverDemo {
public:
    LineTransport(CDriverOwner* owner, const char* path)
        : CDriverDemo(owner), m_path(path), m_fake(FakeSyncReceiver::Find(path)) {}
    // Both channels are stopped while this class's part of the object still exists, because a
    // stream thread may be inside the StreamThread override. The handle is closed last, and is
    // still INVALID_HANDLE_VALUE if Open never got one.
    ~LineTransport() override {
        StopChannel(0);
        StopChannel(1);
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }

    // Returns a Win32 error code, 0 for success. If the configuration request fails, the handle
    // stays in m_handle and the destructor closes it, so a caller only has to delete the object.
    DWORD Open() override {
        m_handle = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            return GetLastError();
        }
        DeviceConfig config;
        if (DWORD error = Request(IoctlGetDeviceConfig, nullptr, 0, &config, sizeof(config))) {
            return error;
        }
        FillDeviceInfo(Record, config);
        // One byte is held back because strncpy writes no terminator when the path fills the whole
        // count.
        std::strncpy(Record.DevicePath, m_path.c_str(), sizeof(Record.DevicePath) - 1);
        return ERROR_SUCCESS;
    }
    HANDLE GetHandle() override { return m_handle; }
    DWORD ArmSync(uint32_t value) override {
        return Request(IoctlArmSync, &value, sizeof(value), nullptr, 0);
    }
    DWORD FireSync(uint32_t value) override {
        return Request(IoctlFireSync, &value, sizeof(value), nullptr, 0);
    }
    DWORD SetPower(BOOL on) override {
        if (!on) {
            Log("power off");
            return ERROR_SUCCESS;
        }
        uint8_t image = 0; // the fake takes any image
        // The image is passed as the output buffer and there is no input, the same form in which
        // the driver tests load the FPGA.
        return Request(IoctlLoadFpga, nullptr, 0, &image, sizeof(image));
    }
    DWORD SetCoherentMode(uint32_t) override { return ERROR_SUCCESS; }
    BOOL SetInverted(BOOL inverted) override {
        Log("invert");
        return CDriverDemo::SetInverted(inverted);
    }
    // Logged while streaming only: a retune of a running stream.
    BOOL SetDDCFrequency(uint32_t channel, uint32_t hz) override {
        if (Stream(channel).Running) {
            Log(m_fake->FailsTuning ? "tune refused" : "tune");
            // The refusal comes before the base class is called, so a refused retune leaves the
            // simulated stream's frequency as it was.
            if (m_fake->FailsTuning) {
                return Fail(ERROR_GEN_FAILURE);
            }
        }
        return CDriverDemo::SetDDCFrequency(channel, hz);
    }
    DWORD StartStream(DDCStream* stream) override {
        Log("stream");
        return CDriverDemo::StartStream(stream);
    }
    DWORD RunStream(DDCStream* stream) override {
        // An error set on the fake replaces the run altogether; the simulated stream is not
        // started behind it.
        return m_fake->RunError != ERROR_SUCCESS ? m_fake->RunError
                                                 : CDriverDemo::RunStream(stream);
    }
    void StreamThread(DDCStream* stream) override {
        if (!m_fake->Stalls) {
            CDriverDemo::StreamThread(stream);
            return;
        }
        // A stalled stream still reports ready, then delivers no samples and sits here until its
        // stop event is set.
        SignalReady(stream);
        WaitForSingleObject(stream->StopEvent, INFINITE);
    }

private:
    // A fake made without an event log has a null Log and records nothing. Otherwise the entry is
    // the action and the fake's name, such as "tune A".
    void Log(const char* what) {
        if (m_fake->Log != nullptr) {
            m_fake->Log->Record(std::string(what) + " " + m_fake->Name);
        }
    }
    // Makes an overlapped request synchronous and returns its Win32 error. Each call has its own
    // event, so requests from different threads do not wake one another.
    DWORD Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        if (!DeviceIoControl(m_handle, code, in, inSize, out, outSize, &bytes, &overlapped)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                // TRUE waits for completion. The OVERLAPPED and the callers' buffers are on the
                // stack, so returning earlier would let the request write into dead memory.
                error = GetOverlappedResult(m_handle, &overlapped, &bytes, TRUE) ? ERROR_SUCCESS
                                                                                 : GetLastError();
            }
        }
        CloseHandle(overlapped.hEvent);
        return error;
    }

    std::string m_path;
    FakeSyncDriver* m_fake;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// A receiver object of type Base whose transport for a device path is a LineTransport.
template <class Base>
class OnFakeLine : public Base {
public:
    ~OnFakeLine() override { this->Close(); } // while the transport factory still exists

protected:
    CDriver* CreateTransport(const char* devicePath) override {
        if (devicePath == nullptr) {
            return Base::CreateTransport(devicePath);
        }
        auto* transport = new (std::nothrow) LineTransport(this, devicePath);
        if (transport == nullptr) {
            SetLastError(ERROR_OUTOFMEMORY);
            return nullptr;
        }
        if (DWORD error = transport->Open()) {
            // The delete comes first because the destructor calls CloseHandle and could overwrite
            // the last error that the caller is to read.
            delete transport;
            SetLastError(error);
            return nullptr;
        }
        return transport;
    }
};

class LineReceiverFactory : public CohReceiverFactory {
public:
    CDevice* CreateReceiver() const override { return new OnFakeLine<CDevice>; }
    CCohDevice* CreateMember() const override { return new OnFakeLine<CCohDevice>; }
};

inline const LineReceiverFactory kLineReceivers;
