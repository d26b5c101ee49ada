/*
 * Triggers a group of members with one timestamp; it holds them weakly, so attaching keeps nobody
 * alive, and detaching also drops expired entries.
 */
#include <k317usb_sync_line.h>

#include <algorithm>

namespace k317usb {

void SyncLine::attach(const std::shared_ptr<SyncMember>& member) {
    std::lock_guard lock(mutex_);
    members_.push_back(member);
}

void SyncLine::detach(const SyncMember* member) {
    std::lock_guard lock(mutex_);
    std::erase_if(members_, [member](const std::weak_ptr<SyncMember>& entry) {
        const auto alive = entry.lock();
        return !alive || alive.get() == member;
    });
}

void SyncLine::fire(int64_t now) {
    std::vector<std::shared_ptr<SyncMember>> members;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : members_)
            if (auto member = entry.lock())
                members.push_back(std::move(member));
    }
    // The mutex is free here, so a trigger can call attach or detach without deadlock.
    for (const auto& member : members)
        member->trigger(now);
}

} // namespace k317usb
