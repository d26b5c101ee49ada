// The callback adapter of the flat interface, its unexported calibration curve, the library's
// static objects and what process attach leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "api/device_object.h"
#include "api/flat_calibration_curve.h"
#include "api/library_statics.h"
#include "dsp/cpu_features.h"
#include "engine/demod/demod_kernels.h"
#include "engine/demod/sine_table_48k.h"
#include "engine/device/chain_kernels.h"
#include "engine/transport/library_module.h"

namespace {

// Holds what the recording callbacks were last given. A test passes the address of one of these as
// the context of SetCallbacks, the adapter hands that context back to each function, and the
// function writes here. Only calls adds up; every other field keeps the value of the last callback
// that wrote it.
struct Recorded {
    int calls = 0;
    DWORD_PTR userData = 0;
    uint32_t type = 0;
    uint32_t samples = 0;
    float peak = 0, rms = 0;
};

// The context must be the address of a live Recorded, since it is cast back and written through
// without a check. Keeping userData lets a test compare the context as it arrived.
Recorded* Record(DWORD_PTR userData) {
    auto* recorded = reinterpret_cast<Recorded*>(userData);
    ++recorded->calls;
    recorded->userData = userData;
    return recorded;
}

// The initialisers go by position: DDC1, DDC1 playback, DDC2, preprocessed DDC2, audio. The
// lambdas capture nothing, which is what lets them convert to plain function pointers; their state
// has to come through userData.
const DeviceCallbacks kRecordingCallbacks = {
    [](void*, uint32_t samples, uint32_t, DWORD_PTR userData) {
        Record(userData)->samples = samples;
    },
    [](void*, uint32_t samples, uint32_t, DWORD_PTR userData) -> BOOL {
        Record(userData)->samples = samples;
        return TRUE;
    },
    [](float*, uint32_t samples, DWORD_PTR userData) { Record(userData)->samples = samples; },
    [](float*, uint32_t samples, float peak, float rms, DWORD_PTR userData) {
        // This is the one function that writes peak and rms, so both survive the audio call that
        // follows it in CallAllFive.
        Recorded* recorded = Record(userData);
        recorded->samples = samples;
        recorded->peak = peak;
        recorded->rms = rms;
    },
    [](uint32_t type, float*, uint32_t samples, DWORD_PTR userData) {
        Recorded* recorded = Record(userData);
        recorded->type = type;
        recorded->samples = samples;
    },
};

// Calls each of the adapter's five operations once.
void CallAllFive(CDeviceObject& object) {
    // 64 floats cover the largest block described below, 4 I/Q pairs or 8 floats. The sample
    // counts run from 1 to 5, so the count left in a Recorded tells which operation came last.
    std::vector<float> block(64);
    object.DDC1StreamCallback(&object, block.data(), 1, 32);
    object.DDC1PlaybackStreamCallback(&object, block.data(), 2, 32);
    object.DDC2StreamCallback(&object, block.data(), 3);
    object.DDC2PreprocessedStreamCallback(&object, block.data(), 4, 0.5f, 0.25f);
    object.AudioStreamCallback(&object, 2, block.data(), 5);
}

TEST(CallbackAdapter, CallsTheSetFunctionsWithTheirArgumentsAndTheContext) {
    CDeviceObject object;
    // The object is its own callback interface. The cast matters because a base class pointer need
    // not equal the address of the whole object.
    EXPECT_EQ(object.GetCallback(), static_cast<IK317DeviceCallback*>(&object));
    Recorded recorded;
    object.SetCallbacks(&kRecordingCallbacks, reinterpret_cast<DWORD_PTR>(&recorded));

    CallAllFive(object);

    EXPECT_EQ(recorded.calls, 5);
    EXPECT_EQ(recorded.userData, reinterpret_cast<DWORD_PTR>(&recorded));
    // 5 is the count given to the audio operation, the last of the five calls.
    EXPECT_EQ(recorded.samples, 5u);
    EXPECT_EQ(recorded.type, 2u);
    // 0.5 and 0.25 are exact in binary, so plain equality is right for these floats.
    EXPECT_EQ(recorded.peak, 0.5f);
    EXPECT_EQ(recorded.rms, 0.25f);
}

TEST(CallbackAdapter, NullCallbacksClearAllFive) {
    CDeviceObject object;
    Recorded recorded;
    object.SetCallbacks(&kRecordingCallbacks, reinterpret_cast<DWORD_PTR>(&recorded));
    // Functions are set first so that there is something to clear. 77 is no usable address: a
    // function left in place would either count in recorded or fault on the new context.
    object.SetCallbacks(nullptr, 77);
    CallAllFive(object);
    EXPECT_EQ(recorded.calls, 0);
}

TEST(CallbackAdapter, PlaybackWithoutAFunctionFillsTheBlockWithZerosAndEndsIt) {
    CDeviceObject object;
    for (uint32_t bits : {16u, 32u}) {
        // 10 samples of two values each: 40 bytes at 16 bits, 80 bytes at 32 bits. The 8 bytes
        // beyond them keep 0xAB and show a write past the block.
        const size_t blockBytes = 10 * 2 * bits / 8;
        std::vector<unsigned char> buffer(blockBytes + 8, 0xAB);
        EXPECT_FALSE(object.DDC1PlaybackStreamCallback(&object, buffer.data(), 10, bits));
        for (size_t i = 0; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], i < blockBytes ? 0 : 0xAB) << bits << " " << i;
        }
    }
}

