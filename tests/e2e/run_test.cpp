// Whole diagnostic runs through Dorvex.exe, as a user starts them, on the
// simulated installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run_test_rows.h"
#include "support.h"

using support::utf8;

namespace {

const char kBanner[] = "Performing Dorvex for Marivo!\r\n\r\n";
const char kReports[] = "reporting PE file versions\r\nreporting time zones\r\n";
const char kCompleted[] =
    "Performing Dorvex for Marivo!\r\n\r\n"
    "reporting PE file versions\r\n"
    "reporting time zones\r\n"
    "Enabling Sync Logging\r\n"
    "Starting Sync \r\n"
    "Waiting for Sync to finish \r\n"
    "Disabling Sync Logging \r\n"
    "Collecting Sync Logs \r\n"
    "Diagnostics completed!\r\n";

const wchar_t* const kLogs[] = {L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
                                L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
                                L"\\Logs\\ketu.2026-12-21.log", L"\\Logs\\ketu.2026-12-22.log"};

std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }
std::wstring fileName(const std::wstring& path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

struct Timed {
    support::Run run;
    DWORD ms;  // the whole run
    unsigned long long endMs;  // when it ended, as the journal counts
};

// Its state and helpers are open to the fault matrix's rows.
class RunTest : public ::testing::Test {
public:
    void SetUp() override {
        install.layOut();
        install.tarnixLeavesLogsIn(install.appData());
        results = install.root() + L"\\results";
        support::makeFolders(results);
        start = install.root() + L"\\start";
        support::makeFolders(start);
        for (auto* server : {L"\\Varrow.exe", L"\\OstrelQuorrinHelper.exe"})
            servers.push_back(support::start(q(install.appSupport() + server)));
    }
    void TearDown() override {
        servers.clear();
        install.clean();
        DeleteFileW(L"C:\\owned.txt");
        DeleteFileW(L"C:\\Logs\\ketu.7.log");
        RemoveDirectoryW(L"C:\\Logs");  // only when it is empty
    }

    Timed dorvex(const std::wstring& arguments, const std::wstring& cwd = L"") {
        DWORD begin = GetTickCount();
        auto r = support::run(q(install.launcher()) + L" " + arguments, cwd.empty() ? start : cwd);
        return {r, GetTickCount() - begin, support::nowMs()};
    }
    std::wstring standard(const std::wstring& target = L"T1") {
        return L"dev42 " + target + L" " + q(results) + L" " + q(install.appData());
    }
    // What the run started: the journal without the two servers that the
    // test itself started.
    std::vector<support::JournalRecord> journal() {
        std::vector<support::JournalRecord> out;
        for (auto& r : install.journal())
            if (r.name != "Varrow.exe" && r.name != "OstrelQuorrinHelper.exe") out.push_back(r);
        return out;
    }
    bool serversEnded() {
        std::vector<HANDLE> handles;
        for (auto& server : servers) handles.push_back(server.get());
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                      10000) == WAIT_OBJECT_0;
    }
    std::string report(const std::wstring& folder, const wchar_t* name) {
        std::string text;
        return support::readFile(folder + L"\\" + name, &text) ? text : "<none>";
    }
    // The nine logging commands as they reach the preferences tool.
    std::vector<std::string> loggingCommands(bool on) {
        std::vector<std::string> out;
        for (auto& r : journal())
            if (r.name == "mervane.exe" &&
                r.commandLine.find(on ? " write " : " delete ") != std::string::npos)
                out.push_back(r.commandLine + " @ " + r.cwd);
        return out;
    }
    std::string allPreferences(bool set) {
        std::string out;
        for (auto& p : support::kSyncPreferences)
            out += std::string(p.domain) + " " + p.key +
                   (set ? std::string(" = ") + p.value : std::string(" absent")) + "\n";
        return out;
    }
    std::string preferencesNow() {
        std::string out;
        for (auto& p : support::kSyncPreferences) {
            std::string value;
            out += std::string(p.domain) + " " + p.key +
                   (support::readPreference(p.domain, p.key, &value) ? " = " + value : " absent") +
                   "\n";
        }
        return out;
    }

    // Files that no run may touch, beside the logs and near their names,
    // with unique bytes: path -> bytes.
    std::vector<std::pair<std::wstring, std::string>> layDecoys() {
        std::wstring logs = install.appData() + L"\\Logs";
        support::makeFolders(logs + L"\\old");
        support::makeFolders(L"C:\\Logs");
        std::vector<std::pair<std::wstring, std::string>> decoys = {
            {logs + L"\\ketux.log", "decoy ketux\n"},
            {logs + L"\\ketu.log", "decoy ketu\n"},
            {logs + L"\\ketu.1.log.bak", "decoy backup\n"},
            {logs + L"\\old\\ketu.3.log", "decoy in a sub-folder\n"},
            {results + L"\\notes.txt", "decoy in the results folder\n"},
            {L"C:\\Logs\\ketu.7.log", "another program's log\n"},
        };
        for (auto& d : decoys) EXPECT_TRUE(support::writeFile(d.first, d.second));
        return decoys;
    }
    std::string bytesAt(const std::wstring& path) {
        std::string bytes;
        return support::readFile(path, &bytes) ? bytes : "<none>";
    }

    support::Installation install;
    std::wstring results, start;
    std::vector<win32::KernelObject> servers;
};

std::vector<std::string> expectedLogging(bool on, const std::string& cwd) {
    const char* const onTexts[] = {
        "mervane write -g BrindelLogLevel All",
        "mervane.exe write com.ostrel.Quenmoor.client.exe ShouldLog YES",
        "mervane.exe write Pendrick.exe ShouldLog YES",
        "mervane.exe write com.ostrel.Fenlar.client.exe ShouldLog YES",
        "mervane.exe write com.ostrel.Tovrika.client.exe ShouldLog YES",
        "mervane.exe write com.ostrel.Ambrix.client.exe ShouldLog YES",
        "mervane.exe write com.ostrel.Hexlow LogLevel  8",
        "mervane.exe write com.gruvo.go.sync.client.exe ShouldLog YES",
        "mervane.exe write com.ostrel.Plumwick.client.exe ShouldLog YES"};
    const char* const offTexts[] = {"mervane.exe delete -g BrindelLogLevel",
                                    "mervane.exe delete com.ostrel.Quenmoor.client.exe ShouldLog",
                                    "mervane.exe delete Pendrick.exe ShouldLog",
                                    "mervane.exe delete com.ostrel.Fenlar.client.exe ShouldLog",
                                    "mervane.exe delete com.ostrel.Tovrika.client.exe ShouldLog",
                                    "mervane.exe delete com.ostrel.Ambrix.client.exe ShouldLog",
                                    "mervane.exe delete com.ostrel.Hexlow LogLevel",
                                    "mervane.exe delete com.gruvo.go.sync.client.exe ShouldLog",
                                    "mervane.exe delete com.ostrel.Plumwick.client.exe ShouldLog"};
    std::vector<std::string> out;
    for (auto* t : on ? onTexts : offTexts) out.push_back(std::string(t) + " @ " + cwd);
    return out;
}

}  // namespace

// ---------------------------------------------------------- a completed run

TEST_F(RunTest, ACompletedRunCollectsEverything) {
    install.snapshotsPreferences(L"Pendrick.exe");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    EXPECT_EQ(t.run.err, "");
    EXPECT_GE(t.ms, 7000u);  // both pauses

    std::string device = utf8(install.deviceSupport()), app = utf8(install.appSupport());
    auto records = journal();
    ASSERT_EQ(records.size(), 20u);
    std::vector<std::string> got;
    for (auto& r : records) got.push_back(r.name + " | " + r.commandLine + " @ " + r.cwd);
    std::vector<std::string> want;
    for (auto& c : expectedLogging(true, app)) want.push_back("mervane.exe | " + c);
    want.push_back("tarnix.exe | tarnix.exe --sync com.ostrel.Tandrel.T1 @ " + device);
    want.push_back("Pendrick.exe | Pendrick.exe @ " + device);
    for (auto& c : expectedLogging(false, app)) want.push_back("mervane.exe | " + c);
    EXPECT_EQ(got, want);

    EXPECT_TRUE(serversEnded());
    EXPECT_EQ(install.preferenceSnapshot(L"Pendrick.exe"), allPreferences(true));  // during
    EXPECT_EQ(preferencesNow(), allPreferences(false));  // after

    for (auto* log : kLogs) {
        EXPECT_TRUE(support::exists(results + L"\\" + fileName(log))) << utf8(log);
        EXPECT_FALSE(support::exists(install.appData() + log)) << utf8(log);
    }
    std::string versions = report(results, L"XEMB Versions");
    // The maker's Brindel.dll and KETU.dll, never ours (DORVEX_FILE_VERSION).
    EXPECT_NE(versions.find("Brindel.dll 7.3.0.12\n"), std::string::npos) << versions;
    EXPECT_NE(versions.find("KETU.dll 4.1.0.7\n"), std::string::npos) << versions;
    EXPECT_EQ(versions.find(" " DORVEX_FILE_VERSION "\n"), std::string::npos) << versions;
    EXPECT_NE(versions.find("Plugins\\Codecs\\v10_5_0_23.dll 10.5.0.23\n"), std::string::npos);
    EXPECT_NE(versions.find("Plugins\\vmax.dll 65535.65535.65535.65535\n"), std::string::npos);
    EXPECT_EQ(versions.find("Plugins "), std::string::npos);  // folders have no line
    EXPECT_EQ(report(results, L"XEMB Time Zones").rfind("DST ", 0), 0u);
    EXPECT_TRUE(support::readLogRecords(install.systemLog()).empty());  // nothing to log

    // The manifest lists every file the run put into the results folder,
    // with the size and the SHA-256 that the host's sha256sum gives.
    std::string manifest = report(results, L"XEMB Run");
    for (const std::wstring& name :
         {std::wstring(L"XEMB Versions"), std::wstring(L"XEMB Time Zones"), fileName(kLogs[0]),
          fileName(kLogs[1]), fileName(kLogs[2]), fileName(kLogs[3])}) {
        std::wstring path = results + L"\\" + name;
        // A program of the host writes no pipe of ours, and Wine cannot wait
        // for it: its answer goes to a file, read once it is whole.
        std::wstring sum = install.root() + L"\\" + name + L".sha256";
        ASSERT_TRUE(support::onHost(L"Z:\\bin\\sh -c \"sha256sum '" +
                                    support::wide(support::hostPath(path)) + L"' > '" +
                                    support::wide(support::hostPath(sum)) + L".part' && mv '" +
                                    support::wide(support::hostPath(sum)) + L".part' '" +
                                    support::wide(support::hostPath(sum)) + L"'\""));
        for (int i = 0; i < 100 && !support::exists(sum); ++i) Sleep(50);
        std::string line = "\nFile " + utf8(name) + " " + std::to_string(bytesAt(path).size()) +
                           " bytes, SHA-256 " + bytesAt(sum).substr(0, 64) + "\n";
        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
    }
    for (const std::string& line :
         {std::string("Outcome completed"), std::string("DeviceId as given dev42"),
          std::string("TargetId as given T1"), "Results folder " + utf8(results),
          "App-data folder " + utf8(install.appData()), "ResultsPath as given " + utf8(results),
          std::string("Dorvex version " DORVEX_VERSION)})
        EXPECT_NE(("\n" + manifest).find("\n" + line + "\n"), std::string::npos)
            << line << manifest;
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 16) << manifest;
}

