// Whole diagnostics from the unpacked Windows bundle, run where it lies:
// where README-Windows.txt says to unpack it (the fixture bundle.unpack
// follows its sentence "Unpack the zip into <folder>"), a folder of its
// own: the maker's folders of the simulated installation hold only the
// maker's files, and stay as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }

const char kBanner[] = "Performing Dorvex for Marivo!\r\n\r\n";

// The bundle's top folder: it carries the build identity.
const std::wstring kBundleName = L"Dorvex-" + support::wide(support::buildIdentity()) + L"-win32";

// README-Windows.txt as packed, its line ends as on Linux.
std::string readme(const std::wstring& folder) {
    std::string text;
    if (!support::readFile(folder + L"\\README-Windows.txt", &text)) return "";
    std::string out;
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

// The exit status of a shell command on the host, run in a host folder.
int hostStatus(const std::wstring& folder, const std::string& command) {
    return support::hostStatus("cd '" + support::utf8(folder) + "' && { " + command + "; }");
}

// The folder of README's sentence "Unpack the zip into <folder>".
std::wstring unpackFolder(const std::string& text) {
    const std::string said = "\nUnpack the zip into ";
    size_t at = text.find(said);
    if (at == std::string::npos) return L"";
    at += said.size();
    return support::wide(text.substr(at, text.find_first_of(" ,.()\n", at) - at));
}

// The commands README gives below a line of its own that ends with
// heading: the indented lines after it, up to the first blank line after
// them, without their indent.
std::vector<std::string> commandsAfter(const std::string& text, const std::string& heading) {
    std::vector<std::string> out;
    std::vector<std::string> lines = support::splitLines(text);
    size_t i = 0;
    while (i < lines.size() &&
           (lines[i].size() < heading.size() ||
            lines[i].compare(lines[i].size() - heading.size(), heading.size(), heading) != 0))
        ++i;
    for (++i; i < lines.size() && lines[i].empty(); ++i) {}
    for (; i < lines.size() && lines[i].rfind("  ", 0) == 0; ++i) out.push_back(lines[i].substr(2));
    return out;
}

class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring folder = unpackFolder(readme(DORVEX_PACKAGE_STAGE L"\\" + kBundleName));
        ASSERT_FALSE(folder.empty()) << "README-Windows.txt names no unpack folder";
        install.runProductFrom(folder + L"\\" + kBundleName);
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
    // The record, then the closing block, which names the missing folder.
    std::string err = support::utf8(install.launcher()) +
                      ": the run ended with 2147483647; it recorded in " + support::utf8(logFile) +
                      ":\r\n";
    for (const std::string& line : support::splitLines(text)) err += "  " + line + "\r\n";
    // Then the closing block: the run got past its banner and left a
    // manifest, which names the exception.
    EXPECT_EQ(r.err.substr(0, err.size()), err);
    EXPECT_NE(r.err.find("\r\nOutcome: an exception ended the run (exception "
                         "ZvInternalInconsistencyException: could not get path to parent "
                         "directory of Brindel DLL).\r\nWhat went wrong: the maker's sync "
                         "library folder is missing: " +
                             support::utf8(install.syncLibrary()) + "\r\n",
                         err.size()),
              std::string::npos)
        << r.err;

    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
    EXPECT_TRUE(install.journal().empty());  // none of the maker's programs ran
    EXPECT_EQ(lines(support::treeDigest(install.deviceSupport())), lines(device));
}

// README-Windows's own words, as a user follows them: unpacked where it
// says (the fixture did that), its example commands run in a command prompt
// as written, then its check of the results folder on Linux, which passes
// on what the run made and fails after one changed byte.
TEST_F(Bundle, TheReadmesExampleRunsAsWrittenAndItsCheckHoldsTheManifest) {
    const std::string text = readme(install.product());
    ASSERT_EQ(text, readme(DORVEX_PACKAGE_STAGE L"\\" + kBundleName));  // the packed one
    const std::vector<std::string> example =
        commandsAfter(text, "for example, in a command prompt:");
    ASSERT_EQ(example.size(), 2u) << text;
    // Its command names Dorvex.exe where the bundle lies.
    EXPECT_EQ(example[1].rfind(support::utf8(install.launcher()) + " ", 0), 0u) << example[1];
    const std::wstring appData = *win32::environmentVariable(L"APPDATA") + L"\\Ostrel";
    const std::wstring exampleResults = L"C:\\Dorvex\\Results";
    ASSERT_NE(example[0].find(support::utf8(exampleResults)), std::string::npos) << example[0];
    support::removeTree(L"C:\\Dorvex");
    // The app-data folder is there before a run, as the maker's programs
    // made it: a missing one is refused.
    support::makeFolders(appData);
    install.tarnixLeavesLogsIn(appData);

    support::Run r;
    for (const std::string& command : example) {
        r = support::run(L"cmd /c " + support::wide(command));
        EXPECT_FALSE(r.timedOut) << command;
        ASSERT_EQ(r.exitCode, 0u) << command << "\n" << r.out << r.err;
    }
    EXPECT_NE(r.out.find("Diagnostics completed!\r\n"), std::string::npos) << r.out;
    for (const wchar_t* name : {L"XEMB Versions", L"XEMB Time Zones", L"XEMB Run",
                                L"OstrelTandrel.exe.00.log", L"ketu.2026-12-22.log"})
        EXPECT_TRUE(support::exists(exampleResults + L"\\" + name)) << support::utf8(name);
    EXPECT_FALSE(support::exists(appData + L"\\Logs\\ketu.2026-12-22.log"));

    const std::vector<std::string> check =
        commandsAfter(text, "and on Linux, in the unpacked results folder:");
    ASSERT_EQ(check.size(), 1u) << text;
    const std::wstring host = support::wide(support::hostPath(exampleResults));
    EXPECT_EQ(hostStatus(host, check[0]), 0) << check[0];
    const std::wstring log = exampleResults + L"\\ketu.2026-12-22.log";
    std::string bytes;
    ASSERT_TRUE(support::readFile(log, &bytes));
    bytes[0] ^= 1;
    ASSERT_TRUE(support::writeFile(log, bytes));
    EXPECT_EQ(hostStatus(host, check[0]), 1) << "one changed byte went unseen";
    bytes[0] ^= 1;
    ASSERT_TRUE(support::writeFile(log, bytes));
    EXPECT_EQ(hostStatus(host, check[0]), 0) << check[0];
    // A line of the manifest itself changed: its checksum beside it sees it.
    const std::wstring manifestPath = exampleResults + L"\\XEMB Run";
    std::string manifest;
    ASSERT_TRUE(support::readFile(manifestPath, &manifest));
    size_t at = manifest.find("\nResult: 0\n");
    ASSERT_NE(at, std::string::npos) << manifest;
    manifest[at + 9] = '1';
    ASSERT_TRUE(support::writeFile(manifestPath, manifest));
    EXPECT_EQ(hostStatus(host, check[0]), 1) << "an edited manifest went unseen";
    support::removeTree(L"C:\\Dorvex");
}
