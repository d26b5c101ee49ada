// A diagnostic object attached to a receiver object that is open on a fake receiver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/debug/device_debug.h"
#include "tests/engine_debug/fake_pipe_receiver.h"

// Polls until `condition` holds; false after 10 s of real time (a hung test, not a result).
template <class Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class DebugObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = new CDevice();
        const DeviceInfo info = fake.record();
        ASSERT_TRUE(receiver->Open(&info)) << GetLastError();
        debug = new CDeviceDebug();
        ASSERT_TRUE(debug->AttachDevice(receiver));
    }
    void TearDown() override {
        if (debug)
            debug->Release();
        if (receiver)
            receiver->Release();
    }

    FakePipeDriver& driver() { return fake.driver(); }
    std::vector<FakePipeDriver::Request> Aborts() { return driver().Requests(IoctlAbortReadPipe); }

    FakePipeReceiver fake; // outlives the receiver, whose close reaches it
    CDevice* receiver = nullptr;
    CDeviceDebug* debug = nullptr;
};
