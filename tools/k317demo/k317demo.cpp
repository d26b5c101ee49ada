// Receives from the simulated receiver through the library's flat interface: powers it, tunes
// it to a carrier, runs DDC1, DDC2 and the audio stage with a chosen demodulator mode, shows a
// live meter and writes the audio to a WAV file. With --usb the receiver is a simulated USB
// receiver below the K317 driver instead, reached through the whole stack.
#include <K317API.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "tools/k317demo/demo_options.h"
#include "tools/k317demo/simulated_usb_receiver.h"
#include "tools/k317demo/wav_writer.h"

namespace {

constexpr uint32_t kAudioRate = 48'000;
constexpr uint32_t kAudioAfterVolume = 2; // the last of the three audio callbacks per block

// What the callbacks gather; they run on the library's stream threads.
struct Reception {
    std::atomic<uint64_t> ddc1Samples{0};
    std::atomic<uint32_t> ddc1Bits{0};
    std::atomic<uint64_t> ddc2Samples{0};
    std::atomic<uint64_t> audioSamples{0};
    std::atomic<float> levelRms{0.0f};
    WavWriter* wav = nullptr;
};

void WINAPI OnDDC1(void*, uint32_t samples, uint32_t bits, DWORD_PTR context) {
    auto* reception = reinterpret_cast<Reception*>(context);
    reception->ddc1Samples += samples;
    reception->ddc1Bits = bits;
}

void WINAPI OnDDC2(float*, uint32_t samples, DWORD_PTR context) {
    reinterpret_cast<Reception*>(context)->ddc2Samples += samples;
}

void WINAPI OnProcessedDDC2(float*, uint32_t, float, float rms, DWORD_PTR context) {
    reinterpret_cast<Reception*>(context)->levelRms = rms;
}

void WINAPI OnAudio(uint32_t type, float* buffer, uint32_t samples, DWORD_PTR context) {
    auto* reception = reinterpret_cast<Reception*>(context);
    if (type == kAudioAfterVolume) {
        reception->wav->Write(buffer, samples);
        reception->audioSamples += samples;
    }
}

// A failed call: says which and why, in the library's error code.
bool Check(BOOL result, const char* call) {
    if (!result) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "k317demo: %s failed with error %u\n", call, error);
    }
    return result != FALSE;
}

// Blocks of about 1/20 s, as the stages take them. A receiver below the driver delivers its
// samples in reads of whole 16 KiB, and a block that ends inside a read loses the rest of it:
// there, blocks are whole reads.
uint32_t BlockOf(const DDCInfo& info, bool wholeReads) {
    const uint32_t samples = std::max<uint32_t>(info.SampleRate / 20, 64);
    if (!wholeReads) {
        return samples;
    }
    const uint32_t read = 16384 * 8 / (2 * info.BitsPerSample);
    return std::max<uint32_t>((samples + read / 2) / read, 1) * read;
}

// The level in dB, or a dash before the first processed block.
std::string LevelText(float rms) {
    char text[16];
    if (rms > 0) {
        std::snprintf(text, sizeof(text), "%6.1f dB", 20.0 * std::log10(rms));
    } else {
        std::snprintf(text, sizeof(text), "%9s", "-");
    }
    return text;
}

// Shows the meter line until `seconds` have passed. The audio rate is taken over the last
// second, so that the start-up burst of the first blocks does not stay in the figure.
void RunMeter(const Reception& reception, double seconds) {
    using Clock = std::chrono::steady_clock;
    struct Mark {
        double Time;
        uint64_t Samples;
    };
    const auto start = Clock::now();
    std::deque<Mark> window{{0.0, 0}};
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t samples = reception.audioSamples;
        while (window.size() > 1 && elapsed - window[1].Time >= 1.0)
            window.pop_front();
        const Mark& from = window.front();
        const double span = elapsed - from.Time;
        const double audioRate = span > 0 ? (samples - from.Samples) / span : 0.0;
        window.push_back({elapsed, samples});
        std::printf("\r%5.1f s  DDC1 %llu samples (%u bits)  level %s  audio %6.0f samples/s ",
                    elapsed, static_cast<unsigned long long>(reception.ddc1Samples.load()),
                    reception.ddc1Bits.load(), LevelText(reception.levelRms).c_str(), audioRate);
        std::fflush(stdout);
        if (elapsed >= seconds) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("\n");
}

