/*
 * Turns register writes and elapsed time into byte ranges of a sample stream, without computing
 * any sample. Writes start or stop a run or add oscillator segments; produce() then books the
 * bytes up to a time as queued or dropped, and take() hands out queued ranges with the segments
 * that cover them. Positions are integers in units of one ADC sample divided by the interpolation,
 * so no rounding error builds up over a run. timeWhenQueued() and take() count from the last
 * produce(), so call that first.
 */
#include "stream_channel.h"

#include <algorithm>
#include <utility>

namespace k317usb::detail {
namespace {

constexpr uint16_t kRunBit = 0x0001;
constexpr uint16_t kWideSamples = 0x0010;
constexpr uint32_t kCoefficientMask = 0x3FFFF;

enum Register : unsigned {
    kControl = 0,
    kTuningLow = 1,
    kTuningHigh = 2,
    kPhaseLow = 3,
    kPhaseHigh = 4,
    kHeader1 = 5,
    kHeader2 = 6,
    kHeader3 = 7,
    kCoefficientLow = 9,
    kCoefficientHigh = 10,
};

// Bit 0 wins over the factor field: 0x0028 gives 5, 0x0029 gives 1, and 0x0000 gives 0, which
// makes the whole rate invalid.
uint32_t StageFactor(uint16_t word) {
    return word & 1 ? 1 : word >> 3 & 0x1F;
}

uint64_t CeilDiv(uint64_t value, uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

ChannelRate DecodeChannelRate(uint16_t word1, uint16_t word2, uint16_t word3) {
    return {StageFactor(word1) * StageFactor(word2) * StageFactor(word3),
            static_cast<uint32_t>(word3 >> 13) + 1};
}

void StreamChannel::write(unsigned k, uint16_t value, int64_t now, bool held) {
    regs_[k] = value;
    // The high half of a word completes it.
    const auto word = [&] { return regs_[k - 1] | uint32_t{value} << 16; };
    switch (k) {
    case kControl:
        control(value, now, held);
        break;
    case kTuningHigh:
        if (held)
            heldTuning_ = word();
        else
            setWords(word(), phase_, now);
        break;
    case kPhaseHigh:
        if (held)
            heldPhase_ = word();
        else
            setWords(tuning_, word(), now);
        break;
    case kCoefficientHigh:
        coefficients_.push_back(word() & kCoefficientMask);
        break;
    // Other words are only stored; start() reads the header words, so a change during a run waits
    // for the next one.
    default:
        break;
    }
}

void StreamChannel::control(uint16_t value, int64_t now, bool held) {
    // A stop acts at once, even while held, and cancels a waiting run. Setting the run bit again
    // during a run changes nothing, the sample width included.
    if (!(value & kRunBit)) {
        stop();
        coefficients_.clear();
    } else if (!running_ && !heldRun_) {
        if (held)
            heldRun_ = true;
        else
            start(now);
    }
}

void StreamChannel::releaseHeld(int64_t now) {
    // At the moment of a start samplesAt() is still 0, so the held words below rewrite the run's
    // first segment and apply from sample 0.
    if (std::exchange(heldRun_, false))
        start(now);
    const uint32_t tuning = heldTuning_.value_or(tuning_);
    const uint32_t phase = heldPhase_.value_or(phase_);
    if (heldTuning_ || heldPhase_)
        setWords(tuning, phase, now);
    heldTuning_.reset();
    heldPhase_.reset();
}

void StreamChannel::reset() {
    stop();
    // stop() leaves the registers, the words in force and the held words alone, so they are
    // cleared here.
    regs_ = {};
    coefficients_.clear();
    tuning_ = phase_ = 0;
    heldTuning_.reset();
    heldPhase_.reset();
}

void StreamChannel::start(int64_t now) {
    running_ = true;
    rate_ = DecodeChannelRate(regs_[kHeader1], regs_[kHeader2], regs_[kHeader3]);
    bytesPerSample_ = regs_[kControl] & kWideSamples ? 8 : 4;
    // Sample 0 is taken at the next ADC sample.
    const uint64_t adcSample =
        CeilDiv(static_cast<uint64_t>(std::max<int64_t>(now, 0)), kAdcSampleNs);
    // With ADC samples of 10 ns, now = 25 gives ADC sample 3 and, at interpolation 2, start unit
    // 6.
    startUnit_ = adcSample * rate_.Interpolation;
    segments_ = {{0, adcSample, 0, tuning_, phase_}};
    fifo_.clear();
    queued_ = produced_ = delivered_ = dropped_ = 0;
}

void StreamChannel::stop() {
    // The delivered and dropped totals stay until the next start, so a snapshot can still show
    // them.
    running_ = false;
    heldRun_ = false;
    segments_.clear();
    fifo_.clear();
    queued_ = 0;
}

void StreamChannel::setWords(uint32_t tuning, uint32_t phase, int64_t now) {
    tuning_ = tuning;
    phase_ = phase;
    if (!running_)
        return;
    const uint64_t sample = samplesAt(now);
    NcoSegment& last = segments_.back();
    // Words written before the next sample share one segment, which keeps FromSample strictly
    // rising for the search in segmentAt().
    if (last.FromSample == sample) {
        last.TuningWord = tuning;
        last.PhaseShiftWord = phase;
        return;
    }
    const uint64_t adcSample = adcSampleOf(sample);
    // The new segment is anchored at the accumulator value the old one reached, so the
    // oscillator's phase runs on without a jump.
    segments_.push_back({sample, adcSample, last.accumulatorAt(adcSample), tuning, phase});
}

uint64_t StreamChannel::samplesAt(int64_t now) const {
    if (!running_ || !rate_.valid() || now < 0)
        return 0;
    // With 10 ns, decimation 20, interpolation 1 and start unit 3, now = 450 gives unit 45 and (45
    // - 3) / 20 = 2 samples.
    const uint64_t unit = static_cast<uint64_t>(now) * rate_.Interpolation / kAdcSampleNs;
    return unit > startUnit_ ? (unit - startUnit_) / rate_.Decimation : 0;
}

uint64_t StreamChannel::adcSampleOf(uint64_t sample) const {
    return (startUnit_ + sample * rate_.Decimation) / rate_.Interpolation;
}

void StreamChannel::produce(int64_t now, uint64_t demand) {
    const uint64_t end = samplesAt(now) * bytesPerSample_;
    if (end <= produced_)
        return;
    const uint64_t made = end - produced_;
    // The queue can exceed this limit once demand falls, hence the test before the unsigned
    // subtraction.
    const uint64_t room = capacity_ + demand > queued_ ? capacity_ + demand - queued_ : 0;
    // Whole samples; a waiting transfer that ends mid-sample gets the whole of its last one.
    const uint64_t kept = std::min(made, CeilDiv(room, bytesPerSample_) * bytesPerSample_);
    if (kept > 0) {
        // Bytes dropped since the last range leave a gap, and the next bytes then need a range of
        // their own.
        if (!fifo_.empty() && fifo_.back().First + fifo_.back().Count == produced_)
            fifo_.back().Count += kept;
        else
            fifo_.push_back({produced_, kept});
        queued_ += kept;
    }
    dropped_ += made - kept;
    // Lost bytes count too, so later ranges keep their true place in time.
    produced_ = end;
}

std::optional<int64_t> StreamChannel::timeWhenQueued(uint64_t bytes) const {
    if (!running_ || !rate_.valid())
        return std::nullopt;
    const uint64_t missing = bytes > queued_ ? bytes - queued_ : 0;
    const uint64_t sample = produced_ / bytesPerSample_ + CeilDiv(missing, bytesPerSample_);
    const uint64_t unit = startUnit_ + sample * rate_.Decimation;
    // Rounded up, so that samplesAt() at the returned time has reached this sample.
    return static_cast<int64_t>(CeilDiv(unit * kAdcSampleNs, rate_.Interpolation));
}

// The sample must not lie before the first segment, or the subtraction wraps.
size_t StreamChannel::segmentAt(uint64_t sample) const {
    const auto after = std::upper_bound(
        segments_.begin(), segments_.end(), sample,
        [](uint64_t value, const NcoSegment& segment) { return value < segment.FromSample; });
    return static_cast<size_t>(after - segments_.begin()) - 1;
}

StreamSlice StreamChannel::take(uint64_t bytes) {
    StreamSlice slice{&signal_, index_, bytesPerSample_, rate_, startUnit_, {}, {}};
    bytes = std::min(bytes, queued_);
    if (bytes == 0)
        return slice;
    queued_ -= bytes;
    delivered_ += bytes;
    for (uint64_t left = bytes; left > 0;) {
        ByteRange& head = fifo_.front();
        const uint64_t count = std::min(left, head.Count);
        slice.Ranges.push_back({head.First, count});
        head.First += count;
        head.Count -= count;
        left -= count;
        if (head.Count == 0)
            fifo_.pop_front();
    }
    const ByteRange& last = slice.Ranges.back();
    const size_t first = segmentAt(slice.Ranges.front().First / bytesPerSample_);
    const size_t end = segmentAt((last.First + last.Count - 1) / bytesPerSample_) + 1;
    slice.Segments.assign(segments_.begin() + first, segments_.begin() + end);
    // Keep the history from the segment of the next byte to deliver on.
    const uint64_t next = fifo_.empty() ? produced_ : fifo_.front().First;
    // A transfer may end mid-sample: if byte 12 is next at 8 bytes per sample, sample 1 is still
    // needed and its segment stays. At least one segment remains, as setWords() requires.
    segments_.erase(segments_.begin(), segments_.begin() + segmentAt(next / bytesPerSample_));
    return slice;
}

// Rate and width are those of the last start, not of the registers; 8 bytes per sample are
// reported as 32 bits per component.
ChannelSnapshot StreamChannel::snapshot() const {
    return {running_,
            heldRun_,
            regs_,
            tuning_,
            phase_,
            rate_.Decimation,
            rate_.Interpolation,
            bytesPerSample_ * 4,
            coefficients_,
            delivered_,
            dropped_};
}

} // namespace k317usb::detail
