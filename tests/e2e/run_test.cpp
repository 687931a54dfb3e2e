// Whole diagnostic runs through Dorvex.exe, as a user starts them, on the
// simulated installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

class RunTest : public ::testing::Test {
protected:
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
    std::vector<win32::File> servers;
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

// ------------------------------------------------------------ the command line

TEST_F(RunTest, WrongNumberOfArgumentsPrintsTheUsageAndRunsNothing) {
    std::string program = utf8(install.launcher());
    struct {
        std::wstring arguments;
        int count;
    } cases[] = {
        {L"", 0},
        {L"a b c d e", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        auto t = dorvex(c.arguments);
        EXPECT_EQ(t.run.exitCode, 1u);
        EXPECT_EQ(t.run.out, "");
        EXPECT_EQ(t.run.err, program + ": Incorrect number of parameters (" +
                                 std::to_string(c.count) + ") specified. 4 Needed.\r\n" + program +
                                 ": usage: " + program +
                                 " DeviceId TargetId ResultsPath AppDataDirectoryPath\r\n");
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(support::readLogRecords(install.systemLog()).empty());
}

TEST_F(RunTest, UnsafeOrOverlongArgumentsAreRefusedBeforeAnyStep) {
    std::string program = utf8(install.launcher());
    std::wstring appData = q(install.appData());
    std::wstring longPath = L"C:\\" + std::wstring(197, L'x');  // 200 characters
    std::string badPath = "must not contain '\"', '%' or control characters.\r\n";
    struct {
        std::wstring arguments;
        std::string err;
    } cases[] = {
        {L"d \"x&echo owned>C:\\owned.txt\" " + q(results) + L" " + appData,
         "TargetId may hold only letters, digits, '.', '-' and '_'.\r\n"},
        {L"d \"T 1\" " + q(results) + L" " + appData,
         "TargetId may hold only letters, digits, '.', '-' and '_'.\r\n"},
        {L"d T1 \"C:\\res\\\" & echo owned>C:\\owned.txt & \" " + appData,
         "ResultsPath " + badPath},
        {L"d T1 \"C:\\%TEMP%\\r\" " + appData, "ResultsPath " + badPath},
        {L"d T1 \"C:\\r\tx\" " + appData, "ResultsPath " + badPath},
        {L"d T1 " + q(results) + L" \"C:\\%APPDATA%\"", "AppDataDirectoryPath " + badPath},
        {L"d T1 " + q(longPath) + L" " + appData,
         "ResultsPath is too long (200 characters); at most 199 are allowed.\r\n"},
        {L"d T1 \"\" " + appData, "ResultsPath must not be empty.\r\n"},
        {L"d T1 " + q(results) + L" \"\"", "AppDataDirectoryPath must not be empty.\r\n"},
        {L"d T1 \"\" \"\"", "ResultsPath must not be empty.\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        auto t = dorvex(c.arguments);
        EXPECT_EQ(t.run.exitCode, 1u) << utf8(c.arguments);
        EXPECT_EQ(t.run.out, "");
        EXPECT_EQ(t.run.err, program + ": " + c.err) << utf8(c.arguments);
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(support::exists(L"C:\\owned.txt"));
    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
    EXPECT_FALSE(support::exists(start + L"\\XEMB Versions"));
}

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
    EXPECT_NE(versions.find("Brindel.dll " DORVEX_FILE_VERSION "\n"), std::string::npos)
        << versions;
    EXPECT_NE(versions.find("Plugins\\Codecs\\v10_5_0_23.dll 10.5.0.23\n"), std::string::npos);
    EXPECT_NE(versions.find("Plugins\\vmax.dll 65535.65535.65535.65535\n"), std::string::npos);
    EXPECT_EQ(versions.find("Plugins "), std::string::npos);  // folders have no line
    EXPECT_EQ(report(results, L"XEMB Time Zones").rfind("DST ", 0), 0u);
    EXPECT_TRUE(support::readLogRecords(install.systemLog()).empty());  // nothing to log
}

TEST_F(RunTest, PathsWithSpacesAndCharactersOutsideAsciiAndAnEmptyDeviceId) {
    std::wstring res = install.root() + L"\\R\u00e9sultats du test \u4e2d";
    std::wstring app = install.root() + L"\\App D\u00e2ta";
    support::makeFolders(res);
    install.tarnixLeavesLogsIn(app);
    auto t = dorvex(L"\"\" T1 " + q(res) + L" " + q(app));
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    for (auto* log : kLogs) {
        EXPECT_TRUE(support::exists(res + L"\\" + fileName(log))) << utf8(log);
        EXPECT_FALSE(support::exists(app + log)) << utf8(log);
    }
    EXPECT_NE(report(res, L"XEMB Versions"), "<none>");
    EXPECT_NE(report(res, L"XEMB Time Zones"), "<none>");
}

TEST_F(RunTest, AppDataEndingInABackslashAndAnEmptyTargetId) {
    auto t = dorvex(L"dev \"\" " + q(results) + L" \"" + install.appData() + L"\\\\\"");
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    bool sawSync = false;
    for (auto& r : journal())
        if (r.name == "tarnix.exe") {
            sawSync = true;
            EXPECT_EQ(r.commandLine, "tarnix.exe --sync com.ostrel.Tandrel.");
        }
    EXPECT_TRUE(sawSync);
    for (auto* log : kLogs) {
        EXPECT_TRUE(support::exists(results + L"\\" + fileName(log))) << utf8(log);
        EXPECT_FALSE(support::exists(install.appData() + log)) << utf8(log);
    }
}

TEST_F(RunTest, ARelativeResultsFolderIsResolvedWhereEachStepRuns) {
    support::makeFolders(start + L"\\out");
    support::makeFolders(install.deviceSupport() + L"\\out");
    auto t = dorvex(L"dev T1 out " + q(install.appData()), start);
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_NE(report(start + L"\\out", L"XEMB Versions"), "<none>");  // the starting folder
    EXPECT_NE(report(start + L"\\out", L"XEMB Time Zones"), "<none>");
    for (auto* log : kLogs) {
        EXPECT_TRUE(support::exists(install.deviceSupport() + L"\\out\\" +
                                    fileName(log)))  // the device folder
            << utf8(log);
        EXPECT_FALSE(support::exists(install.appData() + log));
    }
}

// ---------------------------------------------------------------- no log lost

TEST_F(RunTest, NoLogIsDeletedWhenTheResultsFolderIsGone) {
    install.removesFolder(L"Pendrick.exe", results);
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 0u);
    EXPECT_EQ(t.run.out, kCompleted);
    EXPECT_FALSE(support::isFolder(results));
    for (auto* log : kLogs) EXPECT_TRUE(support::exists(install.appData() + log)) << utf8(log);
}

TEST_F(RunTest, NoLogIsDeletedWhenARelativeResultsFolderIsMissingBelowTheDeviceFolder) {
    support::makeFolders(start + L"\\out");
    auto t = dorvex(L"dev T1 out " + q(install.appData()), start);
    EXPECT_EQ(t.run.exitCode, 0u);
    EXPECT_NE(report(start + L"\\out", L"XEMB Versions"), "<none>");
    for (auto* log : kLogs) EXPECT_TRUE(support::exists(install.appData() + log)) << utf8(log);
}

TEST_F(RunTest, AFolderAtALogPathIsLeftAloneAndTheRunGoesOn) {
    const wchar_t* const folders[] = {L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
                                      L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
                                      L"\\Logs\\ketu.9.log"};
    for (auto* folder : folders) {
        SCOPED_TRACE(utf8(folder));
        support::removeTree(install.appData());
        support::removeTree(results);
        support::makeFolders(results);
        std::wstring inside = install.appData() + folder + L"\\inside.txt";
        support::makeFolders(install.appData() + folder);
        ASSERT_TRUE(support::writeFile(inside, "a file in a folder at a log path\n"));
        auto decoys = layDecoys();

        DWORD begin = GetTickCount();
        auto r = support::run(q(install.launcher()) + L" " + standard(), start, 40000);
        ASSERT_FALSE(r.timedOut) << "the run hung after " << GetTickCount() - begin << " ms";
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out, kCompleted);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(bytesAt(inside), "a file in a folder at a log path\n");
        EXPECT_FALSE(support::exists(results + L"\\inside.txt"));
        for (auto* log : kLogs) {
            if (std::wstring(log) == folder) continue;
            EXPECT_NE(bytesAt(results + L"\\" + fileName(log)), "<none>") << utf8(log);
            EXPECT_FALSE(support::exists(install.appData() + log)) << utf8(log);
        }
        for (auto& d : decoys) EXPECT_EQ(bytesAt(d.first), d.second) << utf8(d.first);
        for (auto* name : {L"ketux.log", L"ketu.log", L"ketu.1.log.bak", L"ketu.3.log",
                           L"ketu.7.log", L"ketu.9.log"})
            EXPECT_FALSE(support::exists(results + L"\\" + name)) << utf8(name);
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

TEST_F(RunTest, ALogSetWhoseNameIsTakenDuringTheRunStaysWhereItIs) {
    install.makesFile(L"tarnix.exe", results + L"\\ketu.2026-12-22.log");
    install.makesFile(L"Pendrick.exe", results + L"\\OstrelQuorrinHelper.exe.00.log");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    EXPECT_EQ(bytesAt(results + L"\\ketu.2026-12-22.log"), "made by tarnix.exe\n");
    EXPECT_EQ(bytesAt(results + L"\\OstrelQuorrinHelper.exe.00.log"), "made by Pendrick.exe\n");
    // The whole ketu set stays, also the log whose name was free.
    EXPECT_EQ(bytesAt(install.appData() + L"\\Logs\\ketu.2026-12-22.log"),
              "ketu log of the sync day\n");
    EXPECT_EQ(bytesAt(install.appData() + L"\\Logs\\ketu.2026-12-21.log"),
              "ketu log of the day before\n");
    EXPECT_FALSE(support::exists(results + L"\\ketu.2026-12-21.log"));
    EXPECT_EQ(bytesAt(install.appData() + L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log"),
              "Hexlow helper log\n");
    // The free set is collected.
    EXPECT_NE(bytesAt(results + L"\\OstrelTandrel.exe.00.log"), "<none>");
    EXPECT_FALSE(support::exists(install.appData() + kLogs[0]));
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
    std::wstring brindel = install.appSupport() + L"\\Brindel.dll";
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
        EXPECT_EQ(t.run.exitCode, 2147483647u);
        EXPECT_EQ(t.run.out, "");
        EXPECT_EQ(t.run.err, "");
        auto records = support::readLogRecords(install.systemLog());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text,
                  "unable to load Brindel DLL due to Win32 error " + std::to_string(c.error));
        EXPECT_EQ(records[0].facility, "YSLog");
        EXPECT_EQ(records[0].level, 5);
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
}

TEST_F(RunTest, AFrameworkExceptionEndsTheRunWithOneReport) {
    auto t =
        dorvex(L"dev T1 " + q(install.root() + L"\\no such folder") + L" " + q(install.appData()));
    EXPECT_EQ(t.run.exitCode, 2147483647u);
    EXPECT_EQ(t.run.out, std::string(kBanner) + "reporting PE file versions\r\n");
    EXPECT_EQ(t.run.err, "");
    auto records = support::readLogRecords(install.systemLog());
    ASSERT_EQ(records.size(), 1u);
    const std::string& text = records[0].text;
    EXPECT_EQ(text.rfind("vemoMain caught an exception:\nname       : ZvError\n"
                         "reason     : Error Domain=Win32 Code=3 ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nuser info  : (null)\ncall stack : ("), std::string::npos) << text;
    EXPECT_NE(text.find("Dorvex_main.dll+0x"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_TRUE(journal().empty());
}
