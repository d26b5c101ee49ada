// The FPGA image at power-on: the embedded resource, or a debug image in a given folder that the
// user agrees to, with the question asked only for a file of the image's size.
#include "engine/transport/fpga_image.h"
#include "engine/transport/library_module.h"
#include "platform/fpga/k317_fpga_image.h"

#include <k317win32_test.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks which image FpgaImage::Load ends up holding, and whether it asks the user first. Each
// test puts a debug file into the fixture's own temporary folder or leaves it out, scripts the
// message box answers or swaps the resource, then loads and compares bytes, error code and
// recorded questions. The scripted boxes and resources live outside the fixture object, so its
// constructor resets the former and its destructor restores the latter.
constexpr UINT kQuestionType = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL | MB_TOPMOST;

std::vector<unsigned char> BuiltImage() {
    std::vector<unsigned char> image(K317FpgaImageSize);
    for (uint32_t i = 0; i < K317FpgaImageSize; ++i)
        image[i] = K317FpgaImageByte(i);
    return image;
}

class FpgaImageTest : public ::testing::Test {
protected:
    FpgaImageTest() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The temporary path already ends in a backslash. The process id keeps test processes
        // running side by side out of each other's folder.
        folder = std::string(temp) + "k317-fpga-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
        k317test::ResetMessageBoxes();
    }
    // The file goes first because RemoveDirectoryA removes only an empty folder. If no test wrote
    // the file, the delete simply fails.
    ~FpgaImageTest() override {
        DeleteFileA(File().c_str());
        RemoveDirectoryA(folder.c_str());
        k317test::RestoreResources();
    }
    std::string File() const { return folder + "fpga_debug.rbf"; }
    void WriteDebugImage(const std::vector<unsigned char>& bytes) { WriteFileAt(File(), bytes); }
    // Returns void because the ASSERT macros need that. CREATE_ALWAYS truncates, so a test can
    // write several sizes in turn to the same path.
    static void WriteFileAt(const std::string& path, const std::vector<unsigned char>& bytes) {
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(file);
    }
    std::vector<unsigned char> Loaded(const FpgaImage& image) {
        const auto* bytes = static_cast<const unsigned char*>(image.Data());
        return {bytes, bytes + image.Size()};
    }
    DWORD Load(FpgaImage& image, const std::string& from) {
        return image.Load(from, "K3170042", LibraryModule(), kFpgaResourceId);
    }

    std::string folder;
};

TEST_F(FpgaImageTest, WithoutDebugImageTheResourceIsSentSilently) {
    for (const std::string& from : {folder, std::string()}) {
        FpgaImage image;
        ASSERT_EQ(Load(image, from), 0u);
        EXPECT_FALSE(image.FromDebugFile());
        EXPECT_EQ(Loaded(image), BuiltImage());
    }
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

TEST_F(FpgaImageTest, DebugImageOfAnotherSizeIsIgnoredWithoutAQuestion) {
    // One byte short, one byte over and empty: only an exact size match may lead to the question.
    for (uint32_t size : {K317FpgaImageSize - 1, K317FpgaImageSize + 1, 0u}) {
        WriteDebugImage(std::vector<unsigned char>(size, 0xEE));
        FpgaImage image;
        ASSERT_EQ(Load(image, folder), 0u);
        EXPECT_FALSE(image.FromDebugFile());
    }
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

TEST_F(FpgaImageTest, DebugImageIsSentOnlyWhenTheUserAgrees) {
    std::vector<unsigned char> debug = BuiltImage();
    // Flipping every bit makes each byte differ from the built image, so the comparisons below
    // cannot mistake one for the other.
    for (auto& b : debug)
        b ^= 0xFF;
    WriteDebugImage(debug);
    // Answers are used in order: the first load is declined, the second accepted.
    k317test::ScriptMessageBoxAnswers({IDNO, IDYES});

    FpgaImage declined;
    ASSERT_EQ(Load(declined, folder), 0u);
    EXPECT_EQ(Loaded(declined), BuiltImage());

    FpgaImage accepted;
    ASSERT_EQ(Load(accepted, folder), 0u);
    EXPECT_TRUE(accepted.FromDebugFile());
    EXPECT_EQ(Loaded(accepted), debug);

    const auto calls = k317test::MessageBoxCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.text, "Do you want to use fpga_debug.rbf?");
        EXPECT_EQ(call.caption, "K317API - K3170042");
        EXPECT_EQ(call.type, kQuestionType);
    }
}

// The file's whole path must fit the platform's path limit; a longer one is not opened.
TEST_F(FpgaImageTest, DebugImageBeyondThePathLimitIsNotOpened) {
    // Each name fits the 255 characters allowed for one path component, but the two together
    // exceed the 260 of MAX_PATH.
    const std::string outer = folder + std::string(150, 'a') + "\\";
    const std::string inner = outer + std::string(150, 'b') + "\\";
    ASSERT_TRUE(CreateDirectoryA(outer.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(inner.c_str(), nullptr));
    const std::string file = inner + "fpga_debug.rbf";
    // A valid image of the right size, so only the path's length can keep it from being offered.
    WriteFileAt(file, BuiltImage());
    FpgaImage image;
    EXPECT_EQ(Load(image, inner), 0u);
    EXPECT_FALSE(image.FromDebugFile());
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
    // Removed from the inside out, since the fixture's destructor can remove its folder only when
    // it is empty.
    DeleteFileA(file.c_str());
    RemoveDirectoryA(inner.c_str());
    RemoveDirectoryA(outer.c_str());
}

TEST_F(FpgaImageTest, MissingOrWrongSizedResourceIsAnInternalError) {
    FpgaImage image;
    // One byte too many: the resource is found, but its size is wrong. The removal below covers
    // the missing case.
    k317test::ReplaceResource(nullptr, 10, 100, std::vector<unsigned char>(K317FpgaImageSize + 1));
    EXPECT_EQ(Load(image, folder), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
    k317test::RemoveResource(nullptr, 10, 100);
    EXPECT_EQ(Load(image, folder), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
    // After the refused loads the object holds no image at all.
    EXPECT_EQ(image.Data(), nullptr);
    // A declined debug image falls back to the same refusal.
    WriteDebugImage(BuiltImage());
    k317test::ScriptMessageBoxAnswers({IDNO});
    EXPECT_EQ(Load(image, folder), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
}

} // namespace
