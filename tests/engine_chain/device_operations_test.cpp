// The receiver operations of the DDC2 stage, the IF chain, the AGC and gain and the audio
// stage: defaults, clamps, refusals and what each change reaches.
#include <climits>
#include <cmath>
#include <functional>

#include "chain_device.h"
#include "engine/demod/demodulator.h"

namespace {

// Sets a value, reads it back and, where the stored number isn't the whole effect, looks into the
// channel's filters, oscillators and factors. Out-of-range settings mostly succeed with the
// nearest permitted value, while bad indexes, null outputs that are required and numbers that
// can't be used fail with ERROR_INVALID_PARAMETER and change nothing. Many tests run on a receiver
// that is merely open, which has DDC type 0 and no stream; those that need a running chain call
// Start first.
class ChainOperations : public ChainTest {};

TEST_F(ChainOperations, OpenGivesTheDefaults) {
    uint32_t u = 0;
    double d = 0.0;
    uint8_t volume = 0;
    ASSERT_TRUE(device.GetAudioFilterLength(&u));
    EXPECT_EQ(u, 512u);
    ASSERT_TRUE(device.GetDemodulatorFilterLength(&u));
    EXPECT_EQ(u, 511u);
    ASSERT_TRUE(device.GetNotchFilterLength(1, &u));
    EXPECT_EQ(u, 255u);
    ASSERT_TRUE(device.GetNotchFilterBandwidth(0, &u));
    EXPECT_EQ(u, 1000u);
    ASSERT_TRUE(device.GetDemodulatorFilterBandwidth(&u));
    EXPECT_EQ(u, 6000u);
    ASSERT_TRUE(device.GetDDC2NoiseBlankerThreshold(&d));
    EXPECT_EQ(d, 140.0);
    ASSERT_TRUE(device.GetMaxAGCGain(&d));
    EXPECT_EQ(d, 100.0);
    double attack = 0.0, decay = 0.0, reference = 0.0;
    ASSERT_TRUE(device.GetAGCParams(&attack, &decay, &reference));
    EXPECT_EQ(attack, 0.025);
    EXPECT_EQ(decay, 0.25);
    EXPECT_EQ(reference, -15.0);
    ASSERT_TRUE(device.GetVolume(&volume));
    EXPECT_EQ(volume, 20);
    uint32_t low = 0, high = 0;
    ASSERT_TRUE(device.GetAudioFilterParams(&low, &high, &d));
    EXPECT_EQ(low, 300u);
    EXPECT_EQ(high, 3000u);
    EXPECT_EQ(d, 0.0);
    // Starts at a value other than the expected 0, so that the check proves the call wrote it.
    uint32_t type = 99;
    DDCInfo info{};
    ASSERT_TRUE(device.GetDDC2(&type, &info));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(info.SampleRate, 25000u);
    // Both outputs are optional here, unlike those of the single-value getters tested further
    // down.
    EXPECT_TRUE(device.GetDDC2(nullptr, nullptr));
}

TEST_F(ChainOperations, ArgumentsAreClampedAsDocumented) {
    double d = 0.0;
    uint32_t u = 0;
    const struct {
        double set;
        double stored;
    } thresholds[] = {{0.5, 1.0}, {1000.0, 400.0}, {55.5, 55.5}, {INFINITY, 400.0}};
    // Infinity is clamped like any other large value; NaN, which has no nearest limit, is refused
    // instead.
    for (const auto& t : thresholds) {
        ASSERT_TRUE(device.SetDDC2NoiseBlankerThreshold(t.set));
        ASSERT_TRUE(device.GetDDC2NoiseBlankerThreshold(&d));
        EXPECT_EQ(d, t.stored) << t.set;
    }
    // The threshold is a percentage: the last row leaves 400 stored, which is a ratio of 4. A row
    // added at the end would change this number.
    EXPECT_FLOAT_EQ(device.Channel().NoiseBlankerThresholdRatio, 4.0f);

    const struct { uint32_t set, stored; } bandwidths[] = {{0, 1}, {5000, 3000}, {1234, 1234}};
    for (const auto& b : bandwidths) {
        ASSERT_TRUE(device.SetNotchFilterBandwidth(1, b.set));
        ASSERT_TRUE(device.GetNotchFilterBandwidth(1, &u));
        EXPECT_EQ(u, b.stored) << b.set;
        // The notch is centred on its frequency, so the filter's edge is half the width: 1234
        // gives 617, and the minimum of 1 gives 0.5.
        EXPECT_EQ(device.Channel().NotchFilter[1].GetLowCutoff(), b.stored * 0.5);
    }

    const struct {
        uint32_t set, odd, audio;
    } lengths[] = {{0, 63, 64},     {1, 63, 64},           {10, 63, 64},
                   {100, 127, 128}, {40000, 32767, 32768}, {UINT32_MAX, 32767, 32768}};
    // Lengths are rounded up to a power of two between 64 and 32768, and the notch and demodulator
    // filters take one less to be odd: 100 becomes 128 for audio and 127 for the others.
    // UINT32_MAX must reach the upper limit without wrapping to a small length.
    for (const auto& l : lengths) {
        ASSERT_TRUE(device.SetNotchFilterLength(0, l.set));
        ASSERT_TRUE(device.GetNotchFilterLength(0, &u));
        EXPECT_EQ(u, l.odd) << l.set;
        ASSERT_TRUE(device.SetDemodulatorFilterLength(l.set));
        ASSERT_TRUE(device.GetDemodulatorFilterLength(&u));
        EXPECT_EQ(u, l.odd) << l.set;
        ASSERT_TRUE(device.SetAudioFilterLength(l.set));
        ASSERT_TRUE(device.GetAudioFilterLength(&u));
        EXPECT_EQ(u, l.audio) << l.set;
    }

    // Type 0: a DDC2 band of 20 kHz.
    for (const auto& b : {std::pair{0u, 1u}, std::pair{50000u, 20000u}, std::pair{2500u, 2500u}}) {
        ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(b.first));
        ASSERT_TRUE(device.GetDemodulatorFilterBandwidth(&u));
        EXPECT_EQ(u, b.second) << b.first;
        // The filter works around zero, so it gets half the bandwidth: 50000 is cut to 20000 and
        // gives an edge of 10000 Hz.
        EXPECT_EQ(device.Channel().DemodulatorFilter.GetHighCutoff(), b.second * 0.5);
    }

