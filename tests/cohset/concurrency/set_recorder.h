// What a coherent set delivers, recorded by its callback, with members that count the DDC1
// blocks they bring to the set.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cohset/coh_device.h"
#include "tests/cohset/line_receivers.h"

// Records what a coherent set hands to its callback and checks that the members advance together.
// A counting member raises its own count and then forwards the block, and the recorder, called
// once the set has a full cycle, compares those counts with the number of cycles it has stored.
// The factory supplies the member pointers for that comparison. Stream threads write and test
// threads read, so the recorder's lists and its pending action share one mutex and readers receive
// copies.
class CountingMember : public OnFakeLine<CCohDevice> {
public:
    std::atomic<uint32_t> Blocks{0};

    void WINAPI DDC1StreamCallback(IK317Device* Device, void* Buffer, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override {
        // Counted before forwarding, because the forwarded block may complete the cycle and run
        // the set's callback, which expects it to be included.
        ++Blocks;
        OnFakeLine<CCohDevice>::DDC1StreamCallback(Device, Buffer, NumberOfSamples, BitsPerSample);
    }
};

// Makes counting members and remembers them in the order made.
class CountingMembers : public LineReceiverFactory {
public:
    // Mutable because CreateMember is const. The list does not delete the members, so the pointers
    // are good only while the members exist.
    mutable std::vector<CountingMember*> Members;

    // emplace_back returns the stored element, so the list and the caller get the same pointer.
    CCohDevice* CreateMember() const override { return Members.emplace_back(new CountingMember); }
};

class SetRecorder : public ICohK317DeviceSetCallback {
public:
    struct Cycle {
        uint32_t DeviceCount;
        uint32_t NumberOfSamples;
        uint32_t BitsPerSample;
        bool BuffersDistinct;
        bool InLockStep; // every member had brought exactly this many blocks
    };

    // Without a member list there is nothing to compare, and InLockStep is true in each recorded
    // cycle.
    explicit SetRecorder(const CountingMembers* members = nullptr) : m_members(members) {}

    // Runs `action` once, inside the next DDC1 callback.
    void RunInNextCycle(std::function<void(ICohK317DeviceSet*)> action) {
        std::lock_guard<std::mutex> hold(m_mutex);
        // An action that has not run yet is replaced, not queued.
        m_action = std::move(action);
    }

    void WINAPI DDC1StreamCallback(ICohK317DeviceSet* DeviceSet, uint32_t DeviceCount,
                                   void** Buffers, uint32_t NumberOfSamples,
                                   uint32_t BitsPerSample) override {
        // The action runs before the mutex is taken, so it may call the recorder's own methods;
        // std::mutex cannot be locked twice by one thread. The current cycle is not in Cycles()
        // yet at that point.
        if (auto action = TakeAction()) {
            action(DeviceSet);
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        // The set drops duplicates: three buffers of which two are equal give size 2, not 3.
        const std::set<void*> distinct(Buffers, Buffers + DeviceCount);
        bool inLockStep = true;
        if (m_members != nullptr) {
            for (const CountingMember* member : m_members->Members) {
                // size() does not count the present cycle yet: in the third callback it is 2, so
                // each member must have brought 3 blocks.
                inLockStep = inLockStep && member->Blocks == m_cycles.size() + 1;
            }
        }
        m_cycles.push_back({DeviceCount, NumberOfSamples, BitsPerSample,
                            distinct.size() == DeviceCount && !distinct.contains(nullptr),
                            inLockStep});
    }
    void WINAPI DDC2StreamCallback(ICohK317DeviceSet*, uint32_t DeviceIndex, float*,
                                   uint32_t) override {
        Note(m_ddc2, DeviceIndex);
    }
    void WINAPI DDC2PreprocessedStreamCallback(ICohK317DeviceSet*, uint32_t DeviceIndex, float*,
                                               uint32_t, float, float) override {
        Note(m_processed, DeviceIndex);
    }
    void WINAPI AudioStreamCallback(ICohK317DeviceSet*, uint32_t DeviceIndex, uint32_t Type, float*,
                                    uint32_t) override {
        // Member 1 with type 2 is noted as 12, which stays unambiguous while types are below 10.
        Note(m_audio, DeviceIndex * 10 + Type);
    }

    std::vector<Cycle> Cycles() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_cycles;
    }
    // Member indices of the DDC2 and processed-DDC2 calls; index * 10 + type of the audio ones.
    std::vector<uint32_t> DDC2() { return Copy(m_ddc2); }
    std::vector<uint32_t> Processed() { return Copy(m_processed); }
    std::vector<uint32_t> Audio() { return Copy(m_audio); }

private:
    std::function<void(ICohK317DeviceSet*)> TakeAction() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Leaves an empty function behind, which tests as false, so the action runs once.
        return std::exchange(m_action, nullptr);
    }
    void Note(std::vector<uint32_t>& calls, uint32_t value) {
        std::lock_guard<std::mutex> hold(m_mutex);
        calls.push_back(value);
    }
    std::vector<uint32_t> Copy(const std::vector<uint32_t>& calls) {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The copy is made before the lock is released.
        return calls;
    }

    const CountingMembers* m_members;
    std::mutex m_mutex;
    std::function<void(ICohK317DeviceSet*)> m_action;
    std::vector<Cycle> m_cycles;
    std::vector<uint32_t> m_ddc2;
    std::vector<uint32_t> m_processed;
    std::vector<uint32_t> m_audio;
};

// Polls `done` until it holds, for at most a generous limit; false when it never did.
inline bool Eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested first, so one that already holds returns without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
