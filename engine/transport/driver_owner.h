// The receiver object as its transport sees it: where the stream threads hand their blocks.
#pragma once

#include <cstdint>

class CDriverOwner {
public:
    // A block of `count` complex samples of hardware channel `channel` (0 or 1), interleaved
    // I/Q integers as delivered; valid only during the call. Runs on the stream thread.
    virtual void OnStreamData(uint32_t channel, void* data, uint32_t count) = 0;
    // A block of `count` float I/Q pairs from the transport's own playback stream. Runs on the
    // playback thread.
    virtual void OnStreamFloatData(float* pairs, uint32_t count) = 0;

protected:
    ~CDriverOwner() = default;
};
