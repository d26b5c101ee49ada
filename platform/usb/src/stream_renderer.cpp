#include "stream_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace k317usb::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are written in host order");

constexpr uint64_t kBlock = 2048; // samples per pass; each pass restarts the tones' phasors exactly
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kCyclesPerPhase = 1.0 / 18446744073709551616.0; // 2^-64
constexpr double kPassband = 0.4;                                // of the output rate, each side

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ x >> 27) * 0x94D049BB133111EBull;
    return x ^ x >> 31;
}

// Samples [first, first + count) of one oscillator segment, as fractions of full scale.
class SegmentSignal {
public:
    SegmentSignal(const StreamSlice& slice, const NcoSegment& segment)
        : slice_(slice), segment_(segment) {}

    void render(uint64_t first, uint64_t count, double* re, double* im) const {
        std::fill_n(re, count, 0.0);
        std::fill_n(im, count, 0.0);
        for (const ToneModel& tone : slice_.Signal->Tones) {
            addComponent(tone.Increment, tone.Amplitude, first, count, re, im);
            addComponent(0 - tone.Increment, tone.Amplitude, first, count, re, im);
        }
        addNoise(first, count, re, im);
    }

private:
    // One of the two complex components of a real carrier, mixed with the oscillator.
    void addComponent(uint64_t carrier, double amplitude, uint64_t first, uint64_t count,
                      double* re, double* im) const {
        const ChannelRate rate = slice_.Rate;
        const uint64_t increment = carrier + (uint64_t{segment_.TuningWord} << 32);
        const double cyclesPerAdcSample = static_cast<int64_t>(increment) * kCyclesPerPhase;
        if (std::abs(cyclesPerAdcSample) * kAdcRate > kPassband * rate.samplesPerSecond())
            return;
        // The phase at sample `first`: exact at its ADC sample, then the fraction of a sample
        // by which an interpolated output lies after it.
        const uint64_t unit = slice_.StartUnit + first * rate.Decimation;
        const uint64_t adcSample = unit / rate.Interpolation;
        const int64_t fraction = static_cast<int64_t>(unit % rate.Interpolation);
        const uint64_t phase =
            carrier * adcSample + segment_.accumulatorAt(adcSample) +
            (uint64_t{segment_.PhaseShiftWord} << 32) +
            static_cast<uint64_t>(static_cast<int64_t>(increment) / rate.Interpolation * fraction);
        const double angle = kTwoPi * (phase * kCyclesPerPhase);
        const double turn = kTwoPi * cyclesPerAdcSample * rate.Decimation / rate.Interpolation;
        // Four phasors a sample apart, each turning by four samples: four independent chains.
        // Written out, since std::complex multiplication checks every product for NaNs.
        constexpr unsigned kLanes = 4;
        double x[kLanes], y[kLanes];
        for (unsigned k = 0; k < kLanes; ++k) {
            x[k] = amplitude * std::cos(angle + k * turn);
            y[k] = amplitude * std::sin(angle + k * turn);
        }
        const double c = std::cos(kLanes * turn);
        const double s = std::sin(kLanes * turn);
        uint64_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (unsigned k = 0; k < kLanes; ++k) {
                re[i + k] += x[k];
                im[i + k] += y[k];
                const double next = x[k] * c - y[k] * s;
                y[k] = x[k] * s + y[k] * c;
                x[k] = next;
            }
        }
        for (unsigned k = 0; i < count; ++i, ++k) {
            re[i] += x[k];
            im[i] += y[k];
        }
    }

    void addNoise(uint64_t first, uint64_t count, double* re, double* im) const {
        const double scale = slice_.Signal->NoiseAmplitude * 0x1p-31;
        const uint64_t seed = Mix(slice_.Signal->NoiseSeed ^ uint64_t{slice_.Channel} << 56);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t bits = Mix(seed + first + i);
            re[i] += static_cast<int32_t>(bits) * scale;
            im[i] += static_cast<int32_t>(bits >> 32) * scale;
        }
    }

    const StreamSlice& slice_;
    const NcoSegment& segment_;
};

