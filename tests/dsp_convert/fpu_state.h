// The x87 register tags, for checking that code which used the MMX registers emptied them:
// with any register still tagged in use, later x87 arithmetic would overflow the stack.
#pragma once

#include <cstdint>

// fxsave's abridged tag byte: one bit per x87 register, 1 where the register is in use.
inline uint8_t FpuRegistersInUse() {
    alignas(16) uint8_t area[512];
    asm volatile("fxsave %0" : "=m"(area));
    return area[4];
}

inline constexpr uint8_t kNoFpuRegisterInUse = 0;