// Powers and tunes the receiver and starts its stages.
bool StartReceiving(uint32_t device, const DemoOptions& options, DDCInfo& ddc1, DDCInfo& ddc2) {
    uint32_t type = 0;
    const bool configured =
        Check(SetPower(device, TRUE), "SetPower") &&
        Check(SetDDC1(device, options.ddc1Type), "SetDDC1") &&
        Check(GetDDC1(device, &type, &ddc1), "GetDDC1") &&
        Check(SetDemodulatorMode(device, options.mode), "SetDemodulatorMode") &&
        // A narrow CW filter keeps the neighbouring carriers out of the tone.
        (options.mode != 0 ||
         Check(SetDemodulatorFilterBandwidth(device, 500), "SetDemodulatorFilterBandwidth")) &&
        Check(SetFrequency(device, options.frequency), "SetFrequency") &&
        // The automatic gain and full volume bring the weak simulated carriers up to a
        // comfortable level.
        Check(SetAGC(device, TRUE), "SetAGC") && Check(SetVolume(device, 31), "SetVolume") &&
        Check(StartDDC1(device, BlockOf(ddc1, options.usb)), "StartDDC1") &&
        Check(GetDDC2(device, &type, &ddc2), "GetDDC2");
    return configured && Check(StartDDC2(device, BlockOf(ddc2, options.usb)), "StartDDC2") &&
           Check(StartAudio(device, 1024), "StartAudio");
}

int Receive(uint32_t device, const DemoOptions& options) {
    WavWriter wav(options.output, kAudioRate);
    if (!wav.IsOpen()) {
        std::fprintf(stderr, "k317demo: cannot write %s\n", options.output.c_str());
        return 1;
    }
    Reception reception;
    reception.wav = &wav;
    const DeviceCallbacks callbacks = {OnDDC1, nullptr, OnDDC2, OnProcessedDDC2, OnAudio};
    if (!Check(SetCallbacks(device, &callbacks, reinterpret_cast<DWORD_PTR>(&reception)),
               "SetCallbacks")) {
        return 1;
    }
    DDCInfo ddc1 = {}, ddc2 = {};
    if (!StartReceiving(device, options, ddc1, ddc2)) {
        return 1;
    }
    uint32_t tuned = 0;
    GetFrequency(device, &tuned);
    std::printf("Receiving %u Hz in %s mode: DDC1 type %u (%u samples/s), DDC2 %u samples/s, "
                "audio %u samples/s\n",
                tuned, DemodulatorModeName(options.mode), options.ddc1Type, ddc1.SampleRate,
                ddc2.SampleRate, kAudioRate);
    RunMeter(reception, options.seconds);
    // Stops audio, DDC2 and DDC1; after it no callback runs.
    const bool stopped = Check(StopDDC1(device), "StopDDC1");
    if (!wav.Close()) {
        std::fprintf(stderr, "k317demo: writing %s failed\n", options.output.c_str());
        return 1;
    }
    std::printf("Wrote %llu audio samples (%.2f s) to %s\n",
                static_cast<unsigned long long>(wav.SampleCount()),
                static_cast<double>(wav.SampleCount()) / kAudioRate, options.output.c_str());
    return stopped ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = ParseDemoOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "k317demo: %s\n%s", error.c_str(), DemoUsage(argv[0]).c_str());
        return 2;
    }
    if (options->help) {
        std::printf("%s", DemoUsage(argv[0]).c_str());
        return 0;
    }
    // Plugged in before the library looks for it, unplugged after the library has closed it.
    std::unique_ptr<SimulatedUsbReceiver> usb;
    if (options->usb) {
        usb = std::make_unique<SimulatedUsbReceiver>();
        if (!usb->IsPlugged()) {
            std::fprintf(stderr, "k317demo: %s\n", usb->Failure().c_str());
            return 1;
        }
        std::printf("Simulated USB receiver %s plugged in below the K317 driver\n",
                    usb->SerialNumber().c_str());
    }
    const uint32_t device = OpenDevice(usb ? usb->SerialNumber().c_str() : nullptr);
    if (device == K317_INVALID_HANDLE) {
        std::fprintf(stderr, "k317demo: OpenDevice failed with error %u\n", GetLastError());
        return 1;
    }
    const int status = Receive(device, *options);
    if (!Check(CloseDevice(device), "CloseDevice")) {
        return 1;
    }
    return status;
}
