// An application that plays DDC1 data back: it numbers the blocks it supplies (the first I
// component of block k holds k + 1), marks a chosen block as the last, and records what the
// playback requests asked for and which blocks came back through the DDC1 callback.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "tests/engine_core/test_support.h"
#include "tests/engine_device/test_device.h"

class PlaybackSource : public QuietCallback {
public:
    BOOL WINAPI DDC1PlaybackStreamCallback(IK317Device* device, void* buffer, uint32_t samples,
                                           uint32_t bits) override {
        const uint32_t index = Requests;
        RequestedSamples = samples;
        RequestedBits = bits;
        if (Fill) {
            Fill(buffer, samples, bits, index);
        } else {
            std::memset(buffer, 0, size_t{samples} * 2 * (bits / 8));
            WriteFirstComponent(buffer, bits, static_cast<int32_t>(index + 1));
        }
        if (Stopped) {
            Late = true;
        }
        if (OnRequest) {
            OnRequest(device, index);
        }
        ++Requests;
        return LastBlock == 0 || index + 1 < LastBlock;
    }

    void WINAPI DDC1StreamCallback(IK317Device*, void* buffer, uint32_t samples,
                                   uint32_t bits) override {
        {
            std::lock_guard<std::mutex> hold(Mutex);
            PlayedBlocks.push_back(bits == 16 ? *static_cast<int16_t*>(buffer)
                                              : *static_cast<int32_t*>(buffer));
        }
        PlayedSamples = samples;
        PlayedBits = bits;
        if (Stopped) {
            Late = true;
        }
        ++Played;
    }

    std::vector<int32_t> Blocks() {
        std::lock_guard<std::mutex> hold(Mutex);
        return PlayedBlocks;
    }
    bool Reaches(uint32_t played, uint32_t requests) {
        return Eventually([&] { return Played >= played && Requests >= requests; }) &&
               Played == played && Requests == requests;
    }

    static void WriteFirstComponent(void* buffer, uint32_t bits, int32_t value) {
        if (bits == 16) {
            *static_cast<int16_t*>(buffer) = static_cast<int16_t>(value);
        } else {
            *static_cast<int32_t*>(buffer) = value;
        }
    }

    uint32_t LastBlock = 0; // 1-based number of the block returned with FALSE; 0: none
    std::function<void(void* buffer, uint32_t samples, uint32_t bits, uint32_t index)> Fill;
    std::function<void(IK317Device*, uint32_t index)> OnRequest;
    std::atomic<uint32_t> Requests{0};
    std::atomic<uint32_t> RequestedSamples{0};
    std::atomic<uint32_t> RequestedBits{0};
    std::atomic<uint32_t> Played{0};
    std::atomic<uint32_t> PlayedSamples{0};
    std::atomic<uint32_t> PlayedBits{0};
    std::atomic<bool> Stopped{false}; // set by the test once playback has been stopped
    std::atomic<bool> Late{false};    // a callback came after that

private:
    std::mutex Mutex;
    std::vector<int32_t> PlayedBlocks;
};
