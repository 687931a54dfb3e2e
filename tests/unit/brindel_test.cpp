// The sync library: its own folder, and exceptions for Win32 errors.
#include <gtest/gtest.h>
#include <windows.h>

#include "brindel.h"
#include "support.h"
#include "win32.h"

namespace {

class BrindelTest : public ::testing::Test {
protected:
    void SetUp() override { scope_ = zv::ReleaseScope::open(); }
    void TearDown() override { scope_->close(); }
    zv::ReleaseScope* scope_ = nullptr;
};

}  // namespace

TEST_F(BrindelTest, RaiseWin32CarriesTheErrorOfTheFailedCall) {
    ASSERT_FALSE(DeleteFileW(L"C:\\no such file.txt"));
    try {
        RaiseWin32("DeleteFileW");
        FAIL() << "RaiseWin32 returned";
    } catch (zv::Exception* e) {
        EXPECT_EQ(e->name()->utf8String(), "ZvWin32Exception");
        std::string reason = e->reason()->utf8String();
        const std::string head = "DeleteFileW failed with Win32 error 2: ";
        EXPECT_EQ(reason.substr(0, head.size()), head);
        EXPECT_GT(reason.size(), head.size());  // the system's text follows
        auto* code = dynamic_cast<zv::Number*>(e->userInfo()->get(zv::String::withUTF8("code")));
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->int32Value(), ERROR_FILE_NOT_FOUND);
        EXPECT_GT(e->callStackSymbols()->count(), 0u);
    }
}

TEST_F(BrindelTest, TheExceptionCrossesIntoAnotherDllAndIsCaughtThere) {
    win32::Module raiser(LoadLibraryW(L"raiser.dll"));
    ASSERT_TRUE(raiser);
    using Catch = int (*)(char*, size_t, DWORD*);
    auto catchWin32 = reinterpret_cast<Catch>(
        reinterpret_cast<void*>(GetProcAddress(raiser.get(), "RaiserCatchWin32")));
    ASSERT_NE(catchWin32, nullptr);
    char reason[512] = {};
    DWORD code = 0;
    EXPECT_EQ(catchWin32(reason, sizeof reason, &code), 1);
    EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(std::string(reason).rfind("GetFileAttributesW failed with Win32 error 3: ", 0), 0u)
        << reason;
}

TEST_F(BrindelTest, ParentFolderIsTheFolderOfTheLoadedDll) {
    EXPECT_EQ(PathToParentDirectoryOfBrindelDLL()->utf8String(),
              support::utf8(support::binFolder()));

    // A copy in a folder whose name has spaces and characters outside ASCII.
    std::wstring folder = support::tempFolder(L"Sync Library \u00e9\u4e2d");
    ASSERT_TRUE(
        support::copyFile(support::binFolder() + L"\\Brindel.dll", folder + L"\\Brindel.dll"));
    {
        win32::Module copy(LoadLibraryExW((folder + L"\\Brindel.dll").c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH));
        ASSERT_TRUE(copy);
        using Path = zv::String* (*)();
        auto path = reinterpret_cast<Path>(reinterpret_cast<void*>(
            GetProcAddress(copy.get(), "PathToParentDirectoryOfBrindelDLL")));
        ASSERT_NE(path, nullptr);
        ASSERT_NE(path(), nullptr);
        EXPECT_EQ(path()->utf8String(), support::utf8(folder));
    }
    support::removeTree(folder);
}
