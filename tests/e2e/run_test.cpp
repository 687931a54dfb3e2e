// Whole diagnostic runs through Dorvex.exe, as a user starts them, on the
// simulated installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// ------------------------------------------------------------ the fault matrix
// Each row lays out a fresh installation with logs of unique bytes and
// decoys beside them (no stand-in writes logs here), arranges one fault,
// runs Dorvex.exe with a time limit and checks what a user and a support
// engineer see: the result, the last line of standard output, standard
// error, the reports, the preferences left, a system log record exactly
// for a host failure, and that every log is byte for byte where it was or
// in the results folder and every decoy where it was.

namespace {

enum : unsigned { kTandrel = 1, kHexlow = 2, kKetu = 4 | 8, kAllLogs = 15, kNoLogs = 0 };

struct Want {
    DWORD result;
    std::string lastLine;  // of standard output, "" when it printed nothing
    std::string err;  // "<prog>" stands for the launcher's path; "~text": holds text
    bool reports;  // both reports in the results folder
    bool preferencesSet;  // the sync logging preferences left set
    unsigned collected;  // logs (bits over kLogs) in the results folder
    unsigned kept;  // logs still where they were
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
constexpr DWORD kHostFailure = 2147483647u;

Want completed(unsigned collected = kAllLogs, unsigned kept = kNoLogs) {
    return {0, kDone, "", true, false, collected, kept};
}
Want refused(const std::string& err) {
    return {1, "", "<prog>: " + err + "\r\n", false, false, kNoLogs, kAllLogs};
}
Want stopped(const std::string& step) {
    return {1, "ERROR: failed to " + step, "", true, true, kNoLogs, kAllLogs};
}
const Want kFailsInReports = {kHostFailure, kStopInReports, "", false, false, kNoLogs, kAllLogs};

struct Tally {
    int rows = 0, passed = 0, hung = 0;
    int logsBefore = 0, logsAfter = 0, decoysBefore = 0, decoysAfter = 0;
};
Tally tally;

}  // namespace

class FaultMatrix : public RunTest {
protected:
    // Each row lays out its own installation; no servers are started.
    void SetUp() override { start = install.root() + L"\\start"; }

    struct Row {
        std::string name;
        std::function<void()> arrange;  // after the logs and decoys are laid
        Want want;
        std::function<void()> paths = [] {};  // before them: results, appData
        std::function<std::wstring()> command = nullptr;  // the arguments, when not the usual
    };

    void runRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            install.layOut();
            support::makeFolders(start);
            results = install.root() + L"\\results";
            appData = install.appData();
            row.paths();
            support::makeFolders(results);
            std::wstring arguments =
                row.command ? row.command() : L"dev42 T1 " + q(results) + L" " + q(appData);
            for (size_t l = 0; l < 4; ++l) {
                std::wstring path = appData + kLogs[l];
                support::makeFolders(path.substr(0, path.find_last_of(L'\\')));
                EXPECT_TRUE(
                    support::writeFile(path, row.name + ", log " + std::to_string(l) + "\n"));
            }
            auto decoys = layDecoys();
            extraDecoys.clear();
            row.arrange();
            for (auto& d : extraDecoys) decoys.push_back(d);
            // What exists now is what must not be lost.
            std::vector<std::pair<size_t, std::string>> logs;
            for (size_t l = 0; l < 4; ++l) {
                std::string bytes;
                if (support::readFile(appData + kLogs[l], &bytes)) logs.push_back({l, bytes});
            }
            std::vector<std::pair<std::wstring, std::string>> present;
            for (auto& d : decoys)
                if (bytesAt(d.first) == d.second) present.push_back(d);

