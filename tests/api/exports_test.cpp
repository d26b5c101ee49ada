// libK317API.so exports exactly the flat interface: the four table functions and one forwarder
// per receiver operation that the flat interface offers, undecorated, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/api/flat_forwarder_list.h"

namespace {

// The dynamic symbols that the library defines, from `nm -D --defined-only`.
std::set<std::string> DefinedDynamicSymbols() {
    std::string command = std::string(K317_NM) + " -D --defined-only " + K317API_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> names;
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            names.insert(name);
        }
    }
    pclose(pipe);
    return names;
}

TEST(Exports, AreExactlyTheFactoryAndTheFlatInterface) {
    std::set<std::string> expected = {"CreateInstance", "GetDeviceList", "OpenDevice",
                                      "CloseDevice", "SetCallbacks"};
    for (const ForwarderCall& forwarder : AllForwarders()) {
        EXPECT_TRUE(expected.insert(forwarder.name).second) << forwarder.name;
    }
    ASSERT_EQ(expected.size(), 90u);
    // The receiver operations that have no flat form.
    for (const char* name : {"AddRef", "Release", "Open", "Close", "IsOpen", "SetCallback",
                             "GetCallback", "GetCalibrationCurve"}) {
        EXPECT_EQ(expected.count(name), 0u) << name;
    }

    EXPECT_EQ(DefinedDynamicSymbols(), expected);
}

} // namespace
