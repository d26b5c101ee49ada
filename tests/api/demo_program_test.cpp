// The demo program, run as a user runs it.
#include <gtest/gtest.h>

#include "tests/usb_end_to_end/tone_power.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct DemoRun {
    int exitCode;
    std::string output; // standard output and standard error
};

// `environment`: shell variable assignments that go before the command.
DemoRun RunDemo(const std::string& arguments, const std::string& environment = "") {
    const std::string command = environment + " " + K317_DEMO + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    DemoRun run{-1, {}};
    if (pipe == nullptr) {
        return run;
    }
    char chunk[4096];
    size_t read;
    while ((read = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        run.output.append(chunk, read);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A WAV file name of this process's own, so that test runs side by side never share the file.
std::string TemporaryWav(const std::string& name) {
    const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".wav";
    std::remove(path.c_str());
    return path;
}

// The file's bytes; the file is removed.
std::vector<unsigned char> TakeFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    std::remove(path.c_str());
    return bytes;
}

TEST(DemoProgram, RefusesBadFlagsWithTheUsage) {
    for (const char* arguments :
         {"--seconds", "--seconds 0", "--seconds x", "--ddc1-type 33", "--frequency 100000000",
          "--mode morse", "--output ''", "--verbose", "extra"}) {
        const DemoRun run = RunDemo(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_NE(run.output.find("usage: "), std::string::npos) << arguments;
    }
    const DemoRun help = RunDemo("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--frequency"), std::string::npos);
    EXPECT_NE(help.output.find("--usb"), std::string::npos);
}

TEST(DemoProgram, WritesTheReceivedAudioAsA48kHzWavFile) {
    const std::string path = TemporaryWav("k317demo_test");

    const DemoRun run = RunDemo("--seconds 1 --output " + path);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<unsigned char> wav = TakeFile(path);
    ASSERT_GE(wav.size(), 44u);
    auto u32 = [&](size_t at) {
        return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t{wav[at + 3]} << 24;
    };
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(24), 48'000u);                 // sample rate
    EXPECT_EQ(wav[22] | wav[23] << 8, 1);        // mono
    EXPECT_EQ(u32(40), wav.size() - 44);         // data size
    EXPECT_EQ(u32(4), wav.size() - 8);           // RIFF size
    EXPECT_GT(wav.size() - 44, 2u * 48'000 / 4); // a good part of the second arrived
}

TEST(DemoProgram, ReceivesAUsbReceiversCarrierThroughTheDriverAsTheCwTone) {
    const std::string path = TemporaryWav("k317demo_usb_test");

    const DemoRun run = RunDemo("--usb --seconds 1 --output " + path);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("below the K317 driver"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Receiving 10000000 Hz in cw mode"), std::string::npos);
    const std::vector<unsigned char> wav = TakeFile(path);
    ASSERT_GE(wav.size(), 44u + 2 * 48'000 / 4) << "a good part of the second arrived";
    // The last tenth of a second, long after the filters and the gain have settled.
    std::vector<float> audio(4800);
    const size_t first = wav.size() - 2 * audio.size();
    for (size_t i = 0; i < audio.size(); ++i) {
        audio[i] =
            static_cast<int16_t>(wav[first + 2 * i] | wav[first + 2 * i + 1] << 8) / 32768.0f;
    }
    EXPECT_TRUE(tone_power::ToneAt(audio.data(), audio.size(), false, 800, 48'000));
}

// The library preloaded in front of K317API makes the named call fail with the given code.
std::string FailingCall(const std::string& call) {
    std::string environment = "K317_DEMO_FAIL=" + call + " LD_PRELOAD=" + K317_DEMO_FAILING_CALL;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's run-time then no longer comes first among the libraries; that is fine.
    environment += " ASAN_OPTIONS=${ASAN_OPTIONS}:verify_asan_link_order=0";
#endif
    return environment;
}

// The first call, one in the middle and the last: each failure is named with its error code
// and the program exits with 1.
TEST(DemoProgram, AFailingCallIsReportedWithItsErrorCode) {
    const std::string path = TemporaryWav("k317demo_failing_test");
    const std::pair<const char*, const char*> cases[] = {
        {"OpenDevice:20", "k317demo: OpenDevice failed with error 20\n"},
        {"StartAudio:14", "k317demo: StartAudio failed with error 14\n"},
        {"StopDDC1:1131", "k317demo: StopDDC1 failed with error 1131\n"},
    };
    for (const auto& [call, message] : cases) {
        const DemoRun run = RunDemo("--seconds 0.1 --output " + path, FailingCall(call));
        EXPECT_EQ(run.exitCode, 1) << call << "\n" << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << call << "\n" << run.output;
    }
    std::remove(path.c_str());
}

} // namespace
