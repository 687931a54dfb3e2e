// Whole diagnostic runs through Dorvex.exe, as a user starts them, on the
// simulated installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "rows.h"
#include "run_summary.h"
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
// Those logs by name, as sets of logs: bit i stands for kLogs[i].
enum : unsigned {
    kNoLogs = 0,
    kTandrel = 1u << 0,  // Tandrel\OstrelTandrel.exe.00.log
    kHexlow = 1u << 1,  // Hexlow\OstrelQuorrinHelper.exe.00.log
    kKetu21 = 1u << 2,  // ketu.2026-12-21.log, in the Logs folder itself
    kKetu22 = 1u << 3,  // ketu.2026-12-22.log, in the Logs folder itself
    kKetu = kKetu21 | kKetu22,
    kAllLogs = kTandrel | kHexlow | kKetu,
};
constexpr unsigned allLogsBut(unsigned logs) { return kAllLogs & ~logs; }

std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }

// Standard error: the run's own lines, then the launcher's closing block,
// which begins with an empty line and "Results folder: ".
struct Said {
    std::string run, block;
};
Said splitError(const std::string& err) {
    const std::string start = "\r\nResults folder: ";
    for (size_t at = err.find(start); at != std::string::npos; at = err.find(start, at + 1))
        if (at == 0 || err[at - 1] == '\n') return {err.substr(0, at), err.substr(at)};
    return {err, ""};
}
// The launcher's "<program>: likely cause: ..." lines after a refusal, and
// the rest.
Said splitLikelyCause(const std::string& err) {
    Said out;
    for (const std::string& line : support::splitLines(err))
        (line.find(": likely cause: ") != std::string::npos || line.rfind("  in cmd: ", 0) == 0 ||
                 line.rfind("  in PowerShell: ", 0) == 0
             ? out.block
             : out.run) += line + "\n";
    return out;
}
std::wstring fileName(const std::wstring& path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

struct Timed {
    support::Run run;
    DWORD ms;  // the whole run
    unsigned long long endMs;  // when it ended, as the journal counts
};

// What a program of the host prints, its first line.
std::string hostAnswer(const std::wstring& command) {
    std::string text = support::hostAnswer(utf8(command));
    return text.empty() ? "<" + utf8(command) + " failed>" : text.substr(0, text.find('\n'));
}

// Windows' version as the registry holds it, "<major>.<minor> build <n>"
// and the service pack, if any.
std::string windowsFromRegistry() {
    win32::RegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_READ, key.receive()) != ERROR_SUCCESS)
        return "<no CurrentVersion key>";
    auto value = [&](const wchar_t* name) {
        wchar_t text[256] = {};
        DWORD size = sizeof text - sizeof(wchar_t);
        if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                             &size) != ERROR_SUCCESS)
            return std::string();
        return utf8(text);
    };
    // Windows 10 and later keep "6.3" in CurrentVersion for old programs.
    DWORD major = 0, minor = 0, size = sizeof major;
    std::string version = value(L"CurrentVersion");
    if (RegQueryValueExW(key.get(), L"CurrentMajorVersionNumber", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&major), &size) == ERROR_SUCCESS &&
        (size = sizeof minor,
         RegQueryValueExW(key.get(), L"CurrentMinorVersionNumber", nullptr, nullptr,
                          reinterpret_cast<BYTE*>(&minor), &size) == ERROR_SUCCESS))
        version = std::to_string(major) + "." + std::to_string(minor);
    std::string text = version + " build " + value(L"CurrentBuildNumber");
    std::string servicePack = value(L"CSDVersion");
    return servicePack.empty() ? text : text + " " + servicePack;
}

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
    std::string preferencesNow() { return support::syncPreferencesNow(); }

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
    std::vector<std::string> out;
    for (auto* t : on ? support::kLoggingOnCommands : support::kLoggingOffCommands)
        out.push_back(std::string(t) + " @ " + cwd);
    return out;
}

}  // namespace

// ---------------------------------------------------------- a completed run

TEST_F(RunTest, ACompletedRunCollectsEverything) {
    install.snapshotsPreferences(L"Pendrick.exe");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    EXPECT_EQ(splitError(t.run.err).run, "");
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

    // The manifest, line by line in the run's order: the build, the times,
    // the machine, the arguments, the maker's folders, each step, the
    // outcome, then every file the run put into the results folder with the
    // size and the SHA-256 that the host's sha256sum gives.
    std::vector<std::string> lines = support::splitLines(report(results, L"XEMB Run"));
    // First the summary: the outcome in words and the logs, all collected.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"Summary: the diagnostics completed.", "Logs collected: 4",
                                        "Logs left: none"}));
    lines.erase(lines.begin(), lines.begin() + 3);
    // What identifies the machine (the adapters' addresses are the host's):
    // its own lines, taken out of the comparison below, after the user.
    std::vector<std::string> identity;
    for (auto line = lines.begin(); line != lines.end();) {
        if (line->rfind(manifest::kIdentityPrefix, 0) != 0) {
            ++line;
            continue;
        }
        EXPECT_EQ(line[-1].rfind("User: ", 0), 0u);
        identity.push_back(*line);
        line = lines.erase(line);
    }
    for (const std::string& want :
         {"Identity computer: " + hostAnswer(L"/bin/hostname"),
          "Identity user: " + utf8(*win32::environmentVariable(L"USERNAME"))})
        EXPECT_NE(std::find(identity.begin(), identity.end(), want), identity.end()) << want;
    std::vector<std::string> expected = {
        "Dorvex: " + support::buildIdentity(),
        "~Started: ",
        "~Ended: ",
        "~Process: ",
        "Computer: " + hostAnswer(L"/bin/hostname"),
        "Windows: " + windowsFromRegistry(),
        // The suite's prefixes are 32-bit Windows (WINEARCH=win32).
        "Windows bitness: 32-bit",
        "User: " + utf8(*win32::environmentVariable(L"USERNAME")),
        "DeviceId as given: dev42",
        "TargetId as given: T1",
        "ResultsPath as given: " + utf8(results),
        "AppDataDirectoryPath as given: " + utf8(install.appData()),
        "Results folder: " + utf8(results),
        "App-data folder: " + utf8(install.appData()),
        "Device-support folder: " + utf8(install.deviceSupport()) + " (exists)",
        "Sync library folder: " + utf8(install.syncLibrary()) + " (exists)",
    };
    for (const char* step :
         {"report versions", "report time zones", "adjust working directory", "enable logging",
          "end the sync processes", "start sync", "wait for sync to finish", "disable logging",
          "end the sync processes again", "pause before moving logs", "move logs"})
        expected.push_back(std::string("~Step ") + step + ": completed in ");
    // Each command the run started, with its status, its time and when it
    // began, in the order the stand-ins' journal has them (and the two
    // TASKKILLs, which journal nothing).
    {
        std::vector<std::string> commands;
        for (auto* c : support::kLoggingOnCommands) commands.push_back(c);
        commands.push_back("TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1");
        commands.push_back("tarnix.exe --sync com.ostrel.Tandrel.T1");
        commands.push_back("Pendrick.exe");
        for (auto* c : support::kLoggingOffCommands) commands.push_back(c);
        commands.push_back("TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1");
        // The second TASKKILL finds no server left to end: 128.
        for (size_t i = 0; i < commands.size(); ++i)
            expected.push_back(
                "~Command " + std::to_string(i + 1) + ": " + commands[i] +
                (i + 1 == commands.size() ? " (exit status 128, " : " (exit status 0, "));
    }
    expected.push_back("Outcome: completed");
    expected.push_back("Result: 0");
    for (const std::wstring& name :
         {std::wstring(L"XEMB Versions"), std::wstring(L"XEMB Time Zones"), fileName(kLogs[0]),
          fileName(kLogs[1]), fileName(kLogs[2]), fileName(kLogs[3])}) {
        std::wstring path = results + L"\\" + name;
        expected.push_back(
            hostAnswer(L"/usr/bin/sha256sum '" + support::wide(support::hostPath(path)) + L"'")
                .substr(0, 64) +
            "  " + utf8(name));
        expected.push_back("Size " + utf8(name) + ": " + std::to_string(bytesAt(path).size()) +
                           " bytes");
    }
    // The collection's platform checks, in the logs' staging folder and in
    // the results folder: all hold, in one line, a check that holds with a
    // note on a line of its own, and their time in seconds (how long they
    // take is the collection benchmark's to measure).
    for (const std::wstring& folder : {install.appData() + L"\\Logs\\.dorvex-staging", results}) {
        expected.push_back("Platform checks in " + utf8(folder) + ": all 8 hold");
        for (const char* behaviour :
             {"a file held open for appending can be renamed, and the writer's next write lands "
              "in it",
              "a new open by the old name makes a new file",
              "our reader refuses no writer that shares reading and writing",
              "a reopen sharing no writing is refused while a writer holds the file",
              "the final path of a handle names its file, and a link is told",
              "deletion through a handle removes that file and no other",
              "a rename without replacing fails on a taken name",
              "a file keeps its identity (volume serial and index) across a rename"}) {
            const std::string note =
                "Platform check " + std::string(behaviour) + " in " + utf8(folder) + ": holds (";
            auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(note, 0) == 0 && l.back() == ')';
            });
            if (line != lines.end()) lines.erase(line);
        }
        expected.push_back("~Platform checks time in " + utf8(folder) + ": ");
    }
    ASSERT_EQ(lines.size(), expected.size()) << report(results, L"XEMB Run");
    double stepSeconds = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        if (expected[i][0] != '~') {
            EXPECT_EQ(lines[i], expected[i]);
            continue;
        }
        ASSERT_EQ(lines[i].rfind(expected[i].substr(1), 0), 0u);
        std::string rest = lines[i].substr(expected[i].size() - 1);
        if (expected[i].rfind("~Platform checks time ", 0) == 0) {
            EXPECT_EQ(rest.size() >= 3 && rest.compare(rest.size() - 2, 2, " s") == 0 &&
                          std::stod(rest) >= 0,
                      true)
                << rest;
            continue;
        }
        if (expected[i] == "~Process: ") {
            // "<process id>@<its creation time>", both decimal.
            size_t at = rest.find('@');
            EXPECT_TRUE(at != std::string::npos && at > 0 && at + 1 < rest.size() &&
                        rest.find_first_not_of("0123456789@") == std::string::npos &&
                        rest.find('@', at + 1) == std::string::npos)
                << rest;
            continue;
        }
        // "... (begun <UTC>)": within the run.
        auto begun = [&](std::string* text) {
            size_t at = text->rfind(" (begun ");
            ASSERT_NE(at, std::string::npos) << *text;
            std::string when = text->substr(at + 8);
            ASSERT_EQ(when.size(), 25u) << *text;
            EXPECT_EQ(when.back(), ')');
            when.pop_back();
            EXPECT_GE(when, lines[1].substr(9, 24));
            EXPECT_LE(when, lines[2].substr(7, 24));
            text->resize(at);
        };
        if (expected[i].rfind("~Command ", 0) == 0) {
            // "<seconds> s, begun <UTC>)"
            ASSERT_EQ(rest.size() > 2 && rest.compare(rest.size() - 1, 1, ")") == 0, true) << rest;
            std::string timed = rest.substr(0, rest.size() - 1);
            size_t comma = timed.find(", begun ");
            ASSERT_NE(comma, std::string::npos) << rest;
            std::string when = timed.substr(comma + 8);
            EXPECT_GE(when, lines[1].substr(9, 24));
            EXPECT_LE(when, lines[2].substr(7, 24));
            EXPECT_EQ(timed.substr(comma - 2, 2), " s") << rest;
            EXPECT_GE(std::stod(timed), 0.0);
            continue;
        }
        if (expected[i].rfind("~Step ", 0) == 0) {
            begun(&rest);
            if (HasFatalFailure()) return;
            // "<seconds> s", to the millisecond.
            ASSERT_EQ(rest.size() >= 7 && rest.compare(rest.size() - 2, 2, " s") == 0 &&
                          rest[rest.size() - 6] == '.',
                      true);
            double seconds = std::stod(rest);
            EXPECT_GE(seconds, 0.0);
            stepSeconds += seconds;
            if (expected[i] == "~Step pause before moving logs: completed in ") {
                EXPECT_GE(seconds, 4.99);
                EXPECT_LT(seconds, 6.0);
            }
        } else {
            // The time in UTC to the millisecond, and the offset of the zone
            // the test runs in (CTest gives it Asia/Kolkata).
            EXPECT_EQ(rest.size(),
                      std::string("2026-12-24T21:31:53.123Z (local time UTC+05:30)").size());
            EXPECT_EQ(rest.substr(23), "Z (local time UTC+05:30)");
            EXPECT_EQ(rest.find_first_not_of("0123456789-T:."), 23u);
        }
    }
    // Started before Ended, each as ISO 8601 sorts; the steps took no
    // longer than the whole run.
    EXPECT_LT(lines[1].substr(9, 24), lines[2].substr(7, 24));
    EXPECT_LE(stepSeconds * 1000, t.ms + 50.0);
    EXPECT_GE(stepSeconds, 5.0);
}

// The product version's text in a module's version resource.
std::string productVersion(const std::wstring& file) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<char> data(size);
    void* value = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value,
                        &length) ||
        length == 0)
        return "<none>";
    return utf8(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

// Two runs of one build name the same build, as --version and every
// module's product version name it: the version and the commit.
TEST_F(RunTest, TwoRunsOfOneBuildNameTheSameBuild) {
    install.setExitStatus(L"Pendrick.exe", 1);  // a short run
    std::vector<std::string> builds, starts;
    for (const wchar_t* folder : {L"\\first", L"\\second"}) {
        support::makeFolders(results + folder);
        auto t = dorvex(L"dev T1 " + q(results + folder) + L" " + q(install.appData()));
        EXPECT_EQ(t.run.exitCode, 1u);
        auto parsed = manifest::parse(report(results + folder, L"XEMB Run"));
        ASSERT_TRUE(parsed);
        builds.push_back(parsed->fact("Dorvex").value_or("<none>"));
        starts.push_back(parsed->fact("Started").value_or("<none>"));
        EXPECT_EQ(parsed->fact("Outcome"), "failed to wait for sync to finish");
    }
    EXPECT_EQ(builds[0], builds[1]);
    EXPECT_NE(starts[0], starts[1]);
    const std::string build = builds[0];
    // 0.1.0+g<7 hex digits>, +dirty for a changed tree; +unknown without git.
    const std::string base = "0.1.0+";
    bool commit = build.size() >= base.size() + 8 && build.rfind(base + "g", 0) == 0 &&
                  build.find_first_not_of("0123456789abcdef", base.size() + 1) ==
                      (build.size() == base.size() + 8 ? std::string::npos : base.size() + 8) &&
                  (build.size() == base.size() + 8 || build.substr(base.size() + 8) == "+dirty");
    EXPECT_TRUE(commit || build == base + "unknown") << build;
    EXPECT_EQ(build, support::buildIdentity());  // as the build wrote it

    auto version = support::run(q(install.launcher()) + L" --version");
    EXPECT_EQ(version.out, "Dorvex " + build + "\r\n");
    for (const wchar_t* module : {L"\\Dorvex.exe", L"\\Dorvex_main.dll", L"\\Zv.dll"})
        EXPECT_EQ(productVersion(install.product() + module), build) << utf8(module);
}

// A whole run leaves one archive of its files, with its checksum beside it,
// that the receiver's own tools accept, and names both in its closing block.
// --compare of two runs whose installations differ in one file's version,
// one file added and one removed: exactly those three lines, and 1; a run
// against its own archive: nothing, and 0.
TEST_F(RunTest, CompareSaysTheVersionsThatDifferBetweenTwoRuns) {
    ASSERT_EQ(dorvex(standard()).run.exitCode, 0u);
    const std::wstring library = install.syncLibrary();
    ASSERT_TRUE(
        CopyFileW((library + L"\\Brindel.dll").c_str(), (library + L"\\KETU.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((library + L"\\Plugins\\vmax.dll").c_str(),
                          (library + L"\\Plugins\\added.dll").c_str(), TRUE));
    ASSERT_TRUE(DeleteFileW((library + L"\\Plugins\\Codecs\\v10_5_0_23.dll").c_str()));
    const std::wstring second = install.root() + L"\\second results";
    support::makeFolders(second);
    install.tarnixLeavesLogsIn(install.appData());
    ASSERT_EQ(dorvex(L"dev42 T1 " + q(second) + L" " + q(install.appData())).run.exitCode, 0u);
    auto archiveIn = [](const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        win32::Find zip(FindFirstFileW((folder + L"\\Dorvex-*.zip").c_str(), &found));
        return zip ? folder + L"\\" + found.cFileName : std::wstring(L"<none>");
    };
    auto compare = [&](const std::wstring& a, const std::wstring& b) {
        return support::run(q(install.launcher()) + L" --compare " + q(a) + L" " + q(b), start);
    };
    const std::string three =
        "version changed: KETU.dll 4.1.0.7 -> 7.3.0.12\r\n"
        "version added: Plugins\\added.dll 65535.65535.65535.65535\r\n"
        "version removed: Plugins\\Codecs\\v10_5_0_23.dll 10.5.0.23\r\n";
    for (auto [a, b] : {std::pair{results, second},
                        {archiveIn(results), archiveIn(second)},
                        {results, archiveIn(second)}}) {
        SCOPED_TRACE(utf8(a) + " / " + utf8(b));
        auto r = compare(a, b);
        EXPECT_EQ(r.exitCode, 1u) << r.err;
        EXPECT_EQ(r.out, three);
        EXPECT_EQ(r.err, "");
    }
    auto same = compare(results, archiveIn(results));
    EXPECT_EQ(same.exitCode, 0u) << same.err;
    EXPECT_EQ(same.out, "");
    // A folder that holds no run: nothing compared, and 2.
    auto none = compare(results, start);
    EXPECT_EQ(none.exitCode, 2u);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, utf8(install.launcher()) + ": --compare: " + utf8(start) +
                            " holds no XEMB Versions; nothing to compare.\r\n");
}

TEST_F(RunTest, AWholeRunLeavesOneArchiveThatTheReceiversToolsAccept) {
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 0u) << t.run.err;
    EXPECT_EQ(t.run.out, kCompleted);
    Said said = splitError(t.run.err);
    EXPECT_EQ(said.run, "");
    auto lines = support::splitLines(said.block);
    ASSERT_EQ(lines.size(), 11u) << said.block;
    EXPECT_EQ(lines[1], "Results folder: " + utf8(results) + "\r");
    EXPECT_EQ(lines[2], "Outcome: the diagnostics completed.\r");
    EXPECT_EQ(lines[3], "Archive:\r");
    const std::string prefix = "  " + utf8(results) + "\\";
    ASSERT_EQ(lines[4].rfind(prefix + "Dorvex-T1-", 0), 0u) << lines[4];
    const std::string name = lines[4].substr(prefix.size(), lines[4].size() - prefix.size() - 1);
    const std::wstring zip = results + L"\\" + support::wide(name);
    EXPECT_EQ(lines[5], "Size: " + std::to_string(bytesAt(zip).size()) +
                            " bytes; SHA-256: " + bytesAt(zip + L".sha256").substr(0, 64) +
                            ", also in " + name + ".sha256 beside it\r");
    EXPECT_EQ(lines[6], "Send both files, " + name + " and " + name +
                            ".sha256, to whoever asked for these diagnostics.\r");
    EXPECT_EQ(lines[7],
              "Where names of people and machines must not leave, send the masked copy that\r");
    EXPECT_EQ(lines[8], "this makes instead:\r");
    EXPECT_EQ(lines[9], "  in cmd:        \"" + utf8(install.launcher()) + "\" --mask \"" +
                            utf8(results) + "\"\r");
    EXPECT_EQ(lines[10], "  in PowerShell: & '" + utf8(install.launcher()) + "' --mask '" +
                             utf8(results) + "'\r");
    // sha256sum -c, and unzip gives every file of the folder byte for byte.
    const std::wstring unpacked = install.root() + L"\\unpacked";
    support::makeFolders(unpacked);
    std::string folder = support::hostPath(results + L"\\x");
    folder.resize(folder.size() - 2);
    EXPECT_EQ(support::hostAnswer("cd '" + folder + "' && sha256sum -c '" + name +
                                  ".sha256' && sha256sum -c 'XEMB Run.sha256' && unzip -q '" +
                                  name + "' -d '" + support::hostPath(unpacked) + "'"),
              name + ": OK\nXEMB Run: OK\nstatus 0\n");
    auto files = support::treeDigest(results);
    files.erase(support::wide(name));
    files.erase(support::wide(name) + L".sha256");
    EXPECT_EQ(support::treeDigest(unpacked), files);
    EXPECT_EQ(files.size(), 8u);  // two reports, four logs, the manifest and its checksum
    for (const std::wstring& what : {results, results + L"\\" + support::wide(name)}) {
        auto check = support::run(q(install.launcher()) + L" --check " + q(what), start);
        EXPECT_EQ(check.exitCode, 0u) << check.out << check.err;
        EXPECT_EQ(check.out, utf8(what) + ": all 6 files that XEMB Run lists agree with it.\r\n" +
                                 utf8(what) + ": the run's outcome: completed (result 0).\r\n");
    }
    // The archive beside the folder damaged: the folder's check names it
    // as the file to send again.
    const std::string zipBytes = bytesAt(zip);
    std::string damaged = zipBytes;
    damaged[damaged.size() / 2] ^= 0x20;
    ASSERT_TRUE(support::writeFile(zip, damaged));
    auto folderCheck = support::run(q(install.launcher()) + L" --check " + q(results), start);
    EXPECT_EQ(folderCheck.exitCode, 1u);
    EXPECT_NE(folderCheck.out.find("changed: " + name + " (its SHA-256 is not the one in " + name +
                                   ".sha256)\r\nsend again: " + name + " and " + name +
                                   ".sha256 from a copy that agrees with them\r\n"),
              std::string::npos)
        << folderCheck.out;
    ASSERT_TRUE(support::writeFile(zip, zipBytes));
    // The manifest's Outcome and Result edited: --check names the manifest.
    std::string manifest = bytesAt(results + L"\\XEMB Run");
    size_t at = manifest.find("Outcome: completed\nResult: 0\n");
    ASSERT_NE(at, std::string::npos) << manifest;
    manifest.replace(at, 29, "Outcome: completed\nResult: 1\n");
    ASSERT_TRUE(support::writeFile(results + L"\\XEMB Run", manifest));
    auto check = support::run(q(install.launcher()) + L" --check " + q(results), start);
    EXPECT_EQ(check.exitCode, 1u);
    EXPECT_NE(check.out.find("changed: XEMB Run (its SHA-256 is not the one in XEMB "
                             "Run.sha256)\r\n"),
              std::string::npos)
        << check.out;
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
        report(start + L"\\out", L"XEMB Run").find("\nResults folder: " + utf8(start) + "\\out\n"),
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
    // The launcher gives the run into a new folder beside it to type.
    const std::string again = utf8(results) + "-2", app = utf8(install.appData());
    EXPECT_EQ(t.run.err,
              program +
                  ": ResultsPath already holds logs of an earlier run "
                  "(OstrelTandrel.exe.00.log); use an empty folder.\r\n" +
                  program + ": likely cause: an earlier run used " + utf8(results) +
                  "; run Dorvex into a new empty folder with:\r\n"
                  "  in cmd:        mkdir \"" +
                  again + "\" && \"" + program + "\" \"dev42\" \"T1\" \"" + again + "\" \"" + app +
                  "\"\r\n"
                  "  in PowerShell: mkdir '" +
                  again + "'; & '" + program + "' 'dev42' 'T1' '" + again + "' '" + app + "'\r\n");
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
                             "ERROR: failed to move logs\r\n");
    for (const char* log :
         {"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log", "\\Logs\\ketu.2026-12-22.log"})
        EXPECT_NE(t.run.err.find("\r\nLog left in place: " + app + log +
                                 " (its name is taken in the results folder)\r\n"),
                  std::string::npos)
            << t.run.err;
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
                      "\\Logs\\ketu.2026-12-22.log: its name is taken in the results folder\n"),
        std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\nOutcome: failed to move logs\nResult: 1\n"), std::string::npos)
        << manifest;
}