    // Times of zero or less are raised to 0.001, while the reference is stored as given.
    ASSERT_TRUE(device.SetAGCParams(0.0, -1.0, -30.0));
    double attack = 0.0, decay = 0.0, reference = 0.0;
    ASSERT_TRUE(device.GetAGCParams(&attack, &decay, &reference));
    EXPECT_EQ(attack, 0.001);
    EXPECT_EQ(decay, 0.001);
    EXPECT_EQ(reference, -30.0);
    EXPECT_TRUE(device.GetAGCParams(nullptr, nullptr, nullptr));

    uint8_t volume = 0;
    ASSERT_TRUE(device.SetVolume(40));
    ASSERT_TRUE(device.GetVolume(&volume));
    EXPECT_EQ(volume, 31);
    EXPECT_EQ(device.Channel().VolumeFactor, 1.0f);
    ASSERT_TRUE(device.SetVolume(0));
    EXPECT_EQ(device.Channel().VolumeFactor, 0.0f);
    BOOL mute = TRUE;
    ASSERT_TRUE(device.GetMute(&mute));
    EXPECT_FALSE(mute); // volume 0 is silence, not mute

    // The filter orders the edges itself: high 1 below low 23999 leaves the band 0 to 1 Hz.
    ASSERT_TRUE(device.SetAudioFilterParams(30000, 0, 1.0));
    uint32_t low = 0, high = 0;
    ASSERT_TRUE(device.GetAudioFilterParams(&low, &high, &d));
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(d, 0.0);
    // The upper edge stops at 24000, half of the 48000 Hz audio rate, and the last parameter is
    // held between -9.9 and 0.
    ASSERT_TRUE(device.SetAudioFilterParams(500, 30000, -20.0));
    ASSERT_TRUE(device.GetAudioFilterParams(&low, &high, &d));
    EXPECT_EQ(low, 500u);
    EXPECT_EQ(high, 24000u);
    EXPECT_EQ(d, -9.9);
    EXPECT_TRUE(device.GetAudioFilterParams(nullptr, nullptr, nullptr));
}

