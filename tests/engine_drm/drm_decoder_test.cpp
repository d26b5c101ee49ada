// CDrmDecoder against the stand-in decoder program embedded as resource 211: starting,
// extracting and removing the program, the start's failures, and the exchange with decoders
// that answer, refuse, flood, hang and die.
#include <gtest/gtest.h>

#include <k317win32_test.h>
#include <windows.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "tests/engine_drm/drm_sandbox.h"

namespace {

namespace fs = std::filesystem;

using DrmDecoderTest = DrmProcessTest;

// 8192 samples whose 16-bit forms are known: a ramp over the whole range, then values that
// saturate, a NaN and values that round.
std::vector<float> KnownSamples() {
    std::vector<float> samples(kDrmBlockSamples);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>((static_cast<double>(i) - 4096.0) / 4096.0);
    }
    samples[0] = 1.5f;
    samples[1] = -7.0f;
    samples[2] = std::numeric_limits<float>::quiet_NaN();
    samples[3] = 0.5f;   // 16383.5, to the even 16384
    samples[4] = -0.25f; // -8191.75
    samples[5] = 1e-5f;  // 0.32767
    return samples;
}

TEST_F(DrmDecoderTest, StartRunsTheExtractedProgramAndStopRemovesIt) {
    for (const bool trailingBackslash : {false, true}) {
        DrmSandbox sandbox;
        if (trailingBackslash) {
            k317test::SetRegistryString(HKEY_LOCAL_MACHINE, kLibraryKey, "Path",
                                        sandbox.LibraryFolder.string() + "\\");
        }
        CDrmDecoder decoder;
        ASSERT_EQ(decoder.Start(), 0u);
        EXPECT_TRUE(decoder.IsRunning());
        EXPECT_EQ(FileBytes(sandbox.ProgramFile()), EmbeddedProgram());
        EXPECT_EQ(decoder.Start(), 0u) << "a running decoder starts once";

        const DrmReply reply = ExchangeBlock(decoder, KnownSamples(), true, 3, 4);
        ASSERT_TRUE(reply.Delivered);
        const DRMStatus& status = decoder.Status();
        EXPECT_EQ(status.Valid, 1u);
        EXPECT_EQ(status.Words[0], 0u); // the block index
        EXPECT_EQ(status.Words[1], 1u); // Restart
        EXPECT_EQ(status.Words[2], 3u);
        EXPECT_EQ(status.Words[3], 4u);
        EXPECT_EQ(status.Long, 1u) << "the quoted path is one argument";
        EXPECT_EQ(std::string(status.Text),
                  WindowsPath(fs::canonical(sandbox.LibraryFile())).substr(0, 151));

        decoder.Stop();
        EXPECT_FALSE(decoder.IsRunning());
        EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
    }
}

// The stand-in echoes each 16-bit input sample as a stereo frame, so the audio shows the
// conversion of every sample and the mix of every frame.
TEST_F(DrmDecoderTest, ExchangeSendsSixteenBitSamplesAndMixesTheAudioToMono) {
    DrmSandbox sandbox;
    CDrmDecoder decoder;
    ASSERT_EQ(decoder.Start(), 0u);
    const std::vector<float> samples = KnownSamples();
    const DrmReply reply = ExchangeBlock(decoder, samples);
    ASSERT_TRUE(reply.Delivered);
    ASSERT_EQ(reply.AudioSamples, kDrmBlockSamples);
    const int16_t expected[6] = {32767, -32768, 0, 16384, -8192, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(decoder.Audio()[i], 2 * expected[i] / 65536.0f) << "sample " << i;
    }
    for (size_t i = 6; i < samples.size(); ++i) {
        const double scaled = std::nearbyint(static_cast<double>(samples[i]) * 32767.0);
        ASSERT_EQ(decoder.Audio()[i], static_cast<float>(2 * scaled / 65536.0)) << i;
    }
    EXPECT_EQ(decoder.Status().Short1, 32768u) << "the peak the decoder saw";
}