// ---------------------------------------------------------------- failures

TEST_F(RunTest, AMissingDeviceSupportFolderStopsAfterTheReports) {
    support::removeTree(install.deviceSupport());
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, 1u);
    EXPECT_EQ(t.run.out,
              std::string(kBanner) + kReports + "ERROR: failed to adjust working directory\r\n");
    // The run is the two reports alone: its steps end at the one that failed.
    std::vector<std::string> steps;
    for (const std::string& line : support::splitLines(report(results, L"XEMB Run")))
        if (line.rfind("Step ", 0) == 0) steps.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(steps, (std::vector<std::string>{"Step report versions", "Step report time zones",
                                               "Step adjust working directory"}));
    EXPECT_TRUE(journal().empty());
    EXPECT_NE(report(results, L"XEMB Versions"), "<none>");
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

// A host whose process holds libraries of our layers' names from elsewhere
// when it loads Dorvex_main.dll gets them bound instead of ours: the run
// refuses plainly, on standard error, before anything else.
TEST_F(RunTest, AHostThatBindsOtherLibrariesOfOurNamesIsToldAndNothingRuns) {
    const std::wstring audit = install.root() + L"\\Audit";
    support::makeFolders(audit);
    const std::wstring host = audit + L"\\host_of_main.exe";
    ASSERT_TRUE(support::copyFile(support::binFolder() + L"\\host_of_main.exe", host));
    const std::wstring dll = install.product() + L"\\Dorvex_main.dll";
    support::ScopedEnvironment dllVariable(L"DORVEX_HOST_DLL", dll.c_str());
    const std::wstring makers = install.appSupport() + L"\\";
    struct {
        std::string name;
        std::wstring preload;  // loaded by the host before Dorvex_main.dll
        std::wstring missing;  // ours, taken from the product's folder
        std::wstring bound;  // what the run names, in the order it binds them
    } cases[] = {
        // The maker's Zv.dll, and with it the runtime beside it.
        {"the maker's Zv.dll", makers + L"Zv.dll", L"",
         makers + L"libgcc_s_dw2-1.dll, " + makers + L"libstdc++-6.dll, " + makers + L"Zv.dll"},
        // KETU.dll missing beside it: the loader finds one in the working folder.
        {"KETU.dll from the working folder", L"", L"KETU.dll", start + L"\\KETU.dll"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<support::ScopedEnvironment> preload;
        if (!c.preload.empty()) preload.emplace(L"DORVEX_HOST_PRELOAD", c.preload.c_str());
        const std::wstring moved = start + L"\\" + c.missing;
        if (!c.missing.empty()) {
            ASSERT_TRUE(MoveFileW((install.product() + L"\\" + c.missing).c_str(), moved.c_str()));
        }
        support::removeTree(install.systemLog());
        auto r = support::run(q(host) + L" " + standard(), start, 60000);
        if (!c.missing.empty()) {
            ASSERT_TRUE(MoveFileW(moved.c_str(), (install.product() + L"\\" + c.missing).c_str()));
        }
        EXPECT_EQ(r.exitCode, support::kHostFailure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, utf8(L"Dorvex_main.dll cannot run: it is bound to " + c.bound +
                              L", not to the libraries of those names in its own folder " +
                              install.product() +
                              L". Load it by its full path with LOAD_WITH_ALTERED_SEARCH_PATH, in "
                              L"a process that holds no other library of those names.\r\n"));
        EXPECT_TRUE(support::readLogRecords(install.systemLog()).empty());
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(support::exists(results + L"\\XEMB Versions"));
    EXPECT_FALSE(support::exists(results + L"\\XEMB Run.journal"));
}

TEST_F(RunTest, AFrameworkExceptionEndsTheRunWithOneReport) {
    // A folder where the report would be: writing it fails.
    support::makeFolders(results + L"\\XEMB Versions");
    auto t = dorvex(standard());
    EXPECT_EQ(t.run.exitCode, support::kHostFailure);
    EXPECT_EQ(t.run.out, std::string(kBanner) + "reporting PE file versions\r\n");
    EXPECT_NE(t.run.err.find(": the run ended with 2147483647; it recorded in "), std::string::npos)
        << t.run.err;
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

    // The manifest says where the run ended and what the system log
    // recorded, with the host failure result; no report is listed.
    std::string manifest = report(results, L"XEMB Run");
    auto parsed = manifest::parse(manifest);
    ASSERT_TRUE(parsed) << manifest;
    const std::string reason =
        text.substr(text.find("reason     : ") + 13,
                    text.find("\nuser info") - text.find("reason     : ") - 13);
    EXPECT_EQ(parsed->fact("Outcome"), "exception ZvError: " + reason) << manifest;
    EXPECT_EQ(parsed->fact("Result"), "2147483647") << manifest;
    EXPECT_EQ(parsed->step("report versions"), "raised") << manifest;
    EXPECT_EQ(parsed->step("report time zones"), std::nullopt) << manifest;
    // Its summary first, in the closing block's words.
    EXPECT_EQ(manifest.rfind("Summary: an exception ended the run (exception ZvError: " + reason +
                                 ").\nWhat went wrong: the run met an error it could not go on "
                                 "from; the system log holds its report.\nWhat to do: send the "
                                 "archive, and run Dorvex again into a new empty folder.\nLogs "
                                 "collected: 0\nLogs left: ",
                             0),
              0u)
        << manifest;
    EXPECT_NE(manifest.find("\nDorvex: " + support::buildIdentity() + "\nStarted: "),
              std::string::npos)
        << manifest;
    EXPECT_TRUE(parsed->files.empty()) << manifest;
    const std::string end = "\nOutcome: exception ZvError: " + reason + "\nResult: 2147483647\n";
    ASSERT_GE(manifest.size(), end.size());
    EXPECT_EQ(manifest.substr(manifest.size() - end.size()), end);  // nothing after it
}

// ------------------------------------------------------------ the fault matrix
// Each row is a test of its own, FaultMatrix.<group>/<row>, and a CTest test
// of that name (dorvex_table_rows reads the names below). It lays out
// a fresh installation with logs of unique bytes and decoys beside them (no
// stand-in writes logs here), arranges one fault, runs Dorvex.exe with a
// time limit and checks what a user and a support engineer see: the result,
// standard output (its last line; all of it when the row says), standard
// error, the reports, the preferences left, a system log record exactly for
// a host failure, that nothing ran when the run stopped before its first
// step, that every log is byte for byte where it was or in the results
// folder and every decoy where it was, and whatever else the row checks.

namespace {

// What a row wants to see after the run. All but the result may be left
// out: the run printed nothing, wrote no report, collected no log.
struct Want {
    DWORD result;
    std::string lastLine = "";  // of standard output, "" when it printed nothing
    // Standard error before the closing block: "<prog>", "<results>" and
    // "<root>" stand for the launcher's path, the results folder and the
    // row's root; "~text": holds text.
    std::string err = "";
    bool reports = false;  // both reports in the results folder, else neither
    bool preferencesSet = false;  // the sync logging preferences left set
    unsigned collected = kNoLogs;  // the logs in the results folder (kTandrel, ...)
    unsigned kept = kAllLogs;  // the logs still where they were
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

// Where the logs lie after a run that went to its end: in the results folder
// (collected), still where they were (kept), or both (copied and left).
struct Logs {
    unsigned collected = kAllLogs;
    unsigned kept = kNoLogs;
};

Want completed(Logs logs = {}) {
    return {.result = 0,
            .lastLine = kDone,
            .reports = true,
            .collected = logs.collected,
            .kept = logs.kept};
}
Want completedWithWholeOutput() {
    Want w = completed();
    w.out = kCompleted;
    return w;
}
Want refused(const std::string& err) {
    return {.result = 1, .err = "<prog>: " + err + "\r\n", .nothingRuns = true};
}
Want stopped(const std::string& step) {
    return {.result = 1,
            .lastLine = "ERROR: failed to " + step,
            .reports = true,
            .preferencesSet = true};
}
// The run went to its end but left logs where they were.
Want notMoved(Logs logs) {
    return {.result = 1,
            .lastLine = "ERROR: failed to move logs",
            .reports = true,
            .collected = logs.collected,
            .kept = logs.kept};
}
// The launcher says what the run recorded in the system log.
const char kHostFailureSaid[] = "~: the run ended with 2147483647; it recorded in ";
const Want kFailsInReports = {.result = support::kHostFailure,
                              .lastLine = kStopInReports,
                              .err = kHostFailureSaid,
                              .nothingRuns = true};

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
    // Another program that writes logs while the run goes on (log_writer);
    // with `begun`, the file it makes first, waited for, so that it writes
    // before the run begins however busy the machine.
    void startWriter(const std::wstring& arguments, const std::wstring& begun = L"") {
        writers.push_back(
            support::start(q(support::binFolder() + L"\\log_writer.exe") + L" " + arguments));
        if (begun.empty()) return;
        while (!support::exists(begun)) {
            ASSERT_EQ(WaitForSingleObject(writers.back().get(), 10), WAIT_TIMEOUT)
                << "the writer ended before it made " << utf8(begun);
        }
    }
    // The writer's span that lasts until the run is over: it stops once
    // awaitWriters tells it to, with one record more.
    std::wstring untilTheRunIsOver() { return q(L"until=" + stopFile()); }
    std::wstring stopFile() { return install.root() + L"\\writers.stop"; }
    // Tells the writers to stop, then waits until every writer has ended;
    // each ends with 0 unless it lost more records than it was allowed to.
    void awaitWriters() {
        if (!writers.empty()) {
            EXPECT_TRUE(support::writeFile(stopFile(), ""));
        }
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
            if (bytesAt(folder + L"\\" + name) == bytes ||
                bytesAt(folder + L"\\From an earlier run\\" + name) == bytes)
                return true;
        // A log an ended run left staged is collected into a folder of its own.
        return bytesAt(results + L"\\From an earlier run\\" + name) == bytes;
    }
    std::vector<win32::File> held;
    std::vector<std::pair<std::wstring, std::string>> extraDecoys;
    std::vector<ExtraLog> extraLogs;
    std::vector<std::unique_ptr<support::ScopedEnvironment>> environment;
    std::vector<win32::KernelObject> writers;
    std::vector<std::function<void()>> cleanups;  // after the row, last first
    // A folder outside both of the run's folders, as the row laid it.
    std::map<std::wstring, std::string> outsideBefore;
    std::string skip;  // why the row cannot run on this machine
    bool manifestUnwritable = false;  // the row keeps the manifest from being written
    bool earlierManifest = false;  // the row lays an earlier run's manifest
    std::wstring hostAt;  // the folder of the host of main (none: the product's)
};

namespace {

// A row takes the fixture when it runs, never before: its paths are those
// of the row's own installation. Its fields, in the order a row names them
// (`Row{.name = <name>, .arrange = ..., .want = ...}`); all but name and
// want may be left out.
struct Row {
    std::string name;  // a C identifier
    // Before the logs and decoys are laid: m.results, m.appData, m.skip.
    std::function<void(FaultMatrix&)> paths = nullptr;
    // The fault, after the logs and decoys are laid.
    std::function<void(FaultMatrix&)> arrange = nullptr;
    // After what must not be lost is noted, before the run: an earlier run
    // of the row's own.
    std::function<void(FaultMatrix&)> before = nullptr;
    // The arguments, when not "dev42 T1 <results> <appData>".
    std::function<std::wstring(FaultMatrix&)> command = nullptr;
    Want want;
    // More to check after the run, beyond what every row checks.
    std::function<void(FaultMatrix&, const support::Run&)> check = nullptr;
    // A log deleted while another program held it keeps its name until that
    // program closes it, and an empty staging folder stays (Wine has no
    // deletion that takes the name at once); the next run removes it.
    bool leavesAStagingFolder = false;
    // Run through a host of the tests' own that calls main directly, not
    // through Dorvex.exe: the console is the run's alone.
    bool host = false;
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

// What the row laid out, as it stood before the run.
struct Arranged {
    std::wstring arguments;
    std::vector<std::pair<size_t, std::string>> logs;  // the usual logs there: index, bytes
    std::vector<std::pair<std::wstring, std::string>> decoys;  // the decoys there
    std::map<std::wstring, std::string> deviceSupport;  // its files, with their sizes
    // The logs the row left staged, as an ended run leaves them: path, bytes.
    std::vector<std::pair<std::wstring, std::string>> staged;
};

const wchar_t kStagedSuffix[] = L".dorvex-staged";

// Lays out the installation, the row's folders, the usual four logs (bytes
// of the row's own), the decoys and the row's fault, and notes what must not
// be lost. Skips the row when it says it cannot run here.
void arrange(FaultMatrix& m, const Row& row, Arranged& a) {
    auto& install = m.install;
    install.layOut();
    support::makeFolders(m.start);
    m.results = install.root() + L"\\results";
    m.appData = install.appData();
    if (row.paths) row.paths(m);
    if (!m.skip.empty()) GTEST_SKIP() << m.skip;
    support::makeFolders(m.results);
    a.arguments = row.command ? row.command(m) : L"dev42 T1 " + q(m.results) + L" " + q(m.appData);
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
    a.deviceSupport = folderSizes(install.deviceSupport());
    // What exists now is what must not be lost.
    for (size_t l = 0; l < 4; ++l) {
        std::string bytes;
        if (support::readFile(m.appData + kLogs[l], &bytes)) a.logs.push_back({l, bytes});
    }
    for (auto& d : decoys)
        if (m.bytesAt(d.first) == d.second) a.decoys.push_back(d);
    for (const wchar_t* set : {L"\\Logs", L"\\Logs\\Tandrel", L"\\Logs\\Hexlow"}) {
        std::wstring staging = m.appData + set + L"\\.dorvex-staging";
        for (auto& [name, size] : folderSizes(staging)) {
            std::string bytes;
            if (name.size() > std::wcslen(kStagedSuffix) &&
                name.compare(name.size() - std::wcslen(kStagedSuffix), std::wstring::npos,
                             kStagedSuffix) == 0 &&
                support::readFile(staging + L"\\" + name, &bytes))
                a.staged.push_back({staging + L"\\" + name, bytes});
        }
    }
}

// Runs Dorvex.exe from the start folder as a user would, within 60 s, and
// lets go of what the row held open for the run.
support::Run runDorvex(FaultMatrix& m, const std::wstring& arguments, bool host = false) {
    std::wstring program = m.install.launcher();
    if (host) {
        const std::wstring folder = m.hostAt.empty() ? m.install.product() : m.hostAt;
        support::makeFolders(folder);
        program = folder + L"\\host_of_main.exe";
        EXPECT_TRUE(support::copyFile(support::binFolder() + L"\\host_of_main.exe", program));
    }
    auto r = support::run(q(program) + L" " + arguments, m.start, 60000);
    m.held.clear();
    m.environment.clear();
    m.awaitWriters();
    return r;
}

// The result and standard output: its last line, nothing when the row
// wants no last line, all of it when the row says.
void checkResultAndStandardOutput(const Want& w, const support::Run& r) {
    EXPECT_EQ(r.exitCode, w.result) << r.out;
    EXPECT_EQ(lastLine(r.out), w.lastLine);
    if (w.lastLine.empty()) {
        EXPECT_EQ(r.out, "");
    }
    if (!w.out.empty()) {
        EXPECT_EQ(r.out, w.out);
    }
}

// Standard error up to the closing block: as the row wants it (or holding
// its text, for "~text"), with the launcher's path, the results folder and
// the root in place of <prog>, <results> and <root>; a likely cause only
// after a refusal.
void checkStandardError(FaultMatrix& m, const Want& w, const support::Run& r) {
    std::string err = w.err;
    for (size_t at; (at = err.find("<prog>")) != std::string::npos;)
        err.replace(at, 6, utf8(m.install.launcher()));
    for (size_t at; (at = err.find("<results>")) != std::string::npos;)
        err.replace(at, 9, utf8(m.results));
    for (size_t at; (at = err.find("<root>")) != std::string::npos;)
        err.replace(at, 6, utf8(m.install.root()));
    // The likely cause of a refusal is the launcher's, after the run's lines.
    const Said run = splitLikelyCause(splitError(r.err).run);
    if (err.rfind("~", 0) == 0)  // "~text": standard error holds text
        EXPECT_NE(run.run.find(err.substr(1)), std::string::npos) << r.err;
    else
        EXPECT_EQ(run.run, err);
    if (!run.block.empty()) {
        EXPECT_TRUE(r.out.empty() && w.result == 1) << run.block;
    }
}

// The launcher's closing block follows a run that got past its banner and
// left its manifest (a file), names the results folder, and says when
// verbose logging is left on.
void checkClosingBlock(FaultMatrix& m, const Row& row, const support::Run& r) {
    const Said said = splitError(r.err);
    if (row.host) {
        EXPECT_EQ(r.err, "");
        return;
    }
    const std::wstring manifestPath = m.results + L"\\XEMB Run";
    if (r.out.rfind(kBanner, 0) != 0 || !support::exists(manifestPath) ||
        support::isFolder(manifestPath)) {
        // Without a manifest, the journal left as the run's account is
        // named, with the command that reads it.
        if (r.out.rfind(kBanner, 0) == 0 && support::exists(m.results + L"\\XEMB Run.journal")) {
            EXPECT_NE(said.block.find("; its journal XEMB Run.journal is its account (the system "
                                      "log says why).\r\n"),
                      std::string::npos)
                << said.block;
            EXPECT_NE(said.block.find("\" --check \"" + utf8(m.results) + "\"\r\n"),
                      std::string::npos)
                << said.block;
        } else {
            EXPECT_EQ(said.block, "");
        }
        return;
    }
    // The folder as the launcher resolved the argument; the usual one is
    // already full.
    EXPECT_EQ(
        said.block.rfind(
            "\r\nResults folder: " + (row.command ? std::string() : utf8(m.results) + "\r\n"), 0),
        0u)
        << r.err;
    EXPECT_EQ(
        said.block.find("Verbose sync logging is still on; switch it off with:\r\n"
                        "  in cmd:        \"" +
                        utf8(m.install.launcher()) + "\" --logging-off\r\n") != std::string::npos,
        row.want.preferencesSet)
        << said.block;
    // The receiver reads in the manifest what the customer read: its
    // summary is the block's outcome, what went wrong and what to do.
    auto parsed = manifest::parse(m.bytesAt(manifestPath));
    ASSERT_TRUE(parsed);
    const std::string summary = parsed->fact(summary::kSummary).value_or("<none>");
    EXPECT_NE(said.block.find("\r\nOutcome: " + summary + "\r\n"), std::string::npos)
        << summary << "\n"
        << said.block;
    for (const char* key : {summary::kWhatWentWrong, summary::kWhatToDo})
        if (auto value = parsed->fact(key)) {
            EXPECT_NE(said.block.find(": " + *value + "\r\n"), std::string::npos) << *value << "\n"
                                                                                  << said.block;
        }
}

// Both reports in the results folder, or neither; none in the folder the
// run started in unless it is the results folder, and no argument made the
// interpreter write.
void checkReports(FaultMatrix& m, const Want& w) {
    EXPECT_EQ(support::exists(m.results + L"\\XEMB Versions"), w.reports);
    EXPECT_EQ(support::exists(m.results + L"\\XEMB Time Zones"), w.reports);
    if (m.results != m.start) {
        EXPECT_FALSE(support::exists(m.start + L"\\XEMB Versions"));
        EXPECT_FALSE(support::exists(m.start + L"\\XEMB Time Zones"));
    }
    EXPECT_FALSE(support::exists(L"C:\\owned.txt"));
}

void checkDeviceSupportUntouched(FaultMatrix& m, const Arranged& a) {
    EXPECT_EQ(folderSizes(m.install.deviceSupport()), a.deviceSupport);
}

// A run that got past its banner leaves a manifest, when it can, with its
// outcome and result, every file it lists as it lies in the results
// folder, and no unfinished copy beside it; a run that printed nothing
// leaves none.
void checkManifest(FaultMatrix& m, const Want& w, const support::Run& r) {
    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
    if (r.out.rfind(kBanner, 0) == 0 && support::isFolder(m.results) && !m.manifestUnwritable) {
        auto parsed = manifest::parse(manifest);
        EXPECT_TRUE(parsed) << manifest;
        if (parsed) {
            // Its summary first; the logs it lists as collected, counted.
            EXPECT_EQ(manifest.rfind("Summary: ", 0), 0u) << manifest;
            size_t logs = 0;
            for (const manifest::ListedFile& f : parsed->files)
                logs += f.name != "XEMB Versions" && f.name != "XEMB Time Zones";
            EXPECT_EQ(parsed->fact(summary::kLogsCollected), std::to_string(logs)) << manifest;
            std::string outcome = w.result == 0   ? "completed"
                                  : w.result == 1 ? "failed to " + w.lastLine.substr(17)
                                                  : "exception ";
            EXPECT_EQ(parsed->fact(manifest::kOutcome).value_or("<none>").rfind(outcome, 0), 0u)
                << manifest;
            EXPECT_EQ(parsed->fact(manifest::kResult), std::to_string(w.result)) << manifest;
            const auto digest = support::treeDigest(m.results);
            for (const manifest::ListedFile& f : parsed->files) {
                auto name = manifest::unescapedName(f.name);
                ASSERT_TRUE(name) << f.name;
                std::wstring wide(name->begin(), name->end());
                auto at = digest.find(wide);
                EXPECT_TRUE(at != digest.end() && at->second == f.sha256) << f.name;
                EXPECT_EQ(m.bytesAt(m.results + L"\\" + wide).size(), f.size) << f.name;
            }
        }
    } else if (r.out.empty() && !m.earlierManifest) {
        EXPECT_EQ(manifest, "<none>");
    }
    // The manifest's own checksum beside it, of its bytes; no unfinished
    // copy, and no journal once the manifest stands.
    if (support::isFolder(m.results)) {
        for (auto& [name, hash] : support::treeDigest(m.results))
            EXPECT_TRUE(name.find(L"XEMB Run.") == std::wstring::npos ||
                        name == L"XEMB Run.sha256" ||
                        (name == L"XEMB Run.journal" && (m.manifestUnwritable || r.out.empty())))
                << utf8(name);
        if (manifest != "<none>" && r.out.rfind(kBanner, 0) == 0 && !m.manifestUnwritable) {
            auto digest = support::treeDigest(m.results);
            EXPECT_EQ(m.bytesAt(m.results + L"\\XEMB Run.sha256"),
                      manifest::checksumLine(digest[L"XEMB Run"]));
        }
    }
}

// The sync logging preferences as the row wants them, a system log record
// exactly for a host failure, and no program run when the run stops before
// its first step.
void checkMachineAfterTheRun(FaultMatrix& m, const Want& w) {
    EXPECT_EQ(m.preferencesNow(), m.allPreferences(w.preferencesSet));
    size_t records = 0;
    for (const support::LogRecord& record : support::readLogRecords(m.install.systemLog()))
        if (record.text.rfind("Could not write the run manifest ", 0) != 0) ++records;
    EXPECT_EQ(records != 0, w.result == support::kHostFailure);
    if (w.nothingRuns) {
        EXPECT_TRUE(m.install.journal().empty());
    }
}

// Every log byte for byte where it was or in the results folder (or an
// earlier run's), collected and kept as the row wants (of those that
// existed); every decoy where it was, with no namesake in the results
// folder; every extra log in the one place the row says. Prints the counts.
void checkLogsAndDecoys(FaultMatrix& m, const Row& row, const Arranged& a) {
    const Want& w = row.want;
    unsigned collected = 0, kept = 0, logsAfter = 0;
    for (auto& [l, bytes] : a.logs) {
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
    for (auto& entry : a.logs) existed |= 1u << entry.first;
    EXPECT_EQ(collected, w.collected & existed);
    EXPECT_EQ(kept, w.kept & existed);
    unsigned decoysAfter = 0;
    for (auto& d : a.decoys) {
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
    // A staged log is still staged, back in its place, or collected, into
    // this run's results (as an earlier run's) or an earlier run's.
    for (auto& [path, bytes] : a.staged) {
        std::wstring name = fileName(path);
        name.resize(name.size() - std::wcslen(kStagedSuffix));
        std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
        std::wstring place = folder.substr(0, folder.find_last_of(L'\\')) + L"\\" + name;
        bool found = m.bytesAt(path) == bytes || m.bytesAt(place) == bytes ||
                     m.bytesAt(m.results + L"\\" + name) == bytes ||
                     m.inEarlierResults(name, bytes);
        EXPECT_TRUE(found) << "lost: the staged " << utf8(path);
        if (found) ++logsAfter;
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
    std::printf("%s: logs %u before, %u kept or collected; decoys %u before, %u untouched\n",
                row.name.c_str(), static_cast<unsigned>(a.logs.size() + a.staged.size()), logsAfter,
                static_cast<unsigned>(a.decoys.size()), decoysAfter);
}

// The run leaves nothing of its own: no staging folder beside the logs, no
// part copy in the results folder.
void checkNoStagingOrPartsLeft(FaultMatrix& m, const Row& row) {
    for (const wchar_t* sub : {L"\\Logs", L"\\Logs\\Tandrel", L"\\Logs\\Hexlow"}) {
        if (!row.leavesAStagingFolder) {
            EXPECT_FALSE(support::exists(m.appData + sub + L"\\.dorvex-staging")) << utf8(sub);
        }
    }
    // None but what the row laid there, which stays.
    const std::wstring parts = m.results + L"\\.dorvex-parts";
    bool laid = std::any_of(m.extraDecoys.begin(), m.extraDecoys.end(),
                            [&](const auto& d) { return d.first.rfind(parts + L"\\", 0) == 0; });
    if (!laid) {
        EXPECT_FALSE(support::exists(parts));
    }
}

// One row: arrange, run, then what a user and a support engineer see.
void runRow(FaultMatrix& m, const Row& row) {
    Arranged a;
    arrange(m, row, a);
    if (::testing::Test::IsSkipped()) return;
    if (row.before) row.before(m);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
    const support::Run r = runDorvex(m, a.arguments, row.host);
    ASSERT_FALSE(r.timedOut) << "the run did not end within 60 s";

    checkResultAndStandardOutput(row.want, r);
    checkStandardError(m, row.want, r);
    checkClosingBlock(m, row, r);
    checkReports(m, row.want);
    checkDeviceSupportUntouched(m, a);
    checkManifest(m, row.want, r);
    checkMachineAfterTheRun(m, row.want);
    checkLogsAndDecoys(m, row, a);
    checkNoStagingOrPartsLeft(m, row);
    if (row.check) row.check(m, r);
}

// Registers each row as the test FaultMatrix.<group>/<row>.
bool group(const char* name, std::vector<Row> rows) {
    return support::registerRows<FaultMatrix, Row, runRow>("FaultMatrix", name, rows);
}

// The manifest records, for each of these logs (below the app-data
// folder), that it stays where it is, and why (after "copied; left in
// place: " when it was copied), and the closing block says it; standard
// output stays the run's own.
const char kCopiedAndLeft[] = "copied; left in place: ";
std::function<void(FaultMatrix&, const support::Run&)> saysLeft(
    std::vector<std::pair<std::wstring, std::string>> logs, const char* how = "") {
    return [logs, how](FaultMatrix& m, const support::Run& r) {
        const std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
        const std::string block = splitError(r.err).block;
        for (auto& [log, why] : logs) {
            const std::string path = utf8(m.appData + log), reason = how + why;
            std::string line = "Log left " + path + ": " + reason + "\n";
            EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
            line = "\r\nLog left in place: " + path + " (" + reason + ")\r\n";
            EXPECT_NE(block.find(line), std::string::npos) << line << block;
            EXPECT_EQ(r.out.find(path), std::string::npos) << r.out;
        }
    };
}
// The run recorded in the system log that its manifest could not be
// written, and why (beginning with `why`).
void saysTheManifestIsUnwritten(FaultMatrix& m, const std::string& why) {
    bool said = false;
    for (const support::LogRecord& record : support::readLogRecords(m.install.systemLog()))
        said =
            said || (record.text.rfind("Could not write the run manifest XEMB Run into ", 0) == 0 &&
                     record.text.find(": " + why) != std::string::npos);
    EXPECT_TRUE(said) << why;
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

[[maybe_unused]] const bool kMakersPrograms = group(
    "TheMakersPrograms",
    {
        Row{.name = "mervane_exe_missing",
            .arrange = removeProgram(false, L"mervane.exe"),
            .want = namingOnStandardError(completed(), "mervane write -g BrindelLogLevel All")},
        Row{.name = "mervane_exe_failing",
            .arrange = exitStatus(L"mervane.exe", 1),
            .want = completed()},
        Row{.name = "mervane_exe_crashing",
            .arrange = exitStatus(L"mervane.exe", kCrash),
            .want = completed()},
        Row{.name = "tarnix_exe_missing",
            .arrange = removeProgram(true, L"tarnix.exe"),
            .want = namingOnStandardError(kSyncFailed, "tarnix.exe --sync com.ostrel.Tandrel.T1")},
        // The sync tool's failure ends the run before the plan observer and
        // with logging left on, once the process-kill command has run.
        Row{.name = "tarnix_exe_failing",
            .arrange =
                [](FaultMatrix& m) {
                    exitStatus(L"tarnix.exe", 3)(m);
                    for (auto* server : {L"\\Varrow.exe", L"\\OstrelQuorrinHelper.exe"})
                        m.servers.push_back(support::start(q(m.install.appSupport() + server)));
                },
            .want = kSyncFailed,
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    EXPECT_EQ(r.out, std::string(kBanner) + kReports +
                                         "Enabling Sync Logging\r\nStarting Sync \r\nERROR: "
                                         "failed to start sync\r\n");
                    auto records = m.install.journal();
                    ASSERT_FALSE(records.empty());
                    EXPECT_EQ(records.back().name, "tarnix.exe");
                    for (auto& record : records) EXPECT_NE(record.name, "Pendrick.exe");
                    EXPECT_EQ(m.loggingCommands(true),
                              expectedLogging(true, utf8(m.install.appSupport())));
                    EXPECT_TRUE(m.serversEnded());
                    // The manifest names the sync tool's command line and its status.
                    const std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    EXPECT_NE(manifest.find("\nCommand 11: tarnix.exe --sync "
                                            "com.ostrel.Tandrel.T1 (exit status 3, "),
                              std::string::npos)
                        << manifest;
                    EXPECT_EQ(manifest.find("\nCommand 12: "), std::string::npos) << manifest;
                    // Its summary names the failed step, the command and its
                    // status, as the closing block does, and the logs not
                    // collected where they lie.
                    const std::string wrong =
                        "What went wrong: the sync tool (tarnix.exe) did not start a sync of the "
                        "target: its command tarnix.exe --sync com.ostrel.Tandrel.T1 ended with 3.";
                    EXPECT_EQ(
                        manifest.rfind(
                            "Summary: the run stopped: failed to start sync.\n" + wrong + "\n", 0),
                        0u)
                        << manifest;
                    EXPECT_NE(manifest.find("\nLogs collected: 0\nLogs left: 4, below " +
                                            utf8(m.appData) + "\\Logs\n"),
                              std::string::npos)
                        << manifest;
                    EXPECT_NE(r.err.find("\r\n" + wrong + "\r\n"), std::string::npos) << r.err;
                }},
        Row{.name = "tarnix_exe_crashing",
            .arrange = exitStatus(L"tarnix.exe", kCrash),
            .want = kSyncFailed},
        Row{.name = "Pendrick_exe_missing",
            .arrange = removeProgram(true, L"Pendrick.exe"),
            .want = namingOnStandardError(kWaitFailed, "Pendrick.exe")},
        // The plan observer's failure ends the run before logging goes off.
        Row{.name = "Pendrick_exe_failing",
            .arrange = exitStatus(L"Pendrick.exe", 2),
            .want = kWaitFailed,
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    EXPECT_EQ(r.out, std::string(kBanner) + kReports +
                                         "Enabling Sync Logging\r\nStarting Sync \r\nWaiting "
                                         "for Sync to finish \r\nERROR: failed to wait for sync "
                                         "to finish\r\n");
                    auto records = m.install.journal();
                    ASSERT_FALSE(records.empty());
                    EXPECT_EQ(records.back().name, "Pendrick.exe");
                    EXPECT_TRUE(m.loggingCommands(false).empty());
                }},
        Row{.name = "Pendrick_exe_crashing",
            .arrange = exitStatus(L"Pendrick.exe", kCrash),
            .want = kWaitFailed},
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
Want withoutTheResultsFolder() { return {.result = 1, .lastLine = "ERROR: failed to move logs"}; }
std::function<void(FaultMatrix&, const support::Run&)> saysTheResultsFolderIsGone() {
    return [](FaultMatrix& m, const support::Run& r) {
        EXPECT_FALSE(support::isFolder(m.results));
        std::vector<std::pair<std::wstring, std::string>> logs;
        for (auto* log : kLogs) logs.push_back({log, "the results folder is gone"});
        for (auto* log : kLogs) EXPECT_EQ(r.out.find(utf8(m.appData + log)), std::string::npos);
        saysTheManifestIsUnwritten(m, "it cannot be created");
    };
}

// The one command that the launcher gives after the refusal, run as printed
// through cmd: it makes the folder `suffix` names (after the results
// folder's path) and runs Dorvex into it to its end.
std::function<void(FaultMatrix&, const support::Run&)> theGivenFolderIsMadeAndRunInto(
    const std::wstring& suffix) {
    return [suffix](FaultMatrix& m, const support::Run& r) {
        std::vector<std::string> commands;
        for (const std::string& line : support::splitLines(r.err))
            if (line.rfind("  in cmd:        ", 0) == 0)
                commands.push_back(line.substr(17, line.find('\r') - 17));
        ASSERT_EQ(commands.size(), 1u) << r.err;
        const std::wstring folder = m.results + suffix;
        EXPECT_EQ(commands[0].rfind("mkdir \"" + utf8(folder) + "\" && ", 0), 0u) << commands[0];
        auto ran = support::run(L"cmd /s /c \"" + support::wide(commands[0]) + L"\"", m.start);
        EXPECT_EQ(ran.exitCode, 0u) << ran.out << ran.err;
        EXPECT_EQ(ran.out, kCompleted);
        EXPECT_NE(
            m.bytesAt(folder + L"\\XEMB Run").find("\nResults folder: " + utf8(folder) + "\n"),
            std::string::npos);
    };
}

[[maybe_unused]] const bool kTheResultsFolder =
    group("TheResultsFolder",
          {
              Row{.name = "missing",
                  .arrange = [](FaultMatrix& m) { support::removeTree(m.results); },
                  .want = refused("ResultsPath is not an existing folder: <results>"),
                  .check = theGivenFolderIsMadeAndRunInto(L"")},
              Row{.name = "a_file_in_its_place",
                  .arrange =
                      [](FaultMatrix& m) {
                          support::removeTree(m.results);
                          m.decoy(m.results, "a file, not a folder\n");
                      },
                  .want = refused("ResultsPath is not an existing folder: <results>")},
              // No log is deleted when the results folder is gone by the time
              // they are collected, and no COPY asks a question, whatever COPYCMD
              // says.
              Row{.name = "removed_during_the_run",
                  .arrange =
                      [](FaultMatrix& m) {
                          DeleteFileW((m.results + L"\\notes.txt").c_str());
                          m.install.removesFolder(L"Pendrick.exe", m.results);
                      },
                  .want = withoutTheResultsFolder(),
                  .check = saysTheResultsFolderIsGone()},
              Row{.name = "removed_during_the_run_with_COPYCMD_asking",
                  .arrange =
                      [](FaultMatrix& m) {
                          DeleteFileW((m.results + L"\\notes.txt").c_str());
                          m.install.removesFolder(L"Pendrick.exe", m.results);
                          m.setEnvironment(L"COPYCMD", L"/-Y");
                      },
                  .want = withoutTheResultsFolder(),
                  .check = saysTheResultsFolderIsGone()},
              Row{.name = "COPYCMD_asking",
                  .arrange = [](FaultMatrix& m) { m.setEnvironment(L"COPYCMD", L"/-Y"); },
                  .want = completed()},
              Row{.name = "already_holding_logs",
                  .arrange =
                      [](FaultMatrix& m) {
                          m.decoy(m.results + L"\\ketu.2026-12-20.log", "an earlier run\n");
                      },
                  .want = refused(
                      "ResultsPath already holds logs of an earlier run (ketu.2026-12-20.log); use "
                      "an empty folder.")},
              Row{.name = "the_logs_folder_itself",
                  .paths = [](FaultMatrix& m) { m.results = m.appData + L"\\Logs"; },
                  .want = refusedIn("ketu.2026-12-21.log", kKetu)},
              Row{.name = "a_log_folder_inside_it",
                  .paths = [](FaultMatrix& m) { m.results = m.appData + L"\\Logs\\Tandrel"; },
                  .want = refusedIn("OstrelTandrel.exe.00.log", kTandrel)},
              Row{.name = "a_new_folder_inside_the_logs_folder",
                  .paths = [](FaultMatrix& m) { m.results = m.appData + L"\\Logs\\collected"; },
                  .want = completed()},
          });

// ------------------------------------------------------ the manifest

// A manifest that cannot take its name is removed and said in the system
// log; the run's result stays its own, its journal stays as its account.
std::function<void(FaultMatrix&, const support::Run&)> saysTheManifestIsUnwritten() {
    return [](FaultMatrix& m, const support::Run&) {
        saysTheManifestIsUnwritten(m, "it cannot take its name (Win32 error 5: ");
        EXPECT_NE(m.bytesAt(m.results + L"\\XEMB Run.journal").find("\nStep move logs: completed"),
                  std::string::npos);
    };
}

[[maybe_unused]] const bool kTheManifest = group(
    "TheManifest",
    {
        Row{.name = "a_folder_in_its_place",
            .arrange =
                [](FaultMatrix& m) {
                    m.manifestUnwritable = true;
                    support::makeFolders(m.results + L"\\XEMB Run");
                    m.decoy(m.results + L"\\XEMB Run\\inside.txt", "in a folder at the manifest\n");
                },
            // No manifest, no completion: the logs lie collected, their
            // account is the journal.
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check = saysTheManifestIsUnwritten()},
        // An earlier run's manifest, or its journal, is its account:
        // the folder is refused and it stays as it was.
        Row{.name = "an_earlier_one",
            .arrange =
                [](FaultMatrix& m) {
                    m.earlierManifest = true;
                    m.decoy(m.results + L"\\XEMB Run", std::string(100000, 'x') + "\n");
                },
            .want = refused("ResultsPath already holds the manifest of an earlier "
                            "run (XEMB Run); use an empty folder.")},
        // Another run's manifest that began after this launcher did (as a
        // run into the same folder that ends first leaves it): not this
        // run's, which the closing block would otherwise give.
        Row{.name = "an_earlier_one_begun_after_this_run",
            .arrange =
                [](FaultMatrix& m) {
                    m.earlierManifest = true;
                    m.decoy(m.results + L"\\XEMB Run",
                            "Dorvex: 0.1.0\nStarted: 2999-01-01T00:00:00.000Z (local time "
                            "UTC+00:00)\nProcess: 1234@1\nOutcome: completed\nResult: 0\n");
                },
            .want = refused("ResultsPath already holds the manifest of an earlier "
                            "run (XEMB Run); use an empty folder.")},
        Row{.name = "an_earlier_runs_journal",
            .arrange =
                [](FaultMatrix& m) {
                    m.decoy(m.results + L"\\XEMB Run.journal",
                            "Started: 2000-01-01T00:00:00.000Z (local time "
                            "UTC+00:00)\n");
                },
            .want = refused("ResultsPath already holds the manifest of an earlier "
                            "run (XEMB Run.journal); use an empty folder."),
            .check = theGivenFolderIsMadeAndRunInto(L"-2")},
        // Another run's journal that began after this launcher did (as two
        // runs started at once into one folder leave it): still not this
        // run's account, which the launcher would otherwise name.
        Row{.name = "an_earlier_runs_journal_begun_after_this_run",
            .arrange =
                [](FaultMatrix& m) {
                    m.decoy(m.results + L"\\XEMB Run.journal",
                            "Started: 2999-01-01T00:00:00.000Z (local time UTC+00:00)\n"
                            "Process: 1234@1\n");
                },
            .want = refused("ResultsPath already holds the manifest of an earlier "
                            "run (XEMB Run.journal); use an empty folder.")},
    });

// ------------------------------------------------------ logs held open, or folders

std::function<void(FaultMatrix&)> tandrelHeldOpen(DWORD share) {
    return [share](FaultMatrix& m) { m.holdOpen(m.appData + kLogs[0], share); };
}
std::function<void(FaultMatrix&)> folderAtLog(const wchar_t* log) {
    return [log](FaultMatrix& m) { m.folderAt(m.appData + log); };
}
// The folder stays (the decoy inside it is checked with every decoy), no
// copy of it is made, and the manifest names it.
std::function<void(FaultMatrix&, const support::Run&)> passedByAsAFolder(const wchar_t* log) {
    return [log](FaultMatrix& m, const support::Run&) {
        EXPECT_TRUE(support::isFolder(m.appData + log));
        EXPECT_FALSE(support::exists(m.results + L"\\" + fileName(log)));
        std::string line =
            "\nLog passed by " + utf8(m.appData + log) + ": a folder, not a log: left untouched\n";
        std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
    };
}
std::wstring linkLog(FaultMatrix& m) { return m.appData + L"\\Logs\\ketu.link.log"; }
std::function<void(FaultMatrix&, const support::Run&)> copiedNotDeleted() {
    return saysLeft({{kLogs[0], "it could not be deleted; another program may hold it"}},
                    kCopiedAndLeft);
}

// The manifest's summary: the logs collected, and those left with the
// folder where they lie; then the row's own check.
std::function<void(FaultMatrix&, const support::Run&)> summarySaysLogs(
    unsigned collected, unsigned left,
    std::function<void(FaultMatrix&, const support::Run&)> check) {
    return [=](FaultMatrix& m, const support::Run& r) {
        const std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
        const std::string lines =
            "\nLogs collected: " + std::to_string(collected) + "\nLogs left: " +
            (left ? std::to_string(left) + ", below " + utf8(m.appData) + "\\Logs" : "none") +
            "\nDorvex: ";
        EXPECT_NE(manifest.find(lines), std::string::npos) << lines << manifest;
        check(m, r);
    };
}

[[maybe_unused]] const bool kLogsHeldOpenOrFoldersAtTheirPaths = group(
    "LogsHeldOpenOrFoldersAtTheirPaths",
    {
        Row{.name = "held_open_no_sharing",
            .arrange = tandrelHeldOpen(0),
            .want = notMoved({.collected = allLogsBut(kTandrel), .kept = kTandrel}),
            .check = summarySaysLogs(3, 1, saysLeft({{kLogs[0], "held by another program"}}))},
        // A reader that shares no deletion keeps the log where it is; its
        // whole copy is collected all the same.
        Row{.name = "held_open_shared_for_reading",
            .arrange = tandrelHeldOpen(FILE_SHARE_READ),
            .want = completed({.collected = kAllLogs, .kept = kTandrel}),
            .check = copiedNotDeleted()},
        Row{.name = "held_open_shared_for_reading_and_writing",
            .arrange = tandrelHeldOpen(FILE_SHARE_READ | FILE_SHARE_WRITE),
            .want = completed({.collected = kAllLogs, .kept = kTandrel}),
            .check = copiedNotDeleted()},
        Row{.name = "held_open_shared_for_everything",
            .arrange = tandrelHeldOpen(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
            .want = completed(),
            .leavesAStagingFolder = true},
        // A folder named like a log is no log: left as it is, named in the
        // manifest, and no failure.
        Row{.name = "a_folder_at_the_Tandrel_log",
            .arrange = folderAtLog(kLogs[0]),
            .want = completed(),
            .check = passedByAsAFolder(kLogs[0])},
        Row{.name = "a_folder_at_the_Hexlow_log",
            .arrange = folderAtLog(kLogs[1]),
            .want = completed(),
            .check = passedByAsAFolder(kLogs[1])},
        // A name the interpreter would expand is no command's: each log is
        // collected under its own name, and the file its name would expand
        // to is collected as itself.
        Row{.name = "a_log_name_the_interpreter_would_expand",
            .arrange =
                [](FaultMatrix& m) {
                    m.extraLog(m.appData + L"\\Logs\\ketu.%OS%.log", "a name with percent signs\n",
                               true);
                    m.extraLog(m.appData + L"\\Logs\\ketu.!OS!.log",
                               "a name with exclamation marks\n", true);
                    m.extraLog(m.appData + L"\\Logs\\ketu.Windows_NT.log", "what it expands to\n",
                               true);
                },
            .want = completed()},
        Row{.name = "a_folder_matching_the_ketu_logs",
            .arrange = folderAtLog(L"\\Logs\\ketu.9.log"),
            .want = completed(),
            .check = passedByAsAFolder(L"\\Logs\\ketu.9.log")},
        // A file where the staging folder must go: the logs of that folder
        // stay, and the reason names the file.
        Row{.name = "a_file_named_like_the_staging_folder",
            .arrange =
                [](FaultMatrix& m) {
                    m.decoy(m.appData + L"\\Logs\\.dorvex-staging", "a file, not a folder\n");
                },
            .want = notMoved({.collected = kTandrel | kHexlow, .kept = kKetu}),
            .check = saysLeft({{kLogs[2],
                                "a file named like its staging folder .dorvex-staging "
                                "is in its folder"},
                               {kLogs[3],
                                "a file named like its staging folder .dorvex-staging "
                                "is in its folder"}}),
            .leavesAStagingFolder = true},
        // A name the manifest must escape (Wine and network shares hold
        // one): collected, listed so that its reader reads it back, the
        // archive made, --check on it 0, and on the folder it finds only
        // the row's decoy there.
        Row{.name = "a_log_named_with_a_colon_and_a_space",
            .arrange =
                [](FaultMatrix& m) {
                    std::wstring log = m.appData + L"\\Logs\\ketu.a: b.log";
                    if (!support::writeFile(log, "a log whose name holds a colon\n")) {
                        m.skip = "this file system holds no ':' in a name";
                        return;
                    }
                    m.extraLogs.push_back({log, "a log whose name holds a colon\n", true});
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    EXPECT_NE(manifest.find("  ketu.a%3A b.log\nSize ketu.a%3A b.log: 31 bytes\n"),
                              std::string::npos)
                        << manifest;
                    EXPECT_NE(r.err.find("\r\nArchive:\r\n  " + utf8(m.results) + "\\Dorvex-T1-"),
                              std::string::npos)
                        << r.err;
                    WIN32_FIND_DATAW found;
                    win32::Find zip(
                        FindFirstFileW((m.results + L"\\Dorvex-*.zip").c_str(), &found));
                    ASSERT_TRUE(zip);
                    auto check = [&](const std::wstring& what) {
                        return support::run(q(m.install.launcher()) + L" --check " + q(what),
                                            m.start, 20000);
                    };
                    auto c = check(m.results + L"\\" + found.cFileName);
                    EXPECT_EQ(c.exitCode, 0u) << c.out << c.err;
                    // The folder holds the row's decoy beside the run's files: the
                    // manifest names it as there before the run, and it is no problem.
                    EXPECT_NE(manifest.find("\nBefore the run notes.txt: 28 bytes\n"),
                              std::string::npos)
                        << manifest;
                    c = check(m.results);
                    EXPECT_EQ(c.exitCode, 0u) << c.out << c.err;
                    EXPECT_EQ(c.out.rfind("before the run: notes.txt (not the run's; not "
                                          "checked)\r\n" +
                                              utf8(m.results) + ": all ",
                                          0),
                              0u)
                        << c.out << c.err;
                    // A file put there after the run is not listed.
                    ASSERT_TRUE(support::writeFile(m.results + L"\\added.txt", "after\n"));
                    c = check(m.results);
                    EXPECT_EQ(c.exitCode, 1u) << c.out << c.err;
                    EXPECT_EQ(c.out.rfind("not listed: added.txt\r\nbefore the run: notes.txt (not "
                                          "the run's; not checked)\r\n" +
                                              utf8(m.results) + ": 1 problems: ",
                                          0),
                              0u)
                        << c.out << c.err;
                    DeleteFileW((m.results + L"\\added.txt").c_str());
                }},
        // A link of the host where a log would be (Wine lists it as a plain
        // file, and opens what it points to): neither the link nor the file
        // it points to is moved, copied or deleted.
        Row{.name = "a_link_as_a_log",
            .arrange =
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
                    // The host's shell, waited for through its status.
                    m.cleanups.push_back([from] { support::hostStatus("rm -f '" + from + "'"); });
                    ASSERT_EQ(support::hostStatus("ln -s '" + to + "' '" + from + "'"), 0);
                    ASSERT_EQ(m.bytesAt(link), "the file the link points to\n")
                        << from << " -> " << to;
                },
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    saysLeft({{L"\\Logs\\ketu.link.log", "it is a link to another file"}})(m, r);
                    EXPECT_EQ(m.bytesAt(linkLog(m)),
                              "the file the link points to\n");  // still a link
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

[[maybe_unused]] const bool kTheSyncLibraryFolder = group(
    "TheSyncLibraryFolder",
    {
        Row{.name = "a_locked_program_file",
            .arrange =
                [](FaultMatrix& m) {
                    m.libraryFile(L"locked.dll", {});
                    m.holdOpen(m.install.syncLibrary() + L"\\Plugins\\locked.dll", 0);
                },
            .want = kFailsInReports},
        Row{.name = "no_version_resource",
            .arrange =
                [](FaultMatrix& m) {
                    support::copyFile(support::binFolder() + L"\\..\\fixtures\\pe\\noversion.dll",
                                      m.install.syncLibrary() + L"\\Plugins\\noversion.dll");
                },
            .want = completed()},
        Row{.name = "a_text_file_named_dll",
            .arrange =
                [](FaultMatrix& m) {
                    support::writeFile(m.install.syncLibrary() + L"\\Plugins\\text.dll",
                                       "not a program\n");
                },
            .want = completed()},
        Row{.name = "an_empty_file",
            .arrange =
                [](FaultMatrix& m) {
                    support::writeFile(m.install.syncLibrary() + L"\\Plugins\\empty.dll", "");
                },
            .want = completed()},
        Row{.name = "a_broken_fixed_info_signature",
            .arrange = [](FaultMatrix& m) { m.libraryFile(L"signature.dll", brokenSignature()); },
            .want = kFailsInReports},
        Row{.name = "fixed_info_of_the_wrong_size",
            .arrange = [](FaultMatrix& m) { m.libraryFile(L"length.dll", fixedInfoLength(40)); },
            .want = kFailsInReports},
        Row{.name = "a_link_that_points_back_up",
            .arrange =
                [](FaultMatrix& m) {
                    std::wstring lib = m.install.syncLibrary();
                    ASSERT_TRUE(support::makeFolderLink(lib + L"\\Plugins\\up", lib));
                },
            .want = completed()},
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
const std::string kBadPath = " must not contain '\"' or control characters.";
const std::string kBadTarget =
    "TargetId must not contain white space, control characters or any of \" % ! ^ & | < > ( ).";

[[maybe_unused]] const bool kTheNumberOfArguments = group(
    "TheNumberOfArguments",
    {
        Row{.name = "no_arguments", .command = written(L""), .want = wrongNumber(0)},
        Row{.name = "five_arguments", .command = written(L"a b c d e"), .want = wrongNumber(5)},
    });

[[maybe_unused]] const bool kEmptyOrOverlongArguments = group(
    "EmptyOrOverlongArguments",
    {
        Row{.name = "empty_ResultsPath",
            .command = with(L"T1", L"\"\""),
            .want = refused("ResultsPath must not be empty.")},
        Row{.name = "empty_AppDataDirectoryPath",
            .command = with(L"T1", nullptr, L"\"\""),
            .want = refused("AppDataDirectoryPath must not be empty.")},
        Row{.name = "both_paths_empty",
            .command = with(L"T1", L"\"\"", L"\"\""),
            .want = refused("ResultsPath must not be empty.")},
        Row{.name = "ResultsPath_of_200",
            .command = with(L"T1", kPathOf200.c_str()),
            .want =
                refused("ResultsPath is too long (200 UTF-16 units); at most 199 are allowed.")},
        Row{.name = "AppDataDirectoryPath_of_200",
            .command = with(L"T1", nullptr, kPathOf200.c_str()),
            .want = refused(
                "AppDataDirectoryPath is too long (200 UTF-16 units); at most 199 are allowed.")},
        Row{.name = "TargetId_of_200",
            .command = with(std::wstring(200, L't')),
            .want = refused("TargetId is too long (200 UTF-16 units); at most 199 are allowed.")},
    });

[[maybe_unused]] const bool kUnsafeArguments = group(
    "UnsafeArguments",
    {
        Row{.name = "TargetId_injecting_a_command",
            .command = with(L"\"x&echo owned>C:\\owned.txt\""),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_an_ampersand",
            .command = targetWith(L"&"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_bar",
            .command = targetWith(L"|"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_less_than_sign",
            .command = targetWith(L"<"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_greater_than_sign",
            .command = targetWith(L">"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_caret",
            .command = targetWith(L"^"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_an_opening_parenthesis",
            .command = targetWith(L"("),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_closing_parenthesis",
            .command = targetWith(L")"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_an_exclamation_mark",
            .command = targetWith(L"!"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_space",
            .command = targetWith(L" "),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_tab",
            .command = targetWith(L"\t"),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_quote",
            .command = with(L"\"T\\\"1\""),
            .want = refused(kBadTarget)},
        Row{.name = "TargetId_with_a_percent_sign",
            .command = targetWith(L"%PATH%"),
            .want = refused(kBadTarget)},
        Row{.name = "ResultsPath_injecting_a_command",
            .command = with(L"T1", L"\"C:\\res\\\" & echo owned>C:\\owned.txt & \""),
            .want = refused("ResultsPath" + kBadPath)},
        Row{.name = "a_quote_in_ResultsPath",
            .command =
                [](FaultMatrix& m) { return L"d T1 \"" + m.results + L"\\\"x\" " + q(m.appData); },
            .want = refused("ResultsPath" + kBadPath)},
        Row{.name = "a_control_character_in_ResultsPath",
            .command =
                [](FaultMatrix& m) {
                    return L"d T1 " + q(m.results + L"\x01") + L" " + q(m.appData);
                },
            .want = refused("ResultsPath" + kBadPath)},
        Row{.name = "a_tab_in_ResultsPath",
            .command = with(L"T1", L"\"C:\\r\tx\""),
            .want = refused("ResultsPath" + kBadPath)},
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
        Row{.name = "an_empty_DeviceId",
            .command =
                [](FaultMatrix& m) { return L"\"\" T1 " + q(m.results) + L" " + q(m.appData); },
            .want = completed()},
        Row{.name = "ResultsPath_of_199",
            .paths = pathOf199(&FaultMatrix::results, L'r'),
            .want = completed()},
        Row{.name = "AppDataDirectoryPath_of_199",
            .paths = pathOf199(&FaultMatrix::appData, L'a'),
            .want = completed()},
        Row{.name = "TargetId_of_199",
            .command = with(std::wstring(199, L't')),
            .want = completed()},
        Row{.name = "paths_with_spaces_and_characters_outside_ASCII_and_an_empty_DeviceId",
            .paths =
                [](FaultMatrix& m) {
                    m.results = m.in(L"R\u00e9sultats du test \u4e2d");
                    m.appData = m.in(L"App D\u00e2ta");
                },
            .command =
                [](FaultMatrix& m) { return L"\"\" T1 " + q(m.results) + L" " + q(m.appData); },
            .want = completedWithWholeOutput()},
        Row{.name = "AppData_ending_in_a_backslash_and_an_empty_TargetId",
            .command =
                [](FaultMatrix& m) {
                    return L"dev \"\" " + q(m.results) + L" \"" + m.appData + L"\\\\\"";
                },
            .want = completedWithWholeOutput(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    std::vector<std::string> syncs;
                    for (auto& r : m.install.journal())
                        if (r.name == "tarnix.exe") syncs.push_back(r.commandLine);
                    EXPECT_EQ(syncs,
                              std::vector<std::string>{"tarnix.exe --sync com.ostrel.Tandrel."});
                }},
    });

[[maybe_unused]] const bool kPathsInOtherForms = group(
    "PathsInOtherForms",
    {
        Row{.name = "paths_outside_ASCII_and_the_BMP",
            .paths =
                [](FaultMatrix& m) {
                    m.results = m.in(L"R\u00e9sultats \U0001F600");
                    m.appData = m.in(L"App \u4e2d\U0001F600");
                },
            .want = completed()},
        Row{.name = "the_interpreters_special_characters_in_both_paths",
            .paths =
                [](FaultMatrix& m) {
                    m.results = m.in(L"r & ^ ( ) x");
                    m.appData = m.in(L"a & ^ ( ) x");
                },
            .want = completed()},
        // Valid in Windows names, and no path reaches a command: the
        // folders as they are named, never expanded.
        Row{.name = "an_exclamation_mark_in_ResultsPath",
            .paths = [](FaultMatrix& m) { m.results = m.in(L"r!PATH!x"); },
            .want = completed()},
        Row{.name = "an_exclamation_mark_in_AppDataDirectoryPath",
            .paths = [](FaultMatrix& m) { m.appData = m.in(L"a!PATH!x"); },
            .want = completed()},
        Row{.name = "percent_signs_and_exclamation_marks_in_both_paths",
            .paths =
                [](FaultMatrix& m) {
                    m.results = m.in(L"r%PATH%!OS! 100%");
                    m.appData = m.in(L"a%APPDATA%!x");
                },
            .want = completedWithWholeOutput(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    const std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    for (const std::string& line : {"\nResults folder: " + utf8(m.results) + "\n",
                                                    "\nApp-data folder: " + utf8(m.appData) + "\n"})
                        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
                    // The masking's command for PowerShell, whose single quotes
                    // take both as they stand; none for cmd, which may expand them.
                    const std::string line =
                        "  in cmd:        (none: a path here holds '%' or '!', which cmd may "
                        "expand; use the line for PowerShell)\r\n  in PowerShell: & '" +
                        utf8(m.install.launcher()) + "' --mask '" + utf8(m.results) + "'\r\n";
                    EXPECT_NE(splitError(r.err).block.find(line), std::string::npos) << r.err;
                }},
        // A variable's name is a folder's name like any other.
        Row{.name = "a_percent_sign_in_ResultsPath",
            .command = with(L"T1", L"\"C:\\%TEMP%\\r\""),
            .want = refused("ResultsPath is not an existing folder: C:\\%TEMP%\\r")},
        Row{.name = "a_percent_sign_in_AppDataDirectoryPath",
            .command =
                [](FaultMatrix& m) {
                    return L"d T1 " + q(m.results) + L" " + q(m.appData + L"%PATH%");
                },
            .want =
                refused("AppDataDirectoryPath is not an existing folder: <root>\\AppData%PATH%")},
        Row{.name = "AppDataDirectoryPath_naming_a_variable",
            .command = with(L"T1", nullptr, L"\"C:\\%APPDATA%\""),
            .want = refused("AppDataDirectoryPath is not an existing folder: C:\\%APPDATA%")},
        Row{.name = "ResultsPath_through_dot_dot",
            .command = resultsAs(L"start\\..\\results"),
            .want = completed()},
        Row{.name = "a_trailing_backslash_on_both",
            .command =
                [](FaultMatrix& m) {
                    return L"dev T1 \"" + m.in(L"results") + L"\\\\\" \"" + m.in(L"AppData") +
                           L"\\\\\"";
                },
            .want = completed()},
        Row{.name = "a_trailing_dot_on_ResultsPath",
            .command = resultsAs(L"results."),
            .want = completed()},
        // The full path drops a trailing dot or space of the last name, as
        // the platform does when it opens the folder.
        Row{.name = "a_trailing_space_on_ResultsPath",
            .command = resultsAs(L"results "),
            .want = completed()},
        Row{.name = "ResultsPath_with_the_long_path_prefix",
            .command = resultsAs(L"results", L"\\\\?\\"),
            .want = completed()},
        Row{.name = "ResultsPath_with_the_device_prefix",
            .command = resultsAs(L"results", L"\\\\.\\"),
            .want = completed()},
        Row{.name = "characters_no_file_name_may_hold_in_ResultsPath",
            .command = resultsAs(L"r<x>|y"),
            .want = refused("ResultsPath is not an existing folder: <root>\\r<x>|y")},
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
              Row{.name = "TargetId_outside_ASCII",
                  .command = with(L"M\u00fcller"),
                  .want = completed(),
                  .check = syncedAs("tarnix.exe --sync com.ostrel.Tandrel.M\xc3\xbcller")},
              Row{.name = "TargetId_with_a_plus",
                  .command = with(L"a+b"),
                  .want = completed(),
                  .check = syncedAs("tarnix.exe --sync com.ostrel.Tandrel.a+b")},
              Row{.name = "TargetId_in_braces",
                  .command = with(L"{1234-5678}"),
                  .want = completed(),
                  .check = syncedAs("tarnix.exe --sync com.ostrel.Tandrel.{1234-5678}")},
              Row{.name = "TargetId_with_dot_dot_backslash",
                  .command = with(L"T..\\1"),
                  .want = completed(),
                  .check = syncedAs("tarnix.exe --sync com.ostrel.Tandrel.T..\\1")},
              // The interpreter's delimiters between arguments of its own
              // commands, which it leaves alone in a program's arguments.
              Row{.name = "TargetId_with_a_semicolon_a_comma_and_an_equals_sign",
                  .command = with(L"T;1,2=3"),
                  .want = completed(),
                  .check = syncedAs("tarnix.exe --sync com.ostrel.Tandrel.T;1,2=3")},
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

[[maybe_unused]] const bool kResultsPathsThatAreNotFull =
    group("ResultsPathsThatAreNotFull",
          {
              Row{.name = "a_relative_ResultsPath",
                  .paths = resultsBelowTheStart(L"Results"),
                  .arrange = namesTakenInTheDeviceFolder(),
                  .command = resultsWritten(L"Results"),
                  .want = completed()},
              Row{.name = "a_drive_relative_ResultsPath",
                  .paths = resultsBelowTheStart(L"Results"),
                  .arrange = namesTakenInTheDeviceFolder(),
                  .command = resultsWritten(L"C:Results"),
                  .want = completed()},
              Row{.name = "the_drive_alone_as_ResultsPath",
                  .paths = resultsBelowTheStart(L""),
                  .arrange = namesTakenInTheDeviceFolder(),
                  .command = resultsWritten(L"C:"),
                  .want = completed()},
              Row{.name = "a_ResultsPath_through_dot_dot",
                  .arrange = namesTakenInTheDeviceFolder(),
                  .command = resultsWritten(L"..\\results"),
                  .want = completed()},
              // The full path must fit where the run keeps it, as any argument.
              Row{.name = "a_relative_ResultsPath_too_long_as_a_full_path",
                  .command = resultsWritten(std::wstring(190, L'r')),
                  .want = refused(
                      "ResultsPath is too long as a full path (210 UTF-16 units: <root>\\start\\" +
                      std::string(190, 'r') + "); at most 199 are allowed.")},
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
        saysLeft({{path.substr(m.appData.size()),
                   "it cannot be examined (" + win32::errorText(ERROR_MORE_DATA) + ")"}})(m, r);
    };
}

[[maybe_unused]] const bool kLongLogPaths =
    group("LongLogPaths", {
                              Row{.name = "a_log_path_of_259",
                                  .paths = pathOf199(&FaultMatrix::appData, L'a'),
                                  .arrange = ketuLogWithAPathOf(259),
                                  .want = completed()},
                              Row{.name = "a_log_path_of_260",
                                  .paths = pathOf199(&FaultMatrix::appData, L'a'),
                                  .arrange = ketuLogWithAPathOf(260),
                                  .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
                                  .check = saysNotExamined(260)},
                              Row{.name = "a_log_path_of_261",
                                  .paths = pathOf199(&FaultMatrix::appData, L'a'),
                                  .arrange = ketuLogWithAPathOf(261),
                                  .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
                                  .check = saysNotExamined(261)},
                          });

// Another program goes on writing logs from before the run until after it:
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
        m.startWriter(std::wstring(mode) + L" " + q(liveLog(m)) + L" " + m.untilTheRunIsOver() +
                          L" 2 " + q(writerDone(m)),
                      liveLog(m));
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
        std::string line = "\r\nLog left in place: " + utf8(liveLog(m)) + " (" + kCopiedAndLeft +
                           "another program is writing to it)\r\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    };
}

[[maybe_unused]] const bool kWritersDuringCollection = group(
    "WritersDuringCollection",
    {
        Row{.name = "a_writer_creating_logs",
            .arrange =
                [](FaultMatrix& m) {
                    m.startWriter(L"create " + q(m.appData + L"\\Logs") + L" " +
                                      m.untilTheRunIsOver() + L" 3 " + q(writerDone(m)),
                                  m.appData + L"\\Logs\\ketu.new.0.log");
                },
            .want = completed(),
            .check = everyRecordOnce(false)},
        // It opens the log for each record, sharing everything (as the
        // system log library does), and none of its opens may be refused.
        Row{.name = "a_writer_appending_to_a_log",
            .arrange =
                [](FaultMatrix& m) {
                    m.startWriter(L"per-record " + q(liveLog(m)) + L" " + m.untilTheRunIsOver() +
                                      L" 2 " + q(writerDone(m)),
                                  liveLog(m));
                },
            .want = completed(),
            .check = everyRecordOnce(true)},
        // Sharing no deletion, it is refused while the log is opened to be
        // moved: two records at the most.
        Row{.name = "a_writer_appending_to_a_log_sharing_no_deletion",
            .arrange =
                [](FaultMatrix& m) {
                    m.startWriter(L"per-record-no-delete " + q(liveLog(m)) + L" " +
                                      m.untilTheRunIsOver() + L" 2 " + q(writerDone(m)) + L" 2",
                                  liveLog(m));
                },
            .want = completed(),
            .check = everyRecordOnce(true, 2)},
        Row{.name = "a_writer_holding_its_log_open",
            .arrange = writerHolding(L"hold"),
            .want = completed(),
            .check = snapshotCollectedAndLogLeft()},
        Row{.name = "a_writer_holding_its_log_open_sharing_no_deletion",
            .arrange = writerHolding(L"hold-no-delete"),
            .want = completed(),
            .check = snapshotCollectedAndLogLeft()},
        // Renamed and made anew once its copy lies in the results folder:
        // the log was out of the way by then, and the new file stays.
        Row{.name = "a_log_rotated_after_its_copy",
            .arrange =
                [](FaultMatrix& m) {
                    m.startWriter(L"rotate " + q(m.appData + kLogs[3]) + L" 40000 " +
                                  q(m.results + L"\\" + fileName(kLogs[3])) + L" " +
                                  q(writerDone(m)));
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    Wrote w = writerWrote(m);
                    EXPECT_EQ(w.lost, 0);
                    EXPECT_EQ(w.notes, std::vector<std::string>{"rotated none"});
                    EXPECT_EQ(m.bytesAt(m.appData + kLogs[3]), "record 0\nrecord 1\nrecord 2\n");
                    EXPECT_FALSE(support::exists(m.appData + kLogs[3] + L".1"));
                }},
        // A file of a log's name made in the results folder while another
        // log is copied: it is never replaced, and the log stays.
        Row{.name = "a_file_made_in_the_results_folder_during_collection",
            .arrange =
                [](FaultMatrix& m) {
                    // The first log collected is large enough that its copy
                    // takes longer than the writer takes to see it staged and
                    // make its file of the last log's name.
                    std::string bytes(24 << 20, '\0');
                    for (size_t i = 0; i < bytes.size(); ++i)
                        bytes[i] = static_cast<char>('a' + i % 23);
                    ASSERT_TRUE(support::writeFile(m.appData + kLogs[0], bytes));
                    m.startWriter(L"results-file " + q(m.results + L"\\" + fileName(kLogs[3])) +
                                  L" 40000 " +
                                  q(m.appData + L"\\Logs\\Tandrel\\.dorvex-staging\\" +
                                    fileName(kLogs[0]) + L".dorvex-staged") +
                                  L" " + q(writerDone(m)));
                },
            .want = notMoved({.collected = allLogsBut(kKetu22), .kept = kKetu22}),
            .check =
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
// Why a copy onto the full drive stays: the write that failed, named.
const std::string kCutByAFullDrive =
    "the copy was cut short (" + win32::errorText(ERROR_DISK_FULL) + ")";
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

// Leaves five pages of the small drive free (tmpfs counts its 3 MB in
// 4 KiB pages) for the reports (one each), the row's note in the results
// folder (one) and the journal (two: 4.9 KB with the 23 more logs, all
// empty, that make the manifest 7.1 KB, two pages too), and `spare` pages
// more, for the manifest and its checksum (one). With `manifestFits` the
// row expects them written.
std::function<void(FaultMatrix&)> roomForTheReportsAnd(int spare, bool manifestFits = false) {
    return [spare, manifestFits](FaultMatrix& m) {
        m.manifestUnwritable = !manifestFits;
        for (size_t l = 0; l < 4; ++l) ASSERT_TRUE(support::writeFile(m.appData + kLogs[l], ""));
        for (int i = 10; i < 33; ++i)
            m.extraLog(m.appData + L"\\Logs\\ketu.2026-12-" + std::to_wstring(i) + L"-extra.log",
                       "", true);
        ASSERT_TRUE(support::writeFile(L"C:\\dorvex-small-drive\\filler",
                                       std::string((768 - 5 - spare) * 4096, '\0')));
    };
}
// A run whose manifest or checksum did not fit: no manifest (a manifest
// without its checksum is removed again), the system log says why
// (beginning with `why`), the journal is named as the run's account and
// no archive is offered.
std::function<void(FaultMatrix&, const support::Run&)> saysTheManifestDidNotFit(
    const std::string& why) {
    return [why](FaultMatrix& m, const support::Run& r) {
        saysTheManifestIsUnwritten(m, why);
        const std::wstring folder = L"C:\\dorvex-small-drive\\results";
        EXPECT_FALSE(support::exists(folder + L"\\XEMB Run"));
        EXPECT_TRUE(support::exists(folder + L"\\XEMB Run.journal"));
        EXPECT_NE(m.bytesAt(folder + L"\\XEMB Time Zones"), "<none>");
        EXPECT_EQ(r.out.find(kDone), std::string::npos) << r.out;
        const std::string block = splitError(r.err).block;
        EXPECT_NE(block.find("Outcome: the run left no manifest XEMB Run; its journal XEMB "
                             "Run.journal is its account"),
                  std::string::npos)
            << block;
        EXPECT_EQ(block.find("Archive:"), std::string::npos) << block;
        for (auto& [name, size] : folderSizes(folder))
            EXPECT_NE(name.rfind(L"Dorvex-", 0), 0u) << utf8(name);
        // --check reads the folder as a cut run's, never as whole.
        auto check = support::run(q(m.install.launcher()) + L" --check " + q(folder), m.start);
        EXPECT_EQ(check.exitCode, 1u);
        EXPECT_NE(check.out.find(": a cut run: it has no manifest XEMB Run, only its journal"),
                  std::string::npos)
            << check.out;
    };
}

[[maybe_unused]] const bool kAFullResultsDrive = group(
    "AFullResultsDrive",
    {
        // The drive fills as the manifest is written: a run completes
        // only with its manifest and checksum whole.
        Row{.name = "no_room_left_for_the_manifest",
            .paths = aSmallResultsDrive(),
            .arrange = roomForTheReportsAnd(0),
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check = saysTheManifestDidNotFit("it ")},
        Row{.name = "a_manifest_larger_than_what_is_left",
            .paths = aSmallResultsDrive(),
            .arrange = roomForTheReportsAnd(1),
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check = saysTheManifestDidNotFit("it ")},
        // The manifest names each command and each step's start, and the
        // journal with it: one block more than the reports and the first
        // rows leave.
        Row{.name = "room_for_the_manifest_but_not_its_checksum",
            .paths = aSmallResultsDrive(),
            .arrange = roomForTheReportsAnd(3),
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check = saysTheManifestDidNotFit("its checksum XEMB Run.sha256: it ")},
        Row{.name = "room_for_the_manifest_and_its_checksum",
            .paths = aSmallResultsDrive(),
            .arrange = roomForTheReportsAnd(4, true),
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    const std::wstring folder = L"C:\\dorvex-small-drive\\results";
                    EXPECT_NE(m.bytesAt(folder + L"\\XEMB Run.sha256"), "<none>");
                    EXPECT_FALSE(support::exists(folder + L"\\XEMB Run.journal"));
                    EXPECT_NE(splitError(r.err).block.find("Outcome: the diagnostics completed."),
                              std::string::npos)
                        << r.err;
                }},
        Row{.name = "logs_larger_than_the_drive",
            .paths = aSmallResultsDrive(),
            .arrange = logsOf1200000Bytes(),
            .want = notMoved({.collected = allLogsBut(kKetu22), .kept = kKetu22}),
            .check = saysLeft({{kLogs[3], kCutByAFullDrive}})},
        // Read-only logs: their copies are the run's own, never read-only,
        // so the cut one is removed as well; the logs stay, named as
        // read-only.
        Row{.name = "read_only_logs_larger_than_the_drive",
            .paths = aSmallResultsDrive(),
            .arrange =
                [](FaultMatrix& m) {
                    logsOf1200000Bytes()(m);
                    for (auto* log : kLogs)
                        ASSERT_TRUE(
                            SetFileAttributesW((m.appData + log).c_str(), FILE_ATTRIBUTE_READONLY));
                },
            .want = notMoved({.collected = allLogsBut(kKetu22), .kept = kAllLogs}),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    saysLeft({{kLogs[3], kCutByAFullDrive}})(m, r);
                    saysLeft({{kLogs[0], "it could not be deleted; it is read-only"},
                              {kLogs[1], "it could not be deleted; it is read-only"},
                              {kLogs[2], "it could not be deleted; it is read-only"}},
                             kCopiedAndLeft)(m, r);
                    EXPECT_FALSE(support::exists(m.results + L"\\" + fileName(kLogs[3])));
                    for (auto& [name, size] : folderSizes(m.results)) {
                        DWORD a = GetFileAttributesW((m.results + L"\\" + name).c_str());
                        EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY) << utf8(name);
                    }
                }},
    });

// ------------------------------------------------------ through a host of its own

// The host's run against one through Dorvex.exe from the same folder, with
// the same four logs laid again: the same standard output and result, and
// the same manifest but for the times and the results folder.
std::vector<std::string> comparableManifest(const std::string& text, const std::string& results) {
    std::vector<std::string> out;
    for (std::string line : support::splitLines(text)) {
        // A run's own times and process.
        if (line.rfind("Started: ", 0) == 0 || line.rfind("Ended: ", 0) == 0 ||
            line.rfind("Process: ", 0) == 0)
            continue;
        // The files that lay in each results folder before its run are its own.
        if (line.rfind(manifest::kBeforeTheRunPrefix, 0) == 0) continue;
        for (size_t at; (at = line.find(results)) != std::string::npos;)
            line.replace(at, results.size(), "<results>");
        // When a step or a command began: "... (begun <UTC>)", or
        // "(exit status S, T s, begun <UTC>)" of a command.
        if (size_t begun = line.rfind(" (begun "); begun != std::string::npos) line.resize(begun);
        if (line.rfind("Command ", 0) == 0)
            if (size_t status = line.rfind(" (exit status "); status != std::string::npos)
                line = line.substr(0, line.find(',', status)) + ", <time>)";
        // "... in 1.234 s": a step's or the platform checks' time.
        size_t s = line.rfind(" s");
        size_t number = line.find_last_not_of("0123456789.", s == std::string::npos ? 0 : s - 1);
        if (s != std::string::npos && s + 2 == line.size() && number != std::string::npos &&
            number + 1 < s)
            line = line.substr(0, number + 1) + "<time> s";
        out.push_back(line);
    }
    return out;
}
void sameRunThroughTheLauncher(FaultMatrix& m, const support::Run& host) {
    for (size_t l = 0; l < 4; ++l)
        ASSERT_TRUE(support::writeFile(m.appData + kLogs[l],
                                       m.bytesAt(m.results + L"\\" + fileName(kLogs[l]))));
    const std::wstring results = m.in(L"through the launcher");
    support::makeFolders(results);
    auto launcher = support::run(
        q(m.install.launcher()) + L" dev42 T1 " + q(results) + L" " + q(m.appData), m.start, 60000);
    EXPECT_EQ(launcher.exitCode, host.exitCode);
    EXPECT_EQ(launcher.out, host.out);
    const auto hostManifest =
        comparableManifest(m.bytesAt(m.results + L"\\XEMB Run"), utf8(m.results));
    EXPECT_EQ(hostManifest, comparableManifest(m.bytesAt(results + L"\\XEMB Run"), utf8(results)));
    EXPECT_NE(std::find(hostManifest.begin(), hostManifest.end(),
                        "Step move logs: completed in <time> s"),
              hostManifest.end());
}

// What the host's loader loaded and what the process held after main: our
// layers, each from the product's folder, and nothing of the maker's
// folders (whose libraries carry the names of ours), ever.
void hostLoadedOursAlone(FaultMatrix& m, const support::Run&) {
    const std::string modules = m.bytesAt(m.install.root() + L"\\host modules.txt");
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string makers = lower(utf8(m.install.makers()) + "\\");
    const std::string product = lower(utf8(m.install.product()) + "\\");
    std::set<std::string> loaded, held;
    for (const std::string& line : support::splitLines(modules)) {
        const std::string path = lower(line.substr(line.find(' ') + 1));
        EXPECT_NE(path.rfind(makers, 0), 0u) << line;
        (line.rfind("loaded ", 0) == 0 ? loaded : held).insert(path);
    }
    for (const char* layer : {"brindel.dll", "zv.dll", "ketu.dll", "libstdc++-6.dll"}) {
        EXPECT_EQ(loaded.count(product + layer), 1u) << layer << "\n" << modules;
        EXPECT_EQ(held.count(product + layer), 1u) << layer << "\n" << modules;
    }
}

// Another caller of main than Dorvex.exe reads the run's console alone:
// exactly the run's lines on standard output, nothing on standard error;
// what the run adds is in the manifest.
[[maybe_unused]] const bool kThroughAHostOfItsOwn = group(
    "ThroughAHostOfItsOwn",
    {
        Row{.name = "a_completed_run_that_leaves_a_read_only_log",
            .arrange =
                [](FaultMatrix& m) {
                    ASSERT_TRUE(SetFileAttributesW((m.appData + kLogs[0]).c_str(),
                                                   FILE_ATTRIBUTE_READONLY));
                },
            .want =
                [] {
                    Want w = completed({.collected = kAllLogs, .kept = kTandrel});
                    w.out = kCompleted;
                    return w;
                }(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    std::string line = "\nLog left " + utf8(m.appData + kLogs[0]) + ": " +
                                       kCopiedAndLeft +
                                       "it could not be deleted; it is read-only\n";
                    EXPECT_NE(m.bytesAt(m.results + L"\\XEMB Run").find(line), std::string::npos)
                        << line;
                },
            .host = true},
        Row{.name = "a_run_without_the_device_support_folder",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.install.deviceSupport()); },
            .want = Want{.result = 1,
                         .lastLine = "ERROR: failed to adjust working directory",
                         .reports = true,
                         .nothingRuns = true,
                         .out = std::string(kBanner) + kReports +
                                "ERROR: failed to adjust working directory\r\n"},
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    EXPECT_NE(m.bytesAt(m.results + L"\\XEMB Run")
                                  .find("\nDevice-support folder: C:\\Program Files\\Common "
                                        "Files\\Ostrel\\Pellamy (missing)\n"),
                              std::string::npos);
                },
            .host = true},
        // The host in a folder of its own, working in the maker's folder,
        // whose Brindel.dll, KETU.dll and Zv.dll carry the names of ours.
        Row{.name = "a_host_in_another_folder_working_in_the_makers_folder",
            .paths =
                [](FaultMatrix& m) {
                    m.hostAt = m.install.root() + L"\\Audit";
                    m.start = m.install.appSupport();
                },
            .arrange =
                [](FaultMatrix& m) {
                    const std::wstring dll = m.install.product() + L"\\Dorvex_main.dll";
                    const std::wstring modules = m.install.root() + L"\\host modules.txt";
                    m.setEnvironment(L"DORVEX_HOST_DLL", dll.c_str());
                    m.setEnvironment(L"DORVEX_HOST_MODULES", modules.c_str());
                },
            .want =
                [] {
                    Want w = completed();
                    w.out = kCompleted;
                    return w;
                }(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    hostLoadedOursAlone(m, r);
                    sameRunThroughTheLauncher(m, r);
                },
            .host = true},
    });

// ------------------------------------------------------ a run ended on its way

// Logs a run that was ended while collecting left in its staging folders:
// the next run collects them, in all three sets, into a folder of the
// results that says they come from an earlier run.
std::wstring stagedAsAnEndedRunLeftIt(FaultMatrix& m, size_t l);
std::function<void(FaultMatrix&)> stagedByAnEndedRun() {
    return [](FaultMatrix& m) {
        for (size_t l : {0, 1, 3}) ASSERT_FALSE(stagedAsAnEndedRunLeftIt(m, l).empty());
    };
}
// Log l moved where a run ended on its way leaves it: into the staging
// folder beside it (made), under its staging name. Its path there; empty
// when it cannot be moved.
std::wstring stagedAsAnEndedRunLeftIt(FaultMatrix& m, size_t l) {
    std::wstring log = m.appData + kLogs[l];
    std::wstring folder = log.substr(0, log.find_last_of(L'\\')) + L"\\.dorvex-staging";
    support::makeFolders(folder);
    std::wstring staged = folder + L"\\" + fileName(log) + L".dorvex-staged";
    return MoveFileW(log.c_str(), staged.c_str()) ? staged : L"";
}
// The record of a staged log's copy, beside it.
std::wstring recordBeside(const std::wstring& staged) {
    return staged.substr(0, staged.size() - std::wcslen(L"staged")) + L"copied";
}
// The journal that an ended run left in its results folder, listing the
// files there (by their names below it) with their sizes and digests as
// they are now: the account that proves a record of a copy.
void accountOfAnEndedRun(const std::wstring& results, const std::vector<std::wstring>& files) {
    std::string text = manifest::factLine("Dorvex", "0.1.0") +
                       manifest::factLine(manifest::kResultsFolder, utf8(results));
    for (const std::wstring& name : files) {
        uint64_t size = 0;
        std::string sha256;
        ASSERT_TRUE(win32::hashFile(results + L"\\" + name, &size, &sha256)) << utf8(name);
        text += manifest::fileLines(manifest::escapedName(name), size, sha256);
    }
    ASSERT_TRUE(support::writeFile(results + L"\\XEMB Run.journal", text));
}
// Log l staged as a run ended on its way leaves it, with the record of its
// copy at `copy` and `held` there (a folder of an earlier run's results:
// its folder is made); none: neither. A copy of the log's name is recorded
// by its folder, as the collection records it, one of another name by its
// path, as an earlier version did. The staged log's path.
std::wstring stagedWithARecord(FaultMatrix& m, size_t l, const std::wstring& copy,
                               std::optional<std::string> held) {
    std::wstring staged = stagedAsAnEndedRunLeftIt(m, l);
    EXPECT_FALSE(staged.empty());
    std::wstring folder = copy.substr(0, copy.find_last_of(L'\\'));
    support::makeFolders(folder);
    if (std::find(m.earlierResults.begin(), m.earlierResults.end(), folder) ==
        m.earlierResults.end())
        m.earlierResults.push_back(folder);
    if (held) {
        EXPECT_TRUE(support::writeFile(copy, *held));
        std::wstring recorded = fileName(copy) == fileName(kLogs[l]) ? folder + L"\\" : copy;
        EXPECT_TRUE(
            support::writeFile(recordBeside(staged),
                               manifest::escapedName(recorded, manifest::NameKind::path) + "\n"));
    }
    return staged;
}
std::function<void(FaultMatrix&, const support::Run&)> stagedOnesCollected(std::string row) {
    return [row](FaultMatrix& m, const support::Run&) {
        for (size_t l : {0, 1, 3}) {
            EXPECT_EQ(m.bytesAt(m.results + L"\\From an earlier run\\" + fileName(kLogs[l])),
                      row + ", log " + std::to_string(l) + "\n")
                << utf8(kLogs[l]);
            if (row == "staged_logs_of_an_ended_run") {
                EXPECT_FALSE(support::exists(m.results + L"\\" + fileName(kLogs[l])));
            }
        }
    };
}

// The results folder with its folder of an earlier run's logs: packed,
// and --check finds the archive whole and the folder too (the row's decoy
// lay there before the run); without the manifest's own checksum it finds
// that one.
void archivedAndCheckedWhole(FaultMatrix& m, const support::Run& r) {
    auto check = [&](const std::wstring& what) {
        return support::run(q(m.install.launcher()) + L" --check " + q(what), m.start, 20000);
    };
    EXPECT_NE(r.err.find("\r\nArchive:\r\n  " + utf8(m.results) + "\\Dorvex-T1-"),
              std::string::npos)
        << r.err;
    WIN32_FIND_DATAW found;
    win32::Find zip(FindFirstFileW((m.results + L"\\Dorvex-*.zip").c_str(), &found));
    ASSERT_TRUE(zip);
    auto c = check(m.results + L"\\" + found.cFileName);
    EXPECT_EQ(c.exitCode, 0u) << c.out << c.err;
    // The folder holds the row's decoy beside the run's files, and nothing
    // else: the decoy lay there before the run, which the manifest says.
    c = check(m.results);
    EXPECT_EQ(c.exitCode, 0u) << c.out << c.err;
    EXPECT_EQ(c.out.rfind("before the run: notes.txt (not the run's; not checked)\r\n" +
                              utf8(m.results) + ": all ",
                          0),
              0u)
        << c.out << c.err;
    ASSERT_TRUE(DeleteFileW((m.results + L"\\XEMB Run.sha256").c_str()));
    c = check(m.results);
    EXPECT_EQ(c.exitCode, 1u) << c.out << c.err;
    EXPECT_NE(c.out.find("missing: XEMB Run.sha256 (the manifest's own checksum)\r\n"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find(utf8(m.results) + ": 1 problems: "), std::string::npos) << c.out;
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
    // Amid the collection: once its journal holds 21 logs (the last may be
    // the copy on its way: a copy is journaled before it is kept) and one
    // more is staged.
    std::wstring staged = m.appData + L"\\Logs\\.dorvex-staging\\ketu.k*";
    bool seen = false;
    for (DWORD begin = GetTickCount(); !seen && GetTickCount() - begin < 40000;) {
        std::string journal;
        support::readFile(first + L"\\XEMB Run.journal", &journal);
        size_t logs = 0;
        for (size_t at = journal.find("\nSize ketu.k"); at != std::string::npos;
             at = journal.find("\nSize ketu.k", at + 1))
            ++logs;
        WIN32_FIND_DATAW found;
        seen = logs >= 21 && win32::Find(FindFirstFileW(staged.c_str(), &found)).valid();
        if (!seen && WaitForSingleObject(run.get(), 1) == WAIT_OBJECT_0) break;
    }
    ASSERT_TRUE(seen) << "the run never staged a log after 20 others";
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
        ADD_FAILURE() << "part copy left: " << utf8(name) << " (" << size << ")";
    // Its results folder gives its account: the journal, which --check
    // reads as a cut run's, naming every log that the folder holds.
    auto check = support::run(q(m.install.launcher()) + L" --check " + q(first), m.start);
    EXPECT_EQ(check.exitCode, 1u);
    EXPECT_EQ(check.out.rfind(utf8(first) + ": a cut run: it has no manifest XEMB Run, only its "
                                            "journal XEMB Run.journal (started ",
                              0),
              0u)
        << check.out;
    EXPECT_NE(check.out.find(", last step move logs); "), std::string::npos) << check.out;
    // Cut after logging was switched off again: nothing may still be on.
    EXPECT_EQ(check.out.find("may still be on"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("\nchanged: "), std::string::npos) << check.out;
    // The journal lists each copy before it is kept: a kill between the
    // two leaves one listed copy that went with the run, whose log is
    // still staged, whole. No other file is missing.
    unsigned missing = 0;
    for (size_t at = check.out.find("\nmissing: "); at != std::string::npos;
         at = check.out.find("\nmissing: ", at + 1)) {
        ++missing;
        size_t from = at + std::strlen("\nmissing: "), end = check.out.find('\r', from);
        std::wstring name = support::wide(check.out.substr(from, end - from));
        EXPECT_TRUE(std::any_of(m.extraLogs.begin(), m.extraLogs.end(),
                                [&](const auto& e) {
                                    return fileName(e.path) == name &&
                                           m.bytesAt(m.appData + L"\\Logs\\.dorvex-staging\\" +
                                                     name + L".dorvex-staged") == e.bytes;
                                }))
            << utf8(name) << " is missing and not staged\n"
            << check.out;
    }
    EXPECT_LE(missing, 1u) << check.out;
    // The reports, journaled as each was written, before the collection.
    for (const char* report : {"XEMB Versions", "XEMB Time Zones"})
        EXPECT_NE(check.out.find(std::string("\ncollected: ") + report + " ("), std::string::npos)
            << report << "\n"
            << check.out;
    unsigned listed = 0;
    for (auto& e : m.extraLogs) {
        std::string name = utf8(fileName(e.path));
        if (m.bytesAt(first + L"\\" + fileName(e.path)) != e.bytes) continue;
        ++listed;
        EXPECT_TRUE(check.out.find("\ncollected: " + name + " (" + std::to_string(e.bytes.size()) +
                                   " bytes)\r\n") != std::string::npos ||
                    check.out.find("\nnot listed: " + name + "\r\n") != std::string::npos)
            << name << "\n"
            << check.out;
    }
    EXPECT_GE(listed, 20u);
    std::printf("ended by force: %u logs in its results folder, %u staged, %u at their places\n",
                inResults, inStaging, atPlace);
}

// Where a behaviour the collection relies on does not hold (made so through
// the checks' test seam), every log is copied, checked and left in place,
// nothing is deleted, and the manifest and the closing block say why.
std::function<void(FaultMatrix&, const support::Run&)> everyLogCopiedAndLeft() {
    return [](FaultMatrix& m, const support::Run& r) {
        const std::string behaviour = "a rename without replacing fails on a taken name";
        std::string why = "on the file system of " + utf8(m.appData) +
                          "\\Logs\\.dorvex-staging this does not hold: " + behaviour;
        std::vector<std::pair<std::wstring, std::string>> logs;
        for (auto* log : kLogs) logs.push_back({log, why});
        saysLeft(logs, kCopiedAndLeft)(m, r);
        std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
        for (const std::wstring& folder : {m.appData + L"\\Logs\\.dorvex-staging", m.results}) {
            std::string line = "Platform check " + behaviour + " in " + utf8(folder) +
                               ": does not hold (made to fail for a test)\n";
            EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
            // Where one does not hold, each is on a line of its own.
            EXPECT_EQ(manifest.find("Platform checks in " + utf8(folder) + ": all"),
                      std::string::npos)
                << manifest;
            unsigned listed = 0;
            for (const std::string& l : support::splitLines(manifest))
                listed += l.rfind("Platform check ", 0) == 0 &&
                          l.find(" in " + utf8(folder) + ": ") != std::string::npos;
            EXPECT_EQ(listed, 8u) << manifest;
        }
    };
}

[[maybe_unused]] const bool kAPlatformCheckThatFails =
    group("APlatformCheckThatFails",
          {
              Row{.name = "renaming_without_replacing",
                  .arrange =
                      [](FaultMatrix& m) {
                          m.setEnvironment(L"DORVEX_PLATFORM_CHECK_FAILS", L"no-replace");
                      },
                  .want = completed({.collected = kAllLogs, .kept = kAllLogs}),
                  .check = everyLogCopiedAndLeft()},
          });
// Kills at random moments of a collection of many logs while a writer
// appends to one more, each followed by a run to its end: the rounds and
// logs come from DORVEX_KILL_ROUNDS and DORVEX_KILL_LOGS (2 and 300 here;
// scripts/kill-probe runs 20 of 3,000), the moments from DORVEX_KILL_SEED.
struct KillProbe {
    unsigned rounds = 2, logs = 300;  // kills wanted, and logs of each round
    unsigned roundsRun = 0, kills = 0;
    std::map<std::wstring, std::string> laid;  // by name: the bytes of each log
    std::vector<std::wstring> writerLogs, writerDone;
};
KillProbe& killProbe() {
    static KillProbe probe;
    return probe;
}
unsigned fromEnvironment(const wchar_t* name, unsigned otherwise) {
    auto value = win32::environmentVariable(name);
    return value && !value->empty()
               ? static_cast<unsigned>(std::wcstoul(value->c_str(), nullptr, 10))
               : otherwise;
}

void killedAtRandomMomentsEachFollowedByARun(FaultMatrix& m) {
    KillProbe& probe = killProbe();
    probe.rounds = fromEnvironment(L"DORVEX_KILL_ROUNDS", 2);
    probe.logs = fromEnvironment(L"DORVEX_KILL_LOGS", 300);
    unsigned seed = fromEnvironment(L"DORVEX_KILL_SEED", GetTickCount());
    std::printf("kill probe: %u rounds of %u logs, seed %u\n", probe.rounds, probe.logs, seed);
    uint32_t random = seed | 1;
    auto next = [&] { return random = random * 1103515245u + 12345u, random >> 8; };
    const std::wstring logs = m.appData + L"\\Logs";
    // A round whose run ends before its moment kills nothing: the next
    // ones aim earlier, until the kills wanted are made (twice the rounds
    // at most).
    DWORD range = probe.logs * 4 + 1;
    for (unsigned round = 0; probe.kills < probe.rounds && round < 2 * probe.rounds; ++round) {
        probe.roundsRun = round + 1;
        std::wstring r = std::to_wstring(round);
        for (unsigned j = 0; j < probe.logs; ++j) {
            std::string bytes =
                "round " + std::to_string(round) + " log " + std::to_string(j) + "\n";
            bytes += std::string(2048 - bytes.size() % 2048, static_cast<char>('a' + j % 26));
            std::wstring name = L"ketu.r" + r + L"." + std::to_wstring(j) + L".log";
            ASSERT_TRUE(support::writeFile(logs + L"\\" + name, bytes));
            probe.laid[name] = bytes;
        }
        probe.writerLogs.push_back(L"ketu.live" + r + L".log");
        probe.writerDone.push_back(m.in(L"writer" + r + L".done"));
        win32::KernelObject writer = support::start(
            q(support::binFolder() + L"\\log_writer.exe") + L" append " +
            q(logs + L"\\" + probe.writerLogs.back()) + L" " +
            std::to_wstring(7000 + probe.logs * 8) + L" 1 " + q(probe.writerDone.back()));
        ASSERT_TRUE(writer);
        std::wstring killed = m.in(L"killed " + r), after = m.in(L"after " + r);
        support::makeFolders(killed);
        support::makeFolders(after);
        m.earlierResults.push_back(killed);
        m.earlierResults.push_back(after);
        win32::KernelObject run = support::start(q(m.install.launcher()) + L" dev42 T1 " +
                                                 q(killed) + L" " + q(m.appData));
        ASSERT_TRUE(run);
        // The collection has begun once a log is staged; the kill comes at
        // a random moment of it.
        bool begun = false;
        for (DWORD begin = GetTickCount(); !begun && GetTickCount() - begin < 60000;) {
            WIN32_FIND_DATAW found;
            begun =
                win32::Find(FindFirstFileW((logs + L"\\.dorvex-staging\\ketu.*").c_str(), &found))
                    .valid();
            if (!begun && WaitForSingleObject(run.get(), 1) == WAIT_OBJECT_0) break;
        }
        DWORD moment = next() % range;
        bool ended = WaitForSingleObject(run.get(), moment) == WAIT_OBJECT_0;
        if (!ended) {
            ASSERT_TRUE(TerminateProcess(run.get(), 9));
            ++probe.kills;
        } else {
            range = range / 2 + 1;
        }
        ASSERT_EQ(WaitForSingleObject(run.get(), 10000), WAIT_OBJECT_0);
        std::printf("round %u: %s %lu ms after the first log was staged\n", round,
                    ended ? "ended by itself before" : "killed",
                    static_cast<unsigned long>(moment));
        // A log of its own, so that the run after the kill finds one even
        // when the killed run had collected all.
        std::wstring own = L"ketu.after" + r + L".log";
        std::string ownBytes = "the run after kill " + std::to_string(round) + "\n";
        ASSERT_TRUE(support::writeFile(logs + L"\\" + own, ownBytes));
        probe.laid[own] = ownBytes;
        auto following =
            support::run(q(m.install.launcher()) + L" dev42 T1 " + q(after) + L" " + q(m.appData),
                         m.start, 600000);
        EXPECT_EQ(following.exitCode, 0u) << following.out << following.err;
        EXPECT_EQ(WaitForSingleObject(writer.get(), 600000), WAIT_OBJECT_0);
    }
    // The row's own run comes last: it finds what the last writer wrote
    // after the run before it, if anything, and this log.
    m.extraLog(logs + L"\\ketu.last.log", "the last run's own log\n", true);
}

// Where everyPlace found each log's files, in the same order: a part
// names itself.
std::map<std::wstring, std::vector<std::wstring>>& foundAt() {
    static std::map<std::wstring, std::vector<std::wstring>> at;
    return at;
}

// What lies, once the runs are through, in every place a log may be: its
// folder, its staging folder, and each results folder (under its own name
// or among an earlier run's logs): every file's bytes, by its log's name.
std::map<std::wstring, std::vector<std::string>> everyPlace(FaultMatrix& m) {
    foundAt().clear();
    std::vector<std::wstring> folders = {m.appData + L"\\Logs",
                                         m.appData + L"\\Logs\\.dorvex-staging"};
    std::vector<std::wstring> results = m.earlierResults;
    results.push_back(m.results);
    for (const std::wstring& f : results) {
        folders.push_back(f);
        folders.push_back(f + L"\\From an earlier run");
    }
    std::map<std::wstring, std::vector<std::string>> found;
    for (const std::wstring& folder : folders)
        for (auto& [name, size] : folderSizes(folder)) {
            std::wstring log = name;
            const std::wstring staged = L".dorvex-staged";
            if (log.size() > staged.size() && log.substr(log.size() - staged.size()) == staged)
                log.resize(log.size() - staged.size());
            if (log.rfind(L"ketu.", 0) == 0) {
                found[log].push_back(m.bytesAt(folder + L"\\" + name));
                foundAt()[log].push_back(folder + L"\\" + name);
            }
        }
    return found;
}

void eachLogAndRecordInOnePlace(FaultMatrix& m, const support::Run&) {
    KillProbe& probe = killProbe();
    const auto found = everyPlace(m);
    unsigned twice = 0, parts = 0, lost = 0;
    for (auto& [name, bytes] : probe.laid) {
        unsigned whole = 0;
        auto at = found.find(name);
        if (at != found.end())
            for (size_t i = 0; i < at->second.size(); ++i) {
                const std::string& b = at->second[i];
                whole += b == bytes;
                parts += b != bytes;
                if (b != bytes)
                    std::printf("part: %s holds %zu bytes of %zu\n",
                                utf8(foundAt()[name][i]).c_str(), b.size(), bytes.size());
            }
        lost += whole == 0;
        twice += whole > 1;
    }
    size_t records = 0, lostRecords = 0, twiceRecords = 0;
    for (size_t w = 0; w < probe.writerLogs.size(); ++w) {
        std::map<std::string, unsigned> seen;
        auto at = found.find(probe.writerLogs[w]);
        if (at != found.end())
            for (const std::string& bytes : at->second)
                for (const std::string& line : support::splitLines(bytes))
                    if (line.rfind("record ", 0) == 0) ++seen[line];
        for (const std::string& line : support::splitLines(m.bytesAt(probe.writerDone[w]))) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            ++records;
            unsigned n = seen[line.substr(tab + 1)];
            lostRecords += n == 0;
            twiceRecords += n > 1;
        }
    }
    // Empty copies that a killed run had only begun, removed by the run
    // after it: how often a kill came between a copy's making and its mark.
    unsigned begun = 0;
    for (const std::wstring& folder : m.earlierResults)
        for (const std::string& line : support::splitLines(m.bytesAt(folder + L"\\XEMB Run")))
            begun += line.find("that an ended run had only begun; removed") != std::string::npos;
    std::printf(
        "kill probe: %u kills in %u rounds; %zu logs: %u lost, %u in two places, %u parts, %u "
        "begun copies removed; %zu records: %zu lost, %zu twice\n",
        probe.kills, probe.roundsRun, probe.laid.size(), lost, twice, parts, begun, records,
        lostRecords, twiceRecords);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(parts, 0u);
    EXPECT_EQ(probe.kills, probe.rounds);
    EXPECT_EQ(probe.laid.size(), size_t{probe.roundsRun} * (probe.logs + 1));
    EXPECT_GT(records, 0u);
    EXPECT_EQ(lostRecords, 0u);
    EXPECT_EQ(twiceRecords, 0u);
}

[[maybe_unused]] const bool kARunEndedOnItsWay = group(
    "ARunEndedOnItsWay",
    {
        Row{.name = "staged_logs_of_an_ended_run",
            .arrange = stagedByAnEndedRun(),
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    stagedOnesCollected("staged_logs_of_an_ended_run")(m, r);
                    archivedAndCheckedWhole(m, r);
                }},
        // This sync's logs of the same names beside them: both collected,
        // this sync's under their own names, as if the staged ones were not
        // there.
        Row{.name = "staged_logs_of_an_ended_run_and_this_syncs_logs_of_their_names",
            .arrange =
                [](FaultMatrix& m) {
                    stagedByAnEndedRun()(m);
                    for (size_t l : {0, 1, 3})
                        ASSERT_TRUE(support::writeFile(
                            m.appData + kLogs[l], "this sync's log " + std::to_string(l) + "\n"));
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    stagedOnesCollected(
                        "staged_logs_of_an_ended_run_and_this_syncs_logs_of_their_names")(m, r);
                    for (size_t l : {0, 1, 3})
                        EXPECT_EQ(m.bytesAt(m.results + L"\\" + fileName(kLogs[l])),
                                  "this sync's log " + std::to_string(l) + "\n");
                }},
        // Many logs of 256 KiB, so that the run is ended amid a copy.
        Row{.name = "ended_by_force_while_collecting_and_the_run_after_it",
            .arrange =
                [](FaultMatrix& m) {
                    for (int i = 0; i < 200; ++i) {
                        std::string bytes(256 << 10, static_cast<char>('a' + i % 26));
                        bytes += "log " + std::to_string(i) + "\n";
                        m.extraLog(m.appData + L"\\Logs\\ketu.k" + std::to_wstring(i) + L".log",
                                   bytes, true);
                    }
                },
            .before = aRunEndedWhileCollecting,
            .want = completed()},
        // A run ended after it kept a copy and before it deleted the staged
        // log: the record beside the log names the whole copy, and the next
        // run deletes the staged log instead of collecting it again. The
        // record is in an earlier version's form, with the copy's size and
        // digest.
        Row{.name = "a_staged_log_whose_copy_an_ended_run_kept",
            .arrange =
                [](FaultMatrix& m) {
                    std::wstring copy =
                        m.in(L"results of the ended run") + L"\\" + fileName(kLogs[3]);
                    std::wstring staged = stagedWithARecord(m, 3, copy, std::nullopt);
                    ASSERT_TRUE(CopyFileW(staged.c_str(), copy.c_str(), TRUE));
                    uint64_t size = 0;
                    std::string sha256;
                    ASSERT_TRUE(win32::hashFile(copy, &size, &sha256));
                    ASSERT_TRUE(
                        support::writeFile(recordBeside(staged),
                                           manifest::escapedName(copy, manifest::NameKind::path) +
                                               "\n" + std::to_string(size) + "\n" + sha256 + "\n"));
                    accountOfAnEndedRun(m.in(L"results of the ended run"), {fileName(kLogs[3])});
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    std::wstring name = fileName(kLogs[3]);
                    EXPECT_FALSE(support::exists(m.results + L"\\" + name));
                    EXPECT_FALSE(support::exists(m.results + L"\\From an earlier run\\" + name));
                    std::string line = "\nLog passed by " + utf8(m.appData) +
                                       "\\Logs\\.dorvex-staging\\" + utf8(name) +
                                       ".dorvex-staged: collected by an ended run, whole in " +
                                       utf8(m.earlierResults[0]) + "\\" + utf8(name) +
                                       "; deleted here instead of collected again\n";
                    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
                }},
        // A run ended between making a copy and marking it delete-pending
        // leaves it empty where its record says: the next run removes it
        // and collects the staged log. A file of other bytes there, or an
        // empty one of another name than the log's, is no copy of ours: it
        // stays.
        Row{.name = "staged_logs_whose_copies_an_ended_run_had_only_begun",
            .arrange =
                [](FaultMatrix& m) {
                    std::wstring earlier = m.in(L"results of the ended run") + L"\\";
                    stagedWithARecord(m, 3, earlier + fileName(kLogs[3]), "");
                    stagedWithARecord(m, 2, earlier + fileName(kLogs[2]), "not a copy\n");
                    stagedWithARecord(m, 0, earlier + L"not its name.log", "");
                    accountOfAnEndedRun(m.in(L"results of the ended run"), {});
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    const std::string row = "staged_logs_whose_copies_an_ended_run_had_only_begun";
                    std::wstring earlier = m.earlierResults[0] + L"\\";
                    EXPECT_FALSE(support::exists(earlier + fileName(kLogs[3])));
                    EXPECT_EQ(m.bytesAt(earlier + fileName(kLogs[2])), "not a copy\n");
                    EXPECT_TRUE(support::exists(earlier + L"not its name.log"));
                    for (size_t l : {0, 2, 3})
                        EXPECT_EQ(
                            m.bytesAt(m.results + L"\\From an earlier run\\" + fileName(kLogs[l])),
                            row + ", log " + std::to_string(l) + "\n");
                    std::string line = "\nLog passed by " + utf8(earlier + fileName(kLogs[3])) +
                                       ": the empty copy of " + utf8(m.appData) +
                                       "\\Logs\\.dorvex-staging\\" + utf8(fileName(kLogs[3])) +
                                       ".dorvex-staged that an ended run had only begun; removed\n";
                    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
                    EXPECT_EQ(manifest.find("Log passed by " + utf8(earlier + fileName(kLogs[2]))),
                              std::string::npos);
                }},
        // A file of the log's size and other bytes where the record says
        // its copy is: no copy of it; it stays, and the log is collected.
        Row{.name = "a_staged_log_whose_recorded_copy_has_its_size_and_other_bytes",
            .arrange =
                [](FaultMatrix& m) {
                    std::wstring copy =
                        m.in(L"results of the ended run") + L"\\" + fileName(kLogs[1]);
                    std::string log =
                        "a_staged_log_whose_recorded_copy_has_its_size_and_other_bytes, log 1\n";
                    // Its run's journal lists the copy with the log's bytes;
                    // the copy has changed since.
                    stagedWithARecord(m, 1, copy, log);
                    accountOfAnEndedRun(m.in(L"results of the ended run"), {fileName(kLogs[1])});
                    ASSERT_TRUE(support::writeFile(copy, std::string(log.size(), 'x')));
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    std::string log =
                        "a_staged_log_whose_recorded_copy_has_its_size_and_other_bytes, log 1\n";
                    EXPECT_EQ(m.bytesAt(m.earlierResults[0] + L"\\" + fileName(kLogs[1])),
                              std::string(log.size(), 'x'));
                    EXPECT_EQ(
                        m.bytesAt(m.results + L"\\From an earlier run\\" + fileName(kLogs[1])),
                        log);
                }},
        // A run ended between two logs leaves the records of its copies
        // (the first lane's and another's) under names of no log's; the
        // next run removes them, also in a folder that has no log left,
        // and the staging folders go.
        Row{.name = "the_record_an_ended_run_left_between_two_logs",
            .arrange =
                [](FaultMatrix& m) {
                    ASSERT_TRUE(DeleteFileW((m.appData + kLogs[1]).c_str()));
                    for (const wchar_t* set : {L"\\Logs\\Hexlow", L"\\Logs"}) {
                        std::wstring staging = m.appData + set + L"\\.dorvex-staging";
                        support::makeFolders(staging);
                        for (const wchar_t* record : {L"\\.dorvex-record", L"\\.dorvex-record.7"})
                            ASSERT_TRUE(support::writeFile(
                                staging + record,
                                "C:\\\\earlier\\\\ketu.1.log\n2\n" + std::string(64, 'a') + "\n"));
                    }
                },
            .want = completed()},
        Row{.name = "killed_at_random_moments_with_a_writer_each_followed_by_a_run",
            .before = killedAtRandomMomentsEachFollowedByARun,
            .want = completed(),
            .check = eachLogAndRecordInOnePlace},
    });

// ------------------------------------------------------ the copies

// 2020-01-02 03:04:06 UTC plus l days: each log's own last-write time (its
// creation time an hour before).
FILETIME logTime(size_t l, int hours = 0) {
    SYSTEMTIME t{2020, 1, 0, static_cast<WORD>(2 + l), 3, 4, 6, 0};
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    ULARGE_INTEGER u{{f.dwLowDateTime, f.dwHighDateTime}};
    u.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(hours) * 3600LL * 10000000LL);
    return {u.LowPart, u.HighPart};
}
bool operator==(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool& keepsCreationTimes() {
    static bool keeps = true;
    return keeps;
}

// The DOS date and time (local time) the archive's central directory
// gives an entry; none when it holds no such entry.
std::optional<std::pair<WORD, WORD>> entryTime(const std::string& zip, const std::string& name) {
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos && at + 46 <= zip.size();
         at = zip.find("PK\x01\x02", at + 4)) {
        auto u16 = [&](size_t o) {
            return static_cast<WORD>(static_cast<unsigned char>(zip[at + o]) |
                                     (static_cast<unsigned char>(zip[at + o + 1]) << 8));
        };
        if (zip.compare(at + 46, u16(28), name) == 0 && u16(28) == name.size())
            return std::make_pair(u16(14), u16(12));
    }
    return std::nullopt;
}

[[maybe_unused]] const bool kTheCopies = group(
    "TheCopies",
    {
        // Each copy has its log's creation and last-write times, and so has
        // its entry in the archive.
        Row{.name = "keep_their_logs_times_in_the_folder_and_in_the_archive",
            .arrange =
                [](FaultMatrix& m) {
                    for (size_t l = 0; l < 4; ++l) {
                        win32::File log(CreateFileW((m.appData + kLogs[l]).c_str(),
                                                    FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
                        FILETIME created = logTime(l, -1), written = logTime(l);
                        ASSERT_TRUE(log && SetFileTime(log.get(), &created, nullptr, &written));
                    }
                    // Wine keeps no creation time of its own on a Linux file
                    // system (it reads back another time); Windows does.
                    win32::File log(CreateFileW((m.appData + kLogs[0]).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
                    FILETIME created{};
                    ASSERT_TRUE(log && GetFileTime(log.get(), &created, nullptr, nullptr));
                    keepsCreationTimes() = created == logTime(0, -1);
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    WIN32_FIND_DATAW found;
                    win32::Find zip(
                        FindFirstFileW((m.results + L"\\Dorvex-*.zip").c_str(), &found));
                    ASSERT_TRUE(zip);
                    const std::string archive = m.bytesAt(m.results + L"\\" + found.cFileName);
                    if (!keepsCreationTimes()) {
                        std::printf("this file system keeps no creation times\n");
                    }
                    for (size_t l = 0; l < 4; ++l) {
                        SCOPED_TRACE(utf8(kLogs[l]));
                        win32::File copy(CreateFileW(
                            (m.results + L"\\" + fileName(kLogs[l])).c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
                        FILETIME created{}, written{}, local{};
                        ASSERT_TRUE(copy && GetFileTime(copy.get(), &created, nullptr, &written));
                        if (keepsCreationTimes()) {
                            EXPECT_TRUE(created == logTime(l, -1));
                        }
                        EXPECT_TRUE(written == logTime(l));
                        WORD date = 0, time = 0;
                        FILETIME want = logTime(l);
                        ASSERT_TRUE(FileTimeToLocalFileTime(&want, &local) &&
                                    FileTimeToDosDateTime(&local, &date, &time));
                        EXPECT_EQ(entryTime(archive, utf8(fileName(kLogs[l]))),
                                  std::make_pair(date, time));
                    }
                }},
        // Files in the results folder named like the parts of an earlier
        // version (part copies, an unfinished archive) that no account of a
        // run of ours names: the user's as far as a run can tell. They
        // stay, and the manifest names them.
        Row{.name = "files_named_like_leftover_parts_stay_named",
            .arrange =
                [](FaultMatrix& m) {
                    support::makeFolders(m.results + L"\\.dorvex-parts");
                    m.decoy(m.results + L"\\.dorvex-parts\\ketu.1.log.dorvex-part", "cut");
                    m.decoy(m.results + L"\\Dorvex-T1-PC-20261224T213153Z.zip.4711.part", "cut");
                },
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run&) {
                    std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
                    for (const wchar_t* name : {L"\\.dorvex-parts\\ketu.1.log.dorvex-part",
                                                L"\\Dorvex-T1-PC-20261224T213153Z.zip.4711.part"}) {
                        std::string line = "\nLog passed by " + utf8(m.results + name) +
                                           ": named like a part copy of an earlier version of "
                                           "Dorvex, which no account of a run names: left "
                                           "untouched\n";
                        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
                    }
                }},
    });

// ------------------------------------------------------ nothing reaches outside

// Every file below a folder with its bytes, and every folder ("/" for
// its bytes), by its path below it.
void addTree(FaultMatrix& m, const std::wstring& folder, const std::wstring& below,
             std::map<std::wstring, std::string>* tree) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = below.empty() ? name : below + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*tree)[path] = "/";
            addTree(m, folder + L"\\" + name, path, tree);
        } else {
            (*tree)[path] = m.bytesAt(folder + L"\\" + name);
        }
    } while (FindNextFileW(find.get(), &found));
}
std::map<std::wstring, std::string> treeOf(FaultMatrix& m, const std::wstring& folder) {
    std::map<std::wstring, std::string> tree;
    addTree(m, folder, L"", &tree);
    return tree;
}

// The folder outside both of the run's folders that a row's link or
// record points into, with a file or two of its own; its tree as laid is
// kept in m.outsideBefore.
std::wstring outside(FaultMatrix& m) { return m.in(L"outside"); }
void layOutside(FaultMatrix& m) {
    support::makeFolders(outside(m) + L"\\a folder");
    ASSERT_TRUE(support::writeFile(outside(m) + L"\\a file.txt", "outside, a file\n"));
    ASSERT_TRUE(support::writeFile(outside(m) + L"\\a folder\\ketu.x.log.dorvex-staged",
                                   "outside, staged-like\n"));
    ASSERT_TRUE(support::writeFile(outside(m) + L"\\a folder\\ketu.1.log.dorvex-part",
                                   "outside, part-like\n"));
}

// A link of the host at `link` to `target` (Wine lists it as a plain file
// or folder and opens its target); the row is skipped where Wine makes
// none. The host removes it after the row.
void hostLink(FaultMatrix& m, const std::wstring& link, const std::wstring& target) {
    std::string from = support::hostPath(link), to = support::hostPath(target);
    if (from.empty() || to.empty()) {
        m.skip = "needs Wine to make a link of the host";
        return;
    }
    m.cleanups.push_back([from] { support::hostStatus("rm -f '" + from + "'"); });
    ASSERT_EQ(support::hostStatus("ln -s '" + to + "' '" + from + "'"), 0) << from;
}

// The rows below: log 3 staged as a run ended on its way leaves it, the
// outside folder laid, then the row's own planting; after the run, the
// outside folder is as it was, byte for byte.
std::function<void(FaultMatrix&)> stagedAndOutside(std::function<void(FaultMatrix&)> plant) {
    return [plant](FaultMatrix& m) {
        ASSERT_FALSE(stagedAsAnEndedRunLeftIt(m, 3).empty());
        layOutside(m);
        if (::testing::Test::HasFatalFailure()) return;
        plant(m);
        if (!m.skip.empty() || ::testing::Test::HasFatalFailure()) return;
        m.outsideBefore = treeOf(m, outside(m));
    };
}
// The staged log collected into the folder of an earlier run's logs, the
// outside folder unchanged, and the manifest naming `passed` (a path
// below the row's root, then why) as passed by.
std::function<void(FaultMatrix&, const support::Run&)> confined(
    std::string row, std::vector<std::pair<std::wstring, std::string>> passed,
    bool stagedCollected = true) {
    return [row, passed, stagedCollected](FaultMatrix& m, const support::Run&) {
        EXPECT_EQ(treeOf(m, outside(m)), m.outsideBefore);
        const std::string bytes = row + ", log 3\n";
        const std::wstring name = fileName(kLogs[3]);
        if (stagedCollected) {
            EXPECT_EQ(m.bytesAt(m.results + L"\\From an earlier run\\" + name), bytes);
        } else {
            EXPECT_EQ(m.bytesAt(m.appData + kLogs[3]), bytes);  // back at its own name
        }
        const std::string manifest = m.bytesAt(m.results + L"\\XEMB Run");
        for (auto& [path, why] : passed) {
            std::string line = "\nLog passed by " + utf8(m.install.root() + path) + ": " + why;
            EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
        }
    };
}
const char kNotARecordOfOurs[] =
    "not a record of ours (a link, or no regular file): left untouched";
std::string noAccountOf(const std::wstring& copy) {
    return "it names " + utf8(copy) +
           " as the log's copy, but no account of a Dorvex run there lists it: the log is "
           "collected here";
}
std::wstring recordOf3(FaultMatrix& m) {
    return m.appData + L"\\Logs\\.dorvex-staging\\" + fileName(kLogs[3]) + L".dorvex-copied";
}
// Log 3 staged, and its record naming the outside folder, where a file of
// the log's name holds `there`.
std::function<void(FaultMatrix&)> aRecordNamingAForeignFile(std::string there) {
    return stagedAndOutside([there](FaultMatrix& m) {
        ASSERT_TRUE(support::writeFile(outside(m) + L"\\" + fileName(kLogs[3]), there));
        ASSERT_TRUE(support::writeFile(
            recordOf3(m),
            manifest::escapedName(outside(m) + L"\\", manifest::NameKind::path) + "\n"));
    });
}
// What those rows check: `row`'s staged log collected, nothing outside
// changed, and the record passed by, as no account of a run lists its copy.
std::function<void(FaultMatrix&, const support::Run&)> collectedPastTheRecord(std::string row) {
    return [row](FaultMatrix& m, const support::Run& r) {
        confined(row, {{L"\\AppData\\Logs\\.dorvex-staging\\ketu.2026-12-22.log.dorvex-copied",
                        noAccountOf(outside(m) + L"\\" + fileName(kLogs[3]))}})(m, r);
    };
}

[[maybe_unused]] const bool kNothingOfOursReachesOutside = group(
    "NothingOfOursReachesOutside",
    {
        // A record naming another folder, where an empty file of the log's
        // name lies: no account of a run there, so it is no begun copy of
        // ours; it stays, and the staged log is collected.
        Row{.name = "a_record_naming_another_folder_with_an_empty_file_of_the_logs_name",
            .arrange = aRecordNamingAForeignFile(""),
            .want = completed(),
            .check = collectedPastTheRecord(
                "a_record_naming_another_folder_with_an_empty_file_of_the_logs_name")},
        // The same with a file of the staged log's very bytes there: a
        // claim, not a proof; the staged log is collected all the same.
        Row{.name = "a_record_naming_a_foreign_file_with_the_staged_logs_bytes",
            .arrange = aRecordNamingAForeignFile(
                "a_record_naming_a_foreign_file_with_the_staged_logs_bytes, log 3\n"),
            .want = completed(),
            .check = collectedPastTheRecord(
                "a_record_naming_a_foreign_file_with_the_staged_logs_bytes")},
        // The same beside a journal of a run there that lists the file with
        // other bytes: the account does not bear the record out.
        Row{.name = "a_record_whose_runs_account_lists_the_copy_with_other_bytes",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                const std::wstring copy = outside(m) + L"\\" + fileName(kLogs[3]);
                ASSERT_TRUE(support::writeFile(copy, "other bytes\n"));
                accountOfAnEndedRun(outside(m), {fileName(kLogs[3])});
                ASSERT_TRUE(support::writeFile(
                    copy, "a_record_whose_runs_account_lists_the_copy_with_other_bytes, log 3\n"));
                ASSERT_TRUE(support::writeFile(
                    recordOf3(m),
                    manifest::escapedName(outside(m) + L"\\", manifest::NameKind::path) + "\n"));
            }),
            .want = completed(),
            .check = confined("a_record_whose_runs_account_lists_the_copy_with_other_bytes", {})},
        // A link where the staged log's record would be, to a file
        // outside: no record of ours; neither it nor its target is read
        // as one, written or deleted.
        Row{.name = "a_link_as_the_record_of_a_staged_log",
            .arrange = stagedAndOutside(
                [](FaultMatrix& m) { hostLink(m, recordOf3(m), outside(m) + L"\\a file.txt"); }),
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    confined("a_link_as_the_record_of_a_staged_log",
                             {{L"\\AppData\\Logs\\.dorvex-staging\\ketu.2026-12-22.log.dorvex-"
                               L"copied",
                               kNotARecordOfOurs}})(m, r);
                },
            .leavesAStagingFolder = true},
        // A link named like the record the collection makes between two
        // logs: it is neither written through nor removed.
        Row{.name = "a_link_as_the_record_between_two_logs",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                hostLink(m, m.appData + L"\\Logs\\.dorvex-staging\\.dorvex-record",
                         outside(m) + L"\\a file.txt");
            }),
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    confined("a_link_as_the_record_between_two_logs",
                             {{L"\\AppData\\Logs\\.dorvex-staging\\.dorvex-record",
                               kNotARecordOfOurs}})(m, r);
                },
            .leavesAStagingFolder = true},
        // The staging folder a link to a folder outside, holding a file of
        // a staged log's name: not listed, not used; the logs of its set
        // stay where they are, each saying why.
        Row{.name = "a_link_as_the_staging_folder",
            .arrange =
                [](FaultMatrix& m) {
                    layOutside(m);
                    hostLink(m, m.appData + L"\\Logs\\.dorvex-staging", outside(m) + L"\\a folder");
                    if (m.skip.empty()) m.outsideBefore = treeOf(m, outside(m));
                },
            .want = notMoved({.collected = kTandrel | kHexlow, .kept = kKetu}),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    EXPECT_EQ(treeOf(m, outside(m)), m.outsideBefore);
                    const char* why =
                        "its staging folder .dorvex-staging is a link, not a folder "
                        "of ours";
                    saysLeft({{kLogs[2], why}, {kLogs[3], why}})(m, r);
                    std::string line = "\nLog passed by " + utf8(m.appData) +
                                       "\\Logs\\.dorvex-staging: not a folder of ours (a link): "
                                       "not used, and left untouched\n";
                    EXPECT_NE(m.bytesAt(m.results + L"\\XEMB Run").find(line), std::string::npos)
                        << line;
                },
            .leavesAStagingFolder = true},
        // The folder of an earlier run's logs in the results folder a link
        // to a folder outside: no copy is written through it; the staged
        // log goes back to its own name, and the manifest names the link.
        Row{.name = "a_link_as_the_folder_of_an_earlier_runs_logs",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                hostLink(m, m.results + L"\\From an earlier run", outside(m) + L"\\a folder");
            }),
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    confined("a_link_as_the_folder_of_an_earlier_runs_logs",
                             {{L"\\results\\From an earlier run",
                               "not a folder of ours (a link, or a file): left untouched; the "
                               "logs that an ended run left staged stay"}},
                             false)(m, r);
                }},
        // The same where that folder is a file: no folder of ours either.
        Row{.name = "a_file_as_the_folder_of_an_earlier_runs_logs",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                m.decoy(m.results + L"\\From an earlier run", "a file, not a folder\n");
            }),
            .want = notMoved({.collected = kAllLogs, .kept = kNoLogs}),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    confined("a_file_as_the_folder_of_an_earlier_runs_logs",
                             {{L"\\results\\From an earlier run",
                               "not a folder of ours (a link, or a file): left untouched; the "
                               "logs that an ended run left staged stay"}},
                             false)(m, r);
                }},
        // A link where a report goes, to a file outside: the report is not
        // written through it, and the run ends there, as with a report that
        // cannot be written.
        Row{.name = "a_link_as_a_report",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                hostLink(m, m.results + L"\\XEMB Time Zones", outside(m) + L"\\a file.txt");
            }),
            .want = {.result = support::kHostFailure,
                     .lastLine = "reporting time zones",
                     .err = kHostFailureSaid,
                     .reports = true,
                     .nothingRuns = true},
            .check = [](FaultMatrix& m,
                        const support::Run&) { EXPECT_EQ(treeOf(m, outside(m)), m.outsideBefore); },
            .leavesAStagingFolder = true},
        // Links named like an earlier version's part copies and unfinished
        // archive: named, never removed, their targets untouched.
        Row{.name = "links_named_like_leftover_parts",
            .arrange = stagedAndOutside([](FaultMatrix& m) {
                hostLink(m, m.results + L"\\Dorvex-T1-PC-20261224T213153Z.zip.4711.part",
                         outside(m) + L"\\a file.txt");
                hostLink(m, m.results + L"\\.dorvex-parts", outside(m) + L"\\a folder");
                // A file laid through the link: what the run finds there.
                if (m.skip.empty())
                    m.decoy(m.results + L"\\.dorvex-parts\\ketu.2.log.dorvex-part", "laid\n");
            }),
            .want = completed(),
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    std::string why =
                        "named like a part copy of an earlier version of Dorvex, "
                        "which no account of a run names: left untouched";
                    confined("links_named_like_leftover_parts",
                             {{L"\\results\\Dorvex-T1-PC-20261224T213153Z.zip.4711.part", why},
                              {L"\\results\\.dorvex-parts\\ketu.1.log.dorvex-part", why}})(m, r);
                }},
    });

// ------------------------------------------------------ two runs at once

// Starts a first run on the row's app-data folder into a results folder of
// its own and waits until it is past its lock (its first report is
// written); the row's run then comes second. The first is awaited as a
// writer: it must end with 0.
void aFirstRunStillRunning(FaultMatrix& m) {
    std::wstring first = m.in(L"results of the first run");
    support::makeFolders(first);
    m.earlierResults.push_back(first);
    m.writers.push_back(
        support::start(q(m.install.launcher()) + L" dev42 T1 " + q(first) + L" " + q(m.appData)));
    ASSERT_TRUE(m.writers.back());
    bool past = false;
    for (DWORD begin = GetTickCount(); !past && GetTickCount() - begin < 30000;) {
        past = support::exists(first + L"\\XEMB Versions");
        if (!past && WaitForSingleObject(m.writers.back().get(), 1) == WAIT_OBJECT_0) break;
    }
    ASSERT_TRUE(past) << "the first run never wrote its report";
}

// The same, the first run given an app-data folder of its own whose Logs
// is a link of the host to the row's Logs folder: one folder, one lock.
void aFirstRunThroughALinkStillRunning(FaultMatrix& m) {
    std::wstring other = m.in(L"AppData of the first run");
    support::makeFolders(other);
    hostLink(m, other + L"\\Logs", m.appData + L"\\Logs");
    if (!m.skip.empty()) GTEST_SKIP() << m.skip;
    ASSERT_EQ(m.bytesAt(other + kLogs[0]), m.bytesAt(m.appData + kLogs[0]));
    std::wstring appData = m.appData;
    m.appData = other;
    aFirstRunStillRunning(m);
    m.appData = appData;
}

[[maybe_unused]] const bool kTwoRunsAtOnce = group(
    "TwoRunsAtOnce",
    {
        Row{.name = "a_second_run_on_the_same_Logs_folder_through_a_link",
            .before = aFirstRunThroughALinkStillRunning,
            .want = {.result = 1,
                     .err = "<prog>: another Dorvex run is using <root>\\AppData\\Logs\\Tandrel; "
                            "wait until it has ended, then run Dorvex again.\r\n",
                     .collected = kAllLogs,
                     .kept = kNoLogs}},
        // --check of the first run's folder while it runs: a run under
        // way, not a cut one.
        Row{.name = "a_check_of_the_folder_of_a_run_under_way",
            .before =
                [](FaultMatrix& m) {
                    aFirstRunStillRunning(m);
                    if (::testing::Test::HasFatalFailure()) return;
                    const std::wstring first = m.earlierResults.back();
                    auto c = support::run(q(m.install.launcher()) + L" --check " + q(first),
                                          m.start, 20000);
                    EXPECT_EQ(c.exitCode, 1u);
                    EXPECT_EQ(c.out.rfind(utf8(first) +
                                              ": a run under way: it has no manifest XEMB Run "
                                              "yet, only its journal XEMB Run.journal (started ",
                                          0),
                              0u)
                        << c.out << c.err;
                    EXPECT_EQ(c.out.find("a cut run"), std::string::npos) << c.out;
                },
            .want = {.result = 1,
                     .err = "<prog>: another Dorvex run is using <root>\\AppData; wait until it "
                            "has ended, then run Dorvex again.\r\n",
                     .collected = kAllLogs,
                     .kept = kNoLogs}},
        Row{.name = "a_second_run_on_the_same_app_data_folder",
            .before = aFirstRunStillRunning,
            .want = {.result = 1,
                     .err = "<prog>: another Dorvex run is using <root>\\AppData; wait until it "
                            "has ended, then run Dorvex again.\r\n",
                     .collected = kAllLogs,
                     .kept = kNoLogs}},
    });

// ------------------------------------------------------ the app-data folder

Want noLogFound() {
    return {
        .result = 1, .lastLine = "ERROR: failed to move logs", .reports = true, .kept = kNoLogs};
}
std::function<void(FaultMatrix&, const support::Run&)> saysNoLogBelowIt() {
    return [](FaultMatrix& m, const support::Run& r) {
        std::string line =
            "\r\nWhat went wrong: no sync log was found below " + utf8(m.appData) + "\\Logs.\r\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        EXPECT_EQ(r.err.find("close the programs"), std::string::npos) << r.err;
    };
}

[[maybe_unused]] const bool kTheAppDataFolder = group(
    "TheAppDataFolder",
    {
        Row{.name = "missing",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.appData); },
            .want = refused("AppDataDirectoryPath is not an existing folder: <root>\\AppData")},
        Row{.name = "a_file_in_its_place",
            .arrange =
                [](FaultMatrix& m) {
                    support::removeTree(m.appData);
                    m.decoy(m.appData, "a file, not a folder\n");
                },
            .want = refused("AppDataDirectoryPath is not an existing folder: <root>\\AppData")},
        Row{.name = "empty",
            .arrange =
                [](FaultMatrix& m) {
                    support::removeTree(m.appData);
                    support::makeFolders(m.appData);
                },
            .want = noLogFound(),
            .check = saysNoLogBelowIt()},
        // Files named near the logs (the decoys) are no logs.
        Row{.name = "holding_no_log",
            .arrange =
                [](FaultMatrix& m) {
                    for (auto* log : kLogs) ASSERT_TRUE(DeleteFileW((m.appData + log).c_str()));
                },
            .want = noLogFound(),
            .check = saysNoLogBelowIt()},
        // One level too high: the folder searched is named, and which
        // folder to give; no word of programs holding logs.
        Row{.name = "one_level_too_high",
            .command =
                [](FaultMatrix& m) {
                    return L"dev42 T1 " + q(m.results) + L" " + q(win32::folderOf(m.appData));
                },
            .want = Want{.result = 1,
                         .lastLine = "ERROR: failed to move logs",
                         .reports = true,
                         .kept = kAllLogs},
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    const std::string block = splitError(r.err).block;
                    EXPECT_NE(block.find("\r\nWhat went wrong: no sync log was found below " +
                                         utf8(win32::folderOf(m.appData)) +
                                         "\\Logs.\r\nWhat to do: give as AppDataDirectoryPath "
                                         "the folder that holds the maker's Logs folder (the "
                                         "maker's app-data folder), then run Dorvex again into a "
                                         "new empty folder.\r\n"),
                              std::string::npos)
                        << block;
                    EXPECT_EQ(block.find("close the programs"), std::string::npos) << block;
                }},
        // One set missing is no failure.
        Row{.name = "without_the_Hexlow_folder",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.appData + L"\\Logs\\Hexlow"); },
            .want = completed()},
    });

