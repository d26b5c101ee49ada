// A transport owner for tests: keeps a copy of every block a transport hands over and lets a
// test wait for them; an optional hook runs inside the call, on the stream thread.
#pragma once

#include "engine/transport/driver_owner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

class RecordingOwner : public CDriverOwner {
public:
    struct Block {
        uint32_t Channel;
        uint32_t Count;
        std::vector<unsigned char> Bytes;
    };


    void OnStreamData(uint32_t channel, void* data, uint32_t count) override {
        if (Hook)
            Hook(channel, data, count);
        size_t bytes = size_t{std::min(count, KeepSamples.load())} * BytesPerSample;
        Block block{channel, count, std::vector<unsigned char>(bytes)};
        if (bytes)
            std::memcpy(block.Bytes.data(), data, bytes);
        std::lock_guard lock(Mutex);
        Blocks.push_back(std::move(block));
        Changed.notify_all();
    }

    void OnStreamFloatData(float* pairs, uint32_t count) override {
        std::lock_guard lock(Mutex);
        FloatBlocks.emplace_back(pairs, pairs + 2 * size_t{count});
        Changed.notify_all();
    }

    // Waits up to ten seconds (a guard against a hang only) for `count` integer blocks.
    bool WaitForBlocks(size_t count) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return Blocks.size() >= count; });
    }
    bool WaitForFloatBlocks(size_t count) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return FloatBlocks.size() >= count; });
    }
    size_t BlockCount() {
        std::lock_guard lock(Mutex);
        return Blocks.size();
    }
    std::vector<Block> TakeBlocks() {
        std::lock_guard lock(Mutex);
        return std::move(Blocks);
    }
    std::vector<std::vector<float>> TakeFloatBlocks() {
        std::lock_guard lock(Mutex);
        return std::move(FloatBlocks);
    }

    std::function<void(uint32_t, void*, uint32_t)> Hook;
    // What of each integer block is kept: samples of BytesPerSample bytes (8 for 32-bit, 4 for
    // 16-bit pairs), at most KeepSamples of them (0: the block is only counted).
    std::atomic<uint32_t> BytesPerSample{8};
    std::atomic<uint32_t> KeepSamples{~0u};

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<Block> Blocks;
    std::vector<std::vector<float>> FloatBlocks;
};
