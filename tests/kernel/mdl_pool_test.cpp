// Tagged pool with leak tracking and injected failures, and MDLs over caller buffers.
#include "kernel_test_support.h"

#include <k317kernel_test.h>

#include <algorithm>
#include <vector>

namespace {

// Checks pool allocation and MDL handling from a driver's side: the memory handed out, the list of
// outstanding blocks, and the misuses that end the process. Pool failures and mapping failures are
// switched on through process-wide hooks, so a test that sets one clears it again before going on.
// An MDL moves through a fixed order of allocate, lock, map, unlock and free, and the death tests
// break that order on purpose.
constexpr ULONG kTag = 0x4B333137; // "713K" in memory

// Matches on tag and size together, so a block left over with the same pair would also count.
bool holds(const std::vector<k317kernel::PoolBlock>& blocks, const std::string& tag, size_t bytes) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const auto& b) { return b.tag == tag && b.bytes == bytes; });
}

TEST(Pool, BlocksAreTrackedWithTheirTagUntilFreed) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 24, kTag);
    ASSERT_NE(block, nullptr);
    // 24 is not a multiple of 16, so the alignment cannot come from the requested size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_TRUE(holds(k317kernel::OutstandingPool(nullptr), "713K", 24));
    ExFreePoolWithTag(block, kTag);
    EXPECT_FALSE(holds(k317kernel::OutstandingPool(nullptr), "713K", 24));
}

TEST(Pool, InjectedFailureReturnsNullForTheChosenAllocations) {
    k317kernel::SetPoolFailure(
        [](const std::string& tag, size_t bytes) { return tag == "713K" && bytes == 64; });
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 64, kTag), nullptr);
    // One byte more than the predicate's 64, so the tag matches but the size does not and the
    // allocation goes through.
    void* other = ExAllocatePoolWithTag(NonPagedPool, 65, kTag);
    EXPECT_NE(other, nullptr);
    // An empty function removes the hook; without this the 64-byte request below would fail as
    // well.
    k317kernel::SetPoolFailure({});
    void* again = ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
    EXPECT_NE(again, nullptr);
    ExFreePoolWithTag(other, kTag);
    ExFreePool(again);
}

using PoolDeathTest = KernelDeathTest;

TEST_F(PoolDeathTest, BadFreesStopTheSystem) {
    // The tag passed to the free is four 0x21 bytes, which the message prints as "!!!!".
    EXPECT_DEATH(ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, kTag), 0x21212121),
                 "BAD_POOL_CALLER: ExFreePoolWithTag with tag \"!!!!\" of a block tagged \"713K\"");
    // The first free is valid and needs no tag; the second one must die. The statement runs in a
    // child process, so the parent's pool is unaffected.
    EXPECT_DEATH(
        {
            void* block = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
            ExFreePool(block);
            ExFreePool(block);
        },
        "BAD_POOL_CALLER: ExFreePool of memory that is not an allocated pool block");
}

TEST(Mdl, DescribesTheBufferAndMapsItOnceLocked) {
    std::vector<unsigned char> buffer(10000);
    // Starting 3 bytes in gives an unaligned address; 3 + 9000 stays within the 10000 bytes.
    PMDL mdl = IoAllocateMdl(buffer.data() + 3, 9000, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 9000u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer.data() + 3);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), reinterpret_cast<uintptr_t>(buffer.data() + 3) % PAGE_SIZE);
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    // With the pages locked, a refused mapping yields null instead of stopping the system, and a
    // later attempt can still succeed.
    k317kernel::FailSystemMappings(true);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);
    k317kernel::FailSystemMappings(false);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer.data() + 3);
    EXPECT_TRUE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);

    // A partial MDL shares the source's pages and mapping.
    PMDL part = IoAllocateMdl(buffer.data() + 100, 512, FALSE, FALSE, nullptr);
    // Bytes 100 to 611 lie inside the source's 3 to 9002. The partial MDL is never locked itself,
    // so it is mapped and freed while the source is still locked.
    IoBuildPartialMdl(mdl, part, buffer.data() + 100, 512);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(part, NormalPagePriority), buffer.data() + 100);
    IoFreeMdl(part);

    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

TEST(Mdl, AllocationForAnIrpChainsSecondaryBuffers) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    char a[16], b[16];
    PMDL first = IoAllocateMdl(a, sizeof a, FALSE, FALSE, irp);
    // TRUE marks a secondary buffer: it is linked behind the first MDL through Next and leaves the
    // IRP's MdlAddress alone.
    PMDL second = IoAllocateMdl(b, sizeof b, TRUE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, first);
    EXPECT_EQ(first->Next, second);
    IoFreeMdl(second);
    IoFreeMdl(first);
    IoFreeIrp(irp);
}

using MdlDeathTest = KernelDeathTest;

TEST_F(MdlDeathTest, MappingOrFreeingOutOfOrderStopsTheSystem) {
    static char buffer[64];
    EXPECT_DEATH(MmGetSystemAddressForMdlSafe(IoAllocateMdl(buffer, 64, FALSE, FALSE, nullptr),
                                              NormalPagePriority),
                 "pages are not locked");
    EXPECT_DEATH(
        {
            PMDL mdl = IoAllocateMdl(buffer, 64, FALSE, FALSE, nullptr);
            MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
            IoFreeMdl(mdl);
        },
        "still locked");
    // The source covers bytes 0 to 63, while the part asks for 32 to 95.
    EXPECT_DEATH(
        {
            PMDL mdl = IoAllocateMdl(buffer, 64, FALSE, FALSE, nullptr);
            PMDL part = IoAllocateMdl(buffer, 64, FALSE, FALSE, nullptr);
            IoBuildPartialMdl(mdl, part, buffer + 32, 64);
        },
        "beyond the source MDL");
}

} // namespace
