// Helpers shared by the engine core tests.
#pragma once

#include <chrono>
#include <thread>

// Polls a condition until it holds or ten seconds have passed: for waiting until another
// thread has got somewhere, whatever the speed of the machine. The limit only stops a hang.
template <class Condition>
bool Eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
