// An independent model of the simulated receiver's noise, for checking its blocks.
#pragma once

#include <cstdint>
#include <vector>

// The components that the noise generator yields from `state` on, and the state after them.
inline std::vector<int32_t> ModelDemoNoise(uint32_t& state, size_t components) {
    std::vector<int32_t> out(components);
    for (int32_t& value : out) {
        state = state * 214013u + 2531011u;
        value = (static_cast<int32_t>(state >> 16 & 0x7FFF) - 16384) * 16;
    }
    return out;
}