TEST_F(DrmDecoderTest, AudioFramesComeAsOneMonoBlockOfTheAnnouncedLength) {
    DrmSandbox sandbox("frames 1024\naudio ramp\n"); // frame i = (i, -2 i)
    CDrmDecoder decoder;
    ASSERT_EQ(decoder.Start(), 0u);
    const DrmReply reply = ExchangeBlock(decoder, {0.0f});
    ASSERT_TRUE(reply.Delivered);
    ASSERT_EQ(reply.AudioSamples, 1024u);
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(decoder.Audio()[i], -static_cast<float>(i) / 65536.0f) << i;
    }
}

// Block 1 gets each misbehaviour; blocks 0 and 2 are normal replies.
struct ReplyCase {
    const char* Script;
    bool Delivered;       // of reply 1
    uint32_t Audio;       // samples of reply 1
    uint32_t StatusIndex; // block whose status code 5 would show after reply 1; ~0u: none
    bool StillRunning;
};

TEST_F(DrmDecoderTest, RepliesThatRefuseOrBreakTheProtocol) {
    constexpr uint32_t kNone = ~0u;
    const ReplyCase cases[] = {
        {"at 1 error 7", true, 0, 0, true},          // status kept, no audio
        {"at 1 invalid", true, 8192, 0, true},       // an invalid status is not taken
        {"at 1 frames 38400", true, 38400, 1, true}, // as much as a reply may carry
        {"at 1 frames 0", true, 0, 1, true},
        {"at 1 frames 38401", false, 0, kNone, false}, // too much: never read, decoder stopped
        {"at 1 die", false, 0, kNone, true},           // pipe broken: stays marked running
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.Script);
        DrmSandbox sandbox(c.Script);
        CDrmDecoder decoder;
        ASSERT_EQ(decoder.Start(), 0u);
        ASSERT_TRUE(ExchangeBlock(decoder, {0.25f}).Delivered);
        const DrmReply reply = ExchangeBlock(decoder, {0.25f});
        EXPECT_EQ(reply.Delivered, c.Delivered);
        EXPECT_EQ(reply.AudioSamples, c.Audio);
        if (c.StatusIndex == kNone) {
            EXPECT_EQ(decoder.Status().Valid, 0u);
        } else {
            EXPECT_EQ(decoder.Status().Valid, 1u);
            EXPECT_EQ(decoder.Status().Words[0], c.StatusIndex);
        }
        EXPECT_EQ(decoder.IsRunning(), c.StillRunning);
        const DrmReply next = ExchangeBlock(decoder, {0.25f});
        if (c.StillRunning && c.Delivered) {
            EXPECT_TRUE(next.Delivered);
            EXPECT_EQ(decoder.Status().Words[0], 2u);
        } else {
            EXPECT_FALSE(next.Delivered) << "a dead decoder fails each block at once";
        }
        decoder.Stop();
        EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
    }
}

TEST_F(DrmDecoderTest, ADecoderThatStopsAnsweringIsStoppedAfterTheTimeOut) {
    DrmSandbox sandbox("at 1 silent");
    CDrmDecoder decoder;
    ASSERT_EQ(decoder.Start(), 0u);
    ASSERT_TRUE(ExchangeBlock(decoder, {0.1f}).Delivered);
    const k317test::ManualClock clock(true); // the wait for the reply passes at once
    EXPECT_FALSE(ExchangeBlock(decoder, {0.1f}).Delivered);
    EXPECT_FALSE(decoder.IsRunning());
    EXPECT_EQ(decoder.Status().Valid, 0u);
    EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
}

struct StartFailure {
    const char* Name;
    const char* Script;
    uint32_t Error;
    bool WaitsForTheAnswer; // runs on a clock that passes the 500 polls of 10 ms at once
};

