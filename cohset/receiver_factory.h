#pragma once

class CDevice;
class CCohDevice;

// Makes the receiver objects that the coherent sets open: the receivers that discovery tests
// and the members of a set. Each returns null when out of memory. Tests substitute receivers
// whose transports reach fake devices.
class CohReceiverFactory {
public:
    virtual ~CohReceiverFactory() = default;
    virtual CDevice* CreateReceiver() const;
    virtual CCohDevice* CreateMember() const;

    // Plain receiver objects.
    static const CohReceiverFactory& Default();
};