TEST_F(ChainOperations, BadArgumentsAreRefusedWithNothingChanged) {
    BOOL b = FALSE;
    int32_t i = 0;
    uint32_t u = 0;
    double d = 0.0;
    const struct {
        const char* name;
        std::function<BOOL()> call;
    } refused[] = {
        {"SetNotchFilter(2)", [&] { return device.SetNotchFilter(2, TRUE); }},
        {"GetNotchFilter(2)", [&] { return device.GetNotchFilter(2, &b); }},
        {"SetNotchFilterFrequency(2)", [&] { return device.SetNotchFilterFrequency(2, 5); }},
        {"GetNotchFilterFrequency(2)", [&] { return device.GetNotchFilterFrequency(2, &i); }},
        {"SetNotchFilterBandwidth(-1)", [&] { return device.SetNotchFilterBandwidth(~0u, 5); }},
        {"GetNotchFilterBandwidth(2)", [&] { return device.GetNotchFilterBandwidth(2, &u); }},
        {"SetNotchFilterLength(2)", [&] { return device.SetNotchFilterLength(2, 64); }},
        {"GetNotchFilterLength(2)", [&] { return device.GetNotchFilterLength(2, &u); }},
        {"GetNotchFilter(NULL)", [&] { return device.GetNotchFilter(0, nullptr); }},
        {"GetDDC2Frequency(NULL)", [&] { return device.GetDDC2Frequency(nullptr); }},
        {"GetCurrentGain(NULL)", [&] { return device.GetCurrentGain(nullptr); }},
        {"GetVolume(NULL)", [&] { return device.GetVolume(nullptr); }},
        {"SetDDC2NoiseBlankerThreshold(NaN)",
         [&] { return device.SetDDC2NoiseBlankerThreshold(NAN); }},
        {"SetGain(NaN)", [&] { return device.SetGain(NAN); }},
        {"SetGain(inf)", [&] { return device.SetGain(INFINITY); }},
        {"SetMaxAGCGain(-inf)", [&] { return device.SetMaxAGCGain(-INFINITY); }},
        {"SetAudioGain(NaN)", [&] { return device.SetAudioGain(NAN); }},
        {"SetAGCParams(NaN attack)", [&] { return device.SetAGCParams(NAN, 0.1, -15.0); }},
        {"SetAGCParams(inf decay)", [&] { return device.SetAGCParams(0.1, INFINITY, -15.0); }},
        {"SetAGCParams(NaN reference)", [&] { return device.SetAGCParams(0.1, 0.1, NAN); }},
        {"StartAudio(wraps)", [&] { return device.StartAudio(0xFFFFFFC1u); }},
    };
    // The last entry is the wrap case of rounding up to a multiple of 64: 0xFFFFFFC1 + 63 is 2^32,
    // which is 0 in 32 bits. DDC2 isn't running here, so its size has to be checked before
    // readiness, or the error would be ERROR_NOT_READY.
    for (const auto& r : refused) {
        // Clears the error left by the previous entry, so that the code checked below comes from
        // this call.
        SetLastError(0);
        EXPECT_FALSE(r.call()) << r.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.name;
    }
    // The refused calls were aimed at these settings too, so they must still hold their defaults.
    ASSERT_TRUE(device.GetGain(&d));
    EXPECT_EQ(d, 0.0);
    ASSERT_TRUE(device.GetMaxAGCGain(&d));
    EXPECT_EQ(d, 100.0);
    ASSERT_TRUE(device.GetAudioGain(&d));
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(device.Channel().ManualGainFactor, 1.0f);
    ASSERT_TRUE(device.GetDDC2NoiseBlankerThreshold(&d));
    EXPECT_EQ(d, 140.0);
    // A gain too large for a float factor saturates instead of becoming infinite.
    ASSERT_TRUE(device.SetAudioGain(1000.0));
    EXPECT_TRUE(std::isfinite(device.Channel().AudioGainFactor));
}

