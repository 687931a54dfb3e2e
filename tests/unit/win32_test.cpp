// The shared seam to Win32: strict conversions, module paths, system
// messages and the handle owners, on the real calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support.h"
#include "win32.h"

TEST(Win32Seam, ConversionsRefuseTextWithNoFormInTheOtherEncoding) {
    struct {
        const char* name;
        std::wstring wide;
        std::optional<std::string> utf8;
    } cases[] = {
        {"empty", L"", std::string()},
        {"ASCII", L"abc", std::string("abc")},
        {"outside the BMP", L"x\U0001F600", std::string("x\xF0\x9F\x98\x80")},
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b", std::nullopt},
        {"lone low surrogate", std::wstring(1, wchar_t(0xDC00)), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::toUtf8(c.wide), c.utf8);
        if (c.utf8) {
            EXPECT_EQ(win32::toWide(*c.utf8), c.wide);
        }
    }
    for (const char* bad : {"\xC3", "\xFF", "\xED\xA0\x80", "a\xC0\xAF"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        EXPECT_EQ(win32::toWide(bad), std::nullopt);
    }
}

TEST(Win32Seam, ModulePathAndSystemMessage) {
    std::wstring self = win32::modulePath();
    EXPECT_EQ(win32::fileNameOf(self), L"win32_test.exe");
    EXPECT_EQ(win32::folderOf(self), support::binFolder());
    EXPECT_EQ(win32::folderOf(L"C:\\Brindel.dll"), L"C:\\");
    EXPECT_EQ(win32::folderOf(L"Brindel.dll"), L"");
    std::wstring text = win32::systemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\n');
    EXPECT_EQ(win32::systemMessage(0xDEADBEEF), L"");
}

TEST(Win32Seam, AHandleOwnerClosesOnceAndMovesItsHandle) {
    std::wstring path = support::tempFolder(L"win32-seam") + L"\\held.txt";
    DWORD share = 0;  // no sharing: a second open fails while it is held
    auto open = [&] {
        return win32::File(
            CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr));
    };
    win32::File first = open();
    ASSERT_TRUE(first);
    EXPECT_FALSE(open());
    win32::File moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(open());
    moved = win32::File();  // closes
    EXPECT_TRUE(open());
    win32::File invalid(INVALID_HANDLE_VALUE), none(nullptr);
    EXPECT_FALSE(invalid);
    EXPECT_FALSE(none);
}

TEST(Win32Seam, AKernelObjectOwnerClosesItsObject) {
    // A named event lives while a handle to it is open: OpenEventW then
    // finds it.
    const wchar_t* name = L"dorvex-win32-seam-event";
    {
        win32::KernelObject event(CreateEventW(nullptr, TRUE, FALSE, name));
        ASSERT_TRUE(event);
        win32::KernelObject found(OpenEventW(SYNCHRONIZE, FALSE, name));
        EXPECT_TRUE(found);
    }
    win32::KernelObject gone(OpenEventW(SYNCHRONIZE, FALSE, name));
    EXPECT_FALSE(gone);
    // A failed CreatePipe or CreateProcessW leaves null; the current
    // process's pseudo handle is never closed.
    win32::KernelObject none(nullptr), self(GetCurrentProcess());
    EXPECT_FALSE(none);
    EXPECT_FALSE(self);
}

TEST(Win32Seam, AnEnvironmentVariableIsReadWholeAndAbsenceIsToldFromEmptiness) {
    const wchar_t* name = L"DORVEX_WIN32_SEAM";
    std::wstring longValue(20000, L'v');  // more than any first guess of a buffer
    longValue += L"\u00e9\U0001F600";
    for (const std::wstring& value : {std::wstring(L"short"), longValue}) {
        support::ScopedEnvironment set(name, value.c_str());
        EXPECT_EQ(win32::environmentVariable(name), value);
    }
    EXPECT_EQ(win32::environmentVariable(name), std::nullopt);
    support::ScopedEnvironment empty(name, L"");
    EXPECT_EQ(win32::environmentVariable(name), std::wstring());
}