// ------------------------------------------------ leaving the machine as found

// The nine preferences that the run sets, set for the row (all but the
// first when `butTheFirst`), as a stopped run leaves them.
std::function<void(FaultMatrix&)> loggingLeftOn(bool butTheFirst = false) {
    return [butTheFirst](FaultMatrix& m) {
        for (size_t i = butTheFirst ? 1 : 0; i < 9; ++i) {
            auto& p = support::kSyncPreferences[i];
            auto set = std::make_shared<support::ScopedPreference>(
                support::wide(p.domain), support::wide(p.key), support::wide(p.value));
            m.cleanups.push_back([set] {});
        }
        EXPECT_EQ(m.preferencesNow().find("absent") != std::string::npos, butTheFirst);
    };
}
// The deletes reached the preferences tool exactly, in order, from the
// application-support folder.
void ranTheNineDeletes(FaultMatrix& m, const support::Run&) {
    EXPECT_EQ(m.loggingCommands(false), expectedLogging(false, utf8(m.install.appSupport())));
    EXPECT_TRUE(m.loggingCommands(true).empty());
}
std::wstring loggingOff(FaultMatrix&) { return L"--logging-off"; }
const char kSwitchingOff[] =
    "Switching verbose sync logging off in C:\\Program Files\\Common Files\\Ostrel\\Dravenly";