TEST_F(ChainOperations, AgcSwitchesOnFromUnityGainWithoutAStream) {
    double gain = -1.0;
    ASSERT_TRUE(device.SetGain(6.0));
    ASSERT_TRUE(device.SetAGC(5)); // any non-zero value is on
    BOOL on = FALSE;
    ASSERT_TRUE(device.GetAGC(&on));
    EXPECT_EQ(on, TRUE);
    ASSERT_TRUE(device.GetCurrentGain(&gain));
    // Without a stream the AGC starts at 0 dB and ignores the manual 6 dB, which comes back once
    // the AGC is off.
    EXPECT_EQ(gain, 0.0);
    ASSERT_TRUE(device.SetAGC(FALSE));
    ASSERT_TRUE(device.GetCurrentGain(&gain));
    EXPECT_EQ(gain, 6.0);
    // With DDC2 running the AGC starts from the manual gain.
    Start(3, 1000, 0);
    ASSERT_TRUE(device.SetAGC(TRUE));
    ASSERT_TRUE(device.GetCurrentGain(&gain));
    // Compared with a tolerance, because the decibels go through a gain factor and back.
    EXPECT_NEAR(gain, 6.0, 1e-5);
}

TEST_F(ChainOperations, StartAudioRoundsTheBlockAndRestartsOnlyForAnotherSize) {
    EXPECT_FALSE(device.StartAudio(64));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    Start(3, 1000, 0);
    SetMode(DemodCw);
    CChannel& channel = device.Channel();
    // Sizes go up to a multiple of 64, and 0 gives the minimum of 64. The third row asks for the
    // size that 100 was already rounded to, so the running stage must be kept.
    const struct {
        uint32_t requested, size;
        bool restart;
    } cases[] = {{0, 64, true}, {100, 128, true}, {128, 128, false}, {256, 256, true}};
    for (const auto& c : cases) {
        // Part of a block waits in the stage; a restart starts the block afresh.
        FeedTone(0.001, 0.0);
        const uint32_t waiting = channel.AudioBlockFill;
        ASSERT_TRUE(device.StartAudio(c.requested)) << c.requested;
        EXPECT_EQ(channel.AudioBlockSize, c.size) << c.requested;
        EXPECT_EQ(channel.AudioBlockFill, c.restart ? 0u : waiting) << c.requested;
        // Makes sure samples really were waiting when the same size was asked for; with a fill of
        // 0 the check above couldn't tell a kept block from a restarted one.
        EXPECT_TRUE(c.restart || waiting > 0) << c.requested;
    }
    ASSERT_TRUE(device.StopAudio());
    EXPECT_TRUE(channel.AudioBlock.Empty());
    EXPECT_TRUE(channel.ResampleBuffer.Empty());
    // Stopping a stage that is already stopped succeeds.
    EXPECT_TRUE(device.StopAudio());
}

TEST_F(ChainOperations, Ddc2OffsetFollowsTheInversionAndKeepsItsNegation) {
    int32_t offset = 0;
    ASSERT_TRUE(device.SetDDC2Frequency(1234));
    ASSERT_TRUE(device.GetDDC2Frequency(&offset));
    EXPECT_EQ(offset, 1234);
    // The oscillator runs at the negative offset, which moves a signal at +1234 Hz down to zero.
    EXPECT_EQ(device.Channel().DDC2Oscillator.GetFrequency(), -1234);
    ASSERT_TRUE(device.SetInverted(TRUE));
    // The offset is set again after the inversion, and it is this call that stores it with the
    // opposite sign.
    ASSERT_TRUE(device.SetDDC2Frequency(1234));
    ASSERT_TRUE(device.GetDDC2Frequency(&offset));
    EXPECT_EQ(offset, -1234);
    ASSERT_TRUE(device.SetInverted(FALSE));
    ASSERT_TRUE(device.SetDDC2Frequency(INT32_MIN));
    ASSERT_TRUE(device.GetDDC2Frequency(&offset));
    // The oscillator needs the negated offset, and 2147483648 doesn't fit int32_t. The lowest
    // value is therefore stored as -2147483647, whose negation exists.
    EXPECT_EQ(offset, -INT32_MAX);
}

