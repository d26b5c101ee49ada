// DDC2 and audio from a receiver below the K317 driver: tuned to one of its carriers in CW mode,
// DDC2 holds that carrier at 0 Hz and its neighbour 1 kHz above, and the audio carries the
// 800 Hz tone; with DDC2 made by the library from DDC1 (types below 19) or streamed by the
// receiver's second channel beside the wideband DDC1 (types from 19 on).
#include "tests/usb_end_to_end/receiver_handle.h"
#include "tests/usb_end_to_end/stream_pacer.h"
#include "tests/usb_end_to_end/tone_power.h"
#include "tests/usb_end_to_end/usb_stack.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace usb_end_to_end {
namespace {

constexpr uint32_t kTuned = 10'000'000; // a carrier; another is 1 kHz above it
constexpr uint32_t kAudioRate = 48'000;
constexpr uint32_t kAudioBlock = 1024;

// Samples [From, From + Count) of a stream of `Floats` floats per sample, once the filters
// before it have settled.
class SampleWindow {
public:
    SampleWindow(uint64_t from, uint64_t count, unsigned floats)
        : from_(from), count_(count), floats_(floats) {}

    void Take(const float* buffer, uint32_t samples) {
        std::lock_guard lock(mutex_);
        for (uint32_t i = 0; i < samples; ++i, ++seen_) {
            if (seen_ >= from_ && seen_ < from_ + count_)
                kept_.insert(kept_.end(), buffer + floats_ * i, buffer + floats_ * (i + 1));
        }
    }
    // The window, or less when the stream ended before it.
    std::vector<float> Kept() const {
        std::lock_guard lock(mutex_);
        return kept_;
    }
    bool Complete() const {
        std::lock_guard lock(mutex_);
        return seen_ >= from_ + count_;
    }

private:
    const uint64_t from_, count_;
    const unsigned floats_;
    mutable std::mutex mutex_;
    uint64_t seen_ = 0;
    std::vector<float> kept_;
};

// What the callbacks gather, on the library's stream threads.
struct Reception {
    // DDC2 is kept for 50 ms from 0.1 s on.
    Reception(uint32_t ddc2Block, uint32_t ddc2Rate)
        : Ddc2Block(ddc2Block), Ddc2(ddc2Rate / 10, ddc2Rate / 20, 2) {}

    static void WINAPI OnDDC2(float* buffer, uint32_t samples, DWORD_PTR context) {
        auto* r = reinterpret_cast<Reception*>(context);
        r->WrongBlocks += samples != r->Ddc2Block;
        r->Ddc2.Take(buffer, samples);
        r->Ddc2Blocks.Add();
    }
    static void WINAPI OnAudio(uint32_t type, float* buffer, uint32_t samples, DWORD_PTR context) {
        auto* r = reinterpret_cast<Reception*>(context);
        r->WrongBlocks += samples != kAudioBlock;
        if (type == 0) // after the gain
            r->Audio.Take(buffer, samples);
    }

    const uint32_t Ddc2Block;
    SampleWindow Ddc2;
    SampleWindow Audio{kAudioRate / 2, kAudioRate / 10, 1};
    BlockCounter Ddc2Blocks;
    std::atomic<uint32_t> WrongBlocks{0};
};

// Blocks of whole 16 KiB reads. The clock moves on one DDC2 block at a time, each step once the
// blocks before it have come, so that no stage of the library falls behind far enough for its
// block queues to drop anything; a DDC1 block that the library resamples makes one DDC2 block.
struct ToneCase {
    uint32_t Ddc1Type;
    uint32_t Ddc1Block;
    uint32_t Ddc2Block;
};

class CwToneTest : public UsbStackTest, public testing::WithParamInterface<ToneCase> {};

TEST_P(CwToneTest, TheTunedCarrierBecomesTheEightHundredHertzTone) {
    const ToneCase c = GetParam();
    plug({});
    ReceiverHandle device(K317_FIRST_AVAILABLE_SERIAL);
    ASSERT_TRUE(device.IsOpen()) << device.OpenError();
    uint32_t type = 0;
    DDCInfo ddc2{};
    ASSERT_TRUE(SetPower(*device, TRUE)) << GetLastError();
    ASSERT_TRUE(SetDDC1(*device, c.Ddc1Type)) << GetLastError();
    ASSERT_TRUE(GetDDC2(*device, &type, &ddc2));
    Reception reception(c.Ddc2Block, ddc2.SampleRate);
    const DeviceCallbacks callbacks = {nullptr, nullptr, Reception::OnDDC2, nullptr,
                                       Reception::OnAudio};
    ASSERT_TRUE(SetCallbacks(*device, &callbacks, reinterpret_cast<DWORD_PTR>(&reception)));
    ASSERT_TRUE(SetDemodulatorMode(*device, 0)) << GetLastError(); // CW
    ASSERT_TRUE(SetDemodulatorFilterBandwidth(*device, 500)) << GetLastError();
    ASSERT_TRUE(SetFrequency(*device, kTuned)) << GetLastError();
    ASSERT_TRUE(StartDDC1(*device, c.Ddc1Block)) << GetLastError();
    ASSERT_TRUE(StartDDC2(*device, c.Ddc2Block)) << GetLastError();
    ASSERT_TRUE(StartAudio(*device, kAudioBlock)) << GetLastError();

    // The resampler holds back part of a block.
    StreamPacer pacer(*clock, PeriodOf(c.Ddc2Block, ddc2.SampleRate), reception.Ddc2Blocks, 1);
    // Two seconds of signal at the most, a good deal more than the audio needs.
    for (uint32_t blocks = 0;
         !reception.Audio.Complete() && blocks < 2 * ddc2.SampleRate / c.Ddc2Block; ++blocks) {
        ASSERT_TRUE(pacer.Step()) << "DDC2 stalled after " << blocks << " blocks";
    }
    EXPECT_TRUE(StopDDC1(*device)) << GetLastError();

    EXPECT_EQ(reception.WrongBlocks, 0u);
    const std::vector<float> baseband = reception.Ddc2.Kept();
    ASSERT_EQ(baseband.size(), 2 * size_t{ddc2.SampleRate / 20});
    EXPECT_TRUE(tone_power::ToneAt(baseband.data(), baseband.size() / 2, true, 0, ddc2.SampleRate));
    EXPECT_TRUE(
        tone_power::ToneAt(baseband.data(), baseband.size() / 2, true, 1000, ddc2.SampleRate));
    const std::vector<float> audio = reception.Audio.Kept();
    ASSERT_EQ(audio.size(), kAudioRate / 10);
    EXPECT_TRUE(tone_power::ToneAt(audio.data(), audio.size(), false, 800, kAudioRate));
}

INSTANTIATE_TEST_SUITE_P(Ddc2Sources, CwToneTest,
                         testing::Values(ToneCase{9, 10240, 4096}, ToneCase{19, 32768, 2048}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             return "Ddc1Type" + std::to_string(info.param.Ddc1Type);
                         });

} // namespace
} // namespace usb_end_to_end
