// A whole diagnostic from the unpacked Windows bundle: the product's files
// in the simulated installation are those of C:\dorvex-bundle (unpacked by
// the fixture bundle.unpack); only the maker's stand-ins come from build\bin.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace

TEST(Bundle, AWholeDiagnosticRunsFromTheUnpackedFiles) {
    support::Installation install;
    install.runProductFrom(L"C:\\dorvex-bundle\\" DORVEX_BUNDLE_NAME);
    install.layOut();
    install.tarnixLeavesLogsIn(install.appData());
    std::wstring results = install.root() + L"\\results";
    support::makeFolders(results);

    auto r = support::run(q(install.launcher()) + L" dev T1 " + q(results) + L" " +
                          q(install.appData()));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("Diagnostics completed!\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    for (const wchar_t* name : {L"XEMB Versions", L"XEMB Time Zones", L"OstrelTandrel.exe.00.log",
                                L"OstrelQuorrinHelper.exe.00.log", L"ketu.2026-12-22.log"})
        EXPECT_TRUE(support::exists(results + L"\\" + name)) << support::utf8(name);
    std::string versions;
    ASSERT_TRUE(support::readFile(results + L"\\XEMB Versions", &versions));
    EXPECT_NE(versions.find("Dorvex_main.dll " DORVEX_FILE_VERSION "\n"), std::string::npos)
        << versions;
    install.clean();
}
