// Loading and unloading libK317API.so, as an application that loads it at run time does.
#include <gtest/gtest.h>
#include <k317win32_test.h>

#include <dlfcn.h>

#include "include/K317API.h"

namespace {

TEST(LibraryLoad, AttachMakesTheLibraryUsableAndUnloadingLeavesNoHandleBehind) {
    // The count before loading is the baseline, so handles owned by the test program itself do not
    // matter.
    const size_t handlesBefore = k317test::OpenHandleCount();
    // The second round shows that the library can be loaded again after an unload, and that
    // leftovers do not add up.
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(K317API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_GT(k317test::OpenHandleCount(), handlesBefore); // the table locks
        auto* getDeviceList =
            reinterpret_cast<decltype(&GetDeviceList)>(dlsym(library, "GetDeviceList"));
        ASSERT_NE(getDeviceList, nullptr);
        // A stale 5 shows that the call resets the last error.
        SetLastError(5);
        EXPECT_EQ(getDeviceList(nullptr, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        ASSERT_EQ(dlclose(library), 0);
        EXPECT_EQ(k317test::OpenHandleCount(), handlesBefore) << "round " << round;
    }
}

} // namespace
