// Powering a receiver offers the debug image that lies beside the host program, and sends it
// when the user agrees.
#include "platform/fpga/k317_fpga_image.h"
#include "tests/engine_usb/usb_transport_fixture.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace {

// The program's folder found apart from the library's own lookup: POSIX form, with its slash.
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.find_last_of('/') + 1);
}

TEST_F(UsbTransportTest, PowerOnSendsTheDebugImageBesideTheProgramWhenTheUserAgrees) {
    const std::string file = ProgramFolder() + "fpga_debug.rbf";
    std::vector<unsigned char> debug(K317FpgaImageSize);
    for (uint32_t i = 0; i < K317FpgaImageSize; ++i)
        debug[i] = static_cast<unsigned char>(~K317FpgaImageByte(i));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(debug.data()), debug.size());
    k317test::ScriptMessageBoxAnswers({IDYES});

    ASSERT_NE(Open(), nullptr);
    const BOOL powered = transport->ChangePower(TRUE);
    std::remove(file.c_str());
    ASSERT_TRUE(powered) << GetLastError();
    EXPECT_EQ(device->LoadedImage(), debug);
    const auto calls = k317test::MessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, std::string("K317API - ") + kSerial);
}

} // namespace
