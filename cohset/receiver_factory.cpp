/*
 * Creates plain receiver and set-member objects, owned by the caller, with null instead of an
 * exception when memory runs out.
 */
#include "cohset/receiver_factory.h"

#include <new>

#include "cohset/coh_device.h"

CDevice* CohReceiverFactory::CreateReceiver() const {
    return new (std::nothrow) CDevice;
}

CCohDevice* CohReceiverFactory::CreateMember() const {
    return new (std::nothrow) CCohDevice;
}

const CohReceiverFactory& CohReceiverFactory::Default() {
    static const CohReceiverFactory factory;
    return factory;
}