            auto r = support::run(q(install.launcher()) + L" " + arguments, start, 60000);
            held.clear();
            ++tally.rows;
            tally.logsBefore += static_cast<int>(logs.size());
            tally.decoysBefore += static_cast<int>(present.size());
            const ::testing::TestResult* result =
                ::testing::UnitTest::GetInstance()->current_test_info()->result();
            int failuresBefore = result->total_part_count();
            if (r.timedOut) {
                ++tally.hung;
                ADD_FAILURE() << "the run did not end within 60 s";
                continue;
            }
            const Want& w = row.want;
            std::string err = w.err;
            for (size_t at; (at = err.find("<prog>")) != std::string::npos;)
                err.replace(at, 6, utf8(install.launcher()));
            EXPECT_EQ(r.exitCode, w.result);
            EXPECT_EQ(lastLine(r.out), w.lastLine);
            if (err.rfind("~", 0) == 0)  // "~text": standard error holds text
                EXPECT_NE(r.err.find(err.substr(1)), std::string::npos) << r.err;
            else
                EXPECT_EQ(r.err, err);
            EXPECT_EQ(support::exists(results + L"\\XEMB Versions") &&
                          support::exists(results + L"\\XEMB Time Zones"),
                      w.reports);
            EXPECT_EQ(preferencesNow(), allPreferences(w.preferencesSet));
            EXPECT_EQ(!support::readLogRecords(install.systemLog()).empty(),
                      w.result == kHostFailure);
            unsigned collected = 0, kept = 0;
            for (auto& [l, bytes] : logs) {
                bool here = bytesAt(appData + kLogs[l]) == bytes;
                bool there = bytesAt(results + L"\\" + fileName(kLogs[l])) == bytes;
                EXPECT_TRUE(here || there) << "lost: " << utf8(kLogs[l]);
                if (here) kept |= 1u << l;
                if (there) collected |= 1u << l;
                if (here || there) ++tally.logsAfter;
            }
            // Only logs that existed count.
            unsigned existed = 0;
            for (auto& entry : logs) existed |= 1u << entry.first;
            EXPECT_EQ(collected, w.collected & existed);
            EXPECT_EQ(kept, w.kept & existed);
            for (auto& d : present) {
                EXPECT_EQ(bytesAt(d.first), d.second) << utf8(d.first);
                if (bytesAt(d.first) == d.second) ++tally.decoysAfter;
                if (support::isFolder(results) && d.first.rfind(results, 0) != 0) {
                    EXPECT_FALSE(support::exists(results + L"\\" + fileName(d.first)))
                        << utf8(d.first);
                }
            }
            if (result->total_part_count() == failuresBefore) ++tally.passed;
        }
        std::printf(
            "fault matrix so far: %d rows, %d passed, %d hung; logs %d before, %d kept or "
            "collected; decoys %d before, %d untouched\n",
            tally.rows, tally.passed, tally.hung, tally.logsBefore, tally.logsAfter,
            tally.decoysBefore, tally.decoysAfter);
    }

    // Holds a file open, as another program would, until the run ends.
    std::function<void()> holdOpen(const std::wstring& path, DWORD share) {
        return [this, path, share] {
            held.emplace_back(
                CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.back()) << utf8(path);
        };
    }
    // A folder where a log would be, holding a file of its own.
    std::function<void()> folderAt(const std::wstring& path) {
        return [this, path] {
            DeleteFileW(path.c_str());
            support::makeFolders(path);
            extraDecoys.push_back({path + L"\\inside.txt", "in a folder at a log path\n"});
            support::writeFile(extraDecoys.back().first, extraDecoys.back().second);
        };
    }
    // A copy of a version-stamped fixture in the library folder, patched.
    std::function<void()> libraryFile(const std::wstring& name,
                                      std::function<void(std::string&)> patch) {
        return [this, name, patch] {
            std::string bytes;
            ASSERT_TRUE(support::readFile(
                support::binFolder() + L"\\..\\fixtures\\pe\\v10_5_0_23.dll", &bytes));
            patch(bytes);
            ASSERT_TRUE(support::writeFile(install.syncLibrary() + L"\\Plugins\\" + name, bytes));
        };
    }
    std::wstring appData;
    std::vector<win32::File> held;
    std::vector<std::pair<std::wstring, std::string>> extraDecoys;
};