TEST(FlatCalibrationCurve, ReachesTheReceiverOfAnOpenHandleOnly) {
    // The values start at 1, so the zeros expected below must have been written by the call.
    float values[4] = {1, 1, 1, 1};
    const uint32_t handle = OpenDevice(nullptr);
    ASSERT_NE(handle, K317_INVALID_HANDLE);
    EXPECT_TRUE(GetCalibrationCurve(handle, 20'000'000, 100'000, values, 4));
    for (float value : values) {
        EXPECT_EQ(value, 0.0f); // the simulated receiver's flat curve
    }
    // The receiver's own refusal comes through unchanged.
    EXPECT_FALSE(GetCalibrationCurve(handle, 20'000'000, 0, values, 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(CloseDevice(handle));
    // The handle just closed lies inside the table's range, while 1023 and 1088 lie directly
    // outside its 64 places, 1024 to 1087.
    for (uint32_t notOpen : {handle, 1023u, 1088u, 0xFFFFFFFFu}) {
        SetLastError(0);
        EXPECT_FALSE(GetCalibrationCurve(notOpen, 20'000'000, 100'000, values, 4)) << notOpen;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << notOpen;
    }
}

// The receiver table's lock is built first and the coherent-set table's second, as members of
// the library's static objects; each table must use its own of them.
TEST(StaticObjects, EachHandleTableIsGuardedByItsLockAmongTheStaticObjects) {
    LibraryStatics& statics = TheLibraryStatics();
    // The addresses are compared, since two different locks would look alike by value.
    EXPECT_EQ(&TheDeviceHandleTable().Lock(), &statics.DeviceTableLock);
    EXPECT_EQ(&TheDeviceSetHandleTable().Lock(), &statics.DeviceSetTableLock);
}

// Attach runs ahead of the initialisers without a priority; none of them may undo its choices.
TEST(ProcessAttach, SelectedTheEngineKernelsForThisProcessor) {
    const CpuFeatures features = GetCpuFeatures();
    // The choice is made again here from the same processor features and compared, as function
    // pointers, with what the globals already hold. The test itself sets none of them.
    const ChainKernels chain = ChainKernelsOf(ChooseChainKernelVariant(features));
    EXPECT_EQ(DeviceKernels.LevelMeter, chain.LevelMeter);
    EXPECT_EQ(DeviceKernels.FixedIfGain, chain.FixedIfGain);
    EXPECT_EQ(DeviceKernels.AudioGain, chain.AudioGain);
    EXPECT_EQ(AmKernel, AmKernelFor(ChooseAmKernelVariant(features)));
    EXPECT_EQ(FmMeterKernel, FmMeterKernelFor(ChooseFmMeterKernelVariant(features)));
    EXPECT_FLOAT_EQ(SineTable48k[12000], 1.0f);
    EXPECT_EQ(LibraryModule(), GetModuleHandleA(nullptr)); // linked into this test program
}

} // namespace
