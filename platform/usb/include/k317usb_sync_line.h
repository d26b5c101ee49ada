// The synchronisation line that receivers plugged into one cable share. A receiver that fires
// the line triggers every receiver on it that is armed, itself included, at one instant; a
// receiver on no line reaches nobody, not even itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace k317usb {

class SyncMember {
public:
    virtual ~SyncMember() = default;
    virtual void trigger(int64_t now) = 0;
};

class SyncLine {
public:
    void attach(const std::shared_ptr<SyncMember>& member);
    void detach(const SyncMember* member);
    // Triggers every member at `now`, one after another, with no lock of the line held.
    void fire(int64_t now);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<SyncMember>> members_;
};

} // namespace k317usb
