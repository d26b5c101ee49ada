// CreateInstance as an application uses it: each identifier's object, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "include/K317API.h"
#include "tests/engine_enum/fake_receiver.h"

namespace {

// Makes the object for an identifier, checking the factory's success report.
template <typename Interface>
Interface* Make(uint32_t interfaceId) {
    void* instance = nullptr;
    // The planted 99 gives the next check its meaning: GetLastError can be ERROR_SUCCESS
    // afterwards only if a successful CreateInstance resets the value itself.
    SetLastError(99);
    EXPECT_TRUE(CreateInstance(interfaceId, &instance)) << std::hex << interfaceId;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_NE(instance, nullptr);
    // A cast from void* adjusts nothing, so Interface must be exactly the type that the factory
    // hands out for interfaceId. The compiler cannot notice a mismatch; calls would then go
    // through the wrong slots.
    return static_cast<Interface*>(instance);
}

// A new object holds exactly one reference: one AddRef makes 2, two Releases free it.
template <typename Interface>
void ExpectSingleReferenceAndRelease(Interface* object) {
    // The casts to long let one helper serve interfaces whose counts have different integer types.
    // After the second Release the object is gone, so callers must not touch their pointer again.
    EXPECT_EQ(static_cast<long>(object->AddRef()), 2);
    EXPECT_EQ(static_cast<long>(object->Release()), 1);
    EXPECT_EQ(static_cast<long>(object->Release()), 0);
}

TEST(CreateInstance, ReceiverEnumeratorHasListedTheReceiversPresent) {
    FakeReceiver present("AB000001");
    // The fake receiver has to exist before this line: the test never asks for an enumeration, so
    // the list must already be filled when the factory returns.
    auto* enumerator = Make<IK317DeviceEnumerator>(K317_IID_DEVICE_ENUMERATOR);
    ASSERT_EQ(enumerator->GetCount(), 1u);
    DeviceInfo info{};
    ASSERT_TRUE(enumerator->GetDeviceInfo(0, &info, sizeof(info)));
    EXPECT_STREQ(info.SerialNumber, "AB000001");
    ExpectSingleReferenceAndRelease(enumerator);
}

TEST(CreateInstance, ReceiverStartsClosedAndOpensTheSimulatedReceiver) {
    auto* device = Make<IK317Device>(K317_IID_DEVICE);
    EXPECT_FALSE(device->IsOpen());
    ASSERT_TRUE(device->Open(nullptr));
    EXPECT_TRUE(device->IsOpen());
    EXPECT_TRUE(device->Close());
    ExpectSingleReferenceAndRelease(device);
}

TEST(CreateInstance, SetEnumeratorWithNoReceiverPresentFindsNoSet) {
    auto* enumerator = Make<ICohK317DeviceSetEnumerator>(K317_IID_COH_DEVICE_SET_ENUMERATOR);
    EXPECT_EQ(enumerator->GetCount(), 0u);
    ExpectSingleReferenceAndRelease(enumerator);
}

TEST(CreateInstance, SetStartsClosedWithoutMembersAndOpensSimulatedOnes) {
    auto* set = Make<ICohK317DeviceSet>(K317_IID_COH_DEVICE_SET);
    EXPECT_FALSE(set->IsOpen());
    // Null records ask for simulated members, here two of them.
    ASSERT_TRUE(set->Open(nullptr, 2));
    uint32_t count = 0;
    ASSERT_TRUE(set->GetDeviceCount(&count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(set->Close());
    ExpectSingleReferenceAndRelease(set);
}

TEST(CreateInstance, DiagnosticObjectIsHandedOutByItsDiagnosticInterface) {
    auto* debug = Make<IK317DeviceDebug>(K317_IID_DEVICE_DEBUG);
    // The receiver side's slots differ: through it, GetDevice would be a different operation.
    IK317Device* attached = reinterpret_cast<IK317Device*>(1);
    // The pointer starts as 1, which is not null, so the null seen next must have been written by
    // GetDevice.
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, nullptr);

    auto* device = Make<IK317Device>(K317_IID_DEVICE);
    ASSERT_TRUE(debug->AttachDevice(device));
    ASSERT_TRUE(debug->GetDevice(&attached));
    EXPECT_EQ(attached, device);
    // Detaching comes before the receiver's release, so the diagnostic object never keeps a
    // pointer to a freed receiver. The count of 0 on the next line also shows that no reference is
    // still held on it.
    ASSERT_TRUE(debug->AttachDevice(nullptr));
    EXPECT_EQ(device->Release(), 0);
    // Its only way of giving back is Release, which frees it from the count of 1.
    EXPECT_EQ(debug->Release(), 0);
}

TEST(CreateInstance, TwoCallsMakeTwoIndependentObjects) {
    auto* first = Make<IK317Device>(K317_IID_DEVICE);
    auto* second = Make<IK317Device>(K317_IID_DEVICE);
    // Both objects are alive at this point, so equal addresses could only mean one shared object.
    EXPECT_NE(first, second);
    ASSERT_TRUE(first->Open(nullptr));
    EXPECT_FALSE(second->IsOpen());
    EXPECT_TRUE(first->Close());
    ExpectSingleReferenceAndRelease(first);
    ExpectSingleReferenceAndRelease(second);
}

TEST(CreateInstance, RefusesUnknownIdentifiersAndNullOutputWith87) {
    // The list includes neighbours of the identifiers in the second loop: 0x1000 and 0x1005 lie
    // just outside 0x1001 to 0x1004, and 0x4000 and 0x4002 on either side of 0x4001.
    for (uint32_t id : {0u, 0x1000u, 0x1005u, 0x2000u, 0x4000u, 0x4002u, 0xFFFFFFFFu}) {
        // The variable starts as its own address, so the null check below proves that a refusal
        // clears the output.
        void* instance = &instance;
        SetLastError(0);
        EXPECT_FALSE(CreateInstance(id, &instance)) << std::hex << id;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << std::hex << id;
        EXPECT_EQ(instance, nullptr) << std::hex << id;
    }
    // A null output is refused whatever the identifier is; 0x1005 combines both mistakes and gives
    // the same error.
    for (uint32_t id : {0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x4001u, 0x1005u}) {
        SetLastError(0);
        EXPECT_FALSE(CreateInstance(id, nullptr)) << std::hex << id;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << std::hex << id;
    }
}

} // namespace
