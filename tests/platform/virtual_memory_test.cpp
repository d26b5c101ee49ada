// VirtualAlloc/VirtualFree.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks that VirtualAlloc and VirtualFree work in whole pages, hand out zeroed memory and report
// bad requests through the last error. The tests follow one block from reserve through commit and
// decommit to release, and release what they allocated at the end.
TEST(VirtualMemory, CommitIsPageAlignedZeroedAndWritable) {
    // Three pages and 100 bytes, so the block reaches into a fourth page.
    const SIZE_T size = 3 * 4096 + 100;
    auto* memory = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 4096, 0u);
    for (SIZE_T i = 0; i < size; ++i)
        ASSERT_EQ(memory[i], 0) << i;
    std::memset(memory, 0xA5, size);
    EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(memory, 0, MEM_RELEASE)); // released already
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(VirtualMemory, ReserveThenCommitPartOfIt) {
    auto* base =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 16 * 4096, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    // The request covers offsets 4106 to 4205. It is widened to the page that holds them, so the
    // result is rounded down to offset 4096.
    void* page = VirtualAlloc(base + 4096 + 10, 100, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_EQ(page, base + 4096);
    // Marks the last byte of the page, which must read 0 after the decommit and fresh commit.
    static_cast<unsigned char*>(page)[4095] = 1;
    EXPECT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
    EXPECT_EQ(VirtualAlloc(base + 4096, 4096, MEM_COMMIT, PAGE_READWRITE), base + 4096);
    EXPECT_EQ(base[4096 + 4095], 0); // decommitted pages come back zeroed
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemory, BadArgumentsFailAndChangeNothing) {
    void* memory = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(memory, nullptr);
    // An address that did not come from VirtualAlloc. Being static, it can be used in a lambda
    // without a capture, which the plain function pointers below require.
    static int local;
    struct Case {
        const char* what;
        // Returns true when the call was refused, as every case expects.
        bool (*call)(void* memory);
        DWORD error;
    } cases[] = {
        {"size 0", [](void*) { return !VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE); },
         ERROR_INVALID_PARAMETER},
        {"bad protection", [](void*) { return !VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x1234); },
         ERROR_INVALID_PARAMETER},
        {"no type", [](void*) { return !VirtualAlloc(nullptr, 4096, 0, PAGE_READWRITE); },
         ERROR_INVALID_PARAMETER},
        {"huge", [](void*) { return !VirtualAlloc(nullptr, SIZE_MAX, MEM_COMMIT, PAGE_READWRITE); },
         ERROR_NOT_ENOUGH_MEMORY},
        {"commit outside",
         [](void*) { return !VirtualAlloc(&local, 4096, MEM_COMMIT, PAGE_READWRITE); },
         ERROR_INVALID_ADDRESS},
        {"release with size", [](void* m) { return !VirtualFree(m, 4096, MEM_RELEASE); },
         ERROR_INVALID_PARAMETER},
        {"release inside",
         [](void* m) { return !VirtualFree(static_cast<char*>(m) + 4, 0, MEM_RELEASE); },
         ERROR_INVALID_ADDRESS},
        {"bad free type", [](void* m) { return !VirtualFree(m, 0, 0); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_TRUE(c.call(memory)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The refused frees must have left the whole page usable, down to its last byte.
    static_cast<char*>(memory)[4095] = 1; // still committed
    EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
}

} // namespace
