// Whole diagnostics from the unpacked Windows bundle, run where it lies
// (C:\dorvex-bundle\Dorvex-<version>-win32, unpacked by the fixture
// bundle.unpack), a folder of its own: the maker's folders of the simulated
// installation hold only the maker's files, and stay as they were.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support.h"

namespace {

std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }

const char kBanner[] = "Performing Dorvex for Marivo!\r\n\r\n";

class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        install.runProductFrom(L"C:\\dorvex-bundle\\" DORVEX_BUNDLE_NAME);
        install.layOut();
        install.tarnixLeavesLogsIn(install.appData());
        results = install.root() + L"\\results";
        support::makeFolders(results);
    }
    void TearDown() override { install.clean(); }

    support::Run dorvex() {
        return support::run(q(install.launcher()) + L" dev T1 " + q(results) + L" " +
                            q(install.appData()));
    }
    std::string report(const wchar_t* name) {
        std::string text;
        return support::readFile(results + L"\\" + name, &text) ? text : "<none>";
    }

    support::Installation install;
    std::wstring results;
};

// A tree's digest as lines, for a readable difference.
std::string lines(const std::map<std::wstring, std::string>& digest) {
    std::string out;
    for (auto& [path, hash] : digest) out += support::utf8(path) + " " + hash + "\n";
    return out;
}

}  // namespace

TEST_F(Bundle, AWholeDiagnosticFromItsOwnFolderReportsTheMakersFolderAndChangesNoneOfItsFiles) {
    const auto device = support::treeDigest(install.deviceSupport());
    const auto app = support::treeDigest(install.appSupport());
    const auto bundle = support::treeDigest(install.product());
    ASSERT_EQ(device.size(), 6u) << lines(device);
    ASSERT_EQ(app.size(), 13u) << lines(app);  // Plugins and Plugins\Codecs among them
    ASSERT_TRUE(bundle.count(L"Dorvex.exe")) << lines(bundle);

    auto r = dorvex();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("Diagnostics completed!\r\n"), std::string::npos) << r.out;
    // Nothing but the launcher's closing block, which names the results folder.
    EXPECT_EQ(r.err.rfind("\r\nResults folder: " + support::utf8(results) + "\r\n", 0), 0u)
        << r.err;
    for (const wchar_t* name :
         {L"XEMB Versions", L"XEMB Time Zones", L"XEMB Run", L"OstrelTandrel.exe.00.log",
          L"OstrelQuorrinHelper.exe.00.log", L"ketu.2026-12-22.log"})
        EXPECT_TRUE(support::exists(results + L"\\" + name)) << support::utf8(name);

    // The maker's sync library folder, each file with the maker's version;
    // none of the bundle's (all of ours carry DORVEX_FILE_VERSION).
    const std::string versions = report(L"XEMB Versions");
    EXPECT_EQ(versions,
              "Brindel.dll 7.3.0.12\n"
              "KETU.dll 4.1.0.7\n"
              "OstrelQuorrinHelper.exe 7.3.0.12\n"
              "Plugins\\Codecs\\v10_5_0_23.dll 10.5.0.23\n"
              "Plugins\\vmax.dll 65535.65535.65535.65535\n"
              "Varrow.exe 7.3.0.12\n"
              "Zv.dll 7.3.0.31\n"
              "libwinpthread-1.dll 1.0.0.0\n"
              "mervane.exe 7.3.0.12\n");
    EXPECT_EQ(versions.find(" " DORVEX_FILE_VERSION "\n"), std::string::npos) << versions;
    for (const char* ours : {"Dorvex.exe", "Dorvex_main.dll", "README-Windows.txt", "SHA256SUMS"})
        EXPECT_EQ(versions.find(ours), std::string::npos) << ours;

    // Byte for byte as they were: every file and folder, at every depth.
    EXPECT_EQ(lines(support::treeDigest(install.deviceSupport())), lines(device));
    EXPECT_EQ(lines(support::treeDigest(install.appSupport())), lines(app));
    EXPECT_EQ(lines(support::treeDigest(install.product())), lines(bundle));
}

// Today's output, in full: the banner, the first step's line, the host
// failure result, and on standard error the launcher's header naming the
// system log file, then the one record of the run, line by line:
//   <launcher>: the run ended with 2147483647; it recorded in <log file>:
//     vemoMain caught an exception:
//     name       : ZvInternalInconsistencyException
//     reason     : could not get path to parent directory of Brindel DLL
//     user info  : {file = Dorvex-windows; function = reportVersions; line = 66}
//     call stack : (Zv.dll+0x..., ..., Dorvex.exe+0x..., ...)
TEST_F(Bundle, AMissingMakersSyncLibraryFolderEndsTheRunWithItsReasonOnStandardError) {
    support::removeTree(install.appSupport());
    const auto device = support::treeDigest(install.deviceSupport());

    auto r = dorvex();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, support::kHostFailure);
    EXPECT_EQ(r.out, std::string(kBanner) + "reporting PE file versions\r\n");

    // One record, in the run's system log; the launcher prints it, each of
    // its lines indented, after naming the log file.
    auto records = support::readLogRecords(install.systemLog());
    ASSERT_EQ(records.size(), 1u);
    const std::string& text = records[0].text;
    EXPECT_EQ(text.rfind("vemoMain caught an exception:\n"
                         "name       : ZvInternalInconsistencyException\n"
                         "reason     : could not get path to parent directory of Brindel DLL\n"
                         "user info  : {file = Dorvex-windows; function = reportVersions; line = ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\ncall stack : (Zv.dll+0x"), std::string::npos) << text;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((install.systemLog() + L"\\ketu.*.log").c_str(), &found));
    ASSERT_TRUE(find);
    const std::wstring logFile = install.systemLog() + L"\\" + found.cFileName;
    // The launcher names the missing folder before the record.
    std::string err =
        support::utf8(install.launcher()) +
        ": the maker's sync library folder is missing: " + support::utf8(install.syncLibrary()) +
        "\r\n" + support::utf8(install.launcher()) +
        ": the run ended with 2147483647; it recorded in " + support::utf8(logFile) + ":\r\n";
    for (const std::string& line : support::splitLines(text)) err += "  " + line + "\r\n";
    EXPECT_EQ(r.err, err);

    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
    EXPECT_TRUE(install.journal().empty());  // none of the maker's programs ran
    EXPECT_EQ(lines(support::treeDigest(install.deviceSupport())), lines(device));
}