// Each failure returns its code and undoes the start: no process, file, folder or handle left.
TEST_F(DrmDecoderTest, StartFailuresReturnTheirCodeAndLeaveNothingBehind) {
    const StartFailure failures[] = {
        {"decoder refuses", "init 5", 5, false},
        {"decoder dies", "init die", ERROR_BROKEN_PIPE, false},
        {"decoder never answers", "init silent", WAIT_TIMEOUT, true},
        {"decoder rejects its library", "init", 13, false},
        {"no decoder library", nullptr, ERROR_MOD_NOT_FOUND, false},
        {"no program resource", "", ERROR_RESOURCE_DATA_NOT_FOUND, false},
    };
    for (const StartFailure& f : failures) {
        SCOPED_TRACE(f.Name);
        DrmSandbox sandbox(f.Script != nullptr ? f.Script : "");
        if (f.Script == nullptr) {
            k317test::ClearRegistry();
            fs::remove(sandbox.LibraryFile());
        }
        if (f.Error == ERROR_RESOURCE_DATA_NOT_FOUND) {
            k317test::RemoveResource(nullptr, 10, 211);
        }
        std::optional<k317test::ManualClock> clock;
        if (f.WaitsForTheAnswer) {
            clock.emplace(true);
        }
        CDrmDecoder decoder;
        EXPECT_EQ(decoder.Start(), f.Error);
        EXPECT_FALSE(decoder.IsRunning());
        EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
        EXPECT_EQ(decoder.Status().Valid, 0u);
    }
}

// The program file that runs is checked against the resource, whether it was written now or
// found in use by another decoder.
TEST_F(DrmDecoderTest, DecodersShareOneCheckedProgramFile) {
    DrmSandbox sandbox;
    fs::create_directories(sandbox.ProgramFolder());
    std::ofstream(sandbox.ProgramFile()) << "left over";
    CDrmDecoder first;
    ASSERT_EQ(first.Start(), 0u) << "a stale file is replaced";
    EXPECT_EQ(FileBytes(sandbox.ProgramFile()), EmbeddedProgram());

    CDrmDecoder second;
    ASSERT_EQ(second.Start(), 0u) << "the file in use is taken as it is";

    std::vector<unsigned char> other = EmbeddedProgram();
    other.push_back(0);
    k317test::ReplaceResource(nullptr, 10, 211, other);
    CDrmDecoder third;
    EXPECT_EQ(third.Start(), static_cast<uint32_t>(ERROR_INVALID_DATA))
        << "a file in use that is not this library's program is not run";
    k317test::RestoreResources();

    first.Stop();
    EXPECT_TRUE(fs::exists(sandbox.ProgramFile())) << "the second decoder still runs from it";
    ASSERT_TRUE(ExchangeBlock(second, {0.0f}).Delivered);
    second.Stop();
    EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
}

// With the path unquoted, the platform would take "…/temp" as the program and "folder/…" as an
// argument; a decoy there must not run.
TEST_F(DrmDecoderTest, AFolderWithABlankRunsTheProgramWithOneArgument) {
    DrmSandbox sandbox;
    const fs::path decoy = sandbox.Root / "temp";
    const fs::path marker = sandbox.Root / "decoy ran";
    std::ofstream(decoy) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(decoy, fs::perms::owner_all);
    CDrmDecoder decoder;
    ASSERT_EQ(decoder.Start(), 0u);
    ASSERT_TRUE(ExchangeBlock(decoder, {0.0f}).Delivered);
    EXPECT_EQ(decoder.Status().Long, 1u);
    decoder.Stop();
    EXPECT_FALSE(fs::exists(marker));
}

// Receivers on separate processing threads start, exchange and stop their decoders at once;
// the named mutex keeps the shared program file whole.
TEST_F(DrmDecoderTest, DecodersOnSeveralThreadsStartAndStopTogether) {
    DrmSandbox sandbox;
    constexpr int kDecoders = 4;
    uint32_t started[kDecoders] = {};
    uint32_t delivered[kDecoders] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDecoders; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                CDrmDecoder decoder;
                started[t] += decoder.Start() == 0 ? 1 : 0;
                delivered[t] += ExchangeBlock(decoder, {0.5f}).Delivered ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kDecoders; ++t) {
        EXPECT_EQ(started[t], 3u) << "thread " << t;
        EXPECT_EQ(delivered[t], 3u) << "thread " << t;
    }
    EXPECT_FALSE(fs::exists(sandbox.ProgramFolder()));
}

} // namespace