const char kTheOtherEight[] =
    "com.ostrel.Quenmoor.client.exe ShouldLog, Pendrick.exe ShouldLog, "
    "com.ostrel.Fenlar.client.exe ShouldLog, com.ostrel.Tovrika.client.exe ShouldLog, "
    "com.ostrel.Ambrix.client.exe ShouldLog, com.ostrel.Hexlow LogLevel, "
    "com.gruvo.go.sync.client.exe ShouldLog, com.ostrel.Plumwick.client.exe ShouldLog";

// Standard error of --logging-off when the deletes of rows `from` up to
// (not including) `to` ended with `status`: each named with it, and what
// to do.
std::string deletesNamed(size_t from, size_t to, const std::string& status) {
    std::string err = "<prog>: verbose sync logging may still be on: " + std::to_string(to - from) +
                      " of its 9 preferences may still be set; these deletes did not end with "
                      "0:\r\n";
    for (size_t i = from; i < to; ++i)
        err += std::string("  ") + support::kLoggingOffCommands[i] + " (" + status + ")\r\n";
    return err +
           "What to do: the preferences tool's lines above say why; once that is mended, run "
           "\"<prog>\" --logging-off again.\r\n";
}

[[maybe_unused]] const bool kLeavingTheMachineAsFound = group(
    "LeavingTheMachineAsFound",
    {
        Row{.name = "logging_off_after_a_stop",
            .arrange = loggingLeftOn(),
            .command = loggingOff,
            .want = Want{.result = 0,
                         .lastLine = std::string("Verbose sync logging is off. Removed: -g "
                                                 "BrindelLogLevel, ") +
                                     kTheOtherEight + "."},
            .check = ranTheNineDeletes},
        // Only a delete that ended with 0 removed its preference: what the
        // tool answers for one that was not set is not known, so each
        // other is named with its status and the result is 1.
        Row{.name = "logging_off_with_a_preference_already_removed",
            .arrange = loggingLeftOn(true),
            .command = loggingOff,
            .want = Want{.result = 1,
                         .lastLine = std::string("Removed: ") + kTheOtherEight + ".",
                         .err = deletesNamed(0, 1, "ended with 1")},
            .check = ranTheNineDeletes},
        Row{.name = "logging_off_on_a_clean_machine",
            .command = loggingOff,
            .want = Want{.result = 1,
                         .lastLine = kSwitchingOff,
                         .err = deletesNamed(0, 9, "ended with 1")},
            .check = ranTheNineDeletes},
        // A tool that ends with 2 and deletes nothing: all nine stay set,
        // and each delete is named with its status.
        Row{.name = "logging_off_with_a_tool_that_ends_with_2_and_deletes_nothing",
            .arrange =
                [](FaultMatrix& m) {
                    loggingLeftOn()(m);
                    m.install.changesNothing(L"mervane.exe");
                    m.install.setExitStatus(L"mervane.exe", 2);
                },
            .command = loggingOff,
            .want = Want{.result = 1,
                         .lastLine = kSwitchingOff,
                         .err = deletesNamed(0, 9, "ended with 2"),
                         .preferencesSet = true},
            .check = ranTheNineDeletes},
        Row{.name = "logging_off_without_the_application_support_folder",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.install.appSupport()); },
            .command = loggingOff,
            .want = Want{.result = 1,
                         .err = "<prog>: cannot switch verbose sync logging off: the maker's "
                                "application-support folder is missing: C:\\Program Files\\Common "
                                "Files\\Ostrel\\Dravenly\r\n",
                         .nothingRuns = true}},
        // A stop past "Enabling Sync Logging": the closing block says that
        // logging is still on and how to switch it off (checked for every row).
        Row{.name = "the_hint_after_a_failing_sync_tool",
            .arrange = exitStatus(L"tarnix.exe", 1),
            .want = kSyncFailed,
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    const std::string p = utf8(m.install.launcher());
                    EXPECT_NE(r.err.find("\r\nVerbose sync logging is still on; switch it off "
                                         "with:\r\n  in cmd:        \"" +
                                         p + "\" --logging-off\r\n  in PowerShell: & '" + p +
                                         "' --logging-off\r\n"),
                              std::string::npos)
                        << r.err;
                    // The run again into a new empty folder, as typed in
                    // cmd: it makes the folder and runs with the same
                    // arguments there.
                    const std::string lead =
                        "\r\nRun it again into a new empty folder with:\r\n"
                        "  in cmd:        ";
                    size_t at = r.err.find(lead);
                    ASSERT_NE(at, std::string::npos) << r.err;
                    at += lead.size();
                    const std::string typed = r.err.substr(at, r.err.find("\r\n", at) - at);
                    const std::wstring again = m.results + L"-2";
                    EXPECT_EQ(typed, "mkdir \"" + utf8(again) + "\" && \"" + p +
                                         "\" \"dev42\" \"T1\" \"" + utf8(again) + "\" \"" +
                                         utf8(m.appData) + "\"");
                    auto rerun = support::run(L"cmd /c " + support::wide(typed), m.start);
                    EXPECT_EQ(rerun.exitCode, 1u) << rerun.out << rerun.err;
                    auto manifest = manifest::parse(m.bytesAt(again + L"\\XEMB Run"));
                    ASSERT_TRUE(manifest) << rerun.err;
                    EXPECT_EQ(manifest->fact(manifest::kOutcome), "failed to start sync");
                    EXPECT_EQ(manifest->fact("DeviceId as given"), "dev42");
                    EXPECT_EQ(manifest->fact("App-data folder"), utf8(m.appData));
                }},
    });

