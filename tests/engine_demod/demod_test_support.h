// A stand-in channel that drives a demodulator on its own, and the signals and measurements of
// the demodulator tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/demod/demodulator.h"
#include "engine/device/ddc2_mixer_table.h"

inline constexpr double kPi = 3.141592653589793;

// Collects the demodulator's audio; audio runs with blocks of BlockSamples unless told otherwise.
class TestChannel : public DemodulatorOwner {
public:
    explicit TestChannel(uint32_t rate = 50000, uint32_t blockSamples = 1000)
        : Rate(rate), BlockSamples(blockSamples) {
        Table.Build(rate);
    }

    uint32_t GetDDC2SampleRate() const override { return Rate; }
    const DDC2MixerTable* GetDDC2MixerTable() const override { return &Table; }
    bool IsAudioRunning() const override { return AudioRunning; }
    uint32_t GetDDC2BlockSamples() const override { return BlockSamples; }
    void AudioOutput(const float* samples, uint32_t count) override {
        Audio.insert(Audio.end(), samples, samples + count);
        ++AudioCalls;
    }
    void ReplanAudio() override { ++Replans; }

    uint32_t Rate;
    uint32_t BlockSamples;
    bool AudioRunning = true;
    DDC2MixerTable Table;
    std::vector<float> Audio;
    int AudioCalls = 0;
    int Replans = 0;
};

// A demodulator attached to a channel, in a mode, re-initialised as a start of audio does.
struct DemodRig {
    explicit DemodRig(uint32_t mode, uint32_t rate = 50000, uint32_t blockSamples = 1000)
        : Channel(rate, blockSamples) {
        Demod.Attach(&Channel);
        Demod.SetMode(mode);
        Demod.Reinit(false);
    }

    // Feeds the interleaved signal in blocks of `block` complex samples (the last may be
    // shorter); returns the audio of this run.
    std::vector<float> Run(const std::vector<float>& signal, uint32_t block) {
        Channel.Audio.clear();
        const size_t frames = signal.size() / 2;
        std::vector<float> buffer;
        for (size_t start = 0; start < frames; start += block) {
            const size_t n = std::min<size_t>(block, frames - start);
            buffer.assign(signal.begin() + 2 * start, signal.begin() + 2 * (start + n));
            Demod.Process(buffer.data(), static_cast<uint32_t>(n));
        }
        return Channel.Audio;
    }
    std::vector<float> Run(const std::vector<float>& signal) {
        return Run(signal, Channel.BlockSamples);
    }

    template <class T>
    T State(uint32_t code) const {
        T value{};
        Demod.GetState(code, &value, sizeof value);
        return value;
    }

    TestChannel Channel;
    CDemodulator Demod;
};

// n interleaved samples of envelope(t) x e^{j phase(t)}, t in seconds.
inline std::vector<float> MakeSignal(uint32_t rate, size_t n,
                                     const std::function<double(double)>& envelope,
                                     const std::function<double(double)>& phase) {
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const std::complex<double> x = std::polar(envelope(t), phase(t));
        out[2 * i] = static_cast<float>(x.real());
        out[2 * i + 1] = static_cast<float>(x.imag());
    }
    return out;
}

// A complex tone of `hz` (negative: below the centre).
inline std::vector<float> Tone(uint32_t rate, size_t n, double hz, double amplitude = 1.0) {
    return MakeSignal(
        rate, n, [amplitude](double) { return amplitude; },
        [hz](double t) { return 2 * kPi * hz * t; });
}

// A carrier at `hz`, amplitude-modulated to `depth` by a tone of `toneHz`.
inline std::vector<float> AmCarrier(uint32_t rate, size_t n, double hz, double amplitude,
                                    double depth, double toneHz) {
    return MakeSignal(
        rate, n, [=](double t) { return amplitude * (1 + depth * std::cos(2 * kPi * toneHz * t)); },
        [hz](double t) { return 2 * kPi * hz * t; });
}

inline std::vector<float> Sum(std::vector<float> a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] += b[i];
    }
    return a;
}

// Amplitude of the real sinusoid at `hz` in x[from..], by correlation over the rest of x (best
// over whole periods).
inline double ToneAmplitude(const std::vector<float>& x, double hz, uint32_t rate, size_t from) {
    std::complex<double> acc;
    const size_t n = x.size() - from;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<double>(x[from + i]) * std::polar(1.0, -2 * kPi * hz * i / rate);
    }
    return 2 * std::abs(acc) / n;
}

// Root-mean-square of x[from..].
inline double Rms(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(sum / (x.size() - from));
}

inline double Decibels(double ratio) {
    return 20 * std::log10(ratio);
}
