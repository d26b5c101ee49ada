// A receiver object on an instrumented simulated receiver: the transport records what the
// receiver asks of it (into a log that outlives it), can report a busy ADC or a failing run,
// and in manual mode starts no generator thread, so that a test hands the blocks over itself.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/device.h"
#include "engine/transport/driver_demo.h"
#include "tests/engine_core/test_support.h"

struct TransportLog {
    std::mutex Mutex;
    std::vector<std::string> Events;
    std::vector<std::pair<uint32_t, uint32_t>> Frequencies; // (channel, Hz) sent
    std::vector<std::pair<uint32_t, double>> Phases;        // (channel, degrees) sent
    std::vector<WORD> ControlWords;
    std::vector<BOOL> ZoneInversions;
    int PowerRequests = 0;
    int StreamStarts = 0;
    uint32_t BusyPolls = 0; // IsADCBusy answers busy this many times
    uint32_t Polls = 0;
    DWORD RunError = ERROR_SUCCESS;
    bool Manual = false;
    std::atomic<bool> Destroyed{false};

    void Record(std::string event) {
        std::lock_guard<std::mutex> hold(Mutex);
        Events.push_back(std::move(event));
    }
};

class RecordingTransport : public CDriverDemo {
public:
    RecordingTransport(CDriverOwner* owner, TransportLog* log) : CDriverDemo(owner), m_log(log) {}
    ~RecordingTransport() override {
        m_log->Record("destroyed");
        m_log->Destroyed = true;
    }

    DWORD SetPower(BOOL on) override {
        ++m_log->PowerRequests;
        m_log->Record(on ? "power on" : "power off");
        return CDriverDemo::SetPower(on);
    }
    BOOL SetDDCFrequency(uint32_t channel, uint32_t hz) override {
        m_log->Frequencies.emplace_back(channel, hz);
        return CDriverDemo::SetDDCFrequency(channel, hz);
    }
    BOOL SetDDCPhase(uint32_t channel, double degrees) override {
        m_log->Phases.emplace_back(channel, degrees);
        return CDriverDemo::SetDDCPhase(channel, degrees);
    }
    BOOL SetZoneInverted(BOOL inverted) override {
        m_log->ZoneInversions.push_back(inverted);
        return CDriverDemo::SetZoneInverted(inverted);
    }
    uint32_t IsADCBusy() override {
        ++m_log->Polls;
        return m_log->Polls <= m_log->BusyPolls ? 1 : 0;
    }
    DWORD WriteADCControl(WORD word) override {
        m_log->ControlWords.push_back(word);
        return ERROR_SUCCESS;
    }
    DWORD StartStream(DDCStream* stream) override {
        ++m_log->StreamStarts;
        m_log->Record("start stream");
        return m_log->Manual ? ERROR_SUCCESS : CDriverDemo::StartStream(stream);
    }
    DWORD RunStream(DDCStream* stream) override {
        return m_log->RunError != ERROR_SUCCESS ? m_log->RunError : CDriverDemo::RunStream(stream);
    }
    void StopStream(DDCStream* stream) override {
        m_log->Record("stop stream");
        if (!m_log->Manual) {
            CDriverDemo::StopStream(stream);
        }
    }

private:
    TransportLog* m_log;
};

// Records the stop operations of the later stages that the receiver calls through its
// interface, and stands in for the DDC2 and demodulator frequency setters with plain storage
// in the channel, so that the combined frequency can be followed.
class TestDevice : public CDevice {
public:
    // The log lives in the device unless the test keeps it beyond the device's life.
    explicit TestDevice(TransportLog* log = nullptr) : Log(log != nullptr ? *log : m_ownLog) {}
    // Closed here, while the log and the overrides still exist.
    ~TestDevice() override { Close(); }

    TransportLog& Log;

    BOOL WINAPI StopAudio() override {
        Log.Record(std::string("StopAudio") + (IsDDC1Running() ? " while DDC1 runs" : ""));
        return TRUE;
    }
    BOOL WINAPI StopDDC2() override {
        Log.Record(std::string("StopDDC2") + (IsDDC1Running() ? " while DDC1 runs" : ""));
        return TRUE;
    }
    BOOL WINAPI SetDDC2Frequency(int32_t Frequency) override {
        Channel().DDC2Offset = Frequency;
        return TRUE;
    }
    BOOL WINAPI SetDemodulatorFrequency(int32_t Frequency) override {
        Channel().DemodulatorFrequency = Frequency;
        return TRUE;
    }

protected:
    TransportLog m_ownLog;

    // As the transport factory does for the simulated receiver: construct, then open.
    CDriver* CreateTransport(const char* devicePath) override {
        if (devicePath != nullptr) {
            return CDevice::CreateTransport(devicePath);
        }
        auto* transport = new RecordingTransport(this, &Log);
        transport->Open();
        return transport;
    }
};

// A callback that ignores everything; tests override what they watch.
class QuietCallback : public IK317DeviceCallback {
public:
    void WINAPI DDC1StreamCallback(IK317Device*, void*, uint32_t, uint32_t) override {}
    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device*, void*, uint32_t, uint32_t) override {
        return FALSE;
    }
    void WINAPI DDC2StreamCallback(IK317Device*, float*, uint32_t) override {}
    void WINAPI DDC2PreprocessedStreamCallback(IK317Device*, float*, uint32_t, float,
                                               float) override {}
    void WINAPI AudioStreamCallback(IK317Device*, uint32_t, float*, uint32_t) override {}
};