// ------------------------------------------------------ the maker's folders

[[maybe_unused]] const bool kTheMakersFolders = group(
    "TheMakersFolders",
    {
        // The closing block names the missing folder, from the manifest,
        // and that the maker's software comes first.
        Row{.name = "the_sync_library_folder_missing",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.install.syncLibrary()); },
            .want = kFailsInReports,
            .check =
                [](FaultMatrix& m, const support::Run& r) {
                    EXPECT_EQ(r.err.rfind(utf8(m.install.launcher()) +
                                              ": the run ended with 2147483647; it recorded in ",
                                          0),
                              0u)
                        << r.err;
                    EXPECT_NE(splitError(r.err).block.find(
                                  "\r\nWhat went wrong: the maker's sync library folder is "
                                  "missing: C:\\Program Files\\Common Files\\Ostrel\\Dravenly\r\n"
                                  "What to do: install or repair the maker's software first, "
                                  "then run Dorvex again into a new empty folder.\r\n"),
                              std::string::npos)
                        << r.err;
                }},
        Row{.name = "the_device_support_folder_missing",
            .arrange = [](FaultMatrix& m) { support::removeTree(m.install.deviceSupport()); },
            .want = Want{.result = 1,
                         .lastLine = "ERROR: failed to adjust working directory",
                         .reports = true,
                         .nothingRuns = true},
            .check =
                [](FaultMatrix&, const support::Run& r) {
                    EXPECT_NE(splitError(r.err).block.find(
                                  "\r\nWhat went wrong: the maker's device-support folder is "
                                  "missing or cannot be entered: C:\\Program Files\\Common "
                                  "Files\\Ostrel\\Pellamy\r\nWhat to do: install or repair the "
                                  "maker's device support first, then run Dorvex again into a new "
                                  "empty folder.\r\n"),
                              std::string::npos)
                        << r.err;
                }},
    });

