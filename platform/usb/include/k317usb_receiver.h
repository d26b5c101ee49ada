// A simulated K317 receiver on the USB bus: its firmware (descriptors, vendor requests, the FPGA
// configuration port, the register protocol, two stream channels, ADC, serial port and the
// synchronisation line) behind a transfer interface, with a thread of its own that ends the
// transfers that pend. Transfers on one endpoint end in the order they were submitted.
//
// Test support: fault knobs (no answer, stall, short transfers, unplug) and views of what the
// firmware was told.
#pragma once

#include <k317usb_clock.h>
#include <k317usb_receiver_config.h>
#include <k317usb_transfer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace k317usb {

enum class FpgaState : uint8_t { Unconfigured, Receiving, Configured, Failed };

enum class ControlFault : uint8_t {
    None,
    NoAnswer, // the request pends until it is cancelled or the fault is cleared
    Stall,
};

inline constexpr unsigned kChannelRegisters = 11; // channel c: registers 16 + 16c + k

struct ChannelSnapshot {
    bool Running;
    bool WaitingForTrigger; // a run was written while the sync line was armed
    std::array<uint16_t, kChannelRegisters> Registers;
    uint32_t TuningWord; // the words in force
    uint32_t PhaseShiftWord;
    uint32_t Decimation; // output rate 100 MHz * Interpolation / Decimation; 0: no valid rate
    uint32_t Interpolation;
    uint32_t BitsPerSample;
    std::vector<uint32_t> Coefficients; // in the order written, 18 bits each
    uint64_t DeliveredBytes;            // of this run
    uint64_t DroppedBytes;              // lost because nobody read them in time
};

struct RegisterWrite {
    uint16_t Register;
    uint16_t Value;
    bool operator==(const RegisterWrite&) const = default;
};

class SimulatedReceiver {
public:
    explicit SimulatedReceiver(ReceiverConfig config, std::shared_ptr<Clock> clock = RealClock());
    // Transfers still pending end as DeviceGone.
    ~SimulatedReceiver();
    SimulatedReceiver(const SimulatedReceiver&) = delete;
    SimulatedReceiver& operator=(const SimulatedReceiver&) = delete;

    const ReceiverConfig& config() const;

    // ---- The bus side ----
    Submitted submit(Transfer& transfer);
    // Ends a pending transfer as Cancelled, calling its completion on this thread; false when it
    // had ended already (or is ending on another thread).
    bool cancel(Transfer& transfer);
    // Ends every pending transfer of the endpoint as Cancelled; returns once their completions
    // have returned.
    void abortEndpoint(uint8_t endpoint);
    // Every pending and every later transfer ends as DeviceGone.
    void unplug();
    bool plugged() const;
    uint8_t configurationValue() const; // selected by SET_CONFIGURATION; 0: none

    // ---- Fault knobs ----
    void setControlFault(uint8_t request, ControlFault fault);
    // Every transfer of the bulk endpoint pends until cancelled or until the knob is cleared.
    void setNoAnswer(uint8_t endpoint, bool noAnswer);
    // The endpoint stalls (pending transfers at once) until a CLEAR_FEATURE(ENDPOINT_HALT).
    void haltEndpoint(uint8_t endpoint);
    // The next `count` transfers of the endpoint (0: the data stage of control transfers) move
    // at most `bytes` bytes and end there.
    void shortenTransfers(uint8_t endpoint, uint32_t count, uint32_t bytes);
    void setAdcBusy(bool busy);

    // ---- What the firmware was told ----
    std::vector<uint8_t> statusBytes() const; // vendor request 0xC0, in order
    FpgaState fpgaState() const;
    ChannelSnapshot channel(unsigned index) const;
    bool syncArmed() const;
    uint8_t adcControl() const;
    std::vector<uint16_t> adcProgram() const; // words shifted to the ADC since the FPGA load
    void recordRegisterWrites(bool record);
    std::vector<RegisterWrite> takeRegisterWrites();

    // ---- The far end of the serial line ----
    void serialSend(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> takeSerialTransmitted();
    bool serialEnabled() const;
    uint16_t serialDivisor() const;

private:
    class State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace k317usb