// A relative results folder is the one below the folder the run starts in,
// for the reports and the logs alike, although the logs are copied from the
// device-support folder.
TEST_F(RunTest, ARelativeResultsFolderIsResolvedWhereTheRunStarts) {
    support::makeFolders(start + L"\\out");
    support::makeFolders(install.deviceSupport() + L"\\out");
    auto t = dorvex(L"dev T1 out " + q(install.appData()), start);
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    EXPECT_NE(report(start + L"\\out", L"XEMB Versions"), "<none>");
    EXPECT_NE(report(start + L"\\out", L"XEMB Time Zones"), "<none>");
    EXPECT_NE(
        report(start + L"\\out", L"XEMB Run").find("\nResults folder " + utf8(start) + "\\out\n"),
        std::string::npos);
    for (auto* log : kLogs) {
        EXPECT_TRUE(support::exists(start + L"\\out\\" + fileName(log))) << utf8(log);
        EXPECT_FALSE(support::exists(install.deviceSupport() + L"\\out\\" + fileName(log)));
        EXPECT_FALSE(support::exists(install.appData() + log));
    }
}

TEST_F(RunTest, AResultsFolderHoldingLogsIsRefusedAndKeepsThem) {
    // A second run into the folder of the first: its logs are the only copies.
    ASSERT_EQ(dorvex(standard()).run.exitCode, 0u);
    std::vector<std::string> collected;
    for (auto* log : kLogs) collected.push_back(bytesAt(results + L"\\" + fileName(log)));
    std::string versions = report(results, L"XEMB Versions");
    install.tarnixLeavesLogsIn(install.appData());
    size_t ran = journal().size();

    std::string program = utf8(install.launcher());
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u);
    EXPECT_EQ(t.run.out, "");
    EXPECT_EQ(t.run.err, program +
                             ": ResultsPath already holds logs of an earlier run "
                             "(OstrelTandrel.exe.00.log); use an empty folder.\r\n");
    EXPECT_EQ(journal().size(), ran);
    for (size_t i = 0; i < collected.size(); ++i)
        EXPECT_EQ(bytesAt(results + L"\\" + fileName(kLogs[i])), collected[i]) << i;
    EXPECT_EQ(report(results, L"XEMB Versions"), versions);

    // Each kind of log name on its own; a relative results folder is read
    // where the run starts.
    struct {
        std::wstring folder, argument, name;
    } cases[] = {
        {results, q(results), L"OstrelQuorrinHelper.exe.00.log"},
        {results, L"\"" + results + L"\\\\\"", L"ketu.2026-12-21.log"},  // a trailing backslash
        {start + L"\\out", L"out", L"ketu.x.log"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(utf8(c.name));
        support::removeTree(c.folder);
        support::makeFolders(c.folder);
        ASSERT_TRUE(support::writeFile(c.folder + L"\\" + c.name, "kept\n"));
        t = dorvex(L"dev T1 " + c.argument + L" " + q(install.appData()));
        EXPECT_EQ(t.run.exitCode, 1u);
        EXPECT_EQ(t.run.out, "");
        EXPECT_EQ(t.run.err, program + ": ResultsPath already holds logs of an earlier run (" +
                                 utf8(c.name) + "); use an empty folder.\r\n");
        EXPECT_EQ(bytesAt(c.folder + L"\\" + c.name), "kept\n");
        EXPECT_FALSE(support::exists(c.folder + L"\\XEMB Versions"));
    }
    EXPECT_EQ(journal().size(), ran);
}

// A log whose name is taken in the results folder during the run stays
// where it is, and the run says so and fails; the others are collected.
TEST_F(RunTest, ALogWhoseNameIsTakenDuringTheRunStaysWhereItIs) {
    install.makesFile(L"tarnix.exe", results + L"\\ketu.2026-12-22.log");
    install.makesFile(L"Pendrick.exe", results + L"\\OstrelQuorrinHelper.exe.00.log");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u) << t.run.err;
    const std::string app = utf8(install.appData());
    EXPECT_EQ(t.run.out, std::string(kCompleted).substr(0, std::string(kCompleted).rfind("Diag")) +
                             "Log not collected: " + app +
                             "\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log (its name is taken "
                             "in the results folder)\r\n"
                             "Log not collected: " +
                             app +
                             "\\Logs\\ketu.2026-12-22.log (its name is taken in the results "
                             "folder)\r\n"
                             "ERROR: failed to move logs\r\n");
    EXPECT_EQ(bytesAt(results + L"\\ketu.2026-12-22.log"), "made by tarnix.exe\n");
    EXPECT_EQ(bytesAt(results + L"\\OstrelQuorrinHelper.exe.00.log"), "made by Pendrick.exe\n");
    EXPECT_EQ(bytesAt(install.appData() + L"\\Logs\\ketu.2026-12-22.log"),
              "ketu log of the sync day\n");
    EXPECT_EQ(bytesAt(install.appData() + L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log"),
              "Hexlow helper log\n");
    // The logs whose names were free are collected, each on its own.
    EXPECT_EQ(bytesAt(results + L"\\ketu.2026-12-21.log"), "ketu log of the day before\n");
    EXPECT_FALSE(support::exists(install.appData() + L"\\Logs\\ketu.2026-12-21.log"));
    EXPECT_NE(bytesAt(results + L"\\OstrelTandrel.exe.00.log"), "<none>");
    EXPECT_FALSE(support::exists(install.appData() + kLogs[0]));
    // The manifest says what stayed and why.
    std::string manifest = report(results, L"XEMB Run");
    EXPECT_NE(
        manifest.find("\nLog left " + app +
                      "\\Logs\\ketu.2026-12-22.log its name is taken in the results folder\n"),
        std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\nOutcome move logs\n"), std::string::npos) << manifest;
}

// ---------------------------------------------------------------- failures

TEST_F(RunTest, AMissingDeviceSupportFolderStopsAfterTheReports) {
    support::removeTree(install.deviceSupport());
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u);
    EXPECT_EQ(t.run.out,
              std::string(kBanner) + kReports + "ERROR: failed to adjust working directory\r\n");
    EXPECT_LT(t.ms, 5000u);  // no pause: the run is the two reports alone
    EXPECT_TRUE(journal().empty());
    EXPECT_NE(report(results, L"XEMB Versions"), "<none>");
}

TEST_F(RunTest, ASyncToolFailureStopsBeforeThePlanObserverWithLoggingLeftOn) {
    install.setExitStatus(L"tarnix.exe", 1);
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u);
    EXPECT_EQ(t.run.out,
              std::string(kBanner) + kReports +
                  "Enabling Sync Logging\r\nStarting Sync \r\nERROR: failed to start sync\r\n");
    auto records = journal();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().name, "tarnix.exe");
    EXPECT_LT(t.endMs - records.back().timeMs, 4000u);  // no pause after it
    for (auto& r : records) EXPECT_NE(r.name, "Pendrick.exe");
    EXPECT_EQ(loggingCommands(true), expectedLogging(true, utf8(install.appSupport())));
    EXPECT_EQ(preferencesNow(), allPreferences(true));
    EXPECT_TRUE(serversEnded());  // the process-kill command ran
}

TEST_F(RunTest, APlanObserverFailureStopsBeforeLoggingOff) {
    install.setExitStatus(L"Pendrick.exe", 1);
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u);
    EXPECT_EQ(t.run.out,
              std::string(kBanner) + kReports +
                  "Enabling Sync Logging\r\nStarting Sync \r\nWaiting for Sync to finish \r\n"
                  "ERROR: failed to wait for sync to finish\r\n");
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back().name, "Pendrick.exe");
    EXPECT_LT(t.endMs - journal().back().timeMs, 4000u);  // no pause after it
    EXPECT_TRUE(loggingCommands(false).empty());
    EXPECT_EQ(preferencesNow(), allPreferences(true));
    for (auto* log : kLogs) EXPECT_TRUE(support::exists(install.appData() + log)) << utf8(log);
}

// ------------------------------------------------------- the guarded run

