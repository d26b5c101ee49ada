// Files, folders, the temporary folder, module names, resources and the registry.
#include "scoped_handle.h"

#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A fresh folder under the temporary folder for each test, in the system's path form.
class Files : public ::testing::Test {
protected:
    // The process id and the test's name keep parallel runs and neighbouring tests out of each
    // other's folders. The temporary path already ends in a backslash, so the folder name is
    // appended directly.
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        folder_ = std::string(temp) + "k317-files-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
    }
    // Files go first because a folder that still holds something cannot be removed. Names that
    // were never created, or that the test has deleted itself, simply fail here and the result is
    // ignored. Subfolders are not tracked, so a test that makes one has to remove it.
    void TearDown() override {
        for (const std::string& name : created_)
            DeleteFileA(path(name).c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    std::string path(const std::string& name) { return folder_ + name; }
    HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
        // Recorded before the open, whatever its result, so a file created by a successful open
        // cannot be missed by TearDown. The same name may be listed more than once.
        created_.push_back(name);
        return CreateFileA(path(name).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    void write(const std::string& name, const std::string& text) {
        // Opened with no sharing, so the handle must be closed when write returns; a lingering one
        // would make the test's next open of the file fail.
        ScopedHandle file(open(name, GENERIC_WRITE, 0, CREATE_ALWAYS));
        DWORD written;
        ASSERT_TRUE(
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }

    std::string folder_;
    std::vector<std::string> created_;
};

// The rows run in order against the same a.txt, and the order matters. The refused truncation must
// leave the file alone, and the last row empties it, which the size check after the loop relies
// on.
TEST_F(Files, DispositionsCreateOpenAndTruncateAsAsked) {
    write("a.txt", "hello");
    struct Case {
        const char* what;
        const char* name;
        DWORD access, disposition;
        bool opens;
        DWORD error;
    } cases[] = {
        {"create new over existing", "a.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS},
        {"open missing", "none.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {"missing folder", "no\\b.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
        {"truncate without write", "a.txt", GENERIC_READ, TRUNCATE_EXISTING, false,
         ERROR_INVALID_PARAMETER},
        {"bad disposition", "a.txt", GENERIC_READ, 9, false, ERROR_INVALID_PARAMETER},
        {"open always, existing", "a.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"open always, new", "c.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_SUCCESS},
        {"create always, existing", "a.txt", GENERIC_WRITE, CREATE_ALWAYS, true,
         ERROR_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        // A marker that no row expects. The row that creates c.txt wants ERROR_SUCCESS, so it
        // passes only if a successful open resets the last error instead of leaving the old value.
        SetLastError(12345);
        HANDLE file = open(c.name, c.access, FILE_SHARE_READ, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    ScopedHandle truncated(open("a.txt", GENERIC_READ, 0, OPEN_EXISTING));
    // Starts at 1 so that the check for 0 proves the high half of the size was really written.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(truncated, &high), 0u); // CREATE_ALWAYS truncated it
    EXPECT_EQ(high, 0u);
    // A folder cannot be opened as a plain file; Windows asks for a special flag for that, and the
    // flags here are 0.
    EXPECT_EQ(CreateFileA(folder_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, ReadsWritesSizesAndOffsets) {
    write("data.bin", "0123456789");
    ScopedHandle file(open("data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(GetFileSize(file, nullptr), 10u);
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "0123");
    // Without an OVERLAPPED each read continues where the last one stopped: 4 of the 10 bytes are
    // gone, so a request for 16 yields the remaining 6.
    ASSERT_TRUE(ReadFile(file, buffer, 16, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "456789");
    ASSERT_TRUE(ReadFile(file, buffer, 16, &read, nullptr)); // end of file: success, nothing read
    EXPECT_EQ(read, 0u);
    // The handle is synchronous, so the structure only supplies the offset and the read still
    // finishes inside the call. Offset 7 in a 10-byte file leaves "789".
    OVERLAPPED at{};
    at.Offset = 7;
    ASSERT_TRUE(ReadFile(file, buffer, 16, &read, &at));
    EXPECT_EQ(std::string(buffer, read), "789");
    // Reading at the end with an explicit offset is an error, whereas the plain read above
    // succeeded with a count of zero.
    at.Offset = 10;
    EXPECT_FALSE(ReadFile(file, buffer, 16, &read, &at));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    DWORD written;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A null buffer and a null count are told apart by their errors. The count may be null only
    // when an OVERLAPPED is given, which is not the case below.
    EXPECT_FALSE(ReadFile(file, nullptr, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Sharing is checked in both directions: the new access against what earlier handles share, and
// their access against what the new handle shares. Either mismatch gives a sharing violation.
TEST_F(Files, SharingIsEnforcedWithinTheProcess) {
    write("shared.txt", "x");
    ScopedHandle reader(open("shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ScopedHandle secondReader(open("shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_NE(secondReader.get(), INVALID_HANDLE_VALUE);
    // The readers share reading only, so a writer is refused even though it would share reading
    // with them.
    EXPECT_EQ(open("shared.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Deleting needs every open handle to share deletion, which neither reader does.
    EXPECT_FALSE(DeleteFileA(path("shared.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Both readers must be closed before the next open, which asks for exclusive use and would
    // conflict with either of them.
    reader.reset();
    secondReader.reset();
    ScopedHandle writer(open("shared.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_NE(writer.get(), INVALID_HANDLE_VALUE);
    // This open shares everything it could, so the refusal comes from the writer, which shares
    // nothing.
    EXPECT_EQ(open("shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    writer.reset();
    EXPECT_TRUE(DeleteFileA(path("shared.txt").c_str()));
}

// Walks one subfolder through its life: created, refused as a duplicate, refused removal while it
// holds a file, then emptied and removed. It has to be gone by the end, or TearDown could not
// remove the outer folder.
TEST_F(Files, FoldersAndDeletion) {
    std::string sub = path("sub");
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA(path("no\\such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    write("sub\\inner.txt", "x");
    EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Deleting a folder as if it were a file is denied access, not reported as missing.
    EXPECT_FALSE(DeleteFileA(sub.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileA(path("sub\\inner.txt").c_str()));
    EXPECT_FALSE(DeleteFileA(path("sub\\inner.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A trailing backslash is accepted; the next call, without it, finds the same folder already
    // gone.
    EXPECT_TRUE(RemoveDirectoryA((sub + "\\").c_str()));
    EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(TempPath, UsesTheSystemsFormAndReportsTheSizeItNeeds) {
    char path[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, path);
    ASSERT_GT(length, 3u);
    EXPECT_EQ(length, std::strlen(path));
    EXPECT_EQ(std::string(path, 3), "Z:\\");
    EXPECT_EQ(path[length - 1], '\\');
    char tiny[2] = {'?', '?'};
    // The two results count differently: on success the length leaves out the terminator, while
    // for a short buffer it is the size needed, terminator included. For "Z:\tmp\" that would be 7
    // and 8. The buffer is left untouched.
    EXPECT_EQ(GetTempPathA(2, tiny), length + 1);
    EXPECT_EQ(tiny[0], '?');
    // The folder is given in host form without a closing slash; the reported path gains the drive,
    // backslashes and the trailing backslash.
    k317test::SetTempFolder("/some/where");
    GetTempPathA(MAX_PATH, path);
    EXPECT_STREQ(path, "Z:\\some\\where\\");
    k317test::SetTempFolder("");
}

TEST(Modules, FileNamesOfTheProgramTheLibraryAndDataModules) {
    char name[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::string program(name, length);
    EXPECT_EQ(program.substr(0, 3), "Z:\\");
    EXPECT_TRUE(program.ends_with("\\platform_base_tests")) << program;
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));

    char small[8];
    // A short buffer gets a truncated name and the call returns the buffer's size, not the length
    // needed: 7 characters and a terminator fill the 8 bytes.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), program.substr(0, 7));

    HMODULE library = nullptr;
    // With this flag the second argument is an address, not a name. CreateEventA lies inside the
    // library, so the lookup yields the library's own module.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&CreateEventA), &library));
    EXPECT_NE(library, GetModuleHandleA(nullptr));
    length = GetModuleFileNameA(library, name, MAX_PATH);
    EXPECT_TRUE(std::string(name, length).ends_with("libk317win32.so")) << name;

    // The program's own file is loaded as data, so its path is known to exist and the reported
    // name can be compared exactly.
    HMODULE data = LoadLibraryExA(program.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(data, nullptr);
    length = GetModuleFileNameA(data, name, MAX_PATH);
    EXPECT_EQ(std::string(name, length), program);
    EXPECT_TRUE(FreeLibrary(data));
    // One load allows one free; after that the handle no longer names a module.
    EXPECT_FALSE(FreeLibrary(data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LoadLibraryExA("k317-no-such-module.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

class Resources : public ::testing::Test {
protected:
    // Replacements belong to the whole process, so without this a changed resource would leak into
    // the next test.
    void TearDown() override { k317test::RestoreResources(); }
    static HRSRC find(WORD id, LPCSTR type = RT_RCDATA) {
        return FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), type);
    }
    // Goes from handle to loaded data to pointer. The size is passed separately because resource
    // data need not end in a zero byte. The resource must have been found first.
    static std::string bytes(HRSRC resource) {
        HMODULE module = GetModuleHandleA(nullptr);
        auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
        return std::string(data, SizeofResource(module, resource));
    }
};

TEST_F(Resources, EmbeddedBlobIsFoundInItsModuleOnly) {
    HRSRC resource = find(100);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(bytes(resource), K317_TEST_RESOURCE_TEXT);
    // The errors narrow down what is missing: a known type without the name, or a type the module
    // does not have. A module without resource data, tried after the loop, gives a third error.
    struct Case {
        const char* what;
        HMODULE module;
        WORD id;
        LPCSTR type;
        DWORD error;
    } cases[] = {
        {"other id", GetModuleHandleA(nullptr), 211, RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"other type", GetModuleHandleA(nullptr), 100, MAKEINTRESOURCEA(3),
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"named resource", GetModuleHandleA(nullptr), 0, RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Id 0 marks the row that looks up by string. Other ids are packed into the pointer
        // itself, so they must not be read as text.
        LPCSTR name = c.id ? MAKEINTRESOURCEA(c.id) : "NAMED";
        EXPECT_EQ(FindResourceA(c.module, name, c.type), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    HMODULE library = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&CreateEventA), &library);
    EXPECT_EQ(FindResourceA(library, MAKEINTRESOURCEA(100), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(Resources, TestsCanRemoveReplaceAndRestoreThem) {
    // Type 10 is RT_RCDATA, the type find uses by default. A null module means the program, as the
    // lookups through its real handle confirm.
    k317test::RemoveResource(nullptr, 10, 100);
    EXPECT_EQ(find(100), nullptr);
    k317test::ReplaceResource(nullptr, 10, 100, {'n', 'e', 'w'});
    EXPECT_EQ(bytes(find(100)), "new");
    k317test::ReplaceResource(GetModuleHandleA(nullptr), 10, 211, {'2'});
    EXPECT_EQ(bytes(find(211)), "2");
    k317test::RestoreResources();
    EXPECT_EQ(bytes(find(100)), K317_TEST_RESOURCE_TEXT);
    // Resource 211 did not exist at first, so restoring has to drop additions as well as bring
    // back 100.
    EXPECT_EQ(find(211), nullptr);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        k317test::SetRegistryString(HKEY_LOCAL_MACHINE, "Software\\Sarvonic\\Vendrel", "Path",
                                    "Z:\\opt\\decoder");
    }
    void TearDown() override { k317test::ClearRegistry(); }
};

// Follows the usual steps for reading a value: ask for the size with no buffer, see a short buffer
// refused, then read with enough room.
TEST_F(Registry, ReadsAStringValueWithTheSizeProtocol) {
    HKEY key;
    // Key paths ignore case, and so do value names: the query below asks for "path" although
    // "Path" was stored.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\SARVONIC\\vendrel", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The size counts the terminator: 14 characters give 15.
    EXPECT_EQ(size, std::strlen("Z:\\opt\\decoder") + 1);
    char small[4];
    DWORD smallSize = sizeof small;
    EXPECT_EQ(
        RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(small), &smallSize),
        ERROR_MORE_DATA);
    // On ERROR_MORE_DATA the size is overwritten with what is needed, so 4 becomes 15 and a caller
    // can retry.
    EXPECT_EQ(smallSize, size);
    char value[64];
    DWORD valueSize = sizeof value;
    ASSERT_EQ(
        RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &valueSize),
        ERROR_SUCCESS);
    EXPECT_STREQ(value, "Z:\\opt\\decoder");
    EXPECT_EQ(RegQueryValueExA(key, "Other", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed key is refused by a second close and by a query, not treated as a missing value.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, MissingKeysAndAClearedStoreAreNotFound) {
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nobody", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // The same path under another root is not found, so the roots are kept apart.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Sarvonic\\Vendrel", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // SetUp stored a value only in the deepest key, yet its parent opens too, and the rest of the
    // path can be opened relative to it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY child;
    EXPECT_EQ(RegOpenKeyExA(key, "Sarvonic\\Vendrel", 0, KEY_READ, &child), ERROR_SUCCESS);
    RegCloseKey(child);
    RegCloseKey(key);
    k317test::ClearRegistry();
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sarvonic\\Vendrel", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
