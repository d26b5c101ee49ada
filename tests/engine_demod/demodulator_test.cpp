// CDemodulator on signals the tests make: each mode's audio, the measurements the application
// reads, the parameter and state codes, and the behaviour around its buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <climits>
#include <cstring>

#include "dsp/cpu_features.h"
#include "tests/engine_demod/demod_test_support.h"

namespace {

class Demodulator : public testing::Test {
protected:
    static void SetUpTestSuite() { SelectDemodKernels(GetCpuFeatures()); }
};

struct CwCase {
    uint32_t Rate;
    double CarrierHz;
    int32_t Offset;
    double ToneHz;
};

// The carrier becomes a tone at carrier + offset; offsets wrap modulo fs / 2.
TEST_F(Demodulator, CwTurnsTheCarrierIntoAToneAtTheOffset) {
    const CwCase cases[] = {
        {50000, 0, 800, 800}, // the default offset
        {50000, 200, 800, 1000},     {50000, 200, -800, 600},
        {25000, 0, 15000, 2500},     // 15000 mod 12500
        {25000, 0, INT32_MIN, 8648}, // 2^31 mod 12500 = 8648 below the carrier
    };
    for (const CwCase& c : cases) {
        DemodRig rig(DemodCw, c.Rate);
        ASSERT_EQ(rig.Demod.SetParam(3, &c.Offset, 4), 0u);
        const std::vector<float> audio = rig.Run(Tone(c.Rate, c.Rate / 5, c.CarrierHz));
        ASSERT_EQ(audio.size(), c.Rate / 5);
        EXPECT_NEAR(ToneAmplitude(audio, c.ToneHz, c.Rate, 0), 1.0, 0.01)
            << c.CarrierHz << " Hz with offset " << c.Offset;
        EXPECT_NEAR(Rms(audio, 0), std::sqrt(0.5), 0.01);
    }
}

TEST_F(Demodulator, AmOfAHalfModulatedCarrierReadsDepth50AndItsTone) {
    DemodRig rig(DemodAm);
    // 0.5 x (1 + 0.5 cos(2 pi 1000 t)), 300 Hz off the centre: the envelope ignores the phase.
    const std::vector<float> audio = rig.Run(AmCarrier(50000, 50000, 300, 0.5, 0.5, 1000));
    EXPECT_NEAR(rig.State<double>(3), 50.0, 0.5);
    // After the DC removal has settled the audio is the modulation alone.
    EXPECT_NEAR(ToneAmplitude(audio, 1000, 50000, 40000), 0.25, 0.0025);
    EXPECT_NEAR(Rms(audio, 40000), 0.25 / std::sqrt(2.0), 0.003);

    DemodRig fm(DemodFm);
    fm.Run(AmCarrier(50000, 5000, 0, 0.5, 0.5, 1000));
    EXPECT_EQ(fm.State<double>(3), 0.0);
}

// The discriminator runs in every mode; its mean reads the carrier's offset negated, its
// spread the peak deviation.
TEST_F(Demodulator, FmMeasuresOffsetAndDeviation) {
    for (uint32_t mode : {DemodFm, DemodAm}) {
        DemodRig rig(mode);
        const std::vector<float> audio = rig.Run(Tone(50000, 150000, 1000));
        if (mode == DemodFm) {
            EXPECT_NEAR(audio[1000], 0.04f, 1e-6); // 1000 Hz of fs / 2 = 25000 Hz
        }
        EXPECT_EQ(rig.State<int32_t>(4), -1000) << "mode " << mode;
        EXPECT_LE(rig.State<uint32_t>(6), 1u);

        // 2000 Hz deviation by a 500 Hz tone.
        rig.Run(MakeSignal(
            50000, 100000, [](double) { return 1.0; },
            [](double t) { return 4.0 * std::sin(2 * kPi * 500 * t); }));
        EXPECT_NEAR(rig.State<uint32_t>(6), 2000.0, 20.0);
    }
}

// Mode 14's sideband choice: the chosen side passes, the other is at least 40 dB down.
TEST_F(Demodulator, SelectableSidebandSuppressesTheOtherSide) {
    struct Case {
        uint32_t Choice;
        double PassHz;
        double GainPass;
    };
    for (const Case& c : {Case{SidebandChoiceLower, -1000, 2}, Case{SidebandChoiceUpper, 1000, 2},
                          Case{SidebandChoiceBoth, 1000, 1}, Case{SidebandChoiceBoth, -1000, 1}}) {
        DemodRig rig(DemodSideband);
        ASSERT_EQ(rig.Demod.SetParam(7, &c.Choice, 4), 0u);
        const std::vector<float> pass = rig.Run(Tone(50000, 20000, c.PassHz, 0.5));
        EXPECT_NEAR(ToneAmplitude(pass, 1000, 50000, 4000), 0.5 * c.GainPass, 0.01)
            << "choice " << c.Choice << " at " << c.PassHz;
        if (c.Choice != SidebandChoiceBoth) {
            DemodRig other(DemodSideband);
            other.Demod.SetParam(7, &c.Choice, 4);
            const std::vector<float> stop = other.Run(Tone(50000, 20000, -c.PassHz, 0.5));
            EXPECT_GE(Decibels(ToneAmplitude(pass, 1000, 50000, 4000) / Rms(stop, 4000)), 40.0)
                << "choice " << c.Choice;
        }
    }
}

TEST_F(Demodulator, LowerAndUpperSidebandKernelsSumTheComponents) {
    for (uint32_t mode : {DemodLowerSideband, DemodUpperSideband}) {
        DemodRig rig(mode);
        const std::vector<float> signal = Tone(50000, 1000, 700, 0.5);
        const std::vector<float> audio = rig.Run(signal);
        for (size_t i = 0; i < audio.size(); ++i) {
            const float q = mode == DemodUpperSideband ? signal[2 * i + 1] : -signal[2 * i + 1];
            ASSERT_EQ(audio[i], signal[2 * i] + q) << i;
        }
    }
}

struct LockCase {
    uint32_t Mode;
    double CarrierHz;
    bool Locks;
};

// Modes 8 and 13 lock on a carrier 100 Hz off and report it under their own codes only; mode 8
// cannot reach 2000 Hz beyond its +-1500 Hz capture range.
TEST_F(Demodulator, CarrierLoopLocksWithinItsCaptureRange) {
    for (const LockCase& c :
         {LockCase{DemodSyncLimited, 100, true}, LockCase{DemodSyncLimited, -100, true},
          LockCase{DemodSyncUnlimited, 100, true}, LockCase{DemodSyncLimited, 2000, false}}) {
        DemodRig rig(c.Mode);
        rig.Run(Tone(50000, 50000, c.CarrierHz, 0.3));
        const bool mode8 = c.Mode == DemodSyncLimited;
        const BOOL locked = rig.State<BOOL>(mode8 ? 1 : 7);
        const double offset = rig.State<double>(mode8 ? 2 : 8);
        EXPECT_EQ(locked != FALSE, c.Locks) << c.Mode << " at " << c.CarrierHz;
        EXPECT_EQ(rig.State<BOOL>(mode8 ? 7 : 1), FALSE);
        EXPECT_EQ(rig.State<double>(mode8 ? 8 : 2), 0.0);
        if (c.Locks) {
            EXPECT_NEAR(offset, c.CarrierHz, 0.5);
        } else {
            EXPECT_LE(std::abs(offset), 1500.0 + 1e-3);
        }
    }
}

// Half a second after locking, mode 8 narrows to +-50 Hz around the carrier found, and stays
// there until the ranges change.
TEST_F(Demodulator, LimitedLoopNarrowsAfterLocking) {
    DemodRig rig(DemodSyncLimited);
    rig.Run(Tone(50000, 50000, 100, 0.3));
    ASSERT_TRUE(rig.State<BOOL>(1));
    rig.Run(Tone(50000, 25000, 400, 0.3));
    EXPECT_NEAR(rig.State<double>(2), 150.0, 0.5);
    EXPECT_FALSE(rig.State<BOOL>(1));

    const std::array<uint32_t, 2> ranges{3000, 200};
    ASSERT_EQ(rig.Demod.SetParam(2, ranges.data(), 8), 0u);
    rig.Run(Tone(50000, 25000, 400, 0.3));
    EXPECT_NEAR(rig.State<double>(2), 400.0, 0.5);
    EXPECT_TRUE(rig.State<BOOL>(1));

    rig.Demod.ResetTuning();
    EXPECT_FALSE(rig.State<BOOL>(1));
    EXPECT_EQ(rig.State<double>(2), 0.0);
}

// The carrier loop's closed-loop phase response at f Hz (rad/s corner terms 480 and 240^2 from
// the proportional gain 480 / fs and the integral gain a quarter of its square).
double LoopTracking(double hz) {
    const std::complex<double> s(0.0, 2 * kPi * hz);
    return std::abs((480.0 * s + 240.0 * 240.0) / (s * s + 480.0 * s + 240.0 * 240.0));
}

// Synchronous detection of both sidebands gives the modulation and the depth; one sideband
// through the loop keeps its side of the carrier.
TEST_F(Demodulator, SynchronousModesDemodulateTheLockedCarrier) {
    DemodRig both(DemodSyncLimited);
    const std::vector<float> audio = both.Run(AmCarrier(50000, 50000, 100, 0.5, 0.5, 1000));
    EXPECT_NEAR(both.State<double>(3), 50.0, 1.0);
    EXPECT_NEAR(ToneAmplitude(audio, 1000, 50000, 40000), 0.25, 0.005);

    for (auto [mode, choice, code] : {std::tuple{DemodSyncLimited, SidebandChoiceUpper, 1u},
                                      std::tuple{DemodSyncUnlimited, SidebandChoiceLower, 6u}}) {
        for (double offset : {1000.0, 2000.0}) {
            const double side = choice == SidebandChoiceUpper ? offset : -offset;
            double amplitude[2];
            for (int pass = 0; pass < 2; ++pass) {
                DemodRig rig(mode);
                ASSERT_EQ(rig.Demod.SetParam(code, &choice, 4), 0u);
                const double toneHz = 100 + (pass == 0 ? side : -side);
                const std::vector<float> out =
                    rig.Run(Sum(Tone(50000, 50000, 100, 0.5), Tone(50000, 50000, toneHz, 0.1)));
                amplitude[pass] = ToneAmplitude(out, offset, 50000, 40000);
            }
            EXPECT_NEAR(amplitude[0], 0.2, 0.005) << "mode " << mode;
            // The tone, 0.2 of the carrier, swings the carrier's phase by 0.2 rad; the loop
            // follows LoopTracking of that, which puts 0.1 x LoopTracking on the other side
            // against the wanted 0.2: about 28.5 dB at 1 kHz, 6 dB more per octave. The
            // Hilbert path itself suppresses the other side by well over 40 dB (mode 14).
            EXPECT_NEAR(Decibels(amplitude[0] / amplitude[1]), Decibels(2.0 / LoopTracking(offset)),
                        0.5)
                << "mode " << mode << " at " << offset;
        }
    }
}

// The audio does not depend on how the stream is cut into blocks, including blocks longer
// than the buffer was sized for.
TEST_F(Demodulator, AudioIsTheSameForEveryBlockPartition) {
    const std::vector<float> signal =
        Sum(AmCarrier(50000, 12000, 120, 0.4, 0.3, 700), Tone(50000, 12000, -2100, 0.05));
    for (uint32_t mode : {DemodCw, DemodAm, DemodFm, DemodLowerSideband, DemodUpperSideband,
                          DemodSideband, DemodSyncLimited, DemodSyncUnlimited}) {
        const std::vector<float> reference = DemodRig(mode, 50000, 1000).Run(signal);
        ASSERT_EQ(reference.size(), 12000u);
        const bool loop = mode == DemodSyncLimited || mode == DemodSyncUnlimited;
        for (auto [sized, fed] :
             {std::pair{1u, 1u}, std::pair{7u, 7u}, std::pair{64u, 64u}, std::pair{64u, 1000u}}) {
            const std::vector<float> audio = DemodRig(mode, 50000, sized).Run(signal, fed);
            ASSERT_EQ(audio.size(), reference.size());
            float worst = 0;
            for (size_t i = 0; i < audio.size(); ++i) {
                worst = std::max(worst, std::abs(audio[i] - reference[i]));
            }
            // The loop keeps its phase in single precision between blocks.
            EXPECT_LE(worst, loop ? 2e-4f : 0.0f) << "mode " << mode << " blocks of " << fed;
        }
    }
}

TEST_F(Demodulator, SetModeRefusesUnknownModesAndKeepsTheCurrentOne) {
    DemodRig rig(DemodAm);
    rig.Run(AmCarrier(50000, 5000, 0, 0.5, 0.5, 1000));
    const double depth = rig.State<double>(3);
    ASSERT_GT(depth, 10.0);
    for (uint32_t mode : {3u, 6u, 19u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(rig.Demod.SetMode(mode));
        EXPECT_EQ(rig.Demod.GetMode(), uint32_t{DemodAm});
    }
    EXPECT_TRUE(rig.Demod.SetMode(DemodAm)); // the current mode: no re-initialisation
    EXPECT_EQ(rig.State<double>(3), depth);
    EXPECT_TRUE(rig.Demod.SetMode(DemodFm));
    EXPECT_EQ(rig.Demod.GetMode(), uint32_t{DemodFm});
}

TEST_F(Demodulator, ParameterCodesCheckSizeAndRange) {
    DemodRig rig(DemodAm);
    CDemodulator& d = rig.Demod;
    const std::array<uint32_t, 2> ranges{10, 20000};
    EXPECT_EQ(d.SetParam(2, ranges.data(), 8), 0u);
    std::array<uint32_t, 2> stored{};
    EXPECT_EQ(d.GetParam(2, stored.data(), 8), 0u);
    EXPECT_EQ(stored, (std::array<uint32_t, 2>{50, 10000}));

    struct Refused {
        uint32_t Code;
        uint32_t Value;
        uint32_t Size;
        uint32_t Error;
    };
    for (const Refused& r : {Refused{1, 0, 4, 87}, Refused{1, 4, 4, 87}, Refused{6, 0, 4, 87},
                             Refused{7, 4, 4, 87}, Refused{7, 2, 8, 1784}, Refused{7, 2, 2, 1784},
                             Refused{4, 5, 4, 87}, Refused{5, 2, 8, 87}, Refused{2, 100, 4, 87},
                             Refused{0, 1, 4, 87}, Refused{8, 1, 4, 87}}) {
        const uint64_t value = r.Value;
        EXPECT_EQ(d.SetParam(r.Code, &value, r.Size), r.Error) << "code " << r.Code;
    }
    uint32_t choice = 0;
    EXPECT_EQ(d.GetParam(1, &choice, 4), 0u);
    EXPECT_EQ(choice, 3u);
    uint64_t wide = 0;
    EXPECT_EQ(d.GetParam(7, &wide, 8), 87u);
    EXPECT_EQ(d.GetParam(8, &choice, 4), 87u);

    const int32_t offset = -800;
    EXPECT_EQ(d.SetParam(3, &offset, 4), 0u);
    const uint32_t drmA = 4;
    EXPECT_EQ(d.SetParam(4, &drmA, 4), 0u);
    int32_t readOffset = 0;
    uint32_t readA = 0;
    d.GetParam(3, &readOffset, 4);
    d.GetParam(4, &readA, 4);
    EXPECT_EQ(readOffset, -800);
    EXPECT_EQ(readA, 4u);
    d.Reinit(false); // sets the decoder parameters back
    d.GetParam(4, &readA, 4);
    EXPECT_EQ(readA, 1u);
}

TEST_F(Demodulator, StateCodesCheckSize) {
    DemodRig rig(DemodDrm);
    std::vector<uint8_t> status(kDrmStatusWSize, 0xAA);
    EXPECT_EQ(rig.Demod.GetState(5, status.data(), kDrmStatusWSize), 0u);
    EXPECT_EQ(std::count(status.begin(), status.end(), 0), kDrmStatusWSize);
    double value = 0;
    for (auto [code, size] : {std::pair{0u, 4u}, std::pair{9u, 4u}, std::pair{1u, 8u},
                              std::pair{2u, 4u}, std::pair{5u, 8u}, std::pair{6u, 8u}}) {
        EXPECT_EQ(rig.Demod.GetState(code, &value, size), 87u) << "code " << code;
    }
}

// The buffer exists only while audio runs: without it nothing is processed or delivered.
TEST_F(Demodulator, ProcessesOnlyWhileAudioRuns) {
    DemodRig rig(DemodAm);
    rig.Channel.AudioRunning = false;
    rig.Demod.Reinit(false);
    EXPECT_TRUE(rig.Run(Tone(50000, 3000, 0)).empty());
    rig.Channel.AudioRunning = true;
    rig.Demod.Reinit(false);
    EXPECT_EQ(rig.Run(Tone(50000, 3000, 0)).size(), 3000u);
}

// Without a mixer table for the rate, CW delivers silence instead of reading past a table.
TEST_F(Demodulator, CwWithoutMixerTableIsSilent) {
    DemodRig rig(DemodCw);
    rig.Channel.Table.Build(32000);
    rig.Demod.Reinit(false);
    const std::vector<float> audio = rig.Run(Tone(50000, 2000, 0));
    ASSERT_EQ(audio.size(), 2000u);
    EXPECT_EQ(Rms(audio, 0), 0.0);
}

// Mode 18 delivers at 48 kHz, so the audio stage re-plans on entering and leaving it; without a
// decoder it gives no audio.
TEST_F(Demodulator, DrmModeChangesTheOutputRateAndStaysSilent) {
    for (uint32_t rate : {25000u, 80000u}) {
        DemodRig rig(DemodAm, rate);
        EXPECT_EQ(rig.Demod.GetOutputRate(), rate);
        const int replans = rig.Channel.Replans;
        ASSERT_TRUE(rig.Demod.SetMode(DemodDrm));
        EXPECT_EQ(rig.Demod.GetOutputRate(), 48000u);
        EXPECT_EQ(rig.Channel.Replans, replans + 1);
        EXPECT_TRUE(rig.Run(Tone(rate, 20000, 1000)).empty());
        ASSERT_TRUE(rig.Demod.SetMode(DemodCw));
        EXPECT_EQ(rig.Demod.GetOutputRate(), rate);
        EXPECT_EQ(rig.Channel.Replans, replans + 2);
    }
}

// A NaN sample does not stay in the loop, DC or meter states: the audio recovers.
TEST_F(Demodulator, RecoversFromANonFiniteSample) {
    for (uint32_t mode :
         {DemodCw, DemodAm, DemodFm, DemodSideband, DemodSyncLimited, DemodSyncUnlimited}) {
        DemodRig rig(mode);
        std::vector<float> signal = AmCarrier(50000, 10000, 100, 0.5, 0.3, 1000);
        signal[2 * 1500] = std::nanf("");
        const std::vector<float> audio = rig.Run(signal);
        for (size_t i = 5000; i < audio.size(); ++i) {
            ASSERT_TRUE(std::isfinite(audio[i])) << "mode " << mode << " sample " << i;
        }
        EXPECT_TRUE(std::isfinite(rig.State<double>(3)));
        EXPECT_GE(rig.State<int32_t>(4), -200);
    }
}

} // namespace