template <typename Component>
void Put(uint8_t* out, int64_t i, int64_t q) {
    const Component pair[2] = {static_cast<Component>(i), static_cast<Component>(q)};
    std::memcpy(out, pair, sizeof pair);
}

// To the nearest integer (ties to even), saturated to the component's range. Adding and taking
// away 1.5 * 2^52 rounds in the FPU's default mode without a library call.
template <typename Component>
int64_t Quantise(double value) {
    constexpr double full = -double{std::numeric_limits<Component>::min()};
    constexpr double kRounder = 6755399441055744.0;
    const double clamped = std::clamp(value * full, -full, full - 1);
    return static_cast<int64_t>((clamped + kRounder) - kRounder);
}

// Whole samples [first, first + count) into `out`, within one oscillator segment.
void RenderSamples(const StreamSlice& slice, const NcoSegment& segment, uint64_t first,
                   uint64_t count, uint8_t* out) {
    const uint32_t size = slice.BytesPerSample;
    if (slice.Signal->Pattern == SamplePattern::Counter) {
        for (uint64_t k = first; k < first + count; ++k, out += size) {
            if (size == 8)
                Put<int32_t>(out, static_cast<int32_t>(k), static_cast<int32_t>(~k));
            else
                Put<int16_t>(out, static_cast<int16_t>(k), static_cast<int16_t>(~k));
        }
        return;
    }
    std::array<double, kBlock> re;
    std::array<double, kBlock> im;
    const SegmentSignal signal(slice, segment);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kBlock, count - done);
        signal.render(first + done, n, re.data(), im.data());
        for (uint64_t i = 0; i < n; ++i, out += size) {
            if (size == 8)
                Put<int32_t>(out, Quantise<int32_t>(re[i]), Quantise<int32_t>(im[i]));
            else
                Put<int16_t>(out, Quantise<int16_t>(re[i]), Quantise<int16_t>(im[i]));
        }
        done += n;
    }
}

class SliceRenderer {
public:
    explicit SliceRenderer(const StreamSlice& slice) : slice_(slice) {}

    // Bytes [first, first + count) of the stream; partial samples at either end.
    void render(uint64_t first, uint64_t count, uint8_t* out) {
        const uint32_t size = slice_.BytesPerSample;
        while (count > 0) {
            const uint64_t sample = first / size;
            const uint64_t offset = first % size;
            if (offset != 0 || count < size) {
                std::array<uint8_t, 8> whole;
                samples(sample, 1, whole.data());
                const uint64_t n = std::min<uint64_t>(size - offset, count);
                std::memcpy(out, whole.data() + offset, n);
                first += n, count -= n, out += n;
                continue;
            }
            const uint64_t n = samples(sample, count / size, out);
            first += n * size, count -= n * size, out += n * size;
        }
    }

private:
    // Up to `count` samples from `first` on, as far as its oscillator segment reaches; returns
    // how many.
    uint64_t samples(uint64_t first, uint64_t count, uint8_t* out) {
        while (segment_ + 1 < slice_.Segments.size() &&
               slice_.Segments[segment_ + 1].FromSample <= first)
            ++segment_;
        if (segment_ + 1 < slice_.Segments.size())
            count = std::min(count, slice_.Segments[segment_ + 1].FromSample - first);
        RenderSamples(slice_, slice_.Segments[segment_], first, count, out);
        return count;
    }

    const StreamSlice& slice_;
    size_t segment_ = 0;
};

} // namespace

void RenderSlice(const StreamSlice& slice, uint8_t* out) {
    SliceRenderer renderer(slice);
    for (const ByteRange& range : slice.Ranges) {
        renderer.render(range.First, range.Count, out);
        out += range.Count;
    }
}

} // namespace k317usb::detail
