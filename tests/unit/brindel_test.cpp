// The sync library: its own folder, and exceptions for Win32 errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <functional>
#include <optional>

#include "brindel.h"
#include "support.h"

namespace {

// Keeps a release scope open around the test body. GoogleTest runs TearDown even after a failed
// ASSERT, so the scope is closed on that path too.
class BrindelTest : public ::testing::Test {
protected:
    void SetUp() override { scope_ = zv::ReleaseScope::open(); }
    void TearDown() override { scope_->close(); }
    zv::ReleaseScope* scope_ = nullptr;
};

}  // namespace

TEST_F(BrindelTest, RaiseWin32CarriesTheErrorOfTheFailedCall) {
    // Sets the thread's last error to 2. RaiseWin32 is given only the name of the call, so no
    // other Win32 call may come between the two and overwrite that error.
    ASSERT_FALSE(DeleteFileW(L"C:\\no such file.txt"));
    try {
        RaiseWin32("DeleteFileW");
        FAIL() << "RaiseWin32 returned";
    } catch (zv::Exception* e) {
        EXPECT_EQ(e->name()->utf8String(), "ZvWin32Exception");
        std::string reason = e->reason()->utf8String();
        // Only this head is compared, because the system's text after it depends on the language
        // of Windows.
        const std::string head = "DeleteFileW failed with Win32 error 2: ";
        EXPECT_EQ(reason.substr(0, head.size()), head);
        EXPECT_GT(reason.size(), head.size());  // the system's text follows
        // The cast gives null both for a missing entry and for one that is not a Number, so the
        // ASSERT must come before the use.
        auto* code = dynamic_cast<zv::Number*>(e->userInfo()->get(zv::String::withUTF8("code")));
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->int32Value(), ERROR_FILE_NOT_FOUND);
        EXPECT_GT(e->callStackSymbols()->count(), 0u);
    }
}

TEST_F(BrindelTest, TheExceptionCrossesIntoAnotherDllAndIsCaughtThere) {
    HMODULE raiser = LoadLibraryW(L"raiser.dll");
    ASSERT_NE(raiser, nullptr);
    using Catch = int (*)(char*, size_t, DWORD*);
    auto catchWin32 = reinterpret_cast<Catch>(
        reinterpret_cast<void*>(GetProcAddress(raiser, "RaiserCatchWin32")));
    ASSERT_NE(catchWin32, nullptr);
    char reason[512] = {};
    DWORD code = 0;
    EXPECT_EQ(catchWin32(reason, sizeof reason, &code), 1);
    EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
    // rfind with position 0 can match only at the start, so a result of 0 means that the reason
    // begins with this text.
    EXPECT_EQ(std::string(reason).rfind("GetFileAttributesW failed with Win32 error 3: ", 0), 0u)
        << reason;
}

namespace {

// Uses EXPECT, since GoogleTest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
std::wstring makersFolder() {
    wchar_t common[MAX_PATH];
    EXPECT_TRUE(
        SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common)));
    return std::wstring(common) + L"\\Ostrel\\Dravenly";
}

// Keeps a null answer (nullopt) distinct from an empty string.
std::optional<std::string> text(zv::String* answer) {
    if (!answer) return std::nullopt;
    return answer->utf8String();
}

// PathToParentDirectoryOfBrindelDLL of a Brindel.dll loaded from `dll`.
std::optional<std::string> answerOf(const std::wstring& dll) {
    win32::Module module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_TRUE(module) << support::utf8(dll);
    // A text rather than nullopt, which two of the cases below expect as the right answer: a DLL
    // that failed to load would otherwise match them.
    if (!module) return std::string("(not loaded)");
    using Path = zv::String* (*)();
    auto path = reinterpret_cast<Path>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "PathToParentDirectoryOfBrindelDLL")));
    EXPECT_NE(path, nullptr);
    if (!path) return std::string("(no export)");
    // The answer is copied into a std::string before module goes out of scope.
    return text(path());
}

}  // namespace

// The maker's folder is the answer, wherever our Brindel.dll lies; none when
// the maker's folder is missing or is a file.
TEST_F(BrindelTest, ParentFolderIsTheMakersSyncLibraryFolder) {
    const std::wstring maker = makersFolder();
    const std::wstring ostrel = maker.substr(0, maker.find_last_of(L'\\'));
    // The installation's own folders stay as they were found.
    const bool hadOstrel = support::exists(ostrel);
    // Stops before anything is changed if an .away folder is already there, as the rename below
    // needs that name free.
    ASSERT_FALSE(support::exists(maker + L".away"));
    const bool hadMaker = support::exists(maker);
    if (hadMaker) {
        ASSERT_TRUE(MoveFileW(maker.c_str(), (maker + L".away").c_str()));
    }

    // A copy of our DLL in a folder whose name has spaces and characters
    // outside ASCII, as an unpacked bundle may lie.
    std::wstring own = support::tempFolder(L"Dorvex \u00e9\u4e2d");
    ASSERT_TRUE(support::copyFile(support::binFolder() + L"\\Brindel.dll", own + L"\\Brindel.dll"));
    const std::wstring ownDll = own + L"\\Brindel.dll";
    const std::wstring builtDll = support::binFolder() + L"\\Brindel.dll";

    struct {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> answer;
    } cases[] = {
        {"missing", [&] { support::removeTree(maker); }, std::nullopt},
        {"a file of its name",
         [&] {
             // The parent folder must exist before the file can be written. A failed ASSERT here
             // leaves only the lambda, and the loop goes on to its checks.
             support::makeFolders(ostrel);
             ASSERT_TRUE(support::writeFile(maker, "not a folder"));
         },
         std::nullopt},
        {"present", [&] { support::makeFolders(maker); }, support::utf8(maker)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the case before left: a folder goes with removeTree, and the plain file
        // of the second case with DeleteFileW, which does nothing to a path that is missing.
        support::removeTree(maker);
        DeleteFileW(maker.c_str());
        c.arrange();
        // Asks the DLL this program links, then one loaded by its full path, then the copy in the
        // other folder. Equal answers show that the DLL's own place does not matter.
        EXPECT_EQ(text(PathToParentDirectoryOfBrindelDLL()), c.answer);
        EXPECT_EQ(answerOf(builtDll), c.answer);
        EXPECT_EQ(answerOf(ownDll), c.answer);
    }

    // The last case leaves a folder at this path, and MoveFileW does not replace an existing one,
    // so it must go before the original is moved back.
    support::removeTree(maker);
    support::removeTree(own);
    if (hadMaker) {
        EXPECT_TRUE(MoveFileW((maker + L".away").c_str(), maker.c_str()));
    }
    if (!hadOstrel) support::removeTree(ostrel);
}
