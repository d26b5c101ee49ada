// System worker threads: each runs its jobs one after the other at PASSIVE_LEVEL, as the
// kernel's worker threads do for the PnP and power managers.
#pragma once

#include <functional>

namespace k317kernel {

enum class Worker {
    Power, // power requests from PoRequestPowerIrp
    System // removes that waited for a device's last handle, deferred closes
};

void postWork(Worker worker, std::function<void()> job);

} // namespace k317kernel
