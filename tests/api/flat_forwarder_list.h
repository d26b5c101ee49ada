// Every exported forwarder as a name, whether it takes a pointer, and a call with a given
// handle and zero arguments (null pointers), built from the same list that defines them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/K317API.h"

struct ForwarderCall {
    std::string name;
    bool takesPointer;
    BOOL (*call)(uint32_t handle);
};

template <class... Arguments>
BOOL CallWithZeroArguments(BOOL (*forwarder)(uint32_t, Arguments...), uint32_t handle) {
    return forwarder(handle, Arguments{}...);
}

inline const std::vector<ForwarderCall>& AllForwarders() {
    static const std::vector<ForwarderCall> forwarders = {
#define K317_FORWARDER(Name, Parameters, Arguments)                                                \
    {#Name, std::string(#Parameters).find('*') != std::string::npos,                               \
     [](uint32_t handle) { return CallWithZeroArguments(&::Name, handle); }},
#include "api/flat_forwarders.inc"
#undef K317_FORWARDER
    };
    return forwarders;
}