// An argument with a lone surrogate has no UTF-8 form: the run ends with
// one whole exception report, the surrogate shown as U+FFFD.
[[maybe_unused]] const bool kArgumentsWithoutUtf8 = group(
    "ArgumentsWithoutUtf8",
    {
        Row{.name = "a_lone_surrogate_in_AppDataDirectoryPath",
            .command =
                [](FaultMatrix& m) {
                    return L"dev T1 " + q(m.results) + L" " + q(m.appData + L"\xD800x");
                },
            .want =
                Want{.result = support::kHostFailure, .err = kHostFailureSaid, .nothingRuns = true},
            .check =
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

// Each command that the closing block gives for cmd, run as printed through
// the interpreter (cmd /s /c "<line>" keeps the line's own quotes), and the
// folders it names as printed: each command ends with 0 and reaches the
// folder it names; the logging-off command comes last, as it would after a
// run again that fails the same way. PowerShell's lines are not run: Wine
// has no PowerShell.
std::function<void(FaultMatrix&, const support::Run&)> eachSuggestedCommandReachesItsFolder(
    size_t commands) {
    return [commands](FaultMatrix& m, const support::Run& r) {
        const std::string block = splitError(r.err).block;
        std::vector<std::string> lines, last;
        for (const std::string& line : support::splitLines(block)) {
            std::string text = line.substr(0, line.find('\r'));
            if (text.rfind("Results folder: ", 0) == 0) {
                EXPECT_TRUE(support::isFolder(support::wide(text.substr(16)))) << text;
                EXPECT_EQ(support::wide(text.substr(16)), m.results) << text;
            }
            if (text.rfind("  in cmd:        ", 0) != 0) continue;
            (text.find("--logging-off") != std::string::npos ? last : lines)
                .push_back(text.substr(17));
        }
        lines.insert(lines.end(), last.begin(), last.end());
        EXPECT_EQ(lines.size(), commands) << block;
        for (const std::string& line : lines) {
            auto ran = support::run(L"cmd /s /c \"" + support::wide(line) + L"\"", m.start);
            if (line.find(" --mask ") != std::string::npos) {
                // The masked copy lies beside the archive in the folder named.
                EXPECT_EQ(ran.exitCode, 0u) << line << "\n" << ran.out << ran.err;
                bool masked = false;
                WIN32_FIND_DATAW found;
                win32::Find find(FindFirstFileW((m.results + L"\\*-masked.zip").c_str(), &found));
                masked = static_cast<bool>(find);
                EXPECT_TRUE(masked) << line << "\n" << ran.out << ran.err;
            } else if (line.rfind("mkdir \"", 0) == 0) {
                // The run again went into the folder made for it.
                std::wstring fresh = support::wide(line.substr(7, line.find('"', 7) - 7));
                EXPECT_EQ(fresh.rfind(m.results + L"-", 0), 0u) << line;
                EXPECT_NE(m.bytesAt(fresh + L"\\XEMB Run")
                              .find("\nResults folder: " + utf8(fresh) + "\n"),
                          std::string::npos)
                    << line << "\n"
                    << ran.out << ran.err;
                EXPECT_EQ(ran.out.rfind(kBanner, 0), 0u) << ran.out;
            } else if (line.find(" --logging-off") != std::string::npos) {
                EXPECT_EQ(ran.exitCode, 0u) << ran.out << ran.err;
                EXPECT_EQ(m.preferencesNow(), m.allPreferences(false));
            } else {
                ADD_FAILURE() << "a command no row expects: " << line;
            }
        }
    };
}

// Folders and profiles named in other scripts than ASCII: every name the
// closing block prints, and every command it gives, reaches the folder.
[[maybe_unused]] const bool kNamesOutsideASCII = group(
    "NamesOutsideASCII", {
                             Row{.name = "a_German_results_folder_and_profile",
                                 .paths =
                                     [](FaultMatrix& m) {
                                         m.results = m.in(L"Ergebnisse M\u00fcller");
                                         m.appData =
                                             m.in(L"Users\\J\u00fcrgen\\AppData\\Roaming\\Ostrel");
                                     },
                                 .want = completed(),
                                 .check = eachSuggestedCommandReachesItsFolder(1)},
                             // Chinese names; the sync fails, so the block gives the run again
                             // into a new folder and the command that switches logging off.
                             Row{.name = "CJK_names_and_a_sync_that_fails",
                                 .paths =
                                     [](FaultMatrix& m) {
                                         m.results = m.in(L"\u7ed3\u679c \u674e\u96f7");
                                         m.appData = m.in(L"Users\\\u738b\u5c0f\u660e\\Ostrel");
                                     },
                                 .arrange = exitStatus(L"tarnix.exe", 1),
                                 .want = stopped("start sync"),
                                 .check = eachSuggestedCommandReachesItsFolder(3)},
                             // Names of no OEM or ANSI code page of a Western console (Polish,
                             // Greek, beyond the BMP).
                             Row{.name = "names_outside_the_consoles_code_page",
                                 .paths =
                                     [](FaultMatrix& m) {
                                         m.results = m.in(L"\u0141\u00f3d\u017a \u03a9 \U0001F600");
                                         m.appData = m.in(L"Users\\Zo\u00eb \u0166\\Ostrel");
                                     },
                                 .want = completed(),
                                 .check = eachSuggestedCommandReachesItsFolder(1)},
                         });

}  // namespace

// Every row registered here has a CTest test of its own, read from this
// file by dorvex_table_rows (cmake/TableRows.cmake): a row it cannot read
// would never run.
TEST(FaultMatrixRows, EachRowIsACTestTestOfItsOwn) { support::expectRowsAsRead(DORVEX_FAULT_ROWS); }