TEST_F(RunTest, AMissingOrIncompleteSyncLibraryIsLoggedAndNothingRuns) {
    std::wstring brindel = install.product() + L"\\Brindel.dll";
    std::wstring fixtures = support::binFolder() + L"\\..\\fixtures\\";
    struct {
        std::wstring replacement;  // none: the library is missing
        int error;
    } cases[] = {
        {L"", 126},
        {fixtures + L"brindel_without_raise\\Brindel.dll", 127},
        {fixtures + L"brindel_without_path\\Brindel.dll", 127},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(utf8(c.replacement));
        support::removeTree(install.systemLog());
        DeleteFileW(brindel.c_str());
        if (!c.replacement.empty()) {
            ASSERT_TRUE(support::copyFile(c.replacement, brindel));
        }
        auto t = dorvex(standard());
        EXPECT_EQ(t.run.exitCode, support::kHostFailure);
        EXPECT_EQ(t.run.out, "");
        auto records = support::readLogRecords(install.systemLog());
        ASSERT_EQ(records.size(), 1u);
        const std::string text =
            "unable to load Brindel DLL due to Win32 error " + std::to_string(c.error);
        EXPECT_EQ(records[0].text, text);
        // The launcher says what the run recorded, and where.
        EXPECT_NE(t.run.err.find(": the run ended with 2147483647; it recorded in " +
                                 utf8(install.systemLog()) + "\\ketu."),
                  std::string::npos)
            << t.run.err;
        EXPECT_NE(t.run.err.find(text), std::string::npos) << t.run.err;
        EXPECT_EQ(records[0].facility, "YSLog");
        EXPECT_EQ(records[0].level, 5);
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
}

TEST_F(RunTest, AFrameworkExceptionEndsTheRunWithOneReport) {
    // A folder where the report would be: writing it fails.
    support::makeFolders(results + L"\\XEMB Versions");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, support::kHostFailure);
    EXPECT_EQ(t.run.out, std::string(kBanner) + "reporting PE file versions\r\n");
    EXPECT_NE(t.run.err.find(": the run ended with 2147483647; it recorded in "), std::string::npos)
        << t.run.err;
    EXPECT_FALSE(support::exists(results + L"\\XEMB Run"));  // an exception is the log's
    auto records = support::readLogRecords(install.systemLog());
    ASSERT_EQ(records.size(), 1u);
    const std::string& text = records[0].text;
    EXPECT_EQ(text.rfind("vemoMain caught an exception:\nname       : ZvError\n"
                         "reason     : Error Domain=Win32 Code=",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nuser info  : (null)\ncall stack : ("), std::string::npos) << text;
    EXPECT_NE(text.find("Dorvex_main.dll+0x"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_TRUE(journal().empty());
}

// ------------------------------------------------------------ the fault matrix
// Each row is a test of its own, FaultMatrix.<group>/<row>, and a CTest test
// of that name (tests/e2e/CMakeLists.txt reads the names below). It lays out
// a fresh installation with logs of unique bytes and decoys beside them (no
// stand-in writes logs here), arranges one fault, runs Dorvex.exe with a
// time limit and checks what a user and a support engineer see: the result,
// standard output (its last line; all of it when the row says), standard
// error, the reports, the preferences left, a system log record exactly for
// a host failure, that nothing ran when the run stopped before its first
// step, that every log is byte for byte where it was or in the results
// folder and every decoy where it was, and whatever else the row checks.

namespace {

enum : unsigned { kTandrel = 1, kHexlow = 2, kKetu = 4 | 8, kAllLogs = 15, kNoLogs = 0 };

struct Want {
    DWORD result;
    std::string lastLine;  // of standard output, "" when it printed nothing
    std::string err;  // "<prog>" stands for the launcher's path; "~text": holds text
    bool reports;  // both reports in the results folder, else neither
    bool preferencesSet;  // the sync logging preferences left set
    unsigned collected;  // logs (bits over kLogs) in the results folder
    unsigned kept;  // logs still where they were
    bool nothingRuns = false;  // the run stops before it starts any program
    std::string out = "";  // when set: the whole of standard output
};

const char kDone[] = "Diagnostics completed!";

// The last line of a console text, without its line end.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t at = text.find_last_of('\n');
    text = at == std::string::npos ? text : text.substr(at + 1);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}
const char kStopInReports[] = "reporting PE file versions";

Want completed(unsigned collected = kAllLogs, unsigned kept = kNoLogs) {
    return {0, kDone, "", true, false, collected, kept};
}
Want completedWithWholeOutput() {
    Want w = completed();
    w.out = kCompleted;
    return w;
}
Want refused(const std::string& err) {
    return {1, "", "<prog>: " + err + "\r\n", false, false, kNoLogs, kAllLogs, true};
}
Want stopped(const std::string& step) {
    return {1, "ERROR: failed to " + step, "", true, true, kNoLogs, kAllLogs};
}
// The run went to its end but left logs where they were.
Want notMoved(unsigned collected, unsigned kept) {
    return {1, "ERROR: failed to move logs", "", true, false, collected, kept};
}
// The launcher says what the run recorded in the system log.
const char kHostFailureSaid[] = "~: the run ended with 2147483647; it recorded in ";
const Want kFailsInReports = {
    support::kHostFailure, kStopInReports, kHostFailureSaid, false, false, kNoLogs, kAllLogs, true};

}  // namespace

class FaultMatrix : public RunTest {
public:
    // A row lays out its own installation; no servers are started.
    void SetUp() override { start = install.root() + L"\\start"; }
    void TearDown() override {
        writers.clear();
        environment.clear();
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
        cleanups.clear();
        RunTest::TearDown();
    }

    // A log beyond the usual four, laid below the app-data folder; after the
    // run it is byte for byte in the results folder (collected) or where it
    // was, never both, never neither.
    void extraLog(const std::wstring& path, const std::string& bytes, bool collected) {
        support::makeFolders(path.substr(0, path.find_last_of(L'\\')));
        EXPECT_TRUE(support::writeFile(path, bytes)) << utf8(path);
        extraLogs.push_back({path, bytes, collected});
    }
    // An environment variable of the run.
    void setEnvironment(const wchar_t* name, const wchar_t* value) {
        environment.push_back(std::make_unique<support::ScopedEnvironment>(name, value));
    }
    // Another program that writes logs while the run goes on (log_writer).
    void startWriter(const std::wstring& arguments) {
        writers.push_back(
            support::start(q(support::binFolder() + L"\\log_writer.exe") + L" " + arguments));
    }
    // Waits until every writer has ended.
    // Waits until every writer has ended; each ends with 0 unless it lost
    // more records than it was allowed to.
    void awaitWriters() {
        for (auto& w : writers) {
            EXPECT_EQ(WaitForSingleObject(w.get(), 60000), WAIT_OBJECT_0) << "a writer still runs";
            DWORD code = 0;
            EXPECT_TRUE(GetExitCodeProcess(w.get(), &code));
            EXPECT_EQ(code, 0u) << "a writer lost records or failed";
        }
        writers.clear();
    }

    // Holds a file open, as another program would, until the run ends.
    void holdOpen(const std::wstring& path, DWORD share) {
        held.emplace_back(
            CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.back()) << utf8(path);
    }
    // A folder where a log would be, holding a file of its own.
    void folderAt(const std::wstring& path) {
        DeleteFileW(path.c_str());
        support::makeFolders(path);
        decoy(path + L"\\inside.txt", "in a folder at a log path\n");
    }
    // A file that no run may touch, beyond those every row lays.
    void decoy(const std::wstring& path, const std::string& bytes) {
        extraDecoys.push_back({path, bytes});
        EXPECT_TRUE(support::writeFile(path, bytes)) << utf8(path);
    }
    // A copy of a version-stamped fixture in the library folder, patched.
    void libraryFile(const std::wstring& name, const support::VersionPatch& patch) {
        std::string why;
        ASSERT_TRUE(support::patchVersionResource(
            support::binFolder() + L"\\..\\fixtures\\pe\\v10_5_0_23.dll",
            install.syncLibrary() + L"\\Plugins\\" + name, patch, &why))
            << why;
    }
    // A folder of the test's root.
    std::wstring in(const std::wstring& name) { return install.root() + L"\\" + name; }

    struct ExtraLog {
        std::wstring path;
        std::string bytes;
        bool collected;
    };
    std::wstring appData;
    // Results folders of an earlier run of the row's own (a run ended on
    // its way): a log may have been collected there.
    std::vector<std::wstring> earlierResults;
    bool inEarlierResults(const std::wstring& name, const std::string& bytes) {
        for (auto& folder : earlierResults)
            if (bytesAt(folder + L"\\" + name) == bytes) return true;
        return false;
    }
    std::vector<win32::File> held;
    std::vector<std::pair<std::wstring, std::string>> extraDecoys;
    std::vector<ExtraLog> extraLogs;
    std::vector<std::unique_ptr<support::ScopedEnvironment>> environment;
    std::vector<win32::KernelObject> writers;
    std::vector<std::function<void()>> cleanups;  // after the row, last first
    std::string skip;  // why the row cannot run on this machine
};

namespace {

// A row takes the fixture when it runs, never before: its paths are those
// of the row's own installation.
struct Row {
    std::string name;  // a C identifier
    std::function<void(FaultMatrix&)> arrange;  // after the logs and decoys are laid
    Want want;
    std::function<void(FaultMatrix&)> paths = nullptr;  // before them: results, appData
    std::function<std::wstring(FaultMatrix&)> command = nullptr;  // arguments, when not the usual
    std::function<void(FaultMatrix&, const support::Run&)> check = nullptr;  // more to check
    // After what must not be lost is noted, before the run: an earlier run
    // of the row's own.
    std::function<void(FaultMatrix&)> before = nullptr;
    // A log deleted while another program held it keeps its name until that
    // program closes it, and an empty staging folder stays (Wine has no
    // deletion that takes the name at once); the next run removes it.
    bool leavesAStagingFolder = false;
};

// The files of a folder (not below it), by name, with their sizes.
std::map<std::wstring, std::string> folderSizes(const std::wstring& folder) {
    std::map<std::wstring, std::string> out;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return out;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out[found.cFileName] = std::to_string(found.nFileSizeLow);
    } while (FindNextFileW(find.get(), &found));
    return out;
}

void runRow(FaultMatrix& m, const Row& row) {
    auto& install = m.install;
    install.layOut();
    support::makeFolders(m.start);
    m.results = install.root() + L"\\results";
    m.appData = install.appData();
    if (row.paths) row.paths(m);
    if (!m.skip.empty()) GTEST_SKIP() << m.skip;
    support::makeFolders(m.results);
    std::wstring arguments =
        row.command ? row.command(m) : L"dev42 T1 " + q(m.results) + L" " + q(m.appData);
    for (size_t l = 0; l < 4; ++l) {
        std::wstring path = m.appData + kLogs[l];
        support::makeFolders(path.substr(0, path.find_last_of(L'\\')));
        EXPECT_TRUE(support::writeFile(path, row.name + ", log " + std::to_string(l) + "\n"));
    }
    auto decoys = m.layDecoys();
    m.extraDecoys.clear();
    if (row.arrange) row.arrange(m);
    if (!m.skip.empty()) GTEST_SKIP() << m.skip;
    for (auto& d : m.extraDecoys) decoys.push_back(d);
    // Nothing may appear in the device-support folder, where the run works.
    std::map<std::wstring, std::string> deviceBefore = folderSizes(install.deviceSupport());
    // What exists now is what must not be lost.
    std::vector<std::pair<size_t, std::string>> logs;
    for (size_t l = 0; l < 4; ++l) {
        std::string bytes;
        if (support::readFile(m.appData + kLogs[l], &bytes)) logs.push_back({l, bytes});
    }
    std::vector<std::pair<std::wstring, std::string>> present;
    for (auto& d : decoys)
        if (m.bytesAt(d.first) == d.second) present.push_back(d);

    if (row.before) row.before(m);
    if (::testing::Test::HasFatalFailure()) return;
    auto r = support::run(q(install.launcher()) + L" " + arguments, m.start, 60000);
    m.held.clear();
    m.environment.clear();
    m.awaitWriters();
    ASSERT_FALSE(r.timedOut) << "the run did not end within 60 s";

    const Want& w = row.want;
    std::string err = w.err;
    for (size_t at; (at = err.find("<prog>")) != std::string::npos;)
        err.replace(at, 6, utf8(install.launcher()));
    for (size_t at; (at = err.find("<results>")) != std::string::npos;)
        err.replace(at, 9, utf8(m.results));
    for (size_t at; (at = err.find("<root>")) != std::string::npos;)
        err.replace(at, 6, utf8(install.root()));
    EXPECT_EQ(r.exitCode, w.result) << r.out;
    EXPECT_EQ(lastLine(r.out), w.lastLine);
    if (w.lastLine.empty()) {
        EXPECT_EQ(r.out, "");
    }
    if (!w.out.empty()) {
        EXPECT_EQ(r.out, w.out);
    }
    if (err.rfind("~", 0) == 0)  // "~text": standard error holds text
        EXPECT_NE(r.err.find(err.substr(1)), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, err);
    EXPECT_EQ(support::exists(m.results + L"\\XEMB Versions"), w.reports);
    EXPECT_EQ(support::exists(m.results + L"\\XEMB Time Zones"), w.reports);
    // The folder the run started in gets no report unless it is the results
    // folder, and no argument made the interpreter write.
    if (m.results != m.start) {
        EXPECT_FALSE(support::exists(m.start + L"\\XEMB Versions"));
        EXPECT_FALSE(support::exists(m.start + L"\\XEMB Time Zones"));
    }
    EXPECT_EQ(folderSizes(install.deviceSupport()), deviceBefore);
    // A run that got past its banner leaves a manifest, when it can.
    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
    if (r.out.rfind(kBanner, 0) == 0 && w.result != support::kHostFailure &&
        support::isFolder(m.results)) {
        std::string outcome = w.result == 0 ? "completed" : w.lastLine.substr(17);
        EXPECT_NE(manifest.find("\nOutcome " + outcome + "\n"), std::string::npos) << manifest;
    } else if (r.out.empty()) {
        EXPECT_EQ(manifest, "<none>");
    }
    EXPECT_FALSE(support::exists(L"C:\\owned.txt"));
    EXPECT_EQ(m.preferencesNow(), m.allPreferences(w.preferencesSet));
    EXPECT_EQ(!support::readLogRecords(install.systemLog()).empty(),
              w.result == support::kHostFailure);
    if (w.nothingRuns) {
        EXPECT_TRUE(install.journal().empty());
    }
    unsigned collected = 0, kept = 0, logsAfter = 0;
    for (auto& [l, bytes] : logs) {
        bool here = m.bytesAt(m.appData + kLogs[l]) == bytes;
        bool there = m.bytesAt(m.results + L"\\" + fileName(kLogs[l])) == bytes ||
                     m.inEarlierResults(fileName(kLogs[l]), bytes);
        EXPECT_TRUE(here || there) << "lost: " << utf8(kLogs[l]);
        if (here) kept |= 1u << l;
        if (there) collected |= 1u << l;
        if (here || there) ++logsAfter;
    }
    // Only logs that existed count.
    unsigned existed = 0;
    for (auto& entry : logs) existed |= 1u << entry.first;
    EXPECT_EQ(collected, w.collected & existed);
    EXPECT_EQ(kept, w.kept & existed);
    unsigned decoysAfter = 0;
    for (auto& d : present) {
        EXPECT_EQ(m.bytesAt(d.first), d.second) << utf8(d.first);
        if (m.bytesAt(d.first) == d.second) ++decoysAfter;
        // A decoy named like a log (beside the device-support folder's
        // programs) has a namesake in the results folder: the collected log.
        bool logName = false;
        for (auto* log : kLogs) logName = logName || fileName(log) == fileName(d.first);
        if (support::isFolder(m.results) && d.first.rfind(m.results, 0) != 0 && !logName) {
            EXPECT_FALSE(support::exists(m.results + L"\\" + fileName(d.first))) << utf8(d.first);
        }
    }
    for (auto& e : m.extraLogs) {
        std::wstring there = m.results + L"\\" + fileName(e.path);
        if (e.collected) {
            EXPECT_TRUE(m.bytesAt(there) == e.bytes ||
                        m.inEarlierResults(fileName(e.path), e.bytes))
                << utf8(e.path);
            EXPECT_FALSE(support::exists(e.path)) << utf8(e.path);
        } else {
            EXPECT_EQ(m.bytesAt(e.path), e.bytes) << utf8(e.path);
            EXPECT_FALSE(support::exists(there)) << utf8(e.path);
        }
    }
    // The run leaves nothing of its own: no staging folder beside the
    // logs, no part copy in the results folder.
    for (const wchar_t* sub : {L"\\Logs", L"\\Logs\\Tandrel", L"\\Logs\\Hexlow"})
        if (!row.leavesAStagingFolder) {
            EXPECT_FALSE(support::exists(m.appData + sub + L"\\.dorvex-staging")) << utf8(sub);
        }
    EXPECT_FALSE(support::exists(m.results + L"\\.dorvex-parts"));
    if (row.check) row.check(m, r);
    std::printf("%s: logs %u before, %u kept or collected; decoys %u before, %u untouched\n",
                row.name.c_str(), static_cast<unsigned>(logs.size()), logsAfter,
                static_cast<unsigned>(present.size()), decoysAfter);
}

class FaultRow : public FaultMatrix {
public:
    explicit FaultRow(Row row) : row_(std::move(row)) {}
    void TestBody() override { runRow(*this, row_); }

private:
    Row row_;
};

// The names of the rows registered so far, "<group>/<row>", in order.
std::vector<std::string>& registered() {
    static std::vector<std::string> names;
    return names;
}

// Registers each row as the test FaultMatrix.<group>/<row>.
bool group(const char* name, std::vector<Row> rows) {
    for (Row& row : rows) {
        registered().push_back(std::string(name) + "/" + row.name);
        ::testing::RegisterTest("FaultMatrix", registered().back().c_str(), nullptr, nullptr,
                                __FILE__, __LINE__,
                                [row]() -> FaultMatrix* { return new FaultRow(row); });
    }
    return true;
}

// Standard output says, for each of these logs (below the app-data
// folder), that it stays where it is, and why.
std::function<void(FaultMatrix&, const support::Run&)> saysLeft(
    std::vector<std::pair<std::wstring, std::string>> logs, const char* how = "Log not collected") {
    return [logs, how](FaultMatrix& m, const support::Run& r) {
        for (auto& [log, why] : logs) {
            std::string line =
                std::string(how) + ": " + utf8(m.appData + log) + " (" + why + ")\r\n";
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        }
    };
}

// ------------------------------------------------------ the maker's programs

const int kCrash = static_cast<int>(0xC0000005);  // how a crashed process ends

std::function<void(FaultMatrix&)> removeProgram(bool device, const wchar_t* name) {
    return [device, name](FaultMatrix& m) {
        std::wstring path =
            (device ? m.install.deviceSupport() : m.install.appSupport()) + L"\\" + name;
        ASSERT_TRUE(DeleteFileW(path.c_str())) << utf8(path);
    };
}
std::function<void(FaultMatrix&)> exitStatus(const wchar_t* name, int code) {
    return [name, code](FaultMatrix& m) { m.install.setExitStatus(name, code); };
}
// The interpreter names on standard error what it cannot find.
Want namingOnStandardError(Want w, const std::string& text) {
    w.err = "~" + text;
    return w;
}
const Want kSyncFailed = stopped("start sync"), kWaitFailed = stopped("wait for sync to finish");

[[maybe_unused]] const bool kMakersPrograms =
    group("TheMakersPrograms",
          {
              Row{"mervane_exe_missing", removeProgram(false, L"mervane.exe"),
                  namingOnStandardError(completed(), "mervane write -g BrindelLogLevel All")},
              Row{"mervane_exe_failing", exitStatus(L"mervane.exe", 1), completed()},
              Row{"mervane_exe_crashing", exitStatus(L"mervane.exe", kCrash), completed()},
              Row{"tarnix_exe_missing", removeProgram(true, L"tarnix.exe"),
                  namingOnStandardError(kSyncFailed, "tarnix.exe --sync com.ostrel.Tandrel.T1")},
              Row{"tarnix_exe_failing", exitStatus(L"tarnix.exe", 1), kSyncFailed},
              Row{"tarnix_exe_crashing", exitStatus(L"tarnix.exe", kCrash), kSyncFailed},
              Row{"Pendrick_exe_missing", removeProgram(true, L"Pendrick.exe"),
                  namingOnStandardError(kWaitFailed, "Pendrick.exe")},
              Row{"Pendrick_exe_failing", exitStatus(L"Pendrick.exe", 2), kWaitFailed},
              Row{"Pendrick_exe_crashing", exitStatus(L"Pendrick.exe", kCrash), kWaitFailed},
          });

// ------------------------------------------------------ the results folder

// Refused where the results folder is a log's own folder: that log, left
// alone, is also "in the results folder".
Want refusedIn(const std::string& name, unsigned logsThere) {
    Want w = refused("ResultsPath already holds logs of an earlier run (" + name +
                     "); use an empty folder.");
    w.collected = logsThere;
    return w;
}
Want withoutTheResultsFolder() {
    return {1, "ERROR: failed to move logs", "", false, false, kNoLogs, kAllLogs};
}
std::function<void(FaultMatrix&, const support::Run&)> saysTheResultsFolderIsGone() {
    return [](FaultMatrix& m, const support::Run& r) {
        EXPECT_FALSE(support::isFolder(m.results));
        std::vector<std::pair<std::wstring, std::string>> logs;
        for (auto* log : kLogs) logs.push_back({log, "the results folder is gone"});
        saysLeft(logs)(m, r);
        EXPECT_NE(r.out.find("\r\nCould not write the run manifest XEMB Run: "), std::string::npos)
            << r.out;
    };
}

[[maybe_unused]] const bool kTheResultsFolder = group(
    "TheResultsFolder",
    {
        Row{"missing", [](FaultMatrix& m) { support::removeTree(m.results); },
            refused("ResultsPath is not an existing folder: <results>")},
        Row{"a_file_in_its_place",
            [](FaultMatrix& m) {
                support::removeTree(m.results);
                m.decoy(m.results, "a file, not a folder\n");
            },
            refused("ResultsPath is not an existing folder: <results>")},
        // No log is deleted when the results folder is gone by the time
        // they are collected, and no COPY asks a question, whatever COPYCMD
        // says.
        Row{"removed_during_the_run",
            [](FaultMatrix& m) {
                DeleteFileW((m.results + L"\\notes.txt").c_str());
                m.install.removesFolder(L"Pendrick.exe", m.results);
            },
            withoutTheResultsFolder(), nullptr, nullptr, saysTheResultsFolderIsGone()},
        Row{"removed_during_the_run_with_COPYCMD_asking",
            [](FaultMatrix& m) {
                DeleteFileW((m.results + L"\\notes.txt").c_str());
                m.install.removesFolder(L"Pendrick.exe", m.results);
                m.setEnvironment(L"COPYCMD", L"/-Y");
            },
            withoutTheResultsFolder(), nullptr, nullptr, saysTheResultsFolderIsGone()},
        Row{"COPYCMD_asking", [](FaultMatrix& m) { m.setEnvironment(L"COPYCMD", L"/-Y"); },
            completed()},
        Row{"already_holding_logs",
            [](FaultMatrix& m) {
                m.decoy(m.results + L"\\ketu.2026-12-20.log", "an earlier run\n");
            },
            refused("ResultsPath already holds logs of an earlier run (ketu.2026-12-20.log); use "
                    "an empty folder.")},
        Row{"the_logs_folder_itself", nullptr, refusedIn("ketu.2026-12-21.log", kKetu),
            [](FaultMatrix& m) { m.results = m.appData + L"\\Logs"; }},
        Row{"a_log_folder_inside_it", nullptr, refusedIn("OstrelTandrel.exe.00.log", kTandrel),
            [](FaultMatrix& m) { m.results = m.appData + L"\\Logs\\Tandrel"; }},
        Row{"a_new_folder_inside_the_logs_folder", nullptr, completed(),
            [](FaultMatrix& m) { m.results = m.appData + L"\\Logs\\collected"; }},
    });

// ------------------------------------------------------ logs held open, or folders

std::function<void(FaultMatrix&)> tandrelHeldOpen(DWORD share) {
    return [share](FaultMatrix& m) { m.holdOpen(m.appData + kLogs[0], share); };
}
std::function<void(FaultMatrix&)> folderAtLog(const wchar_t* log) {
    return [log](FaultMatrix& m) { m.folderAt(m.appData + log); };
}
std::wstring linkLog(FaultMatrix& m) { return m.appData + L"\\Logs\\ketu.link.log"; }
std::function<void(FaultMatrix&, const support::Run&)> copiedNotDeleted() {
    return saysLeft({{kLogs[0], "it could not be deleted; another program may hold it"}},
                    "Log copied but not deleted");
}

[[maybe_unused]] const bool kLogsHeldOpenOrFoldersAtTheirPaths = group(
    "LogsHeldOpenOrFoldersAtTheirPaths",
    {
        Row{"held_open_no_sharing", tandrelHeldOpen(0), notMoved(kAllLogs & ~kTandrel, kTandrel),
            nullptr, nullptr, saysLeft({{kLogs[0], "held by another program"}})},
        // A reader that shares no deletion keeps the log where it is; its
        // whole copy is collected all the same.
        Row{"held_open_shared_for_reading", tandrelHeldOpen(FILE_SHARE_READ),
            completed(kAllLogs, kTandrel), nullptr, nullptr, copiedNotDeleted()},
        Row{"held_open_shared_for_reading_and_writing",
            tandrelHeldOpen(FILE_SHARE_READ | FILE_SHARE_WRITE), completed(kAllLogs, kTandrel),
            nullptr, nullptr, copiedNotDeleted()},
        Row{"held_open_shared_for_everything",
            tandrelHeldOpen(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), completed(),
            nullptr, nullptr, nullptr, nullptr, true},
        Row{"a_folder_at_the_Tandrel_log", folderAtLog(kLogs[0]), notMoved(kAllLogs, kNoLogs),
            nullptr, nullptr, saysLeft({{kLogs[0], "it is not a regular file"}})},
        Row{"a_folder_at_the_Hexlow_log", folderAtLog(kLogs[1]), notMoved(kAllLogs, kNoLogs),
            nullptr, nullptr, saysLeft({{kLogs[1], "it is not a regular file"}})},
        // A name the interpreter would expand is no command's: each log is
        // collected under its own name, and the file its name would expand
        // to is collected as itself.
        Row{"a_log_name_the_interpreter_would_expand",
            [](FaultMatrix& m) {
                m.extraLog(m.appData + L"\\Logs\\ketu.%OS%.log", "a name with percent signs\n",
                           true);
                m.extraLog(m.appData + L"\\Logs\\ketu.!OS!.log", "a name with exclamation marks\n",
                           true);
                m.extraLog(m.appData + L"\\Logs\\ketu.Windows_NT.log", "what it expands to\n",
                           true);
            },
            completed()},
        Row{"a_folder_matching_the_ketu_logs", folderAtLog(L"\\Logs\\ketu.9.log"),
            notMoved(kAllLogs, kNoLogs), nullptr, nullptr,
            saysLeft({{L"\\Logs\\ketu.9.log", "it is not a regular file"}})},
        // A link of the host where a log would be (Wine lists it as a plain
        // file, and opens what it points to): neither the link nor the file
        // it points to is moved, copied or deleted.
        Row{"a_link_as_a_log",
            [](FaultMatrix& m) {
                support::makeFolders(m.in(L"elsewhere"));
                m.decoy(m.in(L"elsewhere\\Brindel.dll"), "the file the link points to\n");
                std::wstring link = linkLog(m);
                std::string from = support::hostPath(link),
                            to = support::hostPath(m.in(L"elsewhere\\Brindel.dll"));
                if (from.empty() || to.empty()) {
                    m.skip = "needs Wine to make a link of the host";
                    return;
                }
                // Wine's DeleteFileW deletes what the link points to, not the
                // link: the host removes it.
                m.cleanups.push_back([from] {
                    support::onHost(L"Z:\\bin\\rm -f \"" + support::wide(from) + L"\"");
                });
                ASSERT_TRUE(support::onHost(L"Z:\\bin\\ln -s \"" + support::wide(to) + L"\" \"" +
                                            support::wide(from) + L"\""));
                ASSERT_EQ(m.bytesAt(link), "the file the link points to\n") << from << " -> " << to;
            },
            notMoved(kAllLogs, kNoLogs), nullptr, nullptr,
            [](FaultMatrix& m, const support::Run& r) {
                saysLeft({{L"\\Logs\\ketu.link.log", "it is a link to another file"}})(m, r);
                EXPECT_EQ(m.bytesAt(linkLog(m)), "the file the link points to\n");  // still a link
                EXPECT_FALSE(support::exists(m.results + L"\\ketu.link.log"));
            }},
    });

// ------------------------------------------------------ the sync library's folder

support::VersionPatch brokenSignature() {
    support::VersionPatch p;
    p.breakSignature = true;
    return p;
}
support::VersionPatch fixedInfoLength(uint16_t length) {
    support::VersionPatch p;
    p.fixedInfoLength = length;
    return p;
}

[[maybe_unused]] const bool kTheSyncLibraryFolder =
    group("TheSyncLibraryFolder",
          {
              Row{"a_locked_program_file",
                  [](FaultMatrix& m) {
                      m.libraryFile(L"locked.dll", {});
                      m.holdOpen(m.install.syncLibrary() + L"\\Plugins\\locked.dll", 0);
                  },
                  kFailsInReports},
              Row{"no_version_resource",
                  [](FaultMatrix& m) {
                      support::copyFile(support::binFolder() + L"\\..\\fixtures\\pe\\noversion.dll",
                                        m.install.syncLibrary() + L"\\Plugins\\noversion.dll");
                  },
                  completed()},
              Row{"a_text_file_named_dll",
                  [](FaultMatrix& m) {
                      support::writeFile(m.install.syncLibrary() + L"\\Plugins\\text.dll",
                                         "not a program\n");
                  },
                  completed()},
              Row{"an_empty_file",
                  [](FaultMatrix& m) {
                      support::writeFile(m.install.syncLibrary() + L"\\Plugins\\empty.dll", "");
                  },
                  completed()},
              Row{"a_broken_fixed_info_signature",
                  [](FaultMatrix& m) { m.libraryFile(L"signature.dll", brokenSignature()); },
                  kFailsInReports},
              Row{"fixed_info_of_the_wrong_size",
                  [](FaultMatrix& m) { m.libraryFile(L"length.dll", fixedInfoLength(40)); },
                  kFailsInReports},
              Row{"a_link_that_points_back_up",
                  [](FaultMatrix& m) {
                      std::wstring lib = m.install.syncLibrary();
                      ASSERT_TRUE(support::makeFolderLink(lib + L"\\Plugins\\up", lib));
                  },
                  completed()},
          });

// ------------------------------------------------------ arguments

using Arguments = std::function<std::wstring(FaultMatrix&)>;

// "d TARGET RESULTS APPDATA" with the row's results and app-data folders,
// each quoted, unless given as written.
Arguments with(const std::wstring& target, const wchar_t* resultsText = nullptr,
               const wchar_t* appDataText = nullptr) {
    std::wstring res = resultsText ? resultsText : L"", app = appDataText ? appDataText : L"";
    bool ownResults = !resultsText, ownAppData = !appDataText;
    return [=](FaultMatrix& m) {
        return L"d " + target + L" " + (ownResults ? q(m.results) : res) + L" " +
               (ownAppData ? q(m.appData) : app);
    };
}
Arguments written(const std::wstring& arguments) {
    return [arguments](FaultMatrix&) { return arguments; };
}
Arguments targetWith(const std::wstring& characters) { return with(q(L"T" + characters + L"1")); }

Want wrongNumber(int count) {
    Want w = refused("Incorrect number of parameters (" + std::to_string(count) +
                     ") specified. 4 Needed.");
    w.err += "<prog>: usage: <prog> DeviceId TargetId ResultsPath AppDataDirectoryPath\r\n";
    return w;
}
const std::wstring kPathOf200 = L"\"C:\\" + std::wstring(200 - 3, L'x') + L"\"";  // C:\ and 197
const std::string kBadPath = " must not contain '\"', '%', '!' or control characters.";
const std::string kBadTarget =
    "TargetId must not contain white space, control characters or any of \" % ! ^ & | < > ( ).";

[[maybe_unused]] const bool kTheNumberOfArguments =
    group("TheNumberOfArguments",
          {
              Row{"no_arguments", nullptr, wrongNumber(0), nullptr, written(L"")},
              Row{"five_arguments", nullptr, wrongNumber(5), nullptr, written(L"a b c d e")},
          });

[[maybe_unused]] const bool kEmptyOrOverlongArguments = group(
    "EmptyOrOverlongArguments",
    {
        Row{"empty_ResultsPath", nullptr, refused("ResultsPath must not be empty."), nullptr,
            with(L"T1", L"\"\"")},
        Row{"empty_AppDataDirectoryPath", nullptr,
            refused("AppDataDirectoryPath must not be empty."), nullptr,
            with(L"T1", nullptr, L"\"\"")},
        Row{"both_paths_empty", nullptr, refused("ResultsPath must not be empty."), nullptr,
            with(L"T1", L"\"\"", L"\"\"")},
        Row{"ResultsPath_of_200", nullptr,
            refused("ResultsPath is too long (200 UTF-16 units); at most 199 are allowed."),
            nullptr, with(L"T1", kPathOf200.c_str())},
        Row{"AppDataDirectoryPath_of_200", nullptr,
            refused(
                "AppDataDirectoryPath is too long (200 UTF-16 units); at most 199 are allowed."),
            nullptr, with(L"T1", nullptr, kPathOf200.c_str())},
        Row{"TargetId_of_200", nullptr,
            refused("TargetId is too long (200 UTF-16 units); at most 199 are allowed."), nullptr,
            with(std::wstring(200, L't'))},
    });

[[maybe_unused]] const bool kUnsafeArguments = group(
    "UnsafeArguments",
    {
        Row{"TargetId_injecting_a_command", nullptr, refused(kBadTarget), nullptr,
            with(L"\"x&echo owned>C:\\owned.txt\"")},
        Row{"TargetId_with_an_ampersand", nullptr, refused(kBadTarget), nullptr, targetWith(L"&")},
        Row{"TargetId_with_a_bar", nullptr, refused(kBadTarget), nullptr, targetWith(L"|")},
        Row{"TargetId_with_a_less_than_sign", nullptr, refused(kBadTarget), nullptr,
            targetWith(L"<")},
        Row{"TargetId_with_a_greater_than_sign", nullptr, refused(kBadTarget), nullptr,
            targetWith(L">")},
        Row{"TargetId_with_a_caret", nullptr, refused(kBadTarget), nullptr, targetWith(L"^")},
        Row{"TargetId_with_an_opening_parenthesis", nullptr, refused(kBadTarget), nullptr,
            targetWith(L"(")},
        Row{"TargetId_with_a_closing_parenthesis", nullptr, refused(kBadTarget), nullptr,
            targetWith(L")")},
        Row{"TargetId_with_an_exclamation_mark", nullptr, refused(kBadTarget), nullptr,
            targetWith(L"!")},
        Row{"TargetId_with_a_space", nullptr, refused(kBadTarget), nullptr, targetWith(L" ")},
        Row{"TargetId_with_a_tab", nullptr, refused(kBadTarget), nullptr, targetWith(L"\t")},
        Row{"TargetId_with_a_quote", nullptr, refused(kBadTarget), nullptr, with(L"\"T\\\"1\"")},
        Row{"TargetId_with_a_percent_sign", nullptr, refused(kBadTarget), nullptr,
            targetWith(L"%PATH%")},
        Row{"an_exclamation_mark_in_ResultsPath", nullptr, refused("ResultsPath" + kBadPath),
            [](FaultMatrix& m) { m.results = m.in(L"r!PATH!x"); }},
        Row{"an_exclamation_mark_in_AppDataDirectoryPath", nullptr,
            refused("AppDataDirectoryPath" + kBadPath),
            [](FaultMatrix& m) { m.appData = m.in(L"a!PATH!x"); }},
        Row{"ResultsPath_injecting_a_command", nullptr, refused("ResultsPath" + kBadPath), nullptr,
            with(L"T1", L"\"C:\\res\\\" & echo owned>C:\\owned.txt & \"")},
        Row{"a_quote_in_ResultsPath", nullptr, refused("ResultsPath" + kBadPath), nullptr,
            [](FaultMatrix& m) { return L"d T1 \"" + m.results + L"\\\"x\" " + q(m.appData); }},
        Row{"a_percent_sign_in_ResultsPath", nullptr, refused("ResultsPath" + kBadPath), nullptr,
            with(L"T1", L"\"C:\\%TEMP%\\r\"")},
        Row{"a_percent_sign_in_AppDataDirectoryPath", nullptr,
            refused("AppDataDirectoryPath" + kBadPath), nullptr,
            [](FaultMatrix& m) {
                return L"d T1 " + q(m.results) + L" " + q(m.appData + L"%PATH%");
            }},
        Row{"AppDataDirectoryPath_naming_a_variable", nullptr,
            refused("AppDataDirectoryPath" + kBadPath), nullptr,
            with(L"T1", nullptr, L"\"C:\\%APPDATA%\"")},
        Row{"a_control_character_in_ResultsPath", nullptr, refused("ResultsPath" + kBadPath),
            nullptr,
            [](FaultMatrix& m) { return L"d T1 " + q(m.results + L"\x01") + L" " + q(m.appData); }},
        Row{"a_tab_in_ResultsPath", nullptr, refused("ResultsPath" + kBadPath), nullptr,
            with(L"T1", L"\"C:\\r\tx\"")},
    });

// The usual arguments with ResultsPath as written here.
Arguments resultsAs(const std::wstring& folder, const std::wstring& before = L"",
                    const std::wstring& after = L"") {
    return [=](FaultMatrix& m) {
        return L"dev T1 \"" + before + m.in(folder) + after + L"\" " + q(m.appData);
    };
}
// Both folders named name, 199 characters in all.
std::function<void(FaultMatrix&)> pathOf199(std::wstring FaultMatrix::*folder, wchar_t fill) {
    return [folder, fill](FaultMatrix& m) {
        std::wstring root = m.install.root();
        m.*folder = root + L"\\" + std::wstring(199 - root.size() - 1, fill);
    };
}

[[maybe_unused]] const bool kArgumentsThatAreAccepted = group(
    "ArgumentsThatAreAccepted",
    {
        Row{"an_empty_DeviceId", nullptr, completed(), nullptr,
            [](FaultMatrix& m) { return L"\"\" T1 " + q(m.results) + L" " + q(m.appData); }},
        Row{"ResultsPath_of_199", nullptr, completed(), pathOf199(&FaultMatrix::results, L'r')},
        Row{"AppDataDirectoryPath_of_199", nullptr, completed(),
            pathOf199(&FaultMatrix::appData, L'a')},
        Row{"TargetId_of_199", nullptr, completed(), nullptr, with(std::wstring(199, L't'))},
        Row{"paths_with_spaces_and_characters_outside_ASCII_and_an_empty_DeviceId", nullptr,
            completedWithWholeOutput(),
            [](FaultMatrix& m) {
                m.results = m.in(L"R\u00e9sultats du test \u4e2d");
                m.appData = m.in(L"App D\u00e2ta");
            },
            [](FaultMatrix& m) { return L"\"\" T1 " + q(m.results) + L" " + q(m.appData); }},
        Row{"AppData_ending_in_a_backslash_and_an_empty_TargetId", nullptr,
            completedWithWholeOutput(), nullptr,
            [](FaultMatrix& m) {
                return L"dev \"\" " + q(m.results) + L" \"" + m.appData + L"\\\\\"";
            },
            [](FaultMatrix& m, const support::Run&) {
                std::vector<std::string> syncs;
                for (auto& r : m.install.journal())
                    if (r.name == "tarnix.exe") syncs.push_back(r.commandLine);
                EXPECT_EQ(syncs, std::vector<std::string>{"tarnix.exe --sync com.ostrel.Tandrel."});
            }},
    });

[[maybe_unused]] const bool kPathsInOtherForms = group(
    "PathsInOtherForms",
    {
        Row{"paths_outside_ASCII_and_the_BMP", nullptr, completed(),
            [](FaultMatrix& m) {
                m.results = m.in(L"R\u00e9sultats \U0001F600");
                m.appData = m.in(L"App \u4e2d\U0001F600");
            }},
        Row{"the_interpreters_special_characters_in_both_paths", nullptr, completed(),
            [](FaultMatrix& m) {
                m.results = m.in(L"r & ^ ( ) x");
                m.appData = m.in(L"a & ^ ( ) x");
            }},
        Row{"ResultsPath_through_dot_dot", nullptr, completed(), nullptr,
            resultsAs(L"start\\..\\results")},
        Row{"a_trailing_backslash_on_both", nullptr, completed(), nullptr,
            [](FaultMatrix& m) {
                return L"dev T1 \"" + m.in(L"results") + L"\\\\\" \"" + m.in(L"AppData") +
                       L"\\\\\"";
            }},
        Row{"a_trailing_dot_on_ResultsPath", nullptr, completed(), nullptr, resultsAs(L"results.")},
        // The full path drops a trailing dot or space of the last name, as
        // the platform does when it opens the folder.
        Row{"a_trailing_space_on_ResultsPath", nullptr, completed(), nullptr,
            resultsAs(L"results ")},
        Row{"ResultsPath_with_the_long_path_prefix", nullptr, completed(), nullptr,
            resultsAs(L"results", L"\\\\?\\")},
        Row{"ResultsPath_with_the_device_prefix", nullptr, completed(), nullptr,
            resultsAs(L"results", L"\\\\.\\")},
        Row{"characters_no_file_name_may_hold_in_ResultsPath", nullptr,
            refused("ResultsPath is not an existing folder: <root>\\r<x>|y"), nullptr,
            resultsAs(L"r<x>|y")},
    });

// The sync command as the sync tool got it.
std::function<void(FaultMatrix&, const support::Run&)> syncedAs(const std::string& commandLine) {
    return [commandLine](FaultMatrix& m, const support::Run&) {
        std::vector<std::string> syncs;
        for (auto& r : m.install.journal())
            if (r.name == "tarnix.exe") syncs.push_back(r.commandLine);
        EXPECT_EQ(syncs, std::vector<std::string>{commandLine});
    };
}

// Only what would change an unquoted command is refused in TargetId.
[[maybe_unused]] const bool kTargetIdsThatAreAccepted =
    group("TargetIdsThatAreAccepted",
          {
              Row{"TargetId_outside_ASCII", nullptr, completed(), nullptr, with(L"M\u00fcller"),
                  syncedAs("tarnix.exe --sync com.ostrel.Tandrel.M\xc3\xbcller")},
              Row{"TargetId_with_a_plus", nullptr, completed(), nullptr, with(L"a+b"),
                  syncedAs("tarnix.exe --sync com.ostrel.Tandrel.a+b")},
              Row{"TargetId_in_braces", nullptr, completed(), nullptr, with(L"{1234-5678}"),
                  syncedAs("tarnix.exe --sync com.ostrel.Tandrel.{1234-5678}")},
              Row{"TargetId_with_dot_dot_backslash", nullptr, completed(), nullptr, with(L"T..\\1"),
                  syncedAs("tarnix.exe --sync com.ostrel.Tandrel.T..\\1")},
          });

// A ResultsPath that is not a full path names a folder of the one the run
// starts in, for the reports and the logs alike; files of the logs' names
// in the device-support folder, where COPY runs, stay as they are.
std::function<void(FaultMatrix&)> namesTakenInTheDeviceFolder() {
    return [](FaultMatrix& m) {
        std::wstring device = m.install.deviceSupport();
        m.decoy(device + L"\\OstrelTandrel.exe.00.log", "the device folder's own\n");
        m.decoy(device + L"\\ketu.2026-12-21.log", "the device folder's own ketu\n");
        m.decoy(device + L"\\Results", "a file named like the results folder\n");
    };
}
std::function<void(FaultMatrix&)> resultsBelowTheStart(const std::wstring& name) {
    return [name](FaultMatrix& m) { m.results = name.empty() ? m.start : m.start + L"\\" + name; };
}
Arguments resultsWritten(const std::wstring& text) {
    return [text](FaultMatrix& m) { return L"dev T1 " + text + L" " + q(m.appData); };
}

[[maybe_unused]] const bool kResultsPathsThatAreNotFull = group(
    "ResultsPathsThatAreNotFull",
    {
        Row{"a_relative_ResultsPath", namesTakenInTheDeviceFolder(), completed(),
            resultsBelowTheStart(L"Results"), resultsWritten(L"Results")},
        Row{"a_drive_relative_ResultsPath", namesTakenInTheDeviceFolder(), completed(),
            resultsBelowTheStart(L"Results"), resultsWritten(L"C:Results")},
        Row{"the_drive_alone_as_ResultsPath", namesTakenInTheDeviceFolder(), completed(),
            resultsBelowTheStart(L""), resultsWritten(L"C:")},
        Row{"a_ResultsPath_through_dot_dot", namesTakenInTheDeviceFolder(), completed(), nullptr,
            resultsWritten(L"..\\results")},
        // The full path must fit where the run keeps it, as any argument.
        Row{"a_relative_ResultsPath_too_long_as_a_full_path", nullptr,
            refused("ResultsPath is too long as a full path (210 UTF-16 units: <root>\\start\\" +
                    std::string(190, 'r') + "); at most 199 are allowed."),
            nullptr, resultsWritten(std::wstring(190, L'r'))},
    });

// The collection names files in their long form, but Wine's
// GetFinalPathNameByHandleW names no file whose path is MAX_PATH units or
// longer (Windows does): such a log cannot be told from a link, and stays.
std::function<void(FaultMatrix&)> ketuLogWithAPathOf(size_t units) {
    return [units](FaultMatrix& m) {
        std::wstring folder = m.appData + L"\\Logs\\", name = L"ketu.", suffix = L".log";
        name += std::wstring(units - folder.size() - name.size() - suffix.size(), L'k') + suffix;
        ASSERT_EQ((folder + name).size(), units);
        m.extraLog(folder + name, "a log with a path of " + std::to_string(units) + " units\n",
                   units < MAX_PATH);
    };
}
std::function<void(FaultMatrix&, const support::Run&)> saysNotExamined(size_t units) {
    return [units](FaultMatrix& m, const support::Run& r) {
        std::wstring path = m.appData + L"\\Logs\\ketu." +
                            std::wstring(units - m.appData.size() - 15, L'k') + L".log";
        saysLeft({{path.substr(m.appData.size()), "it cannot be examined (Win32 error 234)"}})(m,
                                                                                               r);
    };
}

[[maybe_unused]] const bool kLongLogPaths =
    group("LongLogPaths",
          {
              Row{"a_log_path_of_259", ketuLogWithAPathOf(259), completed(),
                  pathOf199(&FaultMatrix::appData, L'a')},
              Row{"a_log_path_of_260", ketuLogWithAPathOf(260), notMoved(kAllLogs, kNoLogs),
                  pathOf199(&FaultMatrix::appData, L'a'), nullptr, saysNotExamined(260)},
              Row{"a_log_path_of_261", ketuLogWithAPathOf(261), notMoved(kAllLogs, kNoLogs),
                  pathOf199(&FaultMatrix::appData, L'a'), nullptr, saysNotExamined(261)},
          });

// Another program goes on writing logs for 20 s, across the collection:
// a log is deleted only as its copy lies whole in the results folder, so
// every record the writer wrote is in exactly one of the two places, and a
// log that appears after the collection began stays where it is.
std::wstring writerDone(FaultMatrix& m) { return m.install.root() + L"\\writer.done"; }

// What the writer wrote ("<path>\trecord <i>" lines) and, for a mode that
// counts them, how many records it lost (-1: it does not count).
struct Wrote {
    std::vector<std::string> records;
    std::vector<std::string> notes;  // its other lines
    int lost = -1;
};
Wrote writerWrote(FaultMatrix& m) {
    Wrote w;
    std::string done = m.bytesAt(writerDone(m));
    EXPECT_NE(done, "<none>");
    for (const std::string& line : support::splitLines(done)) {
        if (line.find('\t') != std::string::npos)
            w.records.push_back(line);
        else if (line.rfind("lost ", 0) == 0)
            w.lost = std::stoi(line.substr(5));
        else
            w.notes.push_back(line);
    }
    return w;
}

std::function<void(FaultMatrix&, const support::Run&)> everyRecordOnce(bool oneFile,
                                                                       int mayLose = 0) {
    return [oneFile, mayLose](FaultMatrix& m, const support::Run&) {
        Wrote w = writerWrote(m);
        if (w.lost >= 0) {
            EXPECT_LE(w.lost, mayLose) << "records refused to the writer";
            std::printf("the writer lost %d records\n", w.lost);
        }
        const std::vector<std::string>& wrote = w.records;
        ASSERT_GT(wrote.size(), 100u);
        size_t collected = 0, left = 0;
        std::map<std::wstring, std::string> seen;  // a file's bytes where they are now
        for (const std::string& line : wrote) {
            size_t tab = line.find('\t');
            std::wstring path = support::wide(line.substr(0, tab));
            std::string record = line.substr(tab + 1) + "\n";
            if (seen.count(path)) continue;
            std::string here = m.bytesAt(path);
            std::string there = m.bytesAt(m.results + L"\\" + fileName(path));
            seen[path] = (here == "<none>" ? "" : here) + "|" + (there == "<none>" ? "" : there);
        }
        // Each record once, in the order written, in one of the two places.
        std::string all;
        for (auto& entry : seen) {
            std::string both = entry.second;
            size_t bar = both.find('|');
            std::string here = both.substr(0, bar), there = both.substr(bar + 1);
            if (!there.empty()) ++collected;
            if (!here.empty()) ++left;
            all += there + here;
        }
        std::string expected;
        if (oneFile) {
            for (const std::string& line : wrote)
                expected += line.substr(line.find('\t') + 1) + "\n";
        } else {
            std::map<std::wstring, std::string> byFile;
            for (const std::string& line : wrote)
                byFile[support::wide(line.substr(0, line.find('\t')))] +=
                    line.substr(line.find('\t') + 1) + "\n";
            for (auto& entry : byFile) expected += entry.second;
        }
        EXPECT_EQ(all.size(), expected.size());
        EXPECT_TRUE(all == expected) << "records lost, doubled or out of order";
        // The writer ran across the collection: some of it was collected,
        // some appeared later and stays.
        EXPECT_GT(collected, 0u);
        EXPECT_GT(left, 0u);
    };
}

// A writer that keeps the log open and appends a record every 2 ms
// through its handle.
std::wstring liveLog(FaultMatrix& m) { return m.appData + L"\\Logs\\ketu.live.log"; }
std::function<void(FaultMatrix&)> writerHolding(const wchar_t* mode) {
    return [mode](FaultMatrix& m) {
        m.startWriter(std::wstring(mode) + L" " + q(liveLog(m)) + L" 15000 2 " + q(writerDone(m)));
        for (int i = 0; i < 200 && !support::exists(liveLog(m)); ++i) Sleep(10);
    };
}
// Its log is copied as it stood, a whole snapshot of the records written
// so far, and stays where it is with every record; the console names it.
std::function<void(FaultMatrix&, const support::Run&)> snapshotCollectedAndLogLeft() {
    return [](FaultMatrix& m, const support::Run& r) {
        Wrote w = writerWrote(m);
        EXPECT_EQ(w.lost, 0);
        std::string every;
        for (const std::string& line : w.records) every += line.substr(line.find('\t') + 1) + "\n";
        EXPECT_GT(w.records.size(), 100u);
        EXPECT_TRUE(m.bytesAt(liveLog(m)) == every) << "records missing at the log's place";
        std::string copy = m.bytesAt(m.results + L"\\ketu.live.log");
        ASSERT_NE(copy, "<none>");
        EXPECT_FALSE(copy.empty());
        EXPECT_EQ(copy.back(), '\n');
        EXPECT_EQ(every.rfind(copy, 0), 0u) << "the copy is no snapshot of the log";
        EXPECT_LT(copy.size(), every.size());  // the writer went on after the copy
        std::string line =
            "Log copied; left in place: another program is writing to it: " + utf8(liveLog(m)) +
            "\r\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    };
}

[[maybe_unused]] const bool kWritersDuringCollection = group(
    "WritersDuringCollection",
    {
        Row{"a_writer_creating_logs",
            [](FaultMatrix& m) {
                m.startWriter(L"create " + q(m.appData + L"\\Logs") + L" 20000 3 " +
                              q(writerDone(m)));
            },
            completed(), nullptr, nullptr, everyRecordOnce(false)},
        // It opens the log for each record, sharing everything (as the
        // system log library does), and none of its opens may be refused.
        Row{"a_writer_appending_to_a_log",
            [](FaultMatrix& m) {
                m.startWriter(L"per-record " + q(m.appData + L"\\Logs\\ketu.live.log") +
                              L" 20000 2 " + q(writerDone(m)));
            },
            completed(), nullptr, nullptr, everyRecordOnce(true)},
        // Sharing no deletion, it is refused while the log is opened to be
        // moved: two records at the most.
        Row{"a_writer_appending_to_a_log_sharing_no_deletion",
            [](FaultMatrix& m) {
                m.startWriter(L"per-record-no-delete " + q(m.appData + L"\\Logs\\ketu.live.log") +
                              L" 15000 2 " + q(writerDone(m)) + L" 2");
            },
            completed(), nullptr, nullptr, everyRecordOnce(true, 2)},
        Row{"a_writer_holding_its_log_open", writerHolding(L"hold"), completed(), nullptr, nullptr,
            snapshotCollectedAndLogLeft()},
        Row{"a_writer_holding_its_log_open_sharing_no_deletion", writerHolding(L"hold-no-delete"),
            completed(), nullptr, nullptr, snapshotCollectedAndLogLeft()},
        // Renamed and made anew once its copy lies in the results folder:
        // the log was out of the way by then, and the new file stays.
        Row{"a_log_rotated_after_its_copy",
            [](FaultMatrix& m) {
                m.startWriter(L"rotate " + q(m.appData + kLogs[3]) + L" 40000 " +
                              q(m.results + L"\\" + fileName(kLogs[3])) + L" " + q(writerDone(m)));
            },
            completed(), nullptr, nullptr,
            [](FaultMatrix& m, const support::Run&) {
                Wrote w = writerWrote(m);
                EXPECT_EQ(w.lost, 0);
                EXPECT_EQ(w.notes, std::vector<std::string>{"rotated none"});
                EXPECT_EQ(m.bytesAt(m.appData + kLogs[3]), "record 0\nrecord 1\nrecord 2\n");
                EXPECT_FALSE(support::exists(m.appData + kLogs[3] + L".1"));
            }},
        // A file of a log's name made in the results folder while that log
        // is copied: it is never replaced, and the log stays.
        Row{"a_file_made_in_the_results_folder_during_collection",
            [](FaultMatrix& m) {
                // Large enough that its copy takes longer than the writer
                // takes to see it staged.
                std::string bytes(24 << 20, '\0');
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<char>('a' + i % 23);
                ASSERT_TRUE(support::writeFile(m.appData + kLogs[3], bytes));
                m.startWriter(L"results-file " + q(m.results + L"\\" + fileName(kLogs[3])) +
                              L" 40000 " +
                              q(m.appData + L"\\Logs\\.dorvex-staging\\" + fileName(kLogs[3]) +
                                L".dorvex-staged") +
                              L" " + q(writerDone(m)));
            },
            notMoved(kAllLogs & ~8u, 8u), nullptr, nullptr,
            [](FaultMatrix& m, const support::Run& r) {
                EXPECT_EQ(writerWrote(m).lost, 0);
                EXPECT_EQ(m.bytesAt(m.results + L"\\" + fileName(kLogs[3])),
                          "another program's file\n");
                saysLeft({{kLogs[3], "its name is taken in the results folder"}})(m, r);
            }},
    });

// A results drive too small for the logs, R:, mapped into the prefix: a
// cut copy is removed again and its log stays.
std::function<void(FaultMatrix&)> aSmallResultsDrive() {
    return [](FaultMatrix& m) {
        auto prefix = win32::environmentVariable(L"WINEPREFIX");
        std::string mountPoint = support::hostPath(L"C:\\dorvex-small-drive");
        if (!prefix || mountPoint.empty()) {
            m.skip = "needs Wine's prefix to map a drive into";
            return;
        }
        support::makeFolders(L"C:\\dorvex-small-drive");
        if (!support::onHost(L"Z:\\bin\\mount -t tmpfs -o size=3m dorvex-small \"" +
                             support::wide(mountPoint) + L"\"")) {
            m.skip = "cannot mount a small drive here (mount needs root)";
            return;
        }
        std::wstring link = *prefix + L"/dosdevices/r:";
        m.cleanups.push_back([mountPoint, link] {
            support::onHost(L"Z:\\bin\\rm -f \"" + link + L"\"");
            support::onHost(L"Z:\\bin\\umount \"" + support::wide(mountPoint) + L"\"");
            RemoveDirectoryW(L"C:\\dorvex-small-drive");
        });
        ASSERT_TRUE(support::onHost(L"Z:\\bin\\ln -sfn \"" + support::wide(mountPoint) + L"\" \"" +
                                    link + L"\""));
        // The results folder is made on the host: SHCreateDirectoryExW in
        // this process, started before R: existed, does not find the drive.
        ASSERT_TRUE(
            support::onHost(L"Z:\\bin\\mkdir \"" + support::wide(mountPoint) + L"/results\""));
        m.results = L"R:\\results";
    };
}
// Three logs of 1.2 MB for 3 MB: the third does not fit.
std::function<void(FaultMatrix&)> logsOf1200000Bytes() {
    return [](FaultMatrix& m) {
        for (size_t l : {0, 2, 3}) {
            std::string bytes(1200000, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>('a' + (i * 7 + l) % 26);
            ASSERT_TRUE(support::writeFile(m.appData + kLogs[l], bytes));
        }
    };
}

[[maybe_unused]] const bool kAFullResultsDrive =
    group("AFullResultsDrive",
          {
              Row{"logs_larger_than_the_drive", logsOf1200000Bytes(), notMoved(kAllLogs & ~8u, 8u),
                  aSmallResultsDrive(), nullptr, saysLeft({{kLogs[3], "the copy was cut short"}})},
              // Read-only logs: their copies are the run's own, never read-only,
              // so the cut one is removed as well; the logs stay, named as
              // read-only.
              Row{"read_only_logs_larger_than_the_drive",
                  [](FaultMatrix& m) {
                      logsOf1200000Bytes()(m);
                      for (auto* log : kLogs)
                          ASSERT_TRUE(SetFileAttributesW((m.appData + log).c_str(),
                                                         FILE_ATTRIBUTE_READONLY));
                  },
                  notMoved(kAllLogs & ~8u, kAllLogs), aSmallResultsDrive(), nullptr,
                  [](FaultMatrix& m, const support::Run& r) {
                      saysLeft({{kLogs[3], "the copy was cut short"}})(m, r);
                      saysLeft({{kLogs[0], "it could not be deleted; it is read-only"},
                                {kLogs[1], "it could not be deleted; it is read-only"},
                                {kLogs[2], "it could not be deleted; it is read-only"}},
                               "Log copied but not deleted")(m, r);
                      EXPECT_FALSE(support::exists(m.results + L"\\" + fileName(kLogs[3])));
                      for (auto& [name, size] : folderSizes(m.results)) {
                          DWORD a = GetFileAttributesW((m.results + L"\\" + name).c_str());
                          EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY) << utf8(name);
                      }
                  }},
          });

// ------------------------------------------------------ a run ended on its way

// Logs a run that was ended while collecting left in its staging folders:
// the next run collects them under their own names, in all three sets.
std::function<void(FaultMatrix&)> stagedByAnEndedRun() {
    return [](FaultMatrix& m) {
        for (size_t l : {0, 1, 3}) {
            std::wstring log = m.appData + kLogs[l];
            std::wstring folder = log.substr(0, log.find_last_of(L'\\')) + L"\\.dorvex-staging";
            support::makeFolders(folder);
            ASSERT_TRUE(MoveFileW(log.c_str(),
                                  (folder + L"\\" + fileName(log) + L".dorvex-staged").c_str()));
        }
    };
}
std::function<void(FaultMatrix&, const support::Run&)> stagedOnesCollected() {
    return [](FaultMatrix& m, const support::Run&) {
        for (size_t l : {0, 1, 3})
            EXPECT_EQ(m.bytesAt(m.results + L"\\" + fileName(kLogs[l])),
                      "staged_logs_of_an_ended_run, log " + std::to_string(l) + "\n")
                << utf8(kLogs[l]);
    };
}

// Ends Dorvex.exe by force from outside as soon as it has a log in a
// staging folder, running into a results folder of its own; then checks
// that each log is whole where it was, in its staging folder or in that
// results folder, and that no part copy is left.
void aRunEndedWhileCollecting(FaultMatrix& m) {
    std::wstring first = m.in(L"results of the ended run");
    support::makeFolders(first);
    m.earlierResults.push_back(first);
    win32::KernelObject run =
        support::start(q(m.install.launcher()) + L" dev42 T1 " + q(first) + L" " + q(m.appData));
    ASSERT_TRUE(run);
    std::wstring staged = m.appData + L"\\Logs\\.dorvex-staging\\ketu.k*";
    bool seen = false;
    for (DWORD begin = GetTickCount(); !seen && GetTickCount() - begin < 40000;) {
        WIN32_FIND_DATAW found;
        seen = win32::Find(FindFirstFileW(staged.c_str(), &found)).valid();
        if (!seen && WaitForSingleObject(run.get(), 1) == WAIT_OBJECT_0) break;
    }
    ASSERT_TRUE(seen) << "the run never staged a log";
    ASSERT_TRUE(TerminateProcess(run.get(), 9));
    ASSERT_EQ(WaitForSingleObject(run.get(), 10000), WAIT_OBJECT_0);
    unsigned atPlace = 0, inStaging = 0, inResults = 0;
    for (auto& e : m.extraLogs) {
        std::wstring name = fileName(e.path);
        bool here = m.bytesAt(e.path) == e.bytes;
        bool stagedNow = m.bytesAt(m.appData + L"\\Logs\\.dorvex-staging\\" + name +
                                   L".dorvex-staged") == e.bytes;
        bool there = m.bytesAt(first + L"\\" + name) == e.bytes;
        EXPECT_TRUE(here || stagedNow || there) << "lost: " << utf8(name);
        atPlace += here;
        inStaging += stagedNow;
        inResults += there;
    }
    for (auto& [name, size] : folderSizes(first + L"\\.dorvex-parts"))
        ADD_FAILURE() << "part copy left: " << utf8(name);
    std::printf("ended by force: %u logs in its results folder, %u staged, %u at their places\n",
                inResults, inStaging, atPlace);
}

[[maybe_unused]] const bool kARunEndedOnItsWay =
    group("ARunEndedOnItsWay",
          {
              Row{"staged_logs_of_an_ended_run", stagedByAnEndedRun(), completed(), nullptr,
                  nullptr, stagedOnesCollected()},
              // Many logs of 256 KiB, so that the run is ended amid a copy.
              Row{"ended_by_force_while_collecting_and_the_run_after_it",
                  [](FaultMatrix& m) {
                      for (int i = 0; i < 200; ++i) {
                          std::string bytes(256 << 10, static_cast<char>('a' + i % 26));
                          bytes += "log " + std::to_string(i) + "\n";
                          m.extraLog(m.appData + L"\\Logs\\ketu.k" + std::to_wstring(i) + L".log",
                                     bytes, true);
                      }
                  },
                  completed(), nullptr, nullptr, nullptr, aRunEndedWhileCollecting},
          });

// ------------------------------------------------------ the app-data folder

Want noLogFound() { return {1, "ERROR: failed to move logs", "", true, false, kNoLogs, kNoLogs}; }
std::function<void(FaultMatrix&, const support::Run&)> saysNoLogBelowIt() {
    return [](FaultMatrix& m, const support::Run& r) {
        std::string line = "\r\nNo log found below " + utf8(m.appData) + "\\Logs\r\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    };
}

[[maybe_unused]] const bool kTheAppDataFolder =
    group("TheAppDataFolder",
          {
              Row{"missing", [](FaultMatrix& m) { support::removeTree(m.appData); },
                  refused("AppDataDirectoryPath is not an existing folder: <root>\\AppData")},
              Row{"a_file_in_its_place",
                  [](FaultMatrix& m) {
                      support::removeTree(m.appData);
                      m.decoy(m.appData, "a file, not a folder\n");
                  },
                  refused("AppDataDirectoryPath is not an existing folder: <root>\\AppData")},
              Row{"empty",
                  [](FaultMatrix& m) {
                      support::removeTree(m.appData);
                      support::makeFolders(m.appData);
                  },
                  noLogFound(), nullptr, nullptr, saysNoLogBelowIt()},
              // Files named near the logs (the decoys) are no logs.
              Row{"holding_no_log",
                  [](FaultMatrix& m) {
                      for (auto* log : kLogs) ASSERT_TRUE(DeleteFileW((m.appData + log).c_str()));
                  },
                  noLogFound(), nullptr, nullptr, saysNoLogBelowIt()},
              // One set missing is no failure.
              Row{"without_the_Hexlow_folder",
                  [](FaultMatrix& m) { support::removeTree(m.appData + L"\\Logs\\Hexlow"); },
                  completed()},
          });

// An argument with a lone surrogate has no UTF-8 form: the run ends with
// one whole exception report, the surrogate shown as U+FFFD.
[[maybe_unused]] const bool kArgumentsWithoutUtf8 = group(
    "ArgumentsWithoutUtf8",
    {
        Row{"a_lone_surrogate_in_AppDataDirectoryPath",
            nullptr,
            {support::kHostFailure, "", kHostFailureSaid, false, false, kNoLogs, kAllLogs, true},
            nullptr,
            [](FaultMatrix& m) {
                return L"dev T1 " + q(m.results) + L" " + q(m.appData + L"\xD800x");
            },
            [](FaultMatrix& m, const support::Run&) {
                auto records = support::readLogRecords(m.install.systemLog());
                ASSERT_EQ(records.size(), 1u);
                const std::string& text = records[0].text;
                EXPECT_NE(text.find("could not instantiate UTF-8 for " + utf8(m.appData) +
                                    "\xef\xbf\xbdx"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find("\nuser info  : "), std::string::npos) << text;
                EXPECT_NE(text.find("\ncall stack : ("), std::string::npos) << text;
                EXPECT_EQ(text.back(), '\n');
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
            }},
    });

}  // namespace

// Every row registered here has a CTest test of its own, read from this
// file by tests/e2e/CMakeLists.txt: a row it cannot read would never run.
TEST(FaultMatrixRows, EachRowIsACTestTestOfItsOwn) {
    std::vector<std::string> read;
    for (const std::string& name : support::splitLines(DORVEX_FAULT_ROWS)) read.push_back(name);
    EXPECT_EQ(read, registered());
    for (const std::string& name : registered())
        EXPECT_EQ(name.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_/"),
                  std::string::npos)
            << name;
}
