// DDC1 through the K317 driver: the receiver's counter pattern (sample k of a run: I = k,
// Q = ~k, cut to the component's width) shows that every sample of every block reaches the
// application once and in order, on the narrow channel (types below 19) and the wideband one.
#include "tests/usb_end_to_end/receiver_handle.h"
#include "tests/usb_end_to_end/stream_pacer.h"
#include "tests/usb_end_to_end/usb_stack.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

namespace usb_end_to_end {
namespace {

// Checks each DDC1 block against the counter as it arrives, on the library's stream thread.
class CounterCheck {
public:
    explicit CounterCheck(uint32_t bits) : bits_(bits) {}

    static void WINAPI OnBlock(void* buffer, uint32_t samples, uint32_t bits, DWORD_PTR context) {
        reinterpret_cast<CounterCheck*>(context)->Check(buffer, samples, bits);
    }

    // The next block is the first of a new run of blocks of `samples`.
    void Restart(uint32_t samples) {
        std::lock_guard lock(mutex_);
        next_ = 0;
        samplesPerBlock_ = samples;
    }
    // The first fault seen, or empty.
    std::string Fault() const {
        std::lock_guard lock(mutex_);
        return fault_;
    }
    BlockCounter Blocks;

private:
    void Check(const void* buffer, uint32_t samples, uint32_t bits) {
        {
            std::lock_guard lock(mutex_);
            if (fault_.empty()) {
                fault_ = Compare(static_cast<const uint8_t*>(buffer), samples, bits);
            }
            next_ += samples;
        }
        Blocks.Add();
    }
    std::string Compare(const uint8_t* buffer, uint32_t samples, uint32_t bits) const {
        if (samples != samplesPerBlock_ || bits != bits_) {
            return "block of " + std::to_string(samples) + " samples of " + std::to_string(bits) +
                   " bits";
        }
        for (uint32_t i = 0; i < samples; ++i) {
            const uint64_t k = next_ + i;
            int64_t got[2];
            int64_t expected[2];
            if (bits == 32) {
                int32_t pair[2];
                std::memcpy(pair, buffer + 8 * size_t{i}, sizeof pair);
                got[0] = pair[0], got[1] = pair[1];
                expected[0] = static_cast<int32_t>(k), expected[1] = static_cast<int32_t>(~k);
            } else {
                int16_t pair[2];
                std::memcpy(pair, buffer + 4 * size_t{i}, sizeof pair);
                got[0] = pair[0], got[1] = pair[1];
                expected[0] = static_cast<int16_t>(k), expected[1] = static_cast<int16_t>(~k);
            }
            if (got[0] != expected[0] || got[1] != expected[1]) {
                std::ostringstream text;
                text << "sample " << k << " of the run: I " << got[0] << " Q " << got[1]
                     << ", expected " << expected[0] << " " << expected[1];
                return text.str();
            }
        }
        return {};
    }

    const uint32_t bits_;
    mutable std::mutex mutex_;
    uint32_t samplesPerBlock_ = 0;
    uint64_t next_ = 0;
    std::string fault_;
};

struct Ddc1Case {
    uint32_t Type;
    unsigned Channel; // the receiver's stream channel that serves it
    uint32_t Bits;
    uint32_t SamplesPerBlock; // blocks of whole 16 KiB reads
};

class Ddc1StreamTest : public UsbStackTest, public testing::WithParamInterface<Ddc1Case> {};

TEST_P(Ddc1StreamTest, EverySampleArrivesOnceAndInOrderAcrossARestart) {
    const Ddc1Case c = GetParam();
    k317usb::ReceiverConfig config;
    config.Pattern = k317usb::SamplePattern::Counter;
    k317usb::SimulatedReceiver& receiver = plug(config);
    ReceiverHandle device(K317_FIRST_AVAILABLE_SERIAL);
    ASSERT_TRUE(device.IsOpen()) << device.OpenError();
    CounterCheck check(c.Bits);
    const DeviceCallbacks callbacks = {CounterCheck::OnBlock, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(SetCallbacks(*device, &callbacks, reinterpret_cast<DWORD_PTR>(&check)));
    ASSERT_TRUE(SetPower(*device, TRUE)) << GetLastError();
    ASSERT_TRUE(SetDDC1(*device, c.Type)) << GetLastError();
    uint32_t type = 0;
    DDCInfo info{};
    ASSERT_TRUE(GetDDC1(*device, &type, &info));
    ASSERT_EQ(info.BitsPerSample, c.Bits);

    check.Restart(c.SamplesPerBlock);
    ASSERT_TRUE(StartDDC1(*device, c.SamplesPerBlock)) << GetLastError();
    const k317usb::ChannelSnapshot channel = receiver.channel(c.Channel);
    EXPECT_TRUE(channel.Running);
    EXPECT_EQ(channel.BitsPerSample, c.Bits);
    EXPECT_FALSE(receiver.channel(1 - c.Channel).Running);
    EXPECT_NEAR(1e8 * channel.Interpolation / channel.Decimation, info.SampleRate, 1.0);
    StreamPacer pacer(*clock, PeriodOf(c.SamplesPerBlock, info.SampleRate), check.Blocks);
    EXPECT_TRUE(pacer.Steps(24));
    EXPECT_EQ(check.Fault(), "");

    // Half a block waits in the receiver when the stream restarts with larger blocks: none of it
    // may reach the new run, which counts from 0 again.
    clock->advance(PeriodOf(c.SamplesPerBlock / 2, info.SampleRate));
    check.Restart(2 * c.SamplesPerBlock);
    ASSERT_TRUE(StartDDC1(*device, 2 * c.SamplesPerBlock)) << GetLastError();
    StreamPacer larger(*clock, PeriodOf(2 * c.SamplesPerBlock, info.SampleRate), check.Blocks);
    EXPECT_TRUE(larger.Steps(8));
    EXPECT_EQ(check.Fault(), "");
    EXPECT_EQ(receiver.channel(c.Channel).DroppedBytes, 0u);
    EXPECT_TRUE(StopDDC1(*device)) << GetLastError();
}

INSTANTIATE_TEST_SUITE_P(Types, Ddc1StreamTest,
                         testing::Values(Ddc1Case{0, 1, 32, 2048}, Ddc1Case{19, 0, 32, 16384},
                                         Ddc1Case{22, 0, 16, 32768}),
                         [](const testing::TestParamInfo<Ddc1Case>& info) {
                             return "Type" + std::to_string(info.param.Type);
                         });

} // namespace
} // namespace usb_end_to_end