TEST_F(FaultMatrix, TheMakersProgramsMissingFailingOrCrashing) {
    const int kCrash = static_cast<int>(0xC0000005);  // how a crashed process ends
    auto remove = [this](const std::wstring& path) {
        return [this, path] { ASSERT_TRUE(DeleteFileW(path.c_str())) << utf8(path); };
    };
    auto status = [this](const wchar_t* name, int code) {
        return [this, name, code] { install.setExitStatus(name, code); };
    };
    std::wstring app = install.appSupport(), device = install.deviceSupport();
    Want syncFailed = stopped("start sync"), waitFailed = stopped("wait for sync to finish");
    // The interpreter names on standard error what it cannot find.
    Want noPreferencesTool = completed(), noSyncTool = syncFailed, noObserver = waitFailed;
    noPreferencesTool.err = "~mervane write -g BrindelLogLevel All";
    noSyncTool.err = "~tarnix.exe --sync com.ostrel.Tandrel.T1";
    noObserver.err = "~Pendrick.exe";
    runRows({
        {"mervane.exe missing", remove(app + L"\\mervane.exe"), noPreferencesTool},
        {"mervane.exe failing", status(L"mervane.exe", 1), completed()},
        {"mervane.exe crashing", status(L"mervane.exe", kCrash), completed()},
        {"tarnix.exe missing", remove(device + L"\\tarnix.exe"), noSyncTool},
        {"tarnix.exe failing", status(L"tarnix.exe", 1), syncFailed},
        {"tarnix.exe crashing", status(L"tarnix.exe", kCrash), syncFailed},
        {"Pendrick.exe missing", remove(device + L"\\Pendrick.exe"), noObserver},
        {"Pendrick.exe failing", status(L"Pendrick.exe", 2), waitFailed},
        {"Pendrick.exe crashing", status(L"Pendrick.exe", kCrash), waitFailed},
    });
}

TEST_F(FaultMatrix, TheResultsFolder) {
    auto noNotes = [this] { DeleteFileW((results + L"\\notes.txt").c_str()); };
    // Refused where the results folder is a log's own folder: that log, left
    // alone, is also "in the results folder".
    auto refusedIn = [](const std::string& name, unsigned logsThere) {
        Want w = refused("ResultsPath already holds logs of an earlier run (" + name +
                         "); use an empty folder.");
        w.collected = logsThere;
        return w;
    };
    runRows({
        {"missing", [this] { support::removeTree(results); }, kFailsInReports},
        {"a file in its place",
         [this] {
             support::removeTree(results);
             extraDecoys.push_back({results, "a file, not a folder\n"});
             support::writeFile(results, extraDecoys.back().second);
         },
         kFailsInReports},
        {"removed during the run",
         [this, noNotes] {
             noNotes();
             install.removesFolder(L"Pendrick.exe", results);
         },
         {0, kDone, "", false, false, kNoLogs, kAllLogs}},
        {"already holding logs",
         [this] {
             extraDecoys.push_back({results + L"\\ketu.2026-12-20.log", "an earlier run\n"});
             support::writeFile(extraDecoys.back().first, extraDecoys.back().second);
         },
         refused("ResultsPath already holds logs of an earlier run (ketu.2026-12-20.log); use "
                 "an empty folder.")},
        {"the logs folder itself", [] {}, refusedIn("ketu.2026-12-21.log", kKetu),
         [this] { results = appData + L"\\Logs"; }},
        {"a log folder inside it", [] {}, refusedIn("OstrelTandrel.exe.00.log", kTandrel),
         [this] { results = appData + L"\\Logs\\Tandrel"; }},
        {"a new folder inside the logs folder", [] {}, completed(),
         [this] { results = appData + L"\\Logs\\collected"; }},
    });
}

