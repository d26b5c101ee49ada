#include "dsp/fft_table_cache.h"

#include "dsp/fft_heap.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <map>
#include <new>
#include <numbers>
#include <utility>

namespace {

// Position, counted in scalars, of the even scalar index s after reversing the bits 2, 4, 8, ...
// below `limit`: 2 rev(s / 2) over log2(limit / 2) bits.
uint32_t ReversedPosition(uint32_t s, uint32_t limit) {
    uint32_t r = 0;
    for (uint32_t c = 2; c < limit; c <<= 1) {
        if (s & c) {
            r += 1;
        }
        r <<= 1;
    }
    return r;
}

void BuildHalfBitReversal(void* entries, uint32_t n) {
    auto* e = static_cast<uint32_t*>(entries);
    const uint32_t m = n / 2;
    for (uint32_t i = 0; i < m; ++i) {
        e[i] = 2 * i;
    }
    // j runs through 0 .. m-1 in bit-reversed order; each pair is exchanged once.
    uint32_t j = 0;
    for (uint32_t i = 0; i < m; ++i) {
        if (j > i) {
            e[j] = 2 * i;
            e[i] = 2 * j;
        }
        uint32_t h = m / 2;
        while (j >= h && h > 0) {
            j -= h;
            h /= 2;
        }
        j += h;
    }
}

void BuildFullBitReversal(void* entries, uint32_t n) {
    auto* e = static_cast<uint32_t*>(entries);
    for (uint32_t i = 0; i < n; ++i) {
        e[i] = 2 * i;
    }
    for (uint32_t s = 2; s < 2 * n - 2; s += 2) {
        const uint32_t r = ReversedPosition(s, 2 * n);
        if (s < r) {
            e[s / 2] = r;
            e[r / 2] = s;
        }
    }
}

// Pairs (-sin t, cos t), the angle carried as a running sum in double precision.
template <typename Real>
void BuildTwiddle(void* entries, uint32_t n) {
    auto* e = static_cast<Real*>(entries);
    const double step = 2 * std::numbers::pi / n;
    double angle = 0;
    for (uint32_t k = 0; k < n / 2; ++k) {
        e[2 * k] = static_cast<Real>(-std::sin(angle));
        e[2 * k + 1] = static_cast<Real>(std::cos(angle));
        angle += step;
    }
}

// Pairs e^(+j 2 pi m / N), m = 0 .. N/4 - 1, built from one octant, then put in bit-reversed
// order of m.
template <typename Real>
void BuildSplit(void* entries, uint32_t n) {
    auto* w = static_cast<Real*>(entries);
    const uint32_t h = n / 4;
    const uint32_t half = n / 2;
    const double step = std::atan(1.0) / h;
    w[0] = 1;
    w[1] = 0;
    w[h] = w[h + 1] = static_cast<Real>(std::cos(std::atan(1.0)));
    for (uint32_t j = 2; j + 2 <= h; j += 2) {
        const auto c = static_cast<Real>(std::cos(j * step));
        const auto s = static_cast<Real>(std::sin(j * step));
        w[j] = c;
        w[j + 1] = s;
        w[half - j] = s;
        w[half - j + 1] = c;
    }
    for (uint32_t s = 2; s < half - 2; s += 2) {
        const uint32_t r = ReversedPosition(s, half);
        if (s < r) {
            std::swap(w[s], w[r]);
            std::swap(w[s + 1], w[r + 1]);
        }
    }
}

// A table block is one heap allocation: the u32 holder count, then the entries from the first
// boundary of their own alignment.
struct TableKind {
    size_t EntryOffset;
    size_t BytesPerHalfLength; // the entries take this many bytes times N/2
    void (*Build)(void* entries, uint32_t n);
};

enum TableId { HalfBitReversal, FullBitReversal, TwiddleF32, TwiddleF64, SplitF32, SplitF64 };
constexpr int kTableIdCount = 6;

// Entries: N/2 u32, N u32, N scalars, N scalars, N/2 scalars, N/2 scalars.
constexpr TableKind kKinds[kTableIdCount] = {
    {sizeof(uint32_t), sizeof(uint32_t), BuildHalfBitReversal},
    {sizeof(uint32_t), 2 * sizeof(uint32_t), BuildFullBitReversal},
    {sizeof(uint32_t), 2 * sizeof(float), BuildTwiddle<float>},
    {sizeof(double), 2 * sizeof(double), BuildTwiddle<double>},
    {sizeof(uint32_t), sizeof(float), BuildSplit<float>},
    {sizeof(double), sizeof(double), BuildSplit<double>},
};

size_t EntryBytes(const TableKind& kind, uint32_t n) {
    return kind.BytesPerHalfLength * (n / 2);
}

void* Entries(uint32_t* block, const TableKind& kind) {
    return reinterpret_cast<unsigned char*>(block) + kind.EntryOffset;
}

// Set once the store has been torn down at unload: a release from an object destroyed after it
// then finds nothing to do. Trivially destructible, so it outlives the store.
constinit std::atomic<bool> g_storeGone{false};

class TableStore {
public:
    TableStore() { InitializeCriticalSection(&CacheLock); }
    // Unload frees the tables still held and the lock, and leaves nothing behind.
    ~TableStore() {
        g_storeGone.store(true);
        for (auto& map : Maps)
            for (auto& entry : map)
                FftFree(entry.second);
        DeleteCriticalSection(&CacheLock);
    }
    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    void Enter() { EnterCriticalSection(&CacheLock); }
    void Leave() { LeaveCriticalSection(&CacheLock); }

