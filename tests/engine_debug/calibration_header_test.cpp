/*
 * Checks the calibration header that CDeviceDebug writes, byte for byte, and the dated serial
 * number inside it. Each test gets an object without a receiver and an empty folder, sets a manual
 * clock where the date matters, writes the header and reads the file back. Failures are provoked
 * with a null path, a missing folder and a limit on the size of files, and are checked by return
 * value, last error and what is left on disk.
 */
#include <gtest/gtest.h>
#include <k317win32_test.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/debug/calibration_header.h"
#include "engine/debug/device_debug.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the \r\n line ends as they are. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of this process cannot grow past `bytes` while it exists; a write beyond fails.
class FileSizeLimit {
public:
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default; ignored, it
    // lets the write fail with an error instead. Only the soft limit is lowered, so the destructor
    // may raise it again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so the signal is ignored for as long as the
        // lowered limit holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t previousHandler_;
};

class CalibrationHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders. Leftovers under the same name are removed first.
        folder = fs::temp_directory_path() /
                 ("k317_header_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        debug->Release();
        fs::remove_all(folder);
    }

    CDeviceDebug* debug = new CDeviceDebug(); // no receiver is needed
    fs::path folder;
};

TEST_F(CalibrationHeaderTest, WritesTheDefaultTableWithTheDatedSerialNumberInTextMode) {
    // The third field of SYSTEMTIME is the day of the week, so this is the 17th of December and
    // not the 4th; the serial number becomes 26, M, 17 and 001.
    k317test::ManualClock clock(false, SYSTEMTIME{2026, 12, 4, 17, 9, 30, 0, 0});
    const fs::path header = folder / "calibration.h";
    std::ofstream(header) << "an older and much longer file that is to be replaced entirely\n"
                          << std::string(600, 'x');

    ASSERT_TRUE(debug->WriteCalibrationHeader(header.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    EXPECT_EQ(ReadFile(header), "#define SERIAL_NUMBER \"26M17001\"\r\n"
                                "#define HW_VERSION 0x100\r\n"
                                "#define FW_VERSION 0x100\r\n"
                                "\r\n"
                                "#define CALIB_VERSION 0x100\r\n"
                                "#define CALIB_COUNT 9\r\n"
                                "#define CALIB_DATA { {100000,1410},{1000000,1380},{5000000,1380},"
                                "{25000000,1520},{35000000,1670},{58000000,2220},{60000000,1940},"
                                "{80000000,1960},{85000000,2350} }\r\n"
                                "\r\n");
    // Exactly the file asked for, and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The year counts from 2000 without padding, so 2000 gives a single 0 and a string of seven
// characters. The letter is A plus the month: 1 is B, 12 is M. For 2105 the full text 105D04001
// has nine characters and loses its last.
TEST_F(CalibrationHeaderTest, SerialNumberTakesMonthLetterFromBAndIsCutToEightCharacters) {
    struct Case {
        WORD year, month, day;
        const char* serial;
    } cases[] = {
        {2024, 1, 1, "24B01001"},
        {2026, 12, 17, "26M17001"},
        {2000, 6, 30, "0G30001"},
        {2105, 3, 4, "105D0400"}, // a three-digit year pushes the sequence's end off
    };
    for (const Case& c : cases) {
        char serial[9];
        // Eight characters and the terminator fill the array exactly; the '#' filling would expose
        // a terminator that was not written.
        std::memset(serial, '#', sizeof serial);
        FormatDatedSerialNumber(SYSTEMTIME{c.year, c.month, 0, c.day, 0, 0, 0, 0}, serial);
        EXPECT_STREQ(serial, c.serial) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST_F(CalibrationHeaderTest, ReportsAPathThatCannotBeOpenedOrWritten) {
    EXPECT_FALSE(debug->WriteCalibrationHeader(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    const fs::path missing = folder / "missing" / "calibration.h";
    EXPECT_FALSE(debug->WriteCalibrationHeader(missing.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_OPEN_FAILED);
    EXPECT_FALSE(fs::exists(folder / "missing")); // no folder is made for it

    // A file system that takes only the first 100 bytes: what was written stays.
    k317test::ManualClock clock;
    const fs::path header = folder / "partial.h";
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(debug->WriteCalibrationHeader(header.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
    EXPECT_EQ(ReadFile(header), std::string("#define SERIAL_NUMBER \"24B01001\"\r\n"
                                            "#define HW_VERSION 0x100\r\n"
                                            "#define FW_VERSION 0x100\r\n\r\n"
                                            "#define CALI")); // cut at 100 bytes
}

TEST_F(CalibrationHeaderTest, TakesThePathInEitherForm) {
    k317test::ManualClock clock;
    const fs::path header = folder / "windows_form.h";
    std::string windowsForm = "Z:" + header.string();
    for (char& c : windowsForm)
        if (c == '/')
            c = '\\';
    ASSERT_TRUE(debug->WriteCalibrationHeader(windowsForm.c_str())) << GetLastError();
    // The file is read through its native path, which shows that the drive form led to the same
    // place. The 33 characters are the 32 of the first line and its \r.
    EXPECT_EQ(ReadFile(header).substr(0, 33), "#define SERIAL_NUMBER \"24B01001\"\r");
}

} // namespace
