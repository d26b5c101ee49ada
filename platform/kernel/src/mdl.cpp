// Memory descriptor lists. Every address here is also the system address, so an MDL's
// "mapping" is its own virtual address; what is checked is that drivers lock before mapping
// and unlock before freeing, as the real memory manager demands.
#include "bug_check.h"
#include "kernel_thread.h"
#include "pool.h"

#include <string>

using namespace k317kernel;

namespace {

constexpr ULONG kMdlTag = pool::tagOf("Mdl ");

// Splits the address so that StartVa plus ByteOffset gives it back. With 4 KB pages, 0x12345
// becomes StartVa 0x12000 and ByteOffset 0x345.
void describe(PMDL mdl, PVOID virtualAddress, ULONG length) {
    const auto address = reinterpret_cast<ULONG_PTR>(virtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR(PAGE_SIZE - 1));
    mdl->ByteOffset = ULONG(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
}

} // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
    requireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    auto mdl =
        static_cast<PMDL>(pool::allocate(NonPagedPool, sizeof(MDL), kMdlTag, "IoAllocateMdl"));
    if (!mdl)
        return nullptr;
    *mdl = MDL{};
    // The whole MDL is cleared first because fresh pool is filled with a nonzero byte, and stray
    // bits in MdlFlags or Next would mislead the checks and the chain walk.
    mdl->Size = sizeof(MDL);
    describe(mdl, VirtualAddress, Length);
    if (Irp && !SecondaryBuffer) {
        Irp->MdlAddress = mdl;
    } else if (Irp) {
        // Walking the links rather than the MDLs covers an empty chain too: `link` then still
        // points at MdlAddress, and the secondary buffer becomes the head.
        PMDL* link = &Irp->MdlAddress;
        while (*link)
            link = &(*link)->Next;
        *link = mdl;
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
    // A partial MDL carries a copy of its source's locked flag but owns no lock, so it may be
    // freed while that flag is set.
    if ((Mdl->MdlFlags & MDL_PAGES_LOCKED) && !(Mdl->MdlFlags & MDL_PARTIAL))
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "IoFreeMdl of an MDL whose pages are still locked (MmUnlockPages first)");
    pool::release(Mdl, &kMdlTag, "IoFreeMdl");
}

VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
    const auto source = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(SourceMdl));
    const auto start = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    if (start < source || start > source + SourceMdl->ByteCount)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "IoBuildPartialMdl of an address outside the source MDL");
    // For a source at 0x1000 of 0x300 bytes and a start of 0x1100, `rest` is 0x200. A Length of 0
    // then means 0x200, and 0x201 bug checks. A start exactly at the source's end is accepted and
    // leaves 0.
    const ULONG rest = ULONG(source + SourceMdl->ByteCount - start);
    if (Length == 0)
        Length = rest;
    if (Length > rest)
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "IoBuildPartialMdl reaching beyond the source MDL");
    describe(TargetMdl, VirtualAddress, Length);
    // The partial MDL shares the source's locked pages and mapping.
    TargetMdl->MdlFlags = CSHORT(
        MDL_PARTIAL | (SourceMdl->MdlFlags &
                       (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA)));
    // Without a mapping to inherit this stays null, and MmGetSystemAddressForMdlSafe fills it in
    // later if the pages are locked.
    TargetMdl->MappedSystemVa =
        (TargetMdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
            ? VirtualAddress
            : nullptr;
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, LOCK_OPERATION) {
    requireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
    // The lock is a single flag, not a count, so a second lock could not be matched by a second
    // unlock.
    if (MemoryDescriptorList->MdlFlags & (MDL_PAGES_LOCKED | MDL_PARTIAL))
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "MmProbeAndLockPages of an MDL that is already locked or partial");
    // A null address passes only when the MDL describes zero bytes.
    if (!MmGetMdlVirtualAddress(MemoryDescriptorList) && MemoryDescriptorList->ByteCount)
        bugCheck(BugCheck::KmodeExceptionNotHandled,
                 "STATUS_ACCESS_VIOLATION: MmProbeAndLockPages of a null buffer");
    MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
    requireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
    // Only the source MDL may give up the lock; a partial one merely borrowed the flag.
    if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED) ||
        (MemoryDescriptorList->MdlFlags & MDL_PARTIAL))
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "MmUnlockPages of an MDL that is not locked");
    MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
    MemoryDescriptorList->MappedSystemVa = nullptr;
}

// Records the address at once, so MmGetSystemAddressForMdlSafe returns it without asking for
// locked pages.
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) {
    requireIrqlAtMost(DISPATCH_LEVEL, "MmGetSystemAddressForMdlSafe");
    // An MDL that is already mapped answers before mappingsFail is consulted, so an injected
    // failure affects only new mappings.
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    if (!(Mdl->MdlFlags & MDL_PAGES_LOCKED))
        bugCheck(BugCheck::DriverVerifierDetectedViolation,
                 "MmGetSystemAddressForMdlSafe of an MDL whose pages are not locked");
    // Failing here changes neither flags nor address, so a later call can still map the MDL.
    if (pool::mappingsFail())
        return nullptr;
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return Mdl->MappedSystemVa;
}
