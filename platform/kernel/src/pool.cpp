/*
 * Hands out kernel pool from the C++ heap and keeps a record of each live block in one table
 * guarded by a mutex. Allocation checks the IRQL, consults the test's failure hook, then records
 * tag, size and owning driver; release looks the block up and bug checks on a mismatch. What
 * remains in the table for a driver is what it has not freed.
 */
#include "pool.h"
#include "bug_check.h"
#include "kernel_thread.h"

#include <k317kernel_test.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace k317kernel::pool {
namespace {

constexpr unsigned char kFreshFill = 0xCD; // new pool is not zeroed; this makes that visible
constexpr std::align_val_t kAlignment{16};

struct Block {
    ULONG tag;
    size_t bytes;
    PDRIVER_OBJECT driver;
};

struct Pool {
    std::mutex mutex;
    std::unordered_map<void*, Block> blocks;
    std::function<bool(const std::string&, size_t)> fail;
    std::atomic<bool> failMappings{false};
};

// Never destroyed, so pool calls made while the process shuts down still find the table.
Pool& thePool() {
    static Pool* pool = new Pool;
    return *pool;
}

KIRQL highestIrqlFor(POOL_TYPE type) {
    return type == PagedPool ? APC_LEVEL : DISPATCH_LEVEL;
}

} // namespace

// The bytes come out in memory order, undoing tagOf on a little-endian machine. The length is
// passed because there is no terminator.
std::string tagText(ULONG tag) {
    char text[4];
    std::memcpy(text, &tag, 4);
    return std::string(text, 4);
}

void* allocate(POOL_TYPE type, size_t bytes, ULONG tag, const char* routine, Owner owner) {
    requireIrqlAtMost(highestIrqlFor(type), routine);
    Pool& pool = thePool();
    std::lock_guard lock(pool.mutex);
    // The hook runs with the pool mutex held, so it must not allocate or free pool itself.
    if (pool.fail && pool.fail(tagText(tag), bytes))
        return nullptr;
    // A request for 0 bytes still gets a distinct address, while the table records its size as 0.
    void* block = ::operator new(bytes ? bytes : 1, kAlignment, std::nothrow);
    if (!block)
        return nullptr;
    std::memset(block, kFreshFill, bytes);
    pool.blocks.emplace(
        block, Block{tag, bytes, owner == Owner::System ? nullptr : currentThread().driver});
    return block;
}

void release(void* block, const ULONG* tag, const char* routine) {
    requireIrqlAtMost(DISPATCH_LEVEL, routine);
    Pool& pool = thePool();
    std::unique_lock lock(pool.mutex);
    auto it = pool.blocks.find(block);
    // Freed blocks leave the table, so this also catches a double free, as well as a null pointer.
    if (it == pool.blocks.end())
        bugCheck(BugCheck::BadPoolCaller,
                 std::string(routine) + " of memory that is not an allocated pool block");
    if (tag && it->second.tag != *tag)
        bugCheck(BugCheck::BadPoolCaller, std::string(routine) + " with tag \"" + tagText(*tag) +
                                              "\" of a block tagged \"" + tagText(it->second.tag) +
                                              "\"");
    // The entry goes before the memory does; otherwise another thread could be given the same
    // address while the old record still stood.
    pool.blocks.erase(it);
    lock.unlock();
    ::operator delete(block, kAlignment);
}

bool mappingsFail() {
    return thePool().failMappings;
}

} // namespace k317kernel::pool

namespace k317kernel {

// A null driver selects the blocks owned by the system or allocated while no driver's code ran.
std::vector<PoolBlock> OutstandingPool(_DRIVER_OBJECT* driver) {
    auto& pool = pool::thePool();
    std::lock_guard lock(pool.mutex);
    std::vector<PoolBlock> blocks;
    for (const auto& [address, block] : pool.blocks)
        if (block.driver == driver)
            blocks.push_back({pool::tagText(block.tag), block.bytes});
    return blocks;
}

// An empty function turns injected failures off.
void SetPoolFailure(std::function<bool(const std::string&, size_t)> fail) {
    auto& pool = pool::thePool();
    std::lock_guard lock(pool.mutex);
    pool.fail = std::move(fail);
}

void FailSystemMappings(bool fail) {
    pool::thePool().failMappings = fail;
}

} // namespace k317kernel

using namespace k317kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return pool::allocate(PoolType, NumberOfBytes, Tag, "ExAllocatePoolWithTag");
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    pool::release(P, &Tag, "ExFreePoolWithTag");
}

// Without a tag, only the block's presence in the table is checked.
VOID ExFreePool(PVOID P) {
    pool::release(P, nullptr, "ExFreePool");
}
