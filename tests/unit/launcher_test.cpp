// Dorvex.exe: loads Dorvex_main.dll from its own folder and exits with the
// result of its "main", or says why it cannot.
#include <gtest/gtest.h>
#include <windows.h>

#include "support.h"

namespace {

// A folder holding Dorvex.exe and the runtime, and the given main DLL.
std::wstring launcherFolder(const wchar_t* name, const std::wstring& mainDll) {
    std::wstring folder = support::tempFolder(std::wstring(L"launcher ") + name);
    std::wstring bin = support::binFolder();
    for (auto* f :
         {L"Dorvex.exe", L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll", L"libwinpthread-1.dll"})
        EXPECT_TRUE(support::copyFile(bin + L"\\" + f, folder + L"\\" + f));
    if (!mainDll.empty()) {
        EXPECT_TRUE(support::copyFile(mainDll, folder + L"\\Dorvex_main.dll"));
    }
    return folder;
}

std::wstring fixture(const wchar_t* kind) {
    return support::binFolder() + L"\\..\\fixtures\\" + kind + L"\\Dorvex_main.dll";
}

}  // namespace

TEST(Launcher, ExitsWithTheFullResultOfMain) {
    std::wstring folder = launcherFolder(L"ok", fixture(L"main"));
    // Started from elsewhere: the DLL is found beside the launcher.
    auto r = support::run(L"\"" + folder + L"\\Dorvex.exe\" a b", L"C:\\");
    EXPECT_EQ(r.exitCode, 2147483646u);
    EXPECT_EQ(r.out, "fixture main ran\r\n");  // the runtime's text mode
    EXPECT_EQ(r.err, "");
    support::removeTree(folder);
}

TEST(Launcher, SaysWhichFileItCouldNotLoadAndWhy) {
    std::wstring garbage = support::tempFolder(L"not-a-dll", false);
    ASSERT_TRUE(support::writeFile(garbage, "this is no program file"));
    struct {
        const wchar_t* name;
        std::wstring dll;
        std::string what;
    } cases[] = {
        {L"missing", L"", "cannot load "},
        {L"garbage", garbage, "cannot load "},
        {L"no export", fixture(L"no_main"), "cannot find the export \"main\" in "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        std::wstring folder = launcherFolder(c.name, c.dll);
        auto r = support::run(L"\"" + folder + L"\\Dorvex.exe\"");
        EXPECT_EQ(r.exitCode, support::kHostFailure) << support::utf8(c.name);
        EXPECT_EQ(r.out, "");
        std::string expected =
            "Dorvex: " + c.what + support::utf8(folder) + "\\Dorvex_main.dll: Win32 error ";
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        support::removeTree(folder);
    }
    DeleteFileW(garbage.c_str());
}