    void* Acquire(TableId id, uint32_t n) {
        if (!IsFftSize(n)) {
            return nullptr;
        }
        const TableKind& kind = kKinds[id];
        Guard guard(*this);
        auto& map = Maps[id];
        if (auto found = map.find(n); found != map.end()) {
            ++*found->second;
            return Entries(found->second, kind);
        }
        auto* block = static_cast<uint32_t*>(FftAllocate(kind.EntryOffset + EntryBytes(kind, n)));
        if (!block) {
            return nullptr;
        }
        *block = 1;
        kind.Build(Entries(block, kind), n);
        try {
            map.emplace(n, block);
        } catch (const std::bad_alloc&) {
            FftFree(block);
            return nullptr;
        }
        return Entries(block, kind);
    }

    void Release(TableId id, uint32_t n) {
        Guard guard(*this);
        auto& map = Maps[id];
        const auto found = map.find(n);
        if (found == map.end()) {
            return;
        }
        if (--*found->second == 0) {
            FftFree(found->second);
            map.erase(found);
        }
    }

private:
    class Guard {
    public:
        explicit Guard(TableStore& store) : Store(store) { Store.Enter(); }
        ~Guard() { Store.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        TableStore& Store;
    };

    CRITICAL_SECTION CacheLock;
    std::map<uint32_t, uint32_t*> Maps[kTableIdCount]; // N -> block
};

// A static object of its own, built right after the library's table locks (priority 200) and
// so torn down before them at unload.
TableStore g_store __attribute__((init_priority(201)));

TableStore* Store() {
    return g_storeGone.load() ? nullptr : &g_store;
}

template <typename Entry>
const Entry* AcquireTable(TableId id, uint32_t n) {
    TableStore* store = Store();
    return store ? static_cast<const Entry*>(store->Acquire(id, n)) : nullptr;
}

void ReleaseTable(TableId id, uint32_t n) {
    if (TableStore* store = Store())
        store->Release(id, n);
}

} // namespace

const uint32_t* FftTableCache::AcquireHalfBitReversal(uint32_t n) {
    return AcquireTable<uint32_t>(HalfBitReversal, n);
}
void FftTableCache::ReleaseHalfBitReversal(uint32_t n) {
    ReleaseTable(HalfBitReversal, n);
}
const uint32_t* FftTableCache::AcquireFullBitReversal(uint32_t n) {
    return AcquireTable<uint32_t>(FullBitReversal, n);
}
void FftTableCache::ReleaseFullBitReversal(uint32_t n) {
    ReleaseTable(FullBitReversal, n);
}
const float* FftTableCache::AcquireTwiddleF32(uint32_t n) {
    return AcquireTable<float>(TwiddleF32, n);
}
void FftTableCache::ReleaseTwiddleF32(uint32_t n) {
    ReleaseTable(TwiddleF32, n);
}
const double* FftTableCache::AcquireTwiddleF64(uint32_t n) {
    return AcquireTable<double>(TwiddleF64, n);
}
void FftTableCache::ReleaseTwiddleF64(uint32_t n) {
    ReleaseTable(TwiddleF64, n);
}
const float* FftTableCache::AcquireSplitF32(uint32_t n) {
    return AcquireTable<float>(SplitF32, n);
}
void FftTableCache::ReleaseSplitF32(uint32_t n) {
    ReleaseTable(SplitF32, n);
}
const double* FftTableCache::AcquireSplitF64(uint32_t n) {
    return AcquireTable<double>(SplitF64, n);
}
void FftTableCache::ReleaseSplitF64(uint32_t n) {
    ReleaseTable(SplitF64, n);
}

void FftTableCache::EnterCacheLock() {
    if (TableStore* store = Store())
        store->Enter();
}
void FftTableCache::LeaveCacheLock() {
    if (TableStore* store = Store())
        store->Leave();
}