TEST_F(ChainOperations, SidebandModePlacesTheFilterAndTheNotchesMoveTheBackShift) {
    ASSERT_TRUE(device.SetDDC1(3));
    SetMode(DemodUpperSideband);
    ASSERT_TRUE(device.SetDemodulatorFrequency(1000));
    ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(3000));
    const CChannel& c = device.Channel();
    EXPECT_EQ(c.DemodShiftOscillator.GetFrequency(), -1000);
    // An upper sideband 3000 Hz wide runs from 0 to 3000, so its middle at 1500 is moved to zero
    // for the filter. With no notch on, the back shift undoes exactly that.
    EXPECT_EQ(c.FilterShiftOscillator.GetFrequency(), -1500);
    EXPECT_EQ(c.NotchOscillator[0].GetFrequency(), 0);
    EXPECT_EQ(c.NotchOscillator[1].GetFrequency(), 0);
    EXPECT_EQ(c.BackShiftOscillator.GetFrequency(), 1500);
    ASSERT_TRUE(device.SetNotchFilterFrequency(0, 2000));
    EXPECT_EQ(c.NotchOscillator[0].GetFrequency(), 0); // off: no re-plan
    ASSERT_TRUE(device.SetNotchFilter(0, TRUE));
    // The shifts add up along the chain: -1000 - 1500 + 500 = -2000 brings the notch frequency
    // 2000 to zero. The back shift of 1000 then leaves -1000, the demodulator's own shift, as it
    // was without the notch.
    EXPECT_EQ(c.NotchOscillator[0].GetFrequency(), 500);
    EXPECT_EQ(c.BackShiftOscillator.GetFrequency(), 1000);
    // A new bandwidth moves the filter's edge in the sideband modes.
    ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(2000));
    EXPECT_EQ(c.FilterShiftOscillator.GetFrequency(), -1000);
    ASSERT_TRUE(device.SetDemodulatorFilterShift(-100));
    // Half of the 2000 Hz bandwidth plus the shift of -100 puts the middle at 900.
    EXPECT_EQ(c.FilterShiftOscillator.GetFrequency(), -900);
}

TEST_F(ChainOperations, NewDdc2TypeReratesTheChainAndClampsTheFilterBandwidth) {
    // Goes to another type first, so that type 7 is a change from a chain already set up for a
    // lower rate.
    ASSERT_TRUE(device.SetDDC1(2));
    ASSERT_TRUE(device.SetDDC1(7));
    const CChannel& c = device.Channel();
    EXPECT_EQ(c.DemodulatorFilter.GetInputRate(), 80000.0);
    EXPECT_EQ(c.IFBandFilter.GetInputRate(), 80000.0);
    EXPECT_EQ(c.NotchFilter[0].GetInputRate(), 80000.0);
    EXPECT_EQ(c.BackShiftOscillator.GetRate(), 80000);
    // This output is above the 48000 Hz audio rate, so the audio resampler has to be on and take
    // 80000 as its input rate.
    EXPECT_EQ(c.Demodulator.GetOutputRate(), 80000u);
    EXPECT_TRUE(c.AudioResampling);
    EXPECT_EQ(c.AudioResampler.GetInputRate(), 80000.0);
    ASSERT_TRUE(device.SetDemodulatorFilterBandwidth(70000));
    uint32_t u = 0;
    ASSERT_TRUE(device.GetDemodulatorFilterBandwidth(&u));
    EXPECT_EQ(u, 64000u);
    // Going back to the narrower type cuts the stored 64000 to 32000 as well, and the filter
    // follows with an edge of 16000 Hz.
    ASSERT_TRUE(device.SetDDC1(2));
    ASSERT_TRUE(device.GetDemodulatorFilterBandwidth(&u));
    EXPECT_EQ(u, 32000u);
    EXPECT_EQ(c.DemodulatorFilter.GetHighCutoff(), 16000.0);
}

} // namespace
