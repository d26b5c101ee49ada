// A simulated receiver whose ADC and serial port follow a script: it records every ADC and
// serial-port call in order, answers busy for a number of polls, reports a chosen status word,
// and delivers received bytes and transmit-queue levels poll by poll.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/device.h"
#include "engine/transport/driver_demo.h"

struct PortScript {
    std::vector<std::string> Calls;
    std::deque<uint32_t> BusyAnswers; // answers of IsADCBusy in turn, then ready (0)
    uint16_t Status = 0;
    bool PortOpen = false;
    // Bytes that the receiver has received, and how many of them each poll of the receive
    // count makes visible (the rest of the list: all that is left).
    std::deque<uint8_t> Incoming;
    std::deque<uint32_t> Arrivals;
    DWORD ReadError = ERROR_SUCCESS;
    // Transmit-queue levels reported by successive polls (then 0), and the bytes written.
    std::deque<uint32_t> TxLevels;
    std::vector<std::vector<uint8_t>> Written;
    std::function<void()> OnRxPoll;
    uint32_t Visible = 0;

    // The next polls of IsADCBusy: `busy` busy answers, then (with `thenReady`) one ready.
    void AnswerBusy(uint32_t busy, bool thenReady = false) {
        BusyAnswers.insert(BusyAnswers.end(), busy, 1u);
        if (thenReady) {
            BusyAnswers.push_back(0);
        }
    }
    // The recorded calls that begin with `prefix`, in order.
    std::vector<std::string> CallsOf(const std::string& prefix) const {
        std::vector<std::string> calls;
        for (const std::string& c : Calls) {
            if (c.rfind(prefix, 0) == 0) {
                calls.push_back(c);
            }
        }
        return calls;
    }
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : Calls) {
            n += c == call;
        }
        return n;
    }
};

class ScriptedPortTransport : public CDriverDemo {
public:
    ScriptedPortTransport(CDriverOwner* owner, PortScript* script)
        : CDriverDemo(owner), m_script(*script) {}

    DWORD InitADC() override { return Note("InitADC"); }
    uint32_t IsADCBusy() override {
        Note("IsADCBusy");
        if (m_script.BusyAnswers.empty()) {
            return 0;
        }
        const uint32_t answer = m_script.BusyAnswers.front();
        m_script.BusyAnswers.pop_front();
        return answer;
    }
    uint16_t GetADCStatus() override {
        Note("GetADCStatus");
        return m_script.Status;
    }
    DWORD WriteADCControl(uint16_t control) override {
        return Note("WriteADCControl " + std::to_string(control));
    }
    DWORD OpenCOMPort(uint32_t baud) override {
        m_script.PortOpen = true;
        return Note("OpenCOMPort " + std::to_string(baud));
    }
    DWORD CloseCOMPort() override {
        m_script.PortOpen = false;
        return Note("CloseCOMPort");
    }
    uint32_t IsCOMPortOpened() override {
        Note("IsCOMPortOpened");
        return m_script.PortOpen ? 1 : 0;
    }
    uint32_t GetCOMPortRxWaiting() override {
        Note("RxWaiting");
        if (m_script.OnRxPoll) {
            m_script.OnRxPoll();
        }
        const uint32_t left = static_cast<uint32_t>(m_script.Incoming.size()) - m_script.Visible;
        uint32_t arriving = left;
        if (!m_script.Arrivals.empty()) {
            arriving = std::min(m_script.Arrivals.front(), left);
            m_script.Arrivals.pop_front();
        }
        m_script.Visible += arriving;
        return m_script.Visible;
    }
    DWORD ReadFromCOMPort(void* buffer, uint32_t size) override {
        Note("Read " + std::to_string(size));
        if (m_script.ReadError != ERROR_SUCCESS || size > m_script.Visible) {
            return m_script.ReadError != ERROR_SUCCESS ? m_script.ReadError : ERROR_READ_FAULT;
        }
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < size; ++i) {
            bytes[i] = m_script.Incoming.front();
            m_script.Incoming.pop_front();
        }
        m_script.Visible -= size;
        return ERROR_SUCCESS;
    }
    uint32_t GetCOMPortTxWaiting() override {
        Note("TxWaiting");
        if (m_script.TxLevels.empty()) {
            return 0;
        }
        const uint32_t level = m_script.TxLevels.front();
        m_script.TxLevels.pop_front();
        return level;
    }
    DWORD WriteToCOMPort(void* buffer, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        m_script.Written.emplace_back(bytes, bytes + size);
        return Note("Write " + std::to_string(size));
    }

private:
    DWORD Note(std::string call) {
        m_script.Calls.push_back(std::move(call));
        return ERROR_SUCCESS;
    }

    PortScript& m_script;
};

// A receiver object on the scripted transport.
class ScriptedPortDevice : public CDevice {
public:
    explicit ScriptedPortDevice(PortScript* script) : m_script(script) {}
    ~ScriptedPortDevice() override { Close(); }

protected:
    CDriver* CreateTransport(const char*) override {
        auto* transport = new ScriptedPortTransport(this, m_script);
        transport->Open();
        return transport;
    }

private:
    PortScript* m_script;
};
