// Tagged pool. Every block is tracked with its tag, size and the driver whose code allocated
// it, so that leaks are found and frees are checked. Tests can make allocations fail.
#pragma once

#include <wdm.h>

#include <string>

namespace k317kernel::pool {

// The tag whose four bytes in memory are `text` (as "713K" lies in memory).
constexpr ULONG tagOf(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}
std::string tagText(ULONG tag);

enum class Owner {
    CurrentDriver, // the driver whose code runs (it must free the block)
    System         // the system's own, even when a driver's call made it
};

// NULL when pool is short (an injected failure). `routine` names the caller in bug checks.
void* allocate(POOL_TYPE type, size_t bytes, ULONG tag, const char* routine,
               Owner owner = Owner::CurrentDriver);
// Frees a block; with `tag` set, the block must carry it.
void release(void* block, const ULONG* tag, const char* routine);
// True when a test asked MmGetSystemAddressForMdlSafe to find no mapping.
bool mappingsFail();

} // namespace k317kernel::pool
