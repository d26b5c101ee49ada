// The simulated receiver's sample streams: what one read of a block costs, as a multiple of the
// real time that the block spans, for the tone signal and the counter pattern.
#include <k317usb_receiver.h>
#include <k317usb_register_protocol.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace k317usb;

// Bit 0x10 of Control decides the sample size that StreamBlocks reads: kNarrow has it set and
// takes 8 bytes per sample, kWide takes 4.
struct ChannelType {
    uint16_t Control;
    uint16_t Words[3]; // decimation stages
    double Rate;
};
// Channel 0 at 40,000,000 samples a second of 16 bits; channel 1 at 1,000,000 of 32 bits.
constexpr ChannelType kWide = {0x0001, {0x0001, 0x0001, 0x2128}, 40e6};
constexpr ChannelType kNarrow = {0x0011, {0x0410, 0x0C28, 0x0350}, 1e6};

Submitted Submit(SimulatedReceiver& receiver, Transfer& transfer) {
    return receiver.submit(transfer);
}

// The bytes are taken by value so that the transfer's buffer pointer stays valid until Submit
// returns.
void Send(SimulatedReceiver& receiver, uint8_t endpoint, std::vector<uint8_t> data) {
    Transfer transfer;
    transfer.Endpoint = endpoint;
    transfer.Buffer = data.data();
    transfer.Length = static_cast<uint32_t>(data.size());
    Submit(receiver, transfer);
}

// The receiver is brought up in a fixed order: the setup request, the image, then the channel's
// registers. Only the reads that follow are timed.
void StreamBlocks(benchmark::State& state, SamplePattern pattern, const ChannelType& type,
                  unsigned channel) {
    auto clock = std::make_shared<ManualClock>();
    ReceiverConfig config;
    config.Pattern = pattern;
    config.ExpectedFpga = {1, [](uint32_t) { return uint8_t{0}; }};
    // Two tones in band at 10 MHz and the noise.
    config.Tones = {{10'000'000.0 + type.Rate / 8, 0.25}, {10'000'000.0 - type.Rate / 5, 0.1}};
    // The tones lie an eighth of the rate above 10 MHz and a fifth below, inside half the rate for
    // both types: 15 and 2 MHz for kWide, 10.125 and 9.8 MHz for kNarrow.
    SimulatedReceiver receiver(config, clock);

    // A single zero byte serves as the image, in agreement with the length 1 and the
    // zero-returning function in ExpectedFpga.
    uint8_t chunk = 0;
    Transfer setup;
    setup.Setup = {0x00, 9, 1, 0};
    Submit(receiver, setup);
    Transfer image;
    image.Setup = {0x40, 0xC1, 0xC001, 0};
    image.Buffer = &chunk;
    image.Length = 1;
    Submit(receiver, image);
    // Each channel has a bank of 16 registers: channel 0 starts at 16 and channel 1 at 32.
    const uint16_t base = static_cast<uint16_t>(16 + 16 * channel);
    // The constant is a tenth of 2^32, rounded. Unsigned subtraction wraps to its negative,
    // 0xE6666666, which is written as the low half 0x6666 and then the high half 0xE666.
    const uint32_t tuning = 0u - 429'496'730u; // 10 MHz
    const uint16_t writes[][2] = {
        {uint16_t(base + 1), uint16_t(tuning)}, {uint16_t(base + 2), uint16_t(tuning >> 16)},
        {uint16_t(base + 5), type.Words[0]},    {uint16_t(base + 6), type.Words[1]},
        {uint16_t(base + 7), type.Words[2]},    {base, type.Control}};
    // Order matters in this list: the control word goes last, when tuning and decimation are
    // already in place.
    for (const auto& [reg, value] : writes) {
        const auto command = EncodeRegisterWrite(reg, value);
        Send(receiver, kCommandEndpoint, {command.begin(), command.end()});
    }

    const uint32_t samples = 1u << 16;
    const uint32_t bytes = samples * ((type.Control & 0x10) ? 8 : 4);
    std::vector<uint8_t> buffer(bytes);
    // The 65536 samples span 1.6384 ms at 40 MHz and 65.536 ms at 1 MHz.
    const auto blockTime =
        std::chrono::nanoseconds(static_cast<int64_t>(samples / type.Rate * 1e9));
    for (auto _ : state) {
        // Time moves only here. The extra 100 ns makes up for the fraction lost in rounding
        // blockTime down, so the whole block is due when the read is submitted.
        clock->advance(blockTime + std::chrono::nanoseconds(100));
        Transfer read;
        read.Endpoint = static_cast<uint8_t>(0x81 + channel);
        read.Buffer = buffer.data();
        read.Length = bytes;
        if (Submit(receiver, read) != Submitted::Completed) {
            state.SkipWithError("the block was not there");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * samples);
    // Signal time produced per second of measured time: 100 wide blocks span 0.16384 s, so
    // finishing them in 0.01 s gives about 16.4.
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * samples / type.Rate, benchmark::Counter::kIsRate);
}

void BM_SignalWide16(benchmark::State& state) {
    StreamBlocks(state, SamplePattern::Signal, kWide, 0);
}
void BM_SignalNarrow32(benchmark::State& state) {
    StreamBlocks(state, SamplePattern::Signal, kNarrow, 1);
}
void BM_CounterWide16(benchmark::State& state) {
    StreamBlocks(state, SamplePattern::Counter, kWide, 0);
}
BENCHMARK(BM_SignalWide16);
BENCHMARK(BM_SignalNarrow32);
BENCHMARK(BM_CounterWide16);

} // namespace
