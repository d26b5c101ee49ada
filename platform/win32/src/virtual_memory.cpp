// VirtualAlloc/VirtualFree over anonymous mappings: page-aligned and zero-filled. Each
// reservation's size is remembered so MEM_RELEASE with size 0 frees it whole.
#include "error_map.h"
#include "kernel_object.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

using namespace k317w32;

namespace {

// The mutex guards the map. Lengths are whole pages, and an entry stays until MEM_RELEASE,
// whatever is committed or decommitted inside it.
struct Reservations {
    std::mutex mutex;
    std::map<uintptr_t, size_t> sizes; // base -> length
};

Reservations& reservations() {
    static Reservations* instance = new Reservations;
    return *instance;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

size_t roundUpToPages(size_t size) {
    // Relies on the page size being a power of two. With 4096-byte pages, 1 and 4096 both give
    // 4096, and 4097 gives 8192.
    return (size + pageSize() - 1) & ~(pageSize() - 1);
}

// Writes *prot only when it returns true; other protections are refused.
bool protectionFor(DWORD protect, int* prot) {
    switch (protect) {
    case PAGE_NOACCESS:
        *prot = PROT_NONE;
        return true;
    case PAGE_READONLY:
        *prot = PROT_READ;
        return true;
    case PAGE_READWRITE:
        *prot = PROT_READ | PROT_WRITE;
        return true;
    default:
        return false;
    }
}

// The reservation that holds [address, address + size), or false.
bool findReservation(uintptr_t address, size_t size, uintptr_t* base, size_t* length) {
    // The caller must already hold the mutex: it is not recursive, so locking it here would
    // deadlock.
    auto& r = reservations();
    // This finds the first base above the address, so the entry before it is the only one that can
    // contain the address.
    auto it = r.sizes.upper_bound(address);
    if (it == r.sizes.begin())
        return false;
    --it;
    if (address + size > it->first + it->second)
        return false;
    *base = it->first;
    *length = it->second;
    return true;
}

LPVOID reserve(size_t size, int prot) {
    // The rounded length is what gets recorded, so later range checks and the final munmap cover
    // whole pages.
    size = roundUpToPages(size);
    void* memory = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    std::lock_guard lock(reservations().mutex);
    reservations().sizes[reinterpret_cast<uintptr_t>(memory)] = size;
    return memory;
}

// Commits pages of an existing reservation.
LPVOID commit(uintptr_t address, size_t size, int prot) {
    uintptr_t first = address & ~(pageSize() - 1);
    // The range grows to every page it touches. With 4096-byte pages, address 0x10FFF and size 2
    // give first 0x10000 and length 0x2000, since the two bytes straddle a page boundary.
    size_t length = roundUpToPages(address + size - first);
    std::lock_guard lock(reservations().mutex);
    uintptr_t base;
    size_t total;
    if (!findReservation(first, length, &base, &total))
        return fail(ERROR_INVALID_ADDRESS, nullptr);
    // Only the protection changes, so committing pages that are already committed keeps their
    // contents.
    if (mprotect(reinterpret_cast<void*>(first), length, prot) != 0)
        return failFromErrno<LPVOID>(nullptr);
    return reinterpret_cast<LPVOID>(first);
}

} // namespace

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                           DWORD flProtect) {
    int prot;
    if (dwSize == 0 || !protectionFor(flProtect, &prot) ||
        !(flAllocationType & (MEM_COMMIT | MEM_RESERVE)) ||
        (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE)))
        return fail(ERROR_INVALID_PARAMETER, nullptr);
    // Keeps the rounding in reserve from wrapping around to a tiny length.
    if (dwSize > SIZE_MAX - pageSize())
        return fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (!lpAddress) {
        // A reservation alone is not accessible until committed.
        return reserve(dwSize, (flAllocationType & MEM_COMMIT) ? prot : PROT_NONE);
    }
    if (!(flAllocationType & MEM_COMMIT))
        return fail(ERROR_INVALID_ADDRESS, nullptr); // reserving at a chosen address
    return commit(reinterpret_cast<uintptr_t>(lpAddress), dwSize, prot);
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    // Held across both munmap and erase: reserve may be handed the freed address at once, and its
    // new entry must go in after the old one is erased.
    std::lock_guard lock(reservations().mutex);
    auto& sizes = reservations().sizes;
    if (dwFreeType == MEM_RELEASE) {
        if (dwSize != 0)
            return fail(ERROR_INVALID_PARAMETER, FALSE);
        // Release needs the exact base; an address inside a reservation is not found.
        auto it = sizes.find(address);
        if (it == sizes.end())
            return fail(ERROR_INVALID_ADDRESS, FALSE);
        munmap(lpAddress, it->second);
        sizes.erase(it);
        return TRUE;
    }
    if (dwFreeType == MEM_DECOMMIT) {
        uintptr_t base;
        size_t total;
        uintptr_t first = address & ~(pageSize() - 1);
        // Size 0 means the whole reservation, whose length is known only after the lookup, so the
        // lookup checks just the address.
        size_t length = dwSize ? roundUpToPages(address + dwSize - first) : 0;
        if (!findReservation(first, length, &base, &total))
            return fail(ERROR_INVALID_ADDRESS, FALSE);
        if (dwSize == 0) {
            if (first != base)
                return fail(ERROR_INVALID_ADDRESS, FALSE);
            length = total;
        }
        // Decommitted pages read back as zero once committed again.
        madvise(reinterpret_cast<void*>(first), length, MADV_DONTNEED);
        // The entry stays in the map, so the range remains reserved and can be committed again.
        mprotect(reinterpret_cast<void*>(first), length, PROT_NONE);
        return TRUE;
    }
    return fail(ERROR_INVALID_PARAMETER, FALSE);
}
