// A home for the decoder in a test: a temporary folder of its own (with a blank in its name) and
// the decoder library that the registry names, whose text is the stand-in decoder's script.
#pragma once

#include <gtest/gtest.h>

#include <k317win32_test.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/demod/drm_decoder.h"

inline constexpr char kLibraryKey[] = "Software\\Sarvonic\\Vendrel";

class DrmSandbox {
public:
    explicit DrmSandbox(const std::string& script = "") {
        std::string pattern = (std::filesystem::temp_directory_path() / "k317drm-XXXXXX").string();
        Root = mkdtemp(pattern.data()) != nullptr ? pattern : "";
        TempFolder = Root / "temp folder";
        LibraryFolder = Root / "decoder library";
        std::filesystem::create_directories(LibraryFolder);
        k317test::SetTempFolder(TempFolder.string());
        k317test::SetRegistryString(HKEY_LOCAL_MACHINE, kLibraryKey, "Path",
                                    LibraryFolder.string());
        SetScript(script);
    }
    ~DrmSandbox() {
        k317test::ClearRegistry();
        k317test::SetTempFolder("");
        k317test::RestoreResources();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    DrmSandbox(const DrmSandbox&) = delete;
    DrmSandbox& operator=(const DrmSandbox&) = delete;

    // What the next decoder started does.
    void SetScript(const std::string& script) const { std::ofstream(LibraryFile()) << script; }

    std::filesystem::path LibraryFile() const { return LibraryFolder / "mivadec.dll"; }
    std::filesystem::path ProgramFolder() const { return TempFolder / "K317API"; }
    std::filesystem::path ProgramFile() const { return ProgramFolder() / "K317DRM.exe"; }

    std::filesystem::path Root;
    std::filesystem::path TempFolder;
    std::filesystem::path LibraryFolder;
};

// The decoder program embedded in this test executable.
inline std::vector<unsigned char> EmbeddedProgram() {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(211), RT_RCDATA);
    if (info == nullptr) {
        return {};
    }
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, info)));
    return {data, data + SizeofResource(module, info)};
}

inline std::vector<unsigned char> FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The path as the library's platform reports it (drive Z: being the root).
inline std::string WindowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

// Tests that start decoders: each checks that it leaves no handle open.
class DrmProcessTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The job object is created by the first start and kept for the process: it exists
        // before any test counts handles.
        DrmSandbox sandbox;
        CDrmDecoder decoder;
        ASSERT_EQ(decoder.Start(), 0u);
    }
    void SetUp() override { HandlesBefore = k317test::OpenHandleCount(); }
    void TearDown() override {
        EXPECT_EQ(k317test::OpenHandleCount(), HandlesBefore) << "a handle was left open";
    }

    size_t HandlesBefore = 0;
};

// Fills the decoder's input block with `samples` (repeated as needed) and runs one exchange.
inline DrmReply ExchangeBlock(CDrmDecoder& decoder, const std::vector<float>& samples,
                              bool restart = false, uint32_t paramA = 1, uint32_t paramB = 0) {
    while (!decoder.InputFull()) {
        decoder.AppendInput(samples.data(), static_cast<uint32_t>(samples.size()));
    }
    return decoder.Exchange(restart, paramA, paramB);
}