TEST_F(FaultMatrix, LogsHeldOpenOrFoldersAtTheirPaths) {
    auto tandrel = [this] { return appData + kLogs[0]; };
    runRows({
        {"held open, no sharing", [&] { holdOpen(tandrel(), 0)(); },
         completed(kAllLogs & ~kTandrel, kTandrel)},
        {"held open, shared for reading", [&] { holdOpen(tandrel(), FILE_SHARE_READ)(); },
         completed(kAllLogs, kTandrel)},
        {"held open, shared for reading and writing",
         [&] { holdOpen(tandrel(), FILE_SHARE_READ | FILE_SHARE_WRITE)(); },
         completed(kAllLogs, kTandrel)},
        {"held open, shared for everything",
         [&] { holdOpen(tandrel(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)(); },
         completed()},
        {"a folder at the Tandrel log", [&] { folderAt(tandrel())(); }, completed()},
        {"a folder at the Hexlow log", [&] { folderAt(appData + kLogs[1])(); }, completed()},
        {"a folder matching the ketu logs", [&] { folderAt(appData + L"\\Logs\\ketu.9.log")(); },
         completed()},
    });
}

TEST_F(FaultMatrix, TheSyncLibraryFolder) {
    auto replace = [](const std::string& from, const std::string& to) {
        return [from, to](std::string& bytes) {
            size_t at = bytes.find(from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, to.size(), to);
        };
    };
    // VS_VERSIONINFO: its value length (two bytes) lies four bytes before its key.
    const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
    auto valueLength = [key](std::string& bytes) {
        size_t at = bytes.find(key);
        ASSERT_NE(at, std::string::npos);
        bytes[at - 4] = 40;
    };
    std::wstring lib = install.syncLibrary();
    runRows({
        {"a locked program file",
         [&] {
             libraryFile(L"locked.dll", [](std::string&) {})();
             holdOpen(lib + L"\\Plugins\\locked.dll", 0)();
         },
         kFailsInReports},
        {"no version resource",
         [&] {
             support::copyFile(support::binFolder() + L"\\..\\fixtures\\pe\\noversion.dll",
                               lib + L"\\Plugins\\noversion.dll");
         },
         completed()},
        {"a text file named .dll",
         [&] { support::writeFile(lib + L"\\Plugins\\text.dll", "not a program\n"); }, completed()},
        {"an empty file", [&] { support::writeFile(lib + L"\\Plugins\\empty.dll", ""); },
         completed()},
        {"a broken fixed-info signature",
         [&] { libraryFile(L"signature.dll", replace("\xBD\x04\xEF\xFE", "XXXX"))(); },
         kFailsInReports},
        {"fixed info of the wrong size", [&] { libraryFile(L"length.dll", valueLength)(); },
         kFailsInReports},
        {"a link that points back up",
         [&] { ASSERT_TRUE(support::makeFolderLink(lib + L"\\Plugins\\up", lib)); }, completed()},
    });
}

TEST_F(FaultMatrix, ArgumentsThatAreRefused) {
    std::wstring longName(200 - 3, L'x');  // C:\ and 197 characters
    auto with = [this](std::wstring target, std::function<std::wstring()> res,
                       std::function<std::wstring()> app) {
        return [=] { return L"d " + target + L" " + res() + L" " + app(); };
    };
    auto res = [this] { return q(results); };
    auto app = [this] { return q(appData); };
    auto text = [](std::wstring t) { return [t] { return t; }; };
    const std::string badPath = " must not contain '\"', '%' or control characters.";
    const std::string badTarget = "TargetId may hold only letters, digits, '.', '-' and '_'.";
    auto none = [] {};
    std::vector<Row> rows = {
        {"empty ResultsPath", none, refused("ResultsPath must not be empty."), none,
         with(L"T1", text(L"\"\""), app)},
        {"empty AppDataDirectoryPath", none, refused("AppDataDirectoryPath must not be empty."),
         none, with(L"T1", res, text(L"\"\""))},
        {"ResultsPath of 200", none,
         refused("ResultsPath is too long (200 characters); at most 199 are allowed."), none,
         with(L"T1", text(q(L"C:\\" + longName)), app)},
        {"AppDataDirectoryPath of 200", none,
         refused("AppDataDirectoryPath is too long (200 characters); at most 199 are allowed."),
         none, with(L"T1", res, text(q(L"C:\\" + longName)))},
        {"TargetId of 200", none,
         refused("TargetId is too long (200 characters); at most 199 are allowed."), none,
         with(std::wstring(200, L't'), res, app)},
        {"a quote in ResultsPath", none, refused("ResultsPath" + badPath), none,
         with(
             L"T1", [this] { return L"\"" + results + L"\\\"x\""; }, app)},
        {"a percent sign in AppDataDirectoryPath", none, refused("AppDataDirectoryPath" + badPath),
         none, with(L"T1", res, [this] { return q(appData + L"%PATH%"); })},
        {"a control character in ResultsPath", none, refused("ResultsPath" + badPath), none,
         with(
             L"T1", [this] { return q(results + L"\x01"); }, app)},
    };
    for (const wchar_t* c : {L"&", L"|", L"<", L">", L"^", L"(", L")", L"!", L" ", L"..\\"})
        rows.push_back({"TargetId with " + utf8(c), none, refused(badTarget), none,
                        with(q(L"T" + std::wstring(c) + L"1"), res, app)});
    runRows(rows);
}

TEST_F(FaultMatrix, ArgumentsThatAreAccepted) {
    auto in = [this](const std::wstring& name) { return install.root() + L"\\" + name; };
    auto none = [] {};
    // The usual arguments with ResultsPath as written here.
    auto resultsAs = [this](std::function<std::wstring()> written) {
        return [this, written] { return L"dev T1 " + written() + L" " + q(appData); };
    };
    auto quoted = [](std::wstring t) { return [t] { return L"\"" + t + L"\""; }; };
    std::wstring root = install.root();
    std::wstring results199 = root + L"\\" + std::wstring(199 - root.size() - 1, L'r');
    std::wstring app199 = root + L"\\" + std::wstring(199 - root.size() - 1, L'a');
    runRows({
        {"an empty DeviceId", none, completed(), none,
         [this] { return L"\"\" T1 " + q(results) + L" " + q(appData); }},
        {"ResultsPath of 199", none, completed(), [=] { results = results199; }},
        {"AppDataDirectoryPath of 199", none, completed(), [=] { appData = app199; }},
        {"TargetId of 199", none, completed(), none,
         [this] {
             return L"d " + std::wstring(199, L't') + L" " + q(results) + L" " + q(appData);
         }},
        {"paths outside ASCII and the BMP", none, completed(),
         [=] {
             results = in(L"R\u00e9sultats \U0001F600");
             appData = in(L"App \u4e2d\U0001F600");
         }},
        {"the interpreter's special characters in both paths", none, completed(),
         [=] {
             results = in(L"r & ^ ( ) ! x");
             appData = in(L"a & ^ ( ) ! x");
         }},
        {"ResultsPath through ..\\", none, completed(), none,
         resultsAs(quoted(in(L"start\\..\\results")))},
        {"a trailing backslash on both", none, completed(), none,
         [=] { return L"dev T1 \"" + in(L"results") + L"\\\\\" \"" + in(L"AppData") + L"\\\\\""; }},
        {"a trailing dot on ResultsPath", none, completed(), none,
         resultsAs(quoted(in(L"results.")))},
        // The platform drops a trailing dot of a folder name but keeps a
        // trailing space: "results \XEMB Versions" names a folder that does
        // not exist.
        {"a trailing space on ResultsPath", none, kFailsInReports, none,
         resultsAs(quoted(in(L"results ")))},
        {"a \\\\?\\ prefix on ResultsPath", none, completed(), none,
         resultsAs(quoted(L"\\\\?\\" + in(L"results")))},
        {"a \\\\.\\ prefix on ResultsPath", none, completed(), none,
         resultsAs(quoted(L"\\\\.\\" + in(L"results")))},
        {"characters no file name may hold in ResultsPath", none, kFailsInReports, none,
         resultsAs(quoted(in(L"r<x>|y")))},
    });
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
