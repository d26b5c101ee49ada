// One stream channel of the receiver's FPGA: registers 16 + 16c + k (k = 0 control word, 1/2
// tuning word, 3/4 phase word, 5..8 header words 1..4, 9/10 coefficient low/high), the run
// state, and the FIFO of its sample endpoint.
//
// Control word: bit 0 runs the channel (a write with bit 0 clear stops it, empties the FIFO and
// rewinds the coefficient memory), bit 4 selects 32-bit components (else 16-bit). Header words
// 1 to 3 are the decimation stages: factor in bits 3..7, bit 0 set bypasses the stage; bits
// 13..15 of word 3 plus one interpolate. The output rate is 100 MHz * interpolation / the
// product of the factors. A tuning or phase word takes effect when its high half is written,
// phase-continuously. While the synchronisation line is armed, a run and new words wait for
// the trigger, so that every receiver on the line applies them at one ADC sample.
//
// Samples are made only when a transfer takes them; the channel keeps the byte ranges of the
// stream that its FIFO holds, and the tuning history that those bytes need.
#pragma once

#include "signal_model.h"

#include <k317usb_receiver.h>

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace k317usb::detail {

struct ChannelRate {
    uint32_t Decimation = 0; // 0: a stage of factor 0, no output
    uint32_t Interpolation = 1;
    bool valid() const { return Decimation != 0; }
    double samplesPerSecond() const { return kAdcRate * Interpolation / Decimation; }
};

ChannelRate DecodeChannelRate(uint16_t word1, uint16_t word2, uint16_t word3);

struct NcoSegment {
    uint64_t FromSample;      // the first output sample it applies to
    uint64_t AnchorAdcSample; // absolute ADC sample at which AnchorPhase holds
    uint64_t AnchorPhase;     // the oscillator's accumulator there, 2^-64 cycles
    uint32_t TuningWord;      // 2^-32 cycles per ADC sample
    uint32_t PhaseShiftWord;  // 2^-32 cycles

    uint64_t accumulatorAt(uint64_t adcSample) const {
        return AnchorPhase + (uint64_t{TuningWord} << 32) * (adcSample - AnchorAdcSample);
    }
};

struct ByteRange {
    uint64_t First; // byte of the run's stream
    uint64_t Count;
};

// The bytes of one transfer, with what is needed to make them without the receiver's lock.
struct StreamSlice {
    const SignalModel* Signal;
    uint8_t Channel;
    uint32_t BytesPerSample;
    ChannelRate Rate;
    uint64_t StartUnit; // time of sample 0, in ADC samples / Interpolation
    std::vector<NcoSegment> Segments;
    std::vector<ByteRange> Ranges;
};

class StreamChannel {
public:
    StreamChannel(uint8_t index, const SignalModel& signal, uint64_t fifoCapacity)
        : index_(index), signal_(signal), capacity_(fifoCapacity) {}

    void write(unsigned k, uint16_t value, int64_t now, bool held);
    uint16_t reg(unsigned k) const { return regs_[k]; }
    // The trigger came, or the line was disarmed: what waited takes effect now.
    void releaseHeld(int64_t now);
    void reset();

    // Moves the stream on to `now`: new samples go to the FIFO as far as it and the transfers
    // waiting for `demand` bytes hold them; the rest is lost.
    void produce(int64_t now, uint64_t demand);
    uint64_t queued() const { return queued_; }
    // When the FIFO will hold `bytes`; nothing while the channel produces nothing.
    std::optional<int64_t> timeWhenQueued(uint64_t bytes) const;
    StreamSlice take(uint64_t bytes);

    ChannelSnapshot snapshot() const;

private:
    void control(uint16_t value, int64_t now, bool held);
    void start(int64_t now);
    void stop();
    void setWords(uint32_t tuning, uint32_t phase, int64_t now);
    uint64_t samplesAt(int64_t now) const;
    uint64_t adcSampleOf(uint64_t sample) const;
    size_t segmentAt(uint64_t sample) const;

    const uint8_t index_;
    const SignalModel& signal_;
    const uint64_t capacity_;
    std::array<uint16_t, kChannelRegisters> regs_{};
    std::vector<uint32_t> coefficients_;
    uint32_t tuning_ = 0; // in force, or for the next run
    uint32_t phase_ = 0;
    bool heldRun_ = false;
    std::optional<uint32_t> heldTuning_;
    std::optional<uint32_t> heldPhase_;

    bool running_ = false;
    ChannelRate rate_;
    uint32_t bytesPerSample_ = 8;
    uint64_t startUnit_ = 0;
    std::vector<NcoSegment> segments_;
    std::deque<ByteRange> fifo_;
    uint64_t queued_ = 0;   // bytes in the FIFO
    uint64_t produced_ = 0; // bytes of the stream made or lost so far
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace k317usb::detail
