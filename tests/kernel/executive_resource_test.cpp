// Executive resources: shared and exclusive ownership, writer preference, recursion, and the
// rules on APCs and ownership.
#include "kernel_test_support.h"

#include <atomic>
#include <thread>

namespace {

// The tests hold one resource on their own thread, let contender threads compete for it, and learn
// from atomic flags who got in. They wait until a contender is known to be blocked before
// releasing, so the outcome does not hang on timing. Outside the death test, each acquisition is
// made inside a CriticalRegion on the acquiring thread, and each recursive one needs its own
// release.
struct CriticalRegion {
    CriticalRegion() { KeEnterCriticalRegion(); }
    ~CriticalRegion() { KeLeaveCriticalRegion(); }
};

class ExecutiveResource : public ::testing::Test {
protected:
    void SetUp() override { ExInitializeResourceLite(&resource_); }
    // Deleting a resource that is still owned stops the system, so every test has to release all
    // it acquired.
    void TearDown() override { ExDeleteResourceLite(&resource_); }

    // Runs `acquire` on another thread and reports when it got the resource; it releases once
    // `letGo` is set.
    std::thread contender(bool exclusive, std::atomic<bool>& got, std::atomic<bool>& letGo) {
        // The flags are captured by reference, so the caller must join the thread before they go
        // out of scope.
        return std::thread([this, exclusive, &got, &letGo] {
            CriticalRegion region;
            exclusive ? ExAcquireResourceExclusiveLite(&resource_, TRUE)
                      : ExAcquireResourceSharedLite(&resource_, TRUE);
            got = true;
            while (!letGo)
                std::this_thread::yield();
            ExReleaseResourceLite(&resource_);
        });
    }

    ERESOURCE resource_;
};

TEST_F(ExecutiveResource, SharedOwnersCoexistAndExcludeAnExclusiveOne) {
    CriticalRegion region;
    ASSERT_TRUE(ExAcquireResourceSharedLite(&resource_, TRUE));
    ASSERT_TRUE(ExAcquireResourceSharedLite(&resource_, TRUE)); // recursive
    // letGo starts true, so each contender releases as soon as it has acquired, and the join
    // cannot hang.
    std::atomic<bool> sharedGot{false}, exclusiveGot{false}, letGo{true};
    std::thread shared = contender(false, sharedGot, letGo);
    shared.join();
    EXPECT_TRUE(sharedGot);

    std::thread exclusive = contender(true, exclusiveGot, letGo);
    ASSERT_TRUE(waitForBlockedWaiters(1));
    ExReleaseResourceLite(&resource_);
    EXPECT_FALSE(exclusiveGot); // one shared ownership left
    ExReleaseResourceLite(&resource_);
    exclusive.join();
    EXPECT_TRUE(exclusiveGot);
}

TEST_F(ExecutiveResource, WaitingExclusiveOwnerHoldsBackNewSharedOwners) {
    CriticalRegion region;
    ASSERT_TRUE(ExAcquireResourceSharedLite(&resource_, TRUE));
    std::atomic<bool> exclusiveGot{false}, sharedGot{false}, letGo{false};
    std::thread exclusive = contender(true, exclusiveGot, letGo);
    ASSERT_TRUE(waitForBlockedWaiters(1));
    std::thread shared = contender(false, sharedGot, letGo);
    // The resource is only held shared, yet the second contender blocks too, because an exclusive
    // one is already waiting.
    ASSERT_TRUE(waitForBlockedWaiters(2));
    // Making this thread queue behind the exclusive waiter would deadlock, as that waiter is
    // waiting for this thread.
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource_, TRUE)); // an owner may recurse
    ExReleaseResourceLite(&resource_);
    ExReleaseResourceLite(&resource_);
    while (!exclusiveGot)
        std::this_thread::yield();
    // The exclusive contender keeps the resource until letGo is set, so the shared one cannot have
    // it yet.
    EXPECT_FALSE(sharedGot);
    letGo = true;
    exclusive.join();
    shared.join();
    EXPECT_TRUE(sharedGot);
}

TEST_F(ExecutiveResource, ExclusiveOwnerMayAcquireAgainEitherWayAndTryFailsForOthers) {
    CriticalRegion region;
    ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource_, TRUE));
    ASSERT_TRUE(ExAcquireResourceSharedLite(&resource_, TRUE));
    // Starts true, so the test cannot pass unless the other thread really tried and failed both
    // ways.
    std::atomic<bool> tried{false}, got{true};
    std::thread other([&] {
        CriticalRegion r;
        got = ExAcquireResourceSharedLite(&resource_, FALSE) ||
              ExAcquireResourceExclusiveLite(&resource_, FALSE);
        tried = true;
    });
    other.join();
    EXPECT_TRUE(tried);
    EXPECT_FALSE(got);
    ExReleaseResourceLite(&resource_);
    ExReleaseResourceLite(&resource_);
}

using ExecutiveResourceDeathTest = KernelDeathTest;

// EXPECT_DEATH runs its statement in a child process, so the parent's resource is never acquired
// and can be deleted at the end.
TEST_F(ExecutiveResourceDeathTest, BrokenRulesStopTheSystem) {
    ERESOURCE resource;
    ExInitializeResourceLite(&resource);
    EXPECT_DEATH(ExAcquireResourceExclusiveLite(&resource, TRUE), "APCs enabled");
    EXPECT_DEATH(
        {
            CriticalRegion region;
            ExAcquireResourceSharedLite(&resource, TRUE);
            ExAcquireResourceExclusiveLite(&resource, TRUE);
        },
        "holds shared");
    EXPECT_DEATH(ExReleaseResourceLite(&resource), "RESOURCE_NOT_OWNED");
    EXPECT_DEATH(
        {
            CriticalRegion region;
            ExAcquireResourceSharedLite(&resource, TRUE);
            ExDeleteResourceLite(&resource);
        },
        "owned or waited for");
    ExDeleteResourceLite(&resource);
}

} // namespace
