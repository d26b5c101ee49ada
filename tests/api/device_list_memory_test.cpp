// GetDeviceList when memory runs out. This program replaces the global allocation functions, so
// that the library's allocations can be refused from a chosen one on; it has a program of its
// own so that the other tests keep the usual allocator.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "include/K317API.h"
#include "tests/engine_enum/fake_receiver.h"

namespace {

// Allocations that the library's own code makes on this thread, counted while armed; from
// number `failFrom` on they fail. The platform's stand-ins below it keep their memory.
thread_local bool armed = false;
thread_local int allocations = 0;
thread_local int failFrom = 0;

bool InTheLibrary(const void* code) {
    Dl_info library{}, caller{};
    return dladdr(reinterpret_cast<const void*>(&GetDeviceList), &library) != 0 &&
           dladdr(code, &caller) != 0 && caller.dli_fbase == library.dli_fbase;
}

void* Allocate(std::size_t size, const void* caller) {
    if (armed && InTheLibrary(caller) && allocations++ >= failFrom) {
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(std::size_t size, const void* caller) {
    if (void* block = Allocate(size, caller)) {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, __builtin_return_address(0));
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

// Lists the receivers with the library's allocations from number `from` on refused.
uint32_t ListFailingFrom(int from, void* buffer, uint32_t size) {
    allocations = 0;
    failFrom = from;
    armed = true;
    const uint32_t result = GetDeviceList(buffer, size);
    armed = false;
    return result;
}

// Each of the library's allocations in the listing refused in turn: the listing reports 14,
// never an empty list or a crash, until every allocation it makes succeeds and it lists both
// receivers.
TEST(DeviceListMemory, RunningOutIsReportedAsErrorFourteen) {
    FakeReceiver a("AB000001"), b("AB000002");
    DeviceInfo records[2];
    int from = 0;
    for (; from < 10000; ++from) {
        const uint32_t result = ListFailingFrom(from, records, sizeof(records));
        const DWORD error = GetLastError();
        if (result == 2) {
            EXPECT_EQ(error, ERROR_SUCCESS);
            break;
        }
        ASSERT_EQ(result, K317_INVALID_HANDLE) << from;
        ASSERT_EQ(error, ERROR_OUTOFMEMORY) << from;
    }
    EXPECT_GT(from, 0); // the listing allocates, so some attempts were refused
    EXPECT_STREQ(records[1].SerialNumber, "AB000002");
}

} // namespace
