// Dorvex.exe: loads Dorvex_main.dll from its own folder and exits with the
// result of its "main"; explains itself alone on the command line, names
// what is missing from its folder, and prints what a failed run recorded in
// the system log.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "binaries.h"
#include "launcher_test_rows.h"
#include "manifest_format.h"
#include "rows.h"
#include "stop_events.h"
#include "support.h"

namespace {

const std::vector<const wchar_t*> kRuntime = {DORVEX_RUNTIME_NAMES};

// A folder holding Dorvex.exe, the files of build\bin named, and, when
// given, a Dorvex_main.dll taken from elsewhere.
std::wstring launcherFolder(const wchar_t* name, const std::vector<const wchar_t*>& files,
                            const std::wstring& mainDll = L"") {
    std::wstring folder = support::tempFolder(std::wstring(L"launcher ") + name);
    std::wstring bin = support::binFolder();
    EXPECT_TRUE(support::copyFile(bin + L"\\Dorvex.exe", folder + L"\\Dorvex.exe"));
    for (auto* f : files) EXPECT_TRUE(support::copyFile(bin + L"\\" + f, folder + L"\\" + f));
    if (!mainDll.empty()) {
        EXPECT_TRUE(support::copyFile(mainDll, folder + L"\\Dorvex_main.dll"));
    }
    return folder;
}

// The whole bundle but for the files named.
std::vector<const wchar_t*> bundleWithout(std::vector<std::wstring> left) {
    std::vector<const wchar_t*> files;
    for (auto* f : {DORVEX_PRODUCT_DLLS, DORVEX_RUNTIME_NAMES})
        if (std::find(left.begin(), left.end(), f) == left.end()) files.push_back(f);
    return files;
}

std::wstring fixture(const wchar_t* kind) {
    return support::binFolder() + L"\\..\\fixtures\\" + kind + L"\\Dorvex_main.dll";
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// <common program files>\Ostrel\<name>.
std::wstring makersFolder(const wchar_t* name) {
    wchar_t common[MAX_PATH] = {};
    EXPECT_GE(
        SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, common),
        0);
    return std::wstring(common) + L"\\Ostrel\\" + name;
}

std::string today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    return day;
}

// The help as a user reads it: one text on standard output, each line
// within 80 columns (the program's path and the log folder, which are the
// machine's, counted as "Dorvex.exe" and "L"); the identity first; the
// run's usage line and one for each mode, each mode also explained; every
// help and version option and every result code named; the system log's
// folder on a line of its own.
void helpHolds(const std::string& out, const std::string& p, const std::string& logFolder) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the help ends without a line end:\n" << out;
        lines.push_back(out.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Dorvex " + support::buildIdentity() + " ", 0), 0u) << lines[0];
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    auto startsALine = [&](const std::string& begin) {
        for (auto& line : lines)
            if (line.rfind(begin, 0) == 0) return true;
        return false;
    };
    for (std::string line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        for (auto [machine, shown] : {std::pair{p, "Dorvex.exe"}, {logFolder, "L"}})
            for (size_t at; (at = line.find(machine)) != std::string::npos;)
                line.replace(at, machine.size(), shown);
        size_t columns = 0;
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
        EXPECT_LE(columns, 80u) << line;
    }
    EXPECT_TRUE(has("usage: " + p + " DeviceId TargetId ResultsPath AppDataDirectoryPath")) << out;
    for (const char* mode :
         {" --check <results folder or archive>", " --compare <results folder or archive>",
          " --mask <results folder or archive>", " --logging-off", " --self-check [folder]"}) {
        EXPECT_TRUE(startsALine("       " + p + mode)) << mode << "\n" << out;
        EXPECT_TRUE(startsALine(std::string("  ") + (mode + 1))) << mode << "\n" << out;
    }
    EXPECT_TRUE(
        has("       " + p + " /? | -? | -h | /h | --help | /help | -v | --version | /version"))
        << out;
    for (const char* code : {"  0 ", "  1 ", "  2147483647 ", "  3221225786 "})
        EXPECT_TRUE(startsALine(code)) << code << "\n" << out;
    for (const char* argument :
         {"  DeviceId ", "  TargetId ", "  ResultsPath ", "  AppDataDirectoryPath "})
        EXPECT_TRUE(startsALine(argument)) << argument << "\n" << out;
    EXPECT_TRUE(has("  " + logFolder)) << out;
}

}  // namespace

TEST(Launcher, ExitsWithTheFullResultOfMain) {
    std::wstring folder = launcherFolder(L"ok", kRuntime, fixture(L"main"));
    // Started from elsewhere: the DLL is found beside the launcher.
    auto r = support::run(L"\"" + folder + L"\\Dorvex.exe\" a b", L"C:\\");
    EXPECT_EQ(r.exitCode, 2147483646u);
    EXPECT_EQ(r.out, "fixture main ran\r\n");  // the runtime's text mode
    EXPECT_EQ(r.err, "");
    support::removeTree(folder);
}

namespace {

// ------------------------------------------------------------ the launcher's cases
// Each row is a test of its own, LauncherCases.<group>/<row>, and a CTest
// test of that name (dorvex_table_rows reads the names below). It lays out
// a folder with Dorvex.exe and the files the row names, starts the launcher
// by its full path (whose form is the prefix of its messages) from a work
// folder, and checks the result, standard output and standard error, and
// that the system log folder the row names holds exactly the records laid
// before the run plus the one the row wants. The rows of TheClosingBlock,
// further down, are the launcher after a run that left its manifest.

// What every row finds: a work folder with a log folder, an app-data
// folder, a file where a folder is wanted, a folder with a space, a file
// that is no program, and in the log folder records that are not this
// run's: another process now, and every process id that Wine or Windows
// gives, long ago.
class LauncherCase : public ::testing::Test {
public:
    void SetUp() override {
        work = support::testFolder(L"launcher");
        logs = work + L"\\logs";
        appData = work + L"\\appdata";
        notAFolder = work + L"\\a file";
        spaced = work + L"\\with space";
        garbageDll = work + L"\\garbage.dll";
        support::makeFolders(logs);
        support::makeFolders(appData);
        support::makeFolders(spaced);
        ASSERT_TRUE(support::writeFile(notAFolder, "not a folder"));
        ASSERT_TRUE(support::writeFile(garbageDll, "this is no program file"));
        std::string others = "2099-01-01T00:00:00.000\t1\tother.exe\tYSLog\t5\tanother process\n";
        for (unsigned pid = 4; pid <= 65536; pid += 4)
            others += "2000-01-01T00:00:00.000\t" + std::to_string(pid) +
                      "\tDorvex.exe\tYSLog\t5\tan earlier process with this id\n";
        logFile = "ketu." + today() + ".log";
        ASSERT_TRUE(support::writeFile(logs + L"\\" + support::wide(logFile), others));
        logsText = support::utf8(logs);
        // This prefix has no installation of the maker's: the launcher names
        // the missing sync library folder before what a failed run recorded.
        ASSERT_FALSE(support::isFolder(makersFolder(L"Dravenly")));
    }
    void TearDown() override { support::removeTree(work); }

    std::string libraryMissing(const std::string& p) {
        return p + ": the maker's sync library folder is missing: " +
               support::utf8(makersFolder(L"Dravenly")) + "\n";
    }
    std::string wrongNumber(const std::string& p, int n) {
        return p + ": Incorrect number of parameters (" + std::to_string(n) +
               ") specified. 4 Needed.\n" + p + ": usage: " + p +
               " DeviceId TargetId ResultsPath AppDataDirectoryPath\n";
    }

    std::wstring work, logs, appData, notAFolder, spaced, garbageDll;
    std::string logFile, logsText;
};

// The system log folder of a row: KETU_LOG_DIR set to the work folder's log
// folder or to a file, or unset (APPDATA names the app-data folder).
enum class LogDir { logs, unset, aFile };

// A text made from the program's name as printed, p; "\n" stands for the
// console's "\r\n".
using Said = std::function<std::string(LauncherCase&, const std::string& p)>;

// Fields in the order a row names them; all but name and exitCode may be
// left out.
struct Row {
    std::string name;  // a C identifier
    std::vector<const wchar_t*> files = {};  // from build\bin, beside Dorvex.exe
    // A Dorvex_main.dll from elsewhere, if any.
    std::function<std::wstring(LauncherCase&)> mainDll = nullptr;
    std::function<std::wstring(LauncherCase&)> arguments = nullptr;  // none when not set
    LogDir logDir = LogDir::logs;
    DWORD exitCode;
    Said out = nullptr, err = nullptr;  // nothing when not set
    // In place of `out`: what standard output must hold (the help).
    std::function<void(LauncherCase&, const std::string& p, const std::string& out)> outHolds =
        nullptr;
    bool errIsPrefix = false;  // for a system message text, which Wine words its own way
    bool recordsTheRun = false;  // the run adds its one record to the log folder
};

void runLauncherRow(LauncherCase& c, const Row& row) {
    std::wstring folder =
        launcherFolder(L"case", row.files, row.mainDll ? row.mainDll(c) : std::wstring());
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", row.logDir == LogDir::logs ? c.logs.c_str()
                                                       : row.logDir == LogDir::aFile
                                                           ? c.notAFolder.c_str()
                                                           : nullptr);
    support::ScopedEnvironment appDataVariable(L"APPDATA", c.appData.c_str());
    std::wstring program = folder + L"\\Dorvex.exe";
    auto r =
        support::run(L"\"" + program + L"\" " + (row.arguments ? row.arguments(c) : L""), c.work);
    const std::string p = support::utf8(program);
    EXPECT_EQ(r.exitCode, row.exitCode);
    if (row.outHolds)
        row.outHolds(c, p, r.out);
    else
        EXPECT_EQ(r.out, crlf(row.out ? row.out(c, p) : ""));
    std::string err = crlf(row.err ? row.err(c, p) : "");
    if (row.errIsPrefix) {
        EXPECT_EQ(r.err.substr(0, err.size()), err);
        EXPECT_GT(r.err.size(), err.size());  // the system's text follows
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    } else {
        EXPECT_EQ(r.err, err);
    }
    support::removeTree(folder);
    // A failed run added its record to the file it named, and nothing else.
    std::vector<support::LogRecord> records = support::readLogRecords(c.logs);
    ASSERT_EQ(records.size(), 1u + 16384u + (row.recordsTheRun ? 1u : 0u));
    if (row.recordsTheRun) {
        EXPECT_EQ(records.back().text, "unable to load Brindel DLL due to Win32 error 126");
    }
}

// Registers each row as the test LauncherCases.<group>/<row>.
bool group(const char* name, std::vector<Row> rows) {
    return support::registerRows<LauncherCase, Row, runLauncherRow>("LauncherCases", name, rows);
}

std::function<std::wstring(LauncherCase&)> written(const std::wstring& arguments) {
    return [arguments](LauncherCase&) { return arguments; };
}
std::function<std::wstring(LauncherCase&)> fixtureMain(const wchar_t* kind) {
    return [kind](LauncherCase&) { return fixture(kind); };
}
void help(LauncherCase& c, const std::string& p, const std::string& out) {
    helpHolds(out, p, c.logsText);
}
std::string version(LauncherCase&, const std::string&) {
    return "Dorvex " + support::buildIdentity() + "\n";
}
std::string mainRan(LauncherCase&, const std::string&) { return "fixture main ran\n"; }
std::string folderOf(const std::string& p) { return p.substr(0, p.rfind('\\')); }

// Help and version need nothing beside the launcher.
[[maybe_unused]] const bool kHelpAndVersion = group(
    "HelpAndVersion",
    {
        Row{.name = "slash_question_mark",
            .arguments = written(L"/?"),
            .exitCode = 0,
            .outHolds = help},
        Row{.name = "dash_question_mark",
            .arguments = written(L"-?"),
            .exitCode = 0,
            .outHolds = help},
        Row{.name = "dash_h", .arguments = written(L"-h"), .exitCode = 0, .outHolds = help},
        Row{.name = "dash_dash_help",
            .arguments = written(L"--help"),
            .exitCode = 0,
            .outHolds = help},
        Row{.name = "slash_h", .arguments = written(L"/h"), .exitCode = 0, .outHolds = help},
        Row{.name = "slash_help", .arguments = written(L"/help"), .exitCode = 0, .outHolds = help},
        Row{.name = "dash_dash_help_with_the_default_log_folder",
            .arguments = written(L"--help"),
            .logDir = LogDir::unset,
            .exitCode = 0,
            .outHolds =
                [](LauncherCase& c, const std::string& p, const std::string& out) {
                    helpHolds(out, p, support::utf8(c.appData) + "\\Ostrel\\Logs");
                }},
        Row{.name = "dash_dash_version",
            .arguments = written(L"--version"),
            .exitCode = 0,
            .out = version},
        Row{.name = "dash_v", .arguments = written(L"-v"), .exitCode = 0, .out = version},
        Row{.name = "slash_version",
            .arguments = written(L"/version"),
            .exitCode = 0,
            .out = version},
        // Options in any case.
        Row{.name = "slash_capital_H",
            .arguments = written(L"/H"),
            .exitCode = 0,
            .outHolds = help},
        Row{.name = "dash_dash_capital_VERSION",
            .arguments = written(L"--VERSION"),
            .exitCode = 0,
            .out = version},
    });

// Only alone do they speak for the launcher; otherwise main has them.
// A command as the launcher suggests it, in cmd and in PowerShell: options
// bare, every other word quoted.
std::string typed(const std::string& p, const std::vector<std::string>& words) {
    std::string cmd = "\"" + p + "\"", ps = "& '" + p + "'";
    for (const std::string& w : words) {
        cmd += " " + (w[0] == '-' ? w : "\"" + w + "\"");
        ps += " " + (w[0] == '-' ? w : "'" + w + "'");
    }
    return "  in cmd:        " + cmd + "\n  in PowerShell: " + ps + "\n";
}

// A mode among other arguments: a run when the first is none of ours, else
// (it begins with "--", or "/" and a letter) a mistake that runs nothing;
// the fixture's main would say that it ran.
[[maybe_unused]] const bool kHelpAndVersionAmongOtherArguments = group(
    "HelpAndVersionAmongOtherArguments",
    {
        Row{.name = "dash_dash_help_and_more",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"--help x"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": --help does not take 1 argument; nothing was run.\n" + p +
                           ": usage: " + p + " --help\n";
                }},
        Row{.name = "dash_dash_version_after_another",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"a --version"),
            .exitCode = 2147483646,
            .out = mainRan},
        // Four arguments whose first is an option of ours: never a run.
        Row{.name = "dash_dash_check_and_three_more",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"--check T1 a b"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": --check does not take 3 arguments; nothing was run.\n" + p +
                           ": usage: " + p + " --check <results folder or archive>\n";
                }},
        // A lone unknown option: the nearest named, with its usage.
        Row{.name = "an_unknown_option",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"--chek"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p +
                           ": --chek is no option of Dorvex; the nearest is --check; nothing was "
                           "run.\n" +
                           p + ": usage: " + p + " --check <results folder or archive>\n";
                }},
    });

// A first argument that begins with "--", or "/" and a letter, is a
// mistyped option, whatever follows: nothing runs, and a misspelt option
// comes back as the command to type.
[[maybe_unused]] const bool kMistypedOptions = group(
    "MistypedOptions",
    {
        Row{.name = "chek_with_a_folder",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = [](LauncherCase& c) { return L"--chek \"" + c.spaced + L"\""; },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return p +
                           ": --chek is no option of Dorvex; the nearest is --check; nothing was "
                           "run. Did you mean:\n" +
                           typed(p, {"--check", support::utf8(c.spaced)});
                }},
        Row{.name = "mask_with_keyword_for_keywords",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"--mask X --keyword F"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p +
                           ": --keyword is no option of Dorvex; the nearest is --keywords; "
                           "nothing was run. Did you mean:\n" +
                           typed(p, {"--mask", "X", "--keywords", "F"});
                }},
        Row{.name = "slash_and_a_misspelt_option_among_four",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"/Chekc X Y Z"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p +
                           ": /Chekc is no option of Dorvex; the nearest is --check; nothing was "
                           "run.\n" +
                           p + ": usage: " + p + " --check <results folder or archive>\n";
                }},
        Row{.name = "an_option_near_none_of_ours",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"--frobnicate a b c"),
            .exitCode = 1,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p +
                           ": --frobnicate is no option of Dorvex, and a DeviceId does not begin "
                           "with --; nothing was run. To see the options:\n" +
                           typed(p, {"--help"});
                }},
        // ResultsPath holds the maker's Logs folder, AppDataDirectoryPath none:
        // refused before the run, with the two the other way round.
        Row{.name = "the_two_folders_swapped",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments =
                [](LauncherCase& c) {
                    support::makeFolders(c.spaced + L"\\Logs\\Tandrel");
                    return L"dev T1 \"" + c.spaced + L"\" \"" + c.appData + L"\"";
                },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return p + ": ResultsPath " + support::utf8(c.spaced) +
                           " holds the maker's Logs folder and AppDataDirectoryPath " +
                           support::utf8(c.appData) +
                           " does not: the two paths look swapped (ResultsPath comes before "
                           "AppDataDirectoryPath); nothing was run. Run it with the two the "
                           "other way round:\n" +
                           typed(p,
                                 {"dev", "T1", support::utf8(c.appData), support::utf8(c.spaced)});
                }},
        // A DeviceId of other texts is a run.
        Row{.name = "a_DeviceId_with_one_dash",
            .files = kRuntime,
            .mainDll = fixtureMain(L"main"),
            .arguments = written(L"-dev T1 a b"),
            .exitCode = 2147483646,
            .out = mainRan},
    });

// Missing files are named, the ones that are there are not.
[[maybe_unused]] const bool kMissingOrBrokenFiles = group(
    "MissingOrBrokenFiles",
    {
        Row{.name = "the_launcher_alone",
            .exitCode = 2147483647,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": cannot start: " + folderOf(p) +
                           " lacks these files of Dorvex: Zv.dll, Brindel.dll, KETU.dll, "
                           "Dorvex_main.dll, libgcc_s_dw2-1.dll, libstdc++-6.dll, "
                           "libwinpthread-1.dll\n";
                }},
        Row{.name = "no_Zv_dll_and_no_libstdcxx",
            .files = bundleWithout({L"Zv.dll", L"libstdc++-6.dll"}),
            .arguments = written(L"D T C:\\ C:\\"),
            .exitCode = 2147483647,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": cannot start: " + folderOf(p) +
                           " lacks these files of Dorvex: Zv.dll, libstdc++-6.dll\n";
                }},
        Row{.name = "not_a_program_file",
            .files = bundleWithout({L"Dorvex_main.dll"}),
            .mainDll = [](LauncherCase& c) { return c.garbageDll; },
            .exitCode = 2147483647,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": cannot load " + folderOf(p) + "\\Dorvex_main.dll: Win32 error ";
                },
            .errIsPrefix = true},
        Row{.name = "no_export",
            .files = bundleWithout({L"Dorvex_main.dll"}),
            .mainDll = fixtureMain(L"no_main"),
            .exitCode = 2147483647,
            .err =
                [](LauncherCase&, const std::string& p) {
                    return p + ": cannot find the export \"main\" in " + folderOf(p) +
                           "\\Dorvex_main.dll: Win32 error ";
                },
            .errIsPrefix = true},
    });

// The real run without Brindel.dll ends before it reads its arguments;
// what it recorded is printed, the other records not.
[[maybe_unused]] const bool kWhatAFailedRunRecorded = group(
    "WhatAFailedRunRecorded",
    {
        Row{.name = "no_Brindel_dll",
            .files = bundleWithout({L"Brindel.dll"}),
            .exitCode = 2147483647,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return c.libraryMissing(p) + p +
                           ": the run ended with 2147483647; it recorded in " + c.logsText + "\\" +
                           c.logFile + ":\n  unable to load Brindel DLL due to Win32 error 126\n";
                },
            .recordsTheRun = true},
        Row{.name = "no_Brindel_dll_in_the_default_log_folder",
            .files = bundleWithout({L"Brindel.dll"}),
            .logDir = LogDir::unset,
            .exitCode = 2147483647,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return c.libraryMissing(p) + p +
                           ": the run ended with 2147483647; it recorded in " +
                           support::utf8(c.appData) + "\\Ostrel\\Logs\\" + c.logFile +
                           ":\n  unable to load Brindel DLL due to Win32 error 126\n";
                }},
        Row{.name = "no_Brindel_dll_and_no_log_written",
            .files = bundleWithout({L"Brindel.dll"}),
            .logDir = LogDir::aFile,
            .exitCode = 2147483647,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return c.libraryMissing(p) + p +
                           ": the run ended with 2147483647 and recorded nothing in " +
                           support::utf8(c.notAFolder) + "\\" + c.logFile + "\n";
                }},
    });

// The run refuses the arguments; the launcher adds the likely cause.
[[maybe_unused]] const bool kLikelyCauses = group(
    "LikelyCauses",
    {
        Row{.name = "a_backslash_before_a_closing_quote",
            .files = bundleWithout({}),
            .arguments =
                [](LauncherCase& c) { return L"D T \"" + c.work + L"\\\" \"" + c.appData + L"\""; },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return c.wrongNumber(p, 3) + p +
                           ": likely cause: an argument holds a double quote (" +
                           support::utf8(c.work) + "\" " + support::utf8(c.appData) +
                           "): a backslash just before a closing quote, as in \"C:\\Results\\\", "
                           "keeps that quote in the argument and runs on into the next one. "
                           "Leave out the last backslash (\"C:\\Results\") or double it "
                           "(\"C:\\Results\\\\\").\n";
                }},
        Row{.name = "a_path_with_a_space_unquoted",
            .files = bundleWithout({}),
            .arguments =
                [](LauncherCase& c) { return L"D T " + c.spaced + L" \"" + c.appData + L"\""; },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return c.wrongNumber(p, 5) + p + ": likely cause: the path \"" +
                           support::utf8(c.spaced) +
                           "\" holds a space and stands without double quotes, so it counts as 2 "
                           "arguments: put it in double quotes.\n";
                }},
        Row{.name = "APPDATA_as_PowerShell_passes_it",
            .files = bundleWithout({}),
            .arguments =
                [](LauncherCase& c) { return L"D T \"" + c.work + L"\" %APPDATA%\\Ostrel"; },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return p + ": AppDataDirectoryPath is not an existing folder: " +
                           support::utf8(c.work) + "\\%APPDATA%\\Ostrel\n" + p +
                           ": likely cause: %APPDATA%\\Ostrel names a variable that was not "
                           "expanded: PowerShell passes %NAME% as it stands. In PowerShell write "
                           "$env:NAME (\"$env:APPDATA\\Ostrel\"), or give the full path.\n";
                }},
        // Typed in cmd, a variable that is not set stays as it stands:
        // PowerShell is not to blame.
        Row{.name = "a_variable_that_is_not_set",
            .files = bundleWithout({}),
            .arguments =
                [](LauncherCase& c) { return L"D T \"" + c.work + L"\" %DORVEX_NOT_SET%\\Ostrel"; },
            .exitCode = 1,
            .err =
                [](LauncherCase& c, const std::string& p) {
                    return p + ": AppDataDirectoryPath is not an existing folder: " +
                           support::utf8(c.work) + "\\%DORVEX_NOT_SET%\\Ostrel\n" + p +
                           ": likely cause: %DORVEX_NOT_SET%\\Ostrel names the variable "
                           "%DORVEX_NOT_SET%, which is not set here, so the shell passed it as it "
                           "stands. Give the full path instead.\n";
                }},
    });

}  // namespace

// Every row registered here has a CTest test of its own, read from this
// file by dorvex_table_rows (cmake/TableRows.cmake).
TEST(LauncherCaseRows, EachRowIsACTestTestOfItsOwn) {
    support::expectRowsAsRead(DORVEX_LAUNCHER_ROWS);
}

namespace {

struct Outcome {
    DWORD exitCode = 0;
    std::string out, err;
    size_t takenMB = 0;  // reserved below 2 GB before it ran
    bool freeBelow2GB = true;  // a free 64 KB block below 2 GB was left
    size_t highKB = 0;  // the most it had committed for itself above 2 GB
};

constexpr uintptr_t kTwoGB = 0x80000000u;

// Samples, until it ends or stop is set, the most memory a process has
// committed for itself above 2 GB. Under Wine a query of another process's
// memory waits for that process to answer, and one that is exiting may
// never answer (seen): a sampler stuck so is left behind, with its state.
struct Sampler {
    HANDLE process = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<size_t> highKB{0};
};

DWORD WINAPI sampleAbove2GB(void* state) {
    auto* s = static_cast<Sampler*>(state);
    while (!s->stop && WaitForSingleObject(s->process, 50) == WAIT_TIMEOUT) {
        size_t bytes = 0;
        for (uintptr_t at = kTwoGB; at >= kTwoGB;) {
            MEMORY_BASIC_INFORMATION m;
            if (!VirtualQueryEx(s->process, reinterpret_cast<void*>(at), &m, sizeof m)) break;
            if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) bytes += m.RegionSize;
            at = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
        }
        s->highKB = std::max<size_t>(s->highKB, bytes >> 10);
    }
    return 0;
}

// Runs a command line with its output in files. With `takeLowMemory`,
// every free block of the new process's address space below 2 GB is
// reserved before it runs a line of its own: what it allocates (the heap's
// new segments, the objects of Zv, the buffers of the reports and of the
// launcher) then lies above 2 GB.
Outcome runAbove2GB(const std::wstring& commandLine, const std::wstring& cwd, bool takeLowMemory,
                    const std::wstring& scratch) {
    support::Started started(commandLine, cwd, scratch);
    const HANDLE process = started.process();
    Outcome o;
    const uintptr_t twoGB = kTwoGB;
    auto freeBlocks = [&](bool reserve) {
        bool any = false;
        for (uintptr_t at = 0x10000; at < twoGB;) {
            MEMORY_BASIC_INFORMATION m;
            if (!VirtualQueryEx(process, reinterpret_cast<void*>(at), &m, sizeof m)) break;
            uintptr_t end = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
            uintptr_t from = (at + 0xFFFF) & ~uintptr_t(0xFFFF), to = std::min(end, twoGB);
            if (m.State == MEM_FREE && to > from) {
                if (reserve && VirtualAllocEx(process, reinterpret_cast<void*>(from), to - from,
                                              MEM_RESERVE, PAGE_NOACCESS))
                    o.takenMB += (to - from) >> 20;
                else
                    any = true;
            }
            at = end;
        }
        return any;
    };
    if (takeLowMemory) {
        freeBlocks(true);
        o.freeBelow2GB = freeBlocks(false);
    }
    // While it runs: the most memory it had committed for itself above 2 GB.
    auto* sampler = new Sampler;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &sampler->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    win32::KernelObject sampling(CreateThread(nullptr, 0, sampleAbove2GB, sampler, 0, nullptr));
    started.resume();
    EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0) << "timed out";
    sampler->stop = true;
    const bool sampled = sampling && WaitForSingleObject(sampling.get(), 10000) == WAIT_OBJECT_0;
    o.highKB = sampler->highKB;
    if (sampled) {
        CloseHandle(sampler->process);
        delete sampler;
    }
    support::Run r = started.finish();
    EXPECT_FALSE(r.timedOut);
    o.exitCode = r.exitCode;
    o.out = r.out;
    o.err = r.err;
    return o;
}

std::string report(const std::wstring& folder, const wchar_t* name) {
    std::string text;
    return support::readFile(folder + L"\\" + name, &text) ? text : "<none>";
}

}  // namespace

// Dorvex.exe is large-address-aware: it and the DLLs it loads get pointers
// above 2 GB. They are safe there: nothing of ours stores a pointer in a
// signed number or compares pointers as signed numbers (the call stack's
// offsets are unsigned differences), and the runtime (msvcrt, libstdc++,
// libgcc) works with any address. Shown with a whole diagnostic whose
// process finds nothing free below 2 GB, so that its heap grows above
// 2 GB (without the flag, Wine keeps it below, in its own reserve): it gives
// what a run with the usual address space gives.
TEST(Launcher, AWholeDiagnosticWithItsMemoryAbove2GBGivesTheUsualResults) {
    std::string image;
    ASSERT_TRUE(support::readFile(support::binFolder() + L"\\Dorvex.exe", &image));
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32), image.size());
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u);  // the same commit builds the same file

    support::Installation install;
    install.layOut();
    install.tarnixLeavesLogsIn(install.appData());
    std::wstring own = launcherFolder(L"own folder", bundleWithout({}));
    std::wstring scratch = install.root() + L"\\scratch";
    support::makeFolders(scratch);
    Outcome runs[2];
    for (int above = 0; above < 2; ++above) {
        SCOPED_TRACE(above ? "memory above 2 GB" : "usual address space");
        std::wstring results = install.root() + L"\\results" + std::to_wstring(above);
        support::makeFolders(results);
        runs[above] = runAbove2GB(L"\"" + own + L"\\Dorvex.exe\" dev T1 \"" + results + L"\" \"" +
                                      install.appData() + L"\"",
                                  install.root(), above == 1, scratch);
        EXPECT_EQ(runs[above].exitCode, 0u) << runs[above].err;
        EXPECT_NE(report(results, L"XEMB Versions"), "<none>");
        EXPECT_NE(report(results, L"XEMB Time Zones"), "<none>");
        EXPECT_NE(report(results, L"OstrelTandrel.exe.00.log"), "<none>");
        if (above) {
            EXPECT_GT(runs[1].takenMB, 512u);  // Wine's own areas hold the rest
            EXPECT_FALSE(runs[1].freeBelow2GB);
            EXPECT_GE(runs[1].highKB, 1024u) << "usual: " << runs[0].highKB << " KB";
            EXPECT_EQ(runs[1].out, runs[0].out);
            // Standard error up to the launcher's closing block, which names
            // each run's own folder.
            auto untilTheBlock = [](const std::string& err) {
                return err.substr(0, err.find("\r\nResults folder: "));
            };
            EXPECT_EQ(untilTheBlock(runs[1].err), untilTheBlock(runs[0].err));
            // The archive, deflated with its buffers above 2 GB, as usual.
            EXPECT_EQ(runs[1].err.find("\r\nArchive: Dorvex-") != std::string::npos,
                      runs[0].err.find("\r\nArchive: Dorvex-") != std::string::npos);
            for (auto* name : {L"XEMB Versions", L"XEMB Time Zones"})
                EXPECT_EQ(report(results, name), report(install.root() + L"\\results0", name));
        }
    }
    EXPECT_NE(runs[0].out.find("Diagnostics completed!"), std::string::npos) << runs[0].out;
    install.clean();
    support::removeTree(own);
}

// ------------------------------------------------------------ after a run

namespace {

// Every character outside A-Z a-z 0-9 . _ - as '_'.
std::string safe(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        out += (iswascii(c) && (iswalnum(c) || c == L'.' || c == L'_' || c == L'-'))
                   ? static_cast<char>(c)
                   : '_';
        if (c >= 0xD800 && c <= 0xDBFF) ++i;
    }
    return out;
}

std::vector<std::wstring> archivesIn(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((folder + L"\\Dorvex-*.zip").c_str(), &found));
    if (find) do
            out.push_back(found.cFileName);
        while (FindNextFileW(find.get(), &found));
    return out;
}

// The run's files in <work>\results (a large one that deflates in many
// pieces among them), and a launcher folder whose Dorvex_main.dll is a
// fixture that writes the manifest laid in a template file, a manifest of
// those real files.
struct RunsFiles {
    void layOut(const std::wstring& workFolder) {
        work = workFolder;
        results = work + L"\\results";
        support::makeFolders(results);
        folder = launcherFolder(L"archive", kRuntime, fixture(L"manifest_main"));
        program = folder + L"\\Dorvex.exe";
        p = support::utf8(program);
        std::string large;
        uint32_t x = 12345;
        for (int i = 0; i < 2600000; ++i) {  // blocks of 1 MiB, the last one short
            x = x * 1103515245u + 12345u;
            large += (i % 3) ? static_cast<char>(x >> 24) : "sync "[i % 5];
        }
        files = {
            {L"XEMB Versions", "Brindel.dll 7.3.0.12\n"},
            {L"XEMB Time Zones", "DST none\n"},
            {L"OstrelTandrel.exe.00.log", large},
            {L"ketu.2026-12-21.log", "ketu log of the day before\n"},
            {L"M\u00fcller \u2603.log", "a log named outside ASCII\n"},
            {L"empty.log", ""},
        };
        for (auto& [name, bytes] : files)
            ASSERT_TRUE(support::writeFile(results + L"\\" + name, bytes));
        digest = support::treeDigest(results);
        // The archive names the computer as the manifest does.
        prefix = "Dorvex-.._T1____-" + safe(computer) + "-";
        templateFile = work + L"\\manifest template";
        manifestVariable = std::make_unique<support::ScopedEnvironment>(L"DORVEX_FIXTURE_MANIFEST",
                                                                        templateFile.c_str());
    }
    ~RunsFiles() {
        if (!folder.empty()) support::removeTree(folder);
    }

    std::string manifestOf(const std::string& steps, const std::string& outcome, int result,
                           const std::string& started, bool all = true,
                           const std::string& facts = "") const {
        std::string text = "Dorvex: " + support::buildIdentity() + "\nStarted: " + started +
                           " (local time UTC+00:00)\nComputer: " + support::utf8(computer) + "\n" +
                           facts + steps + "Outcome: " + outcome +
                           "\nResult: " + std::to_string(result) + "\n";
        for (auto& [name, bytes] : files)
            text += manifest::fileLines(support::utf8(name), bytes.size(), digest.at(name));
        if (!all) text += manifest::fileLines("gone.log", 3, std::string(64, 'a'));
        return text;
    }
    // The fixture writes `manifest` and ends with `result`. A relative
    // ResultsPath, while the run leaves the folder it started in.
    support::Run run(const std::string& manifest, int result) const {
        EXPECT_TRUE(support::writeFile(templateFile, manifest));
        support::ScopedEnvironment resultVariable(L"DORVEX_FIXTURE_RESULT",
                                                  std::to_wstring(result).c_str());
        return support::run(L"\"" + program + L"\" dev \"" + target + L"\" results C:\\", work);
    }

    // A TargetId with every kind of character a name could leave by.
    const std::wstring target = L"..\\T1:\u00e9\U0001F600/";
    const std::wstring computer = L"B\u00fcro-PC 1";
    std::wstring work, results, folder, program, templateFile;
    std::string p, prefix;  // the program's path as printed; the archive's name up to its time
    std::vector<std::pair<std::wstring, std::string>> files;
    std::map<std::wstring, std::string> digest;
    std::unique_ptr<support::ScopedEnvironment> manifestVariable;
};

const std::string kStepsUpTo =
    "Step report versions: completed in 0.4 s\nStep report time zones: completed in 0.1 s\n"
    "Step adjust working directory: completed in 0.0 s\n"
    "Step enable logging: completed in 0.3 s\n";
const std::string kAllSteps = kStepsUpTo +
                              "Step start sync: completed in 2.0 s\n"
                              "Step wait for sync to finish: completed in 9.0 s\n"
                              "Step disable logging: completed in 0.3 s\n"
                              "Step move logs: completed in 0.2 s\n";

namespace closing {

// Fields in the order a row names them; said and archive may be left out.
struct Row {
    std::string name;  // a C identifier
    std::function<std::string(const RunsFiles&)> manifest;  // what the run leaves
    int result;
    // Lines of the closing block, in order; none: no block.
    std::function<std::vector<std::string>(const RunsFiles&)> said = nullptr;
    bool archive = false;  // one is made
    // After the checks: takes away what the row laid that Wine cannot
    // remove (a link of the host).
    std::function<void(const RunsFiles&)> after = nullptr;
};

// The launcher after the run: its output, the closing block, line by line,
// and the archive, its name, its checksum beside it and no part left.
void runClosingRow(LauncherCase& c, const Row& row) {
    RunsFiles f;
    ASSERT_NO_FATAL_FAILURE(f.layOut(c.work));
    auto r = f.run(row.manifest(f), row.result);
    struct After {
        const Row& row;
        const RunsFiles& f;
        ~After() {
            if (row.after) row.after(f);
        }
    } after{row, f};
    EXPECT_EQ(r.exitCode, static_cast<DWORD>(row.result));
    EXPECT_EQ(r.out, "Performing Dorvex for Marivo!\r\n\r\n");
    std::vector<std::wstring> made = archivesIn(f.results);
    ASSERT_EQ(made.size(), row.archive ? 1u : 0u);
    const std::vector<std::string> said = row.said ? row.said(f) : std::vector<std::string>();
    if (said.empty()) {
        EXPECT_EQ(r.err, "");
        return;
    }
    auto lines = support::splitLines(r.err);
    ASSERT_GE(lines.size(), said.size() + 1) << r.err;
    EXPECT_EQ(lines[0], "\r");  // the block stands apart from the run's lines
    for (size_t i = 0; i < said.size(); ++i) EXPECT_EQ(lines[i + 1], said[i] + "\r");
    if (!row.archive) return;
    const std::wstring archive = f.results + L"\\" + made[0];
    std::string name = support::utf8(made[0]);
    EXPECT_EQ(name.rfind(f.prefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), f.prefix.size() + 16 + 4) << name;  // yyyymmddThhmmssZ.zip
    std::string sums = "<none>";
    support::readFile(archive + L".sha256", &sums);
    ASSERT_EQ(sums.size(), 64 + 2 + name.size() + 1) << sums;
    EXPECT_EQ(sums.substr(64), "  " + name + "\n");
    // Its full path on a line of its own, its size and checksum, and both
    // to send.
    ASSERT_EQ(lines.size(), said.size() + 9) << r.err;
    EXPECT_EQ(lines[said.size() + 1], "Archive:\r");
    EXPECT_EQ(lines[said.size() + 2], "  " + support::utf8(archive) + "\r");
    std::string bytes;
    ASSERT_TRUE(support::readFile(archive, &bytes));
    EXPECT_EQ(lines[said.size() + 3], "Size: " + std::to_string(bytes.size()) +
                                          " bytes; SHA-256: " + sums.substr(0, 64) + ", also in " +
                                          name + ".sha256 beside it\r");
    EXPECT_EQ(lines[said.size() + 4], "Send both files, " + name + " and " + name +
                                          ".sha256, to whoever asked for these diagnostics.\r");
    // And how to send it without names.
    EXPECT_EQ(lines[said.size() + 5],
              "Where names of people and machines must not leave, send the masked copy that\r");
    EXPECT_EQ(lines[said.size() + 6], "this makes instead:\r");
    EXPECT_EQ(lines[said.size() + 7],
              "  in cmd:        \"" + f.p + "\" --mask \"" + support::utf8(f.results) + "\"\r");
    EXPECT_EQ(lines[said.size() + 8],
              "  in PowerShell: & '" + f.p + "' --mask '" + support::utf8(f.results) + "'\r");
    EXPECT_EQ(support::treeDigest(f.results).count(made[0] + L".1.part"), 0u);
}

bool group(const char* name, std::vector<Row> rows) {
    return support::registerRows<LauncherCase, Row, runClosingRow>("LauncherCases", name, rows);
}

std::string resultsFolder(const RunsFiles& f) {
    return "Results folder: " + support::utf8(f.results);
}

// A run that got past its banner and left its manifest: the closing block
// says how it went and what to send, beside one archive.
[[maybe_unused]] const bool kTheClosingBlock = group(
    "TheClosingBlock",
    {
        Row{.name = "after_an_earlier_runs_manifest",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(kAllSteps, "completed", 0, "2000-01-01T00:00:00.000Z");
                },
            .result = 0},
        Row{.name = "with_a_listed_file_missing",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(kAllSteps, "completed", 0, "@STARTED@", false);
                },
            .result = 0,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f), "Outcome: the diagnostics completed.",
                        "Archive: none: it could not be written: the results folder lacks "
                        "gone.log, which the manifest lists",
                        "Send the files of the results folder to whoever asked for these "
                        "diagnostics."};
                }},
        // A listed file that is a link of the host to the same bytes
        // elsewhere (Wine lists it as a plain file): not packed.
        Row{.name = "with_a_listed_file_that_is_a_link",
            .manifest =
                [](const RunsFiles& f) {
                    const std::wstring log = f.results + L"\\ketu.2026-12-21.log";
                    const std::wstring elsewhere = f.work + L"\\elsewhere.log";
                    std::string bytes;
                    EXPECT_TRUE(support::readFile(log, &bytes));
                    EXPECT_TRUE(support::writeFile(elsewhere, bytes));
                    EXPECT_TRUE(DeleteFileW(log.c_str()));
                    EXPECT_EQ(support::hostStatus("ln -s '" + support::hostPath(elsewhere) + "' '" +
                                                  support::hostPath(log) + "'"),
                              0);
                    return f.manifestOf(kAllSteps, "completed", 0, "@STARTED@");
                },
            .result = 0,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f), "Outcome: the diagnostics completed.",
                        "Archive: none: it could not be written: the results folder lacks "
                        "ketu.2026-12-21.log, which the manifest lists",
                        "Send the files of the results folder to whoever asked for these "
                        "diagnostics."};
                },
            .after =
                [](const RunsFiles& f) {
                    support::hostStatus(
                        "rm -f '" + support::hostPath(f.results + L"\\ketu.2026-12-21.log") + "'");
                }},
        // A file that changed after the run listed it: the packing sees it
        // as it deflates the file, and no archive is offered (none is left).
        Row{.name = "after_a_file_changed_since_the_run_listed_it",
            .manifest =
                [](const RunsFiles& f) {
                    std::string text = f.manifestOf(kAllSteps, "completed", 0, "@STARTED@");
                    std::string real = f.digest.at(L"ketu.2026-12-21.log");
                    text.replace(text.find(real + "  ketu.2026-12-21.log"), 64,
                                 std::string(64, 'b'));
                    return text;
                },
            .result = 0,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f), "Outcome: the diagnostics completed.",
                        "Archive: none: it could not be written: ketu.2026-12-21.log changed "
                        "after the run listed it in XEMB Run (27 bytes, SHA-256 " +
                            f.digest.at(L"ketu.2026-12-21.log") + "; listed: 27 bytes, SHA-256 " +
                            std::string(64, 'b') + ")",
                        "Send the files of the results folder to whoever asked for these "
                        "diagnostics."};
                }},
        Row{.name = "after_a_stop_with_logging_on",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(kStepsUpTo + "Step start sync: failed in 0.1 s\n",
                                        "failed to start sync", 1, "@STARTED@");
                },
            .result = 1,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f),
                        "Outcome: the run stopped: failed to start sync.",
                        "What went wrong: the sync tool (tarnix.exe) did not start a sync of the "
                        "target.",
                        "What to do: check that the device is connected and that TargetId names "
                        "it, then run Dorvex again into a new empty folder.",
                        "Verbose sync logging is still on; switch it off with:",
                        "  in cmd:        \"" + f.p + "\" --logging-off",
                        "  in PowerShell: & '" + f.p + "' --logging-off"};
                },
            .archive = true},
        // The sync tool ended with a status: the explanation names its
        // command and that status, as the manifest's summary does.
        Row{.name = "after_the_sync_tool_ended_with_3",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(kStepsUpTo + "Step start sync: failed in 0.1 s\n",
                                        "failed to start sync", 1, "@STARTED@", true,
                                        "Command 1: tarnix.exe --sync com.ostrel.Tandrel.T1 (exit "
                                        "status 3, 0.109 s, begun 2026-12-24T21:31:54.000Z)\n");
                },
            .result = 1,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f),
                        "Outcome: the run stopped: failed to start sync.",
                        "What went wrong: the sync tool (tarnix.exe) did not start a sync of the "
                        "target: its command tarnix.exe --sync com.ostrel.Tandrel.T1 ended with 3.",
                        "What to do: check that the device is connected and that TargetId names "
                        "it, then run Dorvex again into a new empty folder.",
                        "Verbose sync logging is still on; switch it off with:",
                        "  in cmd:        \"" + f.p + "\" --logging-off",
                        "  in PowerShell: & '" + f.p + "' --logging-off"};
                },
            .archive = true},
        Row{.name = "the_makers_device_support_folder_missing",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(
                        "Step report versions: completed in 0.4 s\nStep report time zones: "
                        "completed in 0.1 s\nStep adjust working directory: failed in 0.0 s\n",
                        "failed to adjust working directory", 1, "@STARTED@", true,
                        "Device-support folder: C:\\Ostrel\\Pellamy (missing)\n");
                },
            .result = 1,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{
                        resultsFolder(f),
                        "Outcome: the run stopped: failed to adjust working directory.",
                        "What went wrong: the maker's device-support folder is missing or cannot "
                        "be entered: C:\\Ostrel\\Pellamy",
                        "What to do: install or repair the maker's device support first, then "
                        "run Dorvex again into a new empty folder."};
                },
            .archive = true},
        Row{.name = "after_a_completed_run",
            .manifest =
                [](const RunsFiles& f) {
                    return f.manifestOf(kAllSteps, "completed", 0, "@STARTED@");
                },
            .result = 0,
            .said =
                [](const RunsFiles& f) {
                    return std::vector<std::string>{resultsFolder(f),
                                                    "Outcome: the diagnostics completed."};
                },
            .archive = true},
    });

}  // namespace closing

}  // namespace

// The archive of a completed run (its closing block: the rows above): the
// receiver's own tools accept it, and --check on the results folder and on
// the archive names each file that does not agree with the manifest.
TEST(Launcher, PacksTheRunsFilesIntoOneArchiveThatChecksItself) {
    const std::wstring work = support::tempFolder(L"launcher-archive");
    RunsFiles f;
    ASSERT_NO_FATAL_FAILURE(f.layOut(work));
    const std::wstring &results = f.results, &folder = f.folder, &program = f.program;
    const std::string& p = f.p;
    const auto& files = f.files;
    auto made = f.run(f.manifestOf(kAllSteps, "completed", 0, "@STARTED@"), 0);
    EXPECT_EQ(made.exitCode, 0u);
    std::vector<std::wstring> archives = archivesIn(results);
    ASSERT_EQ(archives.size(), 1u);
    const std::wstring archive = results + L"\\" + archives[0];
    const std::string hostResults = support::hostPath(results + L"\\x");
    const std::string hostFolder = hostResults.substr(0, hostResults.size() - 2);
    const std::string zipName = support::utf8(win32::fileNameOf(archive));
    // The receiver's own tools accept it: sha256sum -c, and unzip gives the
    // folder's files byte for byte, the manifest with them.
    EXPECT_EQ(
        support::hostAnswer("cd '" + hostFolder + "' && sha256sum -c '" + zipName + ".sha256'"),
        zipName + ": OK\nstatus 0\n");
    const std::wstring unpacked = work + L"\\unpacked";
    support::makeFolders(unpacked);
    const std::string hostUnpacked = support::hostPath(unpacked);
    EXPECT_EQ(support::hostAnswer("unzip -q '" + hostFolder + "/" + zipName + "' -d '" +
                                  hostUnpacked + "'"),
              "status 0\n");
    auto inFolder = support::treeDigest(results);
    inFolder.erase(win32::fileNameOf(archive));
    inFolder.erase(win32::fileNameOf(archive) + L".sha256");
    EXPECT_EQ(support::treeDigest(unpacked), inFolder);
    EXPECT_EQ(inFolder.size(), files.size() + 2);  // and XEMB Run with its checksum

    // --check: 0 only when every file agrees, each one that does not named.
    auto check = [&](const std::wstring& what) {
        return support::run(L"\"" + program + L"\" --check \"" + what + L"\"", work);
    };
    const std::string big = "OstrelTandrel.exe.00.log";
    struct Change {
        const char* name;
        std::function<void()> make, undo;
        std::string said;  // a line on standard output
    };
    const std::wstring ketu = results + L"\\ketu.2026-12-21.log";
    const std::wstring manifestPath = results + L"\\XEMB Run";
    // A link of the host (Wine lists it as a plain file) to a copy of the
    // same bytes outside the folder: no file of the folder, so never read.
    const std::wstring elsewhere = work + L"\\elsewhere.log";
    ASSERT_TRUE(support::writeFile(elsewhere, "ketu log of the day before\n"));
    auto linkAt = [&](const std::wstring& at) {
        DeleteFileW(at.c_str());
        ASSERT_EQ(support::hostStatus("ln -s '" + support::hostPath(elsewhere) + "' '" +
                                      support::hostPath(at) + "'"),
                  0);
    };
    // Wine's DeleteFileW deletes what a link points to: the host removes it.
    auto unlink = [&](const std::wstring& at) {
        support::hostStatus("rm -f '" + support::hostPath(at) + "'");
    };
    std::string manifestText;
    ASSERT_TRUE(support::readFile(manifestPath, &manifestText));
    const std::vector<Change> changes = {
        {"intact", [] {}, [] {}, ": all 6 files that XEMB Run lists agree with it."},
        {"one byte changed", [&] { support::writeFile(ketu, "ketu log of the day befoRe\n"); },
         [&] { support::writeFile(ketu, "ketu log of the day before\n"); },
         "changed: ketu.2026-12-21.log (27 bytes, SHA-256 "},
        {"the manifest's outcome edited",
         [&] {
             std::string edited = manifestText;
             edited.replace(edited.find("Outcome: completed"), 18, "Outcome: failed   ");
             support::writeFile(manifestPath, edited);
         },
         [&] { support::writeFile(manifestPath, manifestText); },
         "changed: XEMB Run (its SHA-256 is not the one in XEMB Run.sha256)"},
        {"a file missing", [&] { DeleteFileW(ketu.c_str()); },
         [&] { support::writeFile(ketu, "ketu log of the day before\n"); },
         "missing: ketu.2026-12-21.log"},
        {"an extra log", [&] { support::writeFile(results + L"\\ketu.2026-12-23.log", "later\n"); },
         [&] { DeleteFileW((results + L"\\ketu.2026-12-23.log").c_str()); },
         "not listed: ketu.2026-12-23.log"},
        {"a listed file replaced by a link", [&] { linkAt(ketu); },
         [&] {
             unlink(ketu);
             support::writeFile(ketu, "ketu log of the day before\n");
         },
         "a link, not followed: ketu.2026-12-21.log\r\nmissing: ketu.2026-12-21.log\r\n"},
        {"an unlisted link", [&] { linkAt(results + L"\\ketu.2026-12-23.log"); },
         [&] { unlink(results + L"\\ketu.2026-12-23.log"); },
         "a link, not followed: ketu.2026-12-23.log\r\n"},
        {"a name outside ASCII changed",
         [&] { support::writeFile(results + L"\\M\u00fcller \u2603.log", "other\n"); },
         [&] {
             support::writeFile(results + L"\\M\u00fcller \u2603.log",
                                "a log named outside ASCII\n");
         },
         "changed: M\xc3\xbcller \xe2\x98\x83.log (6 bytes"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.make();
        auto r = check(results);
        EXPECT_EQ(r.exitCode, c.said.rfind(": all", 0) == 0 ? 0u : 1u) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        c.undo();
    }
    auto r = check(archive);
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    // The verdict, then the run's outcome as its manifest says it.
    EXPECT_EQ(r.out, support::utf8(archive) +
                         ": all 6 files that XEMB Run lists agree with it.\r\n" +
                         support::utf8(archive) + ": the run's outcome: completed (result 0).\r\n");
    // One byte of the archive changed: the file it falls in is named, and
    // the archive no longer has the SHA-256 written beside it.
    std::string bytes;
    ASSERT_TRUE(support::readFile(archive, &bytes));
    bytes[bytes.size() / 2] ^= 0x20;
    ASSERT_TRUE(support::writeFile(archive, bytes));
    r = check(archive);
    EXPECT_EQ(r.exitCode, 1u);
    // Damaged, or (as the flipped byte falls) inflating past its listed size.
    EXPECT_TRUE(r.out.find("changed: " + big + " (its bytes in the archive are damaged)\r\n") !=
                    std::string::npos ||
                r.out.find("changed: " + big + " (larger in the archive than listed)\r\n") !=
                    std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("changed: " + zipName + " (its SHA-256 is not the one in " + zipName +
                         ".sha256)\r\n"),
              std::string::npos)
        << r.out;
    r = support::run(L"\"" + program + L"\" --check", work);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.err, p + ": usage: " + p + " --check <results folder or archive>\r\n");
    r = check(work + L"\\nothing here");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.err, p + ": --check: " + support::utf8(work) +
                         "\\nothing here is no results folder or archive.\r\n");
    support::removeTree(folder);
    support::removeTree(work);
}

// Archives crafted to fool or stall a check (the zip fuzz target's seeds):
// each is refused, within 2 s, for what it is; the one made as this
// program makes them passes.
TEST(Launcher, RefusesCraftedArchivesAtOnce) {
    const std::wstring work = support::tempFolder(L"launcher-crafted");
    const std::wstring folder = launcherFolder(L"crafted", kRuntime, fixture(L"manifest_main"));
    const std::wstring corpus = support::wide(DORVEX_CRAFTED_ARCHIVES);
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((corpus + L"\\*.zip").c_str(), &found));
    ASSERT_TRUE(find);
    unsigned seen = 0;
    do {
        std::wstring name = found.cFileName;
        SCOPED_TRACE(support::utf8(name));
        DWORD begin = GetTickCount();
        auto r = support::run(
            L"\"" + folder + L"\\Dorvex.exe\" --check \"" + corpus + L"\\" + name + L"\"", work);
        EXPECT_LT(GetTickCount() - begin, 2000u);
        EXPECT_EQ(r.exitCode, name == L"run.zip" ? 0u : 1u) << r.out << r.err;
        const std::map<std::wstring, std::string> said = {
            {L"run.zip", "all 3 files that XEMB Run lists agree with it."},
            {L"climb.zip", "not listed: ../x\r\nmissing: x\r\n"},
            {L"climb_listed.zip", "cannot be read: it is damaged or cut."},
            {L"drive_listed.zip",
             "holds the name C:/x (it holds a character Windows does not allow in a name)."},
            {L"folder_with_data.zip", "holds a folder entry with data."},
            {L"larger_than_listed.zip", "changed: a.log (larger in the archive than listed)"},
            {L"local_name_differs.zip",
             "holds an entry whose local name differs from its directory's."},
            {L"shared_stream.zip", "holds entries out of order or overlapping."},
            // Only what a run could write: names Windows keeps as given, no
            // two that it takes for one, no bytes that no entry accounts for.
            {L"names_equal_but_for_case.zip", "holds two names that Windows takes for one: "},
            {L"name_ending_in_a_dot.zip",
             "holds the name ketu.2026-12-22.log. (it ends with a dot or a space, which Windows "
             "drops)."},
            {L"name_ending_in_a_space.zip",
             "holds the name ketu.2026-12-22.log  (it ends with a dot or a space, which Windows "
             "drops)."},
            {L"device_name_CON.zip", "holds the name CON (it is the device name CON to Windows)."},
            {L"device_name_NUL.zip", "holds the name NUL (it is the device name NUL to Windows)."},
            {L"device_name_COM1.zip",
             "holds the name COM1 (it is the device name COM1 to Windows)."},
            {L"device_name_aux_log.zip",
             "holds the name aux.log (it is the device name AUX to Windows)."},
            {L"device_name_LPT1_txt.zip",
             "holds the name LPT1.txt (it is the device name LPT1 to Windows)."},
            {L"device_name_in_a_folder.zip",
             "holds the name From an earlier run/prn.log (it is the device name PRN to "
             "Windows)."},
            {L"unlisted_entry_in_a_gap.zip",
             "holds bytes that no entry accounts for (before an entry)."},
        };
        auto text = said.find(name);
        ASSERT_NE(text, said.end());
        EXPECT_NE((r.out + r.err).find(text->second), std::string::npos) << r.out << r.err;
        ++seen;
    } while (FindNextFileW(find.get(), &found));
    EXPECT_EQ(seen, 18u);
    support::removeTree(folder);
    support::removeTree(work);
}

// ------------------------------------------------------------ console events

namespace {

std::string preferencesNow() { return support::syncPreferencesNow(); }

}  // namespace

// Ctrl+C during a run: the launcher, started in a process group of its own
// (where Ctrl+C is off until it turns it on), gets the event; the run stops
// at its next step or when the command it waits for returns (the launcher
// ends what the run started when it does not), and within 10 s the
// launcher has switched verbose logging off if the run had switched it on,
// the manifest names the stop, the archive holds what is there and the
// closing block says what to do. Under Wine without a display no console
// can be made, so GenerateConsoleCtrlEvent fails (error 6); Wine turns
// SIGINT, what a terminal sends on Ctrl+C, into the console's Ctrl+C event,
// and that is what the launcher gets here. Ctrl+Break and the console
// closing run the same handler.
struct StopCase {
    const char* name;
    // The moment of the Ctrl+C: a line of the run's journal.
    const char* when;
    const char* where;  // in the manifest's outcome
    const char* logging;  // the closing block's line on verbose logging
    bool deletesAfter;  // the launcher ran the nine deletes after the stop
    // The preferences tool, from the stop on, changes nothing and ends with 2.
    bool toolFails = false;
    // The program the run waits for there, kept running until ended.
    const wchar_t* stays = nullptr;
    unsigned logs = 0;  // ketu.<n>.log files below the app-data folder
    const char* lastLine = nullptr;  // of standard output: no step's line after the stop
    bool syncEnded = false;  // the block says where the sync's logs are
    // The program that holds the run there: it runs until the stop is
    // asked for, then ends by itself with 0 (the run goes on to its next
    // step, which sees the stop). From the start, or once `releases` holds
    // the run.
    const wchar_t* endsAtTheStop = nullptr;
    const wchar_t* releases = nullptr;  // held until the test lets it end with 0
    // The moment also needs this command line in the stand-ins' journal.
    const char* commandRan = nullptr;
    bool syncStarted = true;  // tarnix.exe ran
    bool restOfTheRunsDeletes = false;  // the run's own deletes 2 to 9 follow the stop
    bool ownTaskkill = false;  // a stand-in TASKKILL.exe, which the interpreter finds first
    unsigned versionedFiles = 0;  // more files below the sync library folder
};

// The "What to do" line after a stop before the sync ended.
const char kWhenTheSyncCanRun[] =
    "What to do: run Dorvex again into a new empty folder when the sync can run to its end; send "
    "this archive if you were asked to.";

TEST(Launcher, CtrlCDuringARunSwitchesLoggingOffBeforeItEnds) {
    const StopCase cases[] = {
        {"during the sync", "Step wait for sync to finish: begun", "during wait for sync to finish",
         "Verbose sync logging is off again: the run had switched it on, and its 9 preferences "
         "were removed.",
         true, false, L"Pendrick.exe"},
        // The sync tool's step: the plan observer's step never begins, and
        // its line is not printed.
        {"while the sync starts", "Step start sync: begun", "during start sync",
         "Verbose sync logging is off again: the run had switched it on, and its 9 preferences "
         "were removed.",
         true, false, L"tarnix.exe", 0, "Starting Sync "},
        // In the pause after the sync: the sync had ended, its logs lie
        // where it left them, and the block says so.
        {"after logging was switched off", "Step pause before moving logs: begun",
         "during pause before moving logs",
         "Verbose sync logging is off: the run had switched it off again before the stop; "
         "nothing was run.",
         false, false, nullptr, 4, "Disabling Sync Logging ", true},
        // During the collection: those collected and those left, as the
        // folders hold them after.
        {"during the collection", "Step move logs: begun", "during move logs",
         "Verbose sync logging is off: the run had switched it off again before the stop; "
         "nothing was run.",
         false, false, nullptr, 3000, "Collecting Sync Logs ", true},
        // Only a delete that ended with 0 removed its preference.
        {"during the sync, with a preferences tool that ends with 2",
         "Step wait for sync to finish: begun", "during wait for sync to finish",
         "Verbose sync logging may still be on: these deletes did not end with 0:\n"
         "  mervane.exe delete -g BrindelLogLevel (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Quenmoor.client.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete Pendrick.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Fenlar.client.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Tovrika.client.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Ambrix.client.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Hexlow LogLevel (ended with 2)\n"
         "  mervane.exe delete com.gruvo.go.sync.client.exe ShouldLog (ended with 2)\n"
         "  mervane.exe delete com.ostrel.Plumwick.client.exe ShouldLog (ended with 2)\n"
         "Switch it off with:\n"
         "  in cmd:        \"<prog>\" --logging-off\n"
         "  in PowerShell: & '<prog>' --logging-off",
         true, true, L"Pendrick.exe"},
        // During the versions report of a large sync library folder: the
        // step has no command to end, so it runs to its end and the next
        // one sees the stop; nothing was run, nothing is on.
        {"during the versions report", "Step report versions: begun", "before report time zones",
         "Verbose sync logging is off: the run had not switched it on; nothing was run.", false,
         false, nullptr, 0, nullptr, false, nullptr, nullptr, nullptr, false, false, false, 6000},
        // During the first of the nine writes, which ends at the stop: the
        // step runs its other eight and completes, and the launcher removes
        // all nine.
        {"while logging is switched on", "Step enable logging: begun",
         "before end the sync processes",
         "Verbose sync logging is off again: the run had switched it on, and its 9 preferences "
         "were removed.",
         true, false, nullptr, 0, "Enabling Sync Logging", false, L"mervane.exe", nullptr,
         "mervane write -g BrindelLogLevel All", false},
        // During the first of the nine deletes, once the sync had ended:
        // the run removes the other eight and the step completes.
        {"while logging is switched off", "Step disable logging: begun",
         "before end the sync processes again",
         "Verbose sync logging is off: the run had switched it off again before the stop; "
         "nothing was run.",
         false, false, nullptr, 4, "Disabling Sync Logging ", true, L"mervane.exe", L"Pendrick.exe",
         "mervane.exe delete -g BrindelLogLevel", true, true},
        // While the sync processes are ended, before the sync: held by a
        // TASKKILL.exe in the device-support folder, which the interpreter
        // finds before the system's (Wine's taskkill ends them at once).
        {"while the sync processes are ended", "Step end the sync processes: begun",
         "before start sync",
         "Verbose sync logging is off again: the run had switched it on, and its 9 preferences "
         "were removed.",
         true, false, nullptr, 0, "Enabling Sync Logging", false, L"TASKKILL.exe", nullptr,
         "TASKKILL", false, false, true},
        // The sync tool ends with 0 right after the stop: the plan
        // observer's step sees the stop before it begins, and prints
        // nothing.
        {"while the sync starts, the sync tool ending at the stop", "Step start sync: begun",
         "before wait for sync to finish",
         "Verbose sync logging is off again: the run had switched it on, and its 9 preferences "
         "were removed.",
         true, false, nullptr, 0, "Starting Sync ", false, L"tarnix.exe", nullptr,
         "tarnix.exe --sync", true},
    };
    for (const StopCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        support::Installation install;
        install.layOut();
        // The plan observer waits until it is ended, as a long sync does.
        if (sc.stays) install.staysRunning(sc.stays);
        support::makeFolders(install.appData() + L"\\Logs");
        for (unsigned n = 0; n < sc.logs; ++n)
            ASSERT_TRUE(support::writeFile(
                install.appData() + L"\\Logs\\ketu." + std::to_wstring(n) + L".log", "a log\n"));
        const std::wstring results = install.root() + L"\\results";
        support::makeFolders(results);
        const std::wstring scratch = install.root() + L"\\scratch";
        support::makeFolders(scratch);
        // The launcher's process, as the host finds it alone: its DeviceId,
        // which the run does not use, is unique, and Wine shows its command
        // line.
        const std::wstring marker = L"ctrl-c-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount());
        const std::wstring line = L"\"" + install.launcher() + L"\" " + marker + L" T1 \"" +
                                  results + L"\" \"" + install.appData() + L"\"";
        if (sc.ownTaskkill) {
            ASSERT_TRUE(support::copyFile(support::binFolder() + L"\\Varrow.exe",
                                          install.deviceSupport() + L"\\TASKKILL.exe"));
        }
        for (unsigned n = 0; n < sc.versionedFiles; ++n) {
            const std::wstring folder =
                install.syncLibrary() + L"\\Many\\" + std::to_wstring(n / 250);
            if (n % 250 == 0) support::makeFolders(folder);
            ASSERT_TRUE(support::writeFile(folder + L"\\f" + std::to_wstring(n) + L".dll", "x"));
        }
        // Whatever it leaves running goes with it.
        support::Started started(line, install.root(), scratch, CREATE_NEW_PROCESS_GROUP);
        const HANDLE process = started.process();
        const std::wstring stopEvent = stop::eventName(started.id(), 0);
        const std::wstring releaseName = L"Local\\dorvex-test-release-" + marker;
        win32::KernelObject release(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
        ASSERT_TRUE(release);
        if (sc.releases)
            install.runsUntilSet(sc.releases, releaseName);
        else if (sc.endsAtTheStop)
            install.runsUntilSet(sc.endsAtTheStop, stopEvent);
        started.resume();
        // The run's journal, flushed as it goes, and the stand-ins' say
        // where it is.
        auto reached = [&](const char* step, const char* command, const std::string& name = "") {
            for (int i = 0; i < 1200; ++i) {
                std::string journal;
                bool there =
                    !step || (support::readFile(results + L"\\XEMB Run.journal", &journal) &&
                              journal.find(std::string("\n") + step + "\n") != std::string::npos);
                if (there && command) {
                    there = false;
                    for (const auto& record : install.journal())
                        there = there || ((name.empty() || record.name == name) &&
                                          record.commandLine.find(command) != std::string::npos);
                }
                if (there) return true;
                if (WaitForSingleObject(process, 50) != WAIT_TIMEOUT) return false;
            }
            return false;
        };
        if (sc.releases) {
            // The run waits for it: from here the next program holds the
            // run until the stop, and this one lets it go on.
            ASSERT_TRUE(reached(nullptr, "", support::utf8(sc.releases)))
                << "the run never started " << support::utf8(sc.releases);
            install.runsUntilSet(sc.endsAtTheStop, stopEvent);
            SetEvent(release.get());
        }
        ASSERT_TRUE(reached(sc.when, sc.commandRan))
            << "the run never got to: " << sc.when << " " << (sc.commandRan ? sc.commandRan : "");
        if (sc.toolFails) {
            install.changesNothing(L"mervane.exe");
            install.setExitStatus(L"mervane.exe", 2);
        }
        size_t before = install.journal().size();
        // SIGINT to that process alone, by its id ("[D]" keeps the shell's
        // own command line, which holds the pattern, from matching it).
        const DWORD sentAt = GetTickCount();
        if (sc.versionedFiles) {
            // The report has no command to hold it at: the event comes at
            // once, as Windows delivers it (a thread at kernelbase's
            // CtrlRoutine), not through the host's shell.
            FARPROC found = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
            LPTHREAD_START_ROUTINE ctrlRoutine = nullptr;
            std::memcpy(&ctrlRoutine, &found, sizeof found);
            ASSERT_NE(ctrlRoutine, nullptr);
            win32::KernelObject delivery(CreateRemoteThread(
                process, nullptr, 0, ctrlRoutine,
                reinterpret_cast<void*>(static_cast<uintptr_t>(CTRL_C_EVENT)), 0, nullptr));
            ASSERT_TRUE(delivery) << GetLastError();
        } else {
            const std::string sent = support::hostAnswer(
                "for d in /proc/[0-9]*; do { tr '\\0' ' ' < $d/cmdline; } 2>/dev/null | grep -q "
                "'[D]orvex.exe " +
                support::utf8(marker) +
                " T1 ' && kill -INT ${d#/proc/} && "
                "echo sent; done; true");
            EXPECT_EQ(sent, "sent\nstatus 0\n");
        }
        ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        EXPECT_LT(GetTickCount() - sentAt, 10000u);
        const support::Run ended = started.finish();
        EXPECT_EQ(ended.exitCode, 0xC000013Au);  // what Windows gives a process Ctrl+C ended
        const std::string& said = ended.err;
        const std::string& printed = ended.out;
        const std::string p = support::utf8(install.launcher());
        // The run's own lines, and no ERROR line: it was stopped.
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
        auto lines = support::splitLines(said);
        ASSERT_GE(lines.size(), 13u) << said;
        EXPECT_EQ(lines[0], p + ": the run was stopped by Ctrl+C; it ends at its next step.\r");
        EXPECT_EQ(lines[1], "\r");
        EXPECT_EQ(lines[2], "Results folder: " + support::utf8(results) + "\r");
        EXPECT_EQ(lines[3],
                  std::string("Outcome: the run was stopped by Ctrl+C ") + sc.where + ".\r");
        size_t at = 4;
        if (sc.syncEnded) {
            // What the block says of the logs is what the folders hold.
            unsigned collected = 0, left = 0;
            for (unsigned n = 0; n < sc.logs; ++n) {
                std::wstring name = L"ketu." + std::to_wstring(n) + L".log";
                collected += support::exists(results + L"\\" + name);
                left += support::exists(install.appData() + L"\\Logs\\" + name);
            }
            EXPECT_EQ(collected + left, sc.logs);
            EXPECT_EQ(lines[at++],
                      "The sync had ended before the stop; of its logs, " +
                          std::to_string(collected) + (collected == 1 ? " was" : " were") +
                          " collected into the results folder so far, and " + std::to_string(left) +
                          (left == 1 ? " is" : " are") + " left below " +
                          support::utf8(install.appData()) + "\\Logs.\r");
            EXPECT_EQ(lines[at++],
                      "What to do: a new run collects them (it runs the sync again first): run "
                      "Dorvex again into a new empty folder; send this archive if you were asked "
                      "to.\r");
            if (sc.logs == 4) {
                EXPECT_EQ(left, 4u);  // the stop came before the collection
            }
            if (sc.logs > 4) {
                EXPECT_GT(left, 0u);  // the stop came before the collection's end
            }
        } else {
            EXPECT_EQ(lines[at++], std::string(kWhenTheSyncCanRun) + "\r");
        }
        std::string logging = sc.logging;
        for (size_t from; (from = logging.find("<prog>")) != std::string::npos;)
            logging.replace(from, 6, p);
        const std::vector<std::string> loggingLines = support::splitLines(logging + "\n");
        ASSERT_GE(lines.size(), at + loggingLines.size() + 5) << said;
        for (const std::string& line : loggingLines) EXPECT_EQ(lines[at++], line + "\r");
        // The same run again, into a new folder beside this one.
        const std::string again = support::utf8(results) + "-2";
        EXPECT_EQ(lines[at++], "Run it again into a new empty folder with:\r");
        EXPECT_EQ(
            lines[at].rfind("  in cmd:        mkdir \"" + again + "\" && \"" + p + "\" \"", 0), 0u)
            << lines[at];
        ++at;
        EXPECT_EQ(lines[at].rfind("  in PowerShell: mkdir '" + again + "'; & '" + p + "' '", 0), 0u)
            << lines[at];
        ++at;
        EXPECT_EQ(lines[at], "Archive:\r");
        if (sc.lastLine) {
            std::string end = std::string("\r\n") + sc.lastLine + "\r\n";
            EXPECT_EQ(printed.size() >= end.size() &&
                          printed.compare(printed.size() - end.size(), end.size(), end) == 0,
                      true)
                << printed;
        }
        // The manifest names the stop; the archive holds it.
        std::string manifestText;
        ASSERT_TRUE(support::readFile(results + L"\\XEMB Run", &manifestText));
        auto m = manifest::parse(manifestText);
        ASSERT_TRUE(m) << manifestText;
        EXPECT_EQ(m->fact(manifest::kOutcome), std::string("stopped by Ctrl+C ") + sc.where);
        EXPECT_EQ(m->fact(manifest::kResult), "1");
        if (sc.versionedFiles)
            std::printf("%s: Step report versions: %s\n", sc.name,
                        m->fact("Step report versions").value_or("?").c_str());
        EXPECT_EQ(archivesIn(results).size(), 1u);
        EXPECT_FALSE(support::exists(results + L"\\XEMB Run.journal"));
        // The deletes after the stop: the nine, from the application-support
        // folder, or none.
        std::vector<std::string> deletes, want;
        auto journal = install.journal();
        for (size_t r = before; r < journal.size(); ++r)
            if (journal[r].name == "mervane.exe" &&
                journal[r].commandLine.find(" delete ") != std::string::npos)
                deletes.push_back(journal[r].commandLine + " @ " + journal[r].cwd);
        if (sc.deletesAfter)
            for (auto* command : support::kLoggingOffCommands)
                want.push_back(std::string(command) + " @ " + support::utf8(install.appSupport()));
        if (sc.restOfTheRunsDeletes)
            for (size_t i = 1; i < std::size(support::kLoggingOffCommands); ++i)
                want.push_back(std::string(support::kLoggingOffCommands[i]) + " @ " +
                               support::utf8(install.appSupport()));
        // All nine at once, in no order.
        std::sort(deletes.begin(), deletes.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(deletes, want);
        // The sync ran, and ended, as the block says; nothing ran before
        // the reports were done.
        auto ran = [&](const char* name) {
            return std::any_of(journal.begin(), journal.end(),
                               [&](const support::JournalRecord& r) { return r.name == name; });
        };
        EXPECT_EQ(ran("tarnix.exe"), sc.syncStarted);
        if (sc.syncEnded) {
            EXPECT_TRUE(ran("Pendrick.exe"));
        }
        if (!sc.syncStarted) {
            EXPECT_FALSE(ran("Pendrick.exe"));
        }
        if (sc.versionedFiles) {
            EXPECT_TRUE(journal.empty()) << journal.front().commandLine;
        }
        if (sc.ownTaskkill) {
            EXPECT_TRUE(ran("TASKKILL.exe"));
        }
        // All nine left set when the tool changed nothing, else none.
        EXPECT_EQ(preferencesNow().find(sc.toolFails ? " absent" : " = "), std::string::npos)
            << preferencesNow();
        // The next start of the launcher names the deletes left undone, and
        // nothing when all nine ended with 0.
        support::Run next = support::run(L"\"" + install.launcher() + L"\" --version", scratch);
        EXPECT_EQ(next.exitCode, 0u);
        if (sc.toolFails) {
            EXPECT_EQ(next.err.rfind(p + ": verbose sync logging may still be on: after a run "
                                         "stopped by Ctrl+C, these deletes did not end with 0 "
                                         "within the stop's time:\r\n  mervane.exe delete -g "
                                         "BrindelLogLevel\r\n",
                                     0),
                      0u)
                << next.err;
        } else {
            EXPECT_EQ(next.err, "");
        }
        install.clean();
    }
}

// --check of a cut run's folder (its journal, no manifest) says whether
// verbose logging may still be on: switched on and not off again by the
// journal's steps, with the command that switches it off; not otherwise.
TEST(Launcher, CheckOfACutRunSaysWhetherLoggingMayStillBeOn) {
    const std::wstring folder = support::tempFolder(L"launcher-cut");
    const std::string program = support::utf8(support::binFolder() + L"\\Dorvex.exe");
    const std::string head = "Dorvex: " + support::buildIdentity() +
                             "\nStarted: 2027-01-03T10:00:00.000Z (local time UTC+00:00)\n"
                             "Step report versions: completed in 0.1 s\n";
    const struct {
        const char* name;
        std::string steps;
        bool mayBeOn;
    } cases[] = {
        {"cut while switching it on", "Step enable logging: begun\n", true},
        {"cut during the sync",
         "Step enable logging: begun\nStep enable logging: completed in 0.3 s\n"
         "Step start sync: begun\n",
         true},
        {"cut after switching it off",
         "Step enable logging: begun\nStep enable logging: completed in 0.3 s\n"
         "Step disable logging: begun\nStep disable logging: completed in 0.3 s\n",
         false},
        {"cut before switching it on", "Step report time zones: begun\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(support::writeFile(folder + L"\\XEMB Run.journal", head + c.steps));
        auto r = support::run(L"\"" + support::wide(program) + L"\" --check \"" + folder + L"\"",
                              folder);
        EXPECT_EQ(r.exitCode, 1u);
        const std::string line =
            support::utf8(folder) +
            ": verbose sync logging may still be on: the run switched it on and was cut before "
            "it switched it off again; switch it off with:\r\n  in cmd:        \"" +
            program + "\" --logging-off\r\n";
        EXPECT_EQ(r.out.find(line) != std::string::npos, c.mayBeOn) << r.out;
        EXPECT_EQ(r.out.find("may still be on") != std::string::npos, c.mayBeOn) << r.out;
    }
    support::removeTree(folder);
}

// A run that switched logging on and never returns, whatever stops it (a
// stand-in of Dorvex_main.dll): the launcher's handler switches logging off
// itself, all nine deletes at once, and ends the process within the stop's
// deadline: 5 s, what Windows leaves after the console closes or the
// session ends, and 10 s for Ctrl+C. Wine sends neither of the first two:
// the console's close comes as Windows delivers it, a thread started in
// the launcher at kernelbase's CtrlRoutine with CTRL_CLOSE_EVENT; the
// session's end as the messages Windows sends, WM_QUERYENDSESSION and
// WM_ENDSESSION, sent here to the launcher's own window (under Wine without
// a display a message-only one). Ctrl+C is SIGINT, which Wine delivers.
struct IgnoredStop {
    const char* name;
    const char* kind;  // as the launcher says it
    DWORD limitMs;
    // Windows ends the process itself once the limit has passed; after a
    // Ctrl+C nothing does, and the limit only bounds the wait.
    bool systemEndsItThen;
    // The preferences tool hangs and changes nothing: no delete ends in
    // time, and the next start of the launcher names them all.
    bool toolHangs = false;
    // The record's name beside the launcher is a link of the host to a
    // file elsewhere: nothing is written through it, nor named from it.
    bool recordIsALink = false;
};

// The launcher's window that takes the session's end, once it is there.
HWND sessionWindowOf(DWORD processId, HANDLE process) {
    for (int i = 0; i < 500; ++i) {
        for (HWND parent : {static_cast<HWND>(nullptr), HWND_MESSAGE}) {
            for (HWND w = FindWindowExW(parent, nullptr, L"Dorvex session end", nullptr); w;
                 w = FindWindowExW(parent, w, L"Dorvex session end", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == processId) return w;
            }
        }
        if (WaitForSingleObject(process, 20) != WAIT_TIMEOUT) break;
    }
    return nullptr;
}

TEST(Launcher, ARunThatIgnoresTheStopHasLoggingSwitchedOffWithinTheDeadline) {
    const IgnoredStop cases[] = {
        {"the console closing", "the console closing", 5000, true},
        {"the session ending", "the session ending", 5000, true},
        {"Ctrl+C", "Ctrl+C", 10000, false},
        {"the console closing, the preferences tool hanging", "the console closing", 5000, true,
         true},
        {"the session ending, the preferences tool hanging", "the session ending", 5000, true,
         true},
        {"the console closing, the preferences tool hanging, the record a link",
         "the console closing", 5000, true, true, true},
    };
    for (const IgnoredStop& sc : cases) {
        SCOPED_TRACE(sc.name);
        support::Installation install;
        install.layOut();
        ASSERT_TRUE(
            support::copyFile(fixture(L"ignores_stop"), install.product() + L"\\Dorvex_main.dll"));
        // The nine preferences set, as the run sets them.
        for (auto* command : support::kLoggingOnCommands) {
            auto set = support::run(L"cmd /c " + support::wide(command), install.appSupport());
            ASSERT_EQ(set.exitCode, 0u) << command << set.err;
        }
        ASSERT_EQ(preferencesNow().find(" absent"), std::string::npos) << preferencesNow();
        const std::wstring scratch = install.root() + L"\\scratch";
        support::makeFolders(scratch);
        const std::wstring ready = scratch + L"\\ready";
        support::ScopedEnvironment readyFile(L"DORVEX_FIXTURE_READY", ready.c_str());
        const std::wstring marker = L"ignored-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount());
        const std::wstring results = install.root() + L"\\results";
        support::makeFolders(results);
        const std::wstring line = L"\"" + install.launcher() + L"\" " + marker + L" T1 \"" +
                                  results + L"\" \"" + install.appData() + L"\"";
        support::Started started(line, install.root(), scratch, CREATE_NEW_PROCESS_GROUP);
        const HANDLE process = started.process();
        started.resume();
        while (!support::exists(ready))
            ASSERT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT)
                << "the stand-in of the run ended before it was ready";
        const std::wstring outside = install.root() + L"\\outside.txt";
        const std::string link =
            support::hostPath(install.product() + L"\\Dorvex logging left on.txt");
        if (sc.recordIsALink) {
            ASSERT_TRUE(support::writeFile(outside, "not Dorvex's\n"));
            ASSERT_FALSE(link.empty());
            ASSERT_EQ(
                support::hostStatus("ln -s '" + support::hostPath(outside) + "' '" + link + "'"),
                0);
        }
        size_t before = install.journal().size();
        if (sc.toolHangs) {
            install.changesNothing(L"mervane.exe");
            install.staysRunning(L"mervane.exe");
        }
        DWORD sentAt = 0;
        if (std::string(sc.kind) == "the console closing") {
            FARPROC found = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
            LPTHREAD_START_ROUTINE ctrlRoutine = nullptr;
            static_assert(sizeof found == sizeof ctrlRoutine);
            std::memcpy(&ctrlRoutine, &found, sizeof found);
            ASSERT_NE(ctrlRoutine, nullptr);
            sentAt = GetTickCount();
            win32::KernelObject delivery(CreateRemoteThread(
                process, nullptr, 0, ctrlRoutine,
                reinterpret_cast<void*>(static_cast<uintptr_t>(CTRL_CLOSE_EVENT)), 0, nullptr));
            ASSERT_TRUE(delivery) << GetLastError();
        } else if (std::string(sc.kind) == "the session ending") {
            HWND window = sessionWindowOf(started.id(), process);
            ASSERT_NE(window, nullptr) << "no window of the launcher takes the session's end";
            DWORD_PTR answer = 0;
            ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                            SMTO_BLOCK, 5000, &answer));
            EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));  // it lets the session end
            sentAt = GetTickCount();
            // The launcher ends while it handles this one.
            SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                2 * sc.limitMs, &answer);
        } else {
            sentAt = GetTickCount();
            EXPECT_EQ(
                support::hostAnswer("for d in /proc/[0-9]*; do { tr '\\0' ' ' < $d/cmdline; "
                                    "} 2>/dev/null | grep -q '[D]orvex.exe " +
                                    support::utf8(marker) +
                                    " T1 ' && kill -INT ${d#/proc/} && echo sent; done; true"),
                "sent\nstatus 0\n");
        }
        ASSERT_EQ(WaitForSingleObject(process, 3 * sc.limitMs), WAIT_OBJECT_0)
            << "the launcher still runs";
        const DWORD tookMs = GetTickCount() - sentAt;
        if (sc.systemEndsItThen) {
            EXPECT_LT(tookMs, sc.limitMs);
        }
        std::printf("%s: the launcher ended %lu ms after the stop\n", sc.name,
                    static_cast<unsigned long>(tookMs));
        const support::Run ended = started.finish();
        EXPECT_EQ(ended.exitCode, 0xC000013Au);
        const std::string& said = ended.err;
        const std::string p = support::utf8(install.launcher());
        EXPECT_EQ(
            said,
            p + ": the run was stopped by " + sc.kind + "; it ends at its next step.\r\n" + p +
                (sc.toolHangs ? ": the run did not end in time; verbose sync logging may still "
                                "be on: switch it off with \"" +
                                    p + "\" --logging-off\r\n"
                              : ": the run did not end in time; verbose sync logging is off "
                                "again: its 9 preferences were removed.\r\n"));
        // The nine deletes, each once, from the application-support folder.
        std::vector<std::string> deletes, want;
        auto journal = install.journal();
        for (size_t r = before; r < journal.size(); ++r)
            if (journal[r].name == "mervane.exe")
                deletes.push_back(journal[r].commandLine + " @ " + journal[r].cwd);
        for (auto* command : support::kLoggingOffCommands)
            want.push_back(std::string(command) + " @ " + support::utf8(install.appSupport()));
        std::sort(deletes.begin(), deletes.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(deletes, want);
        EXPECT_EQ(preferencesNow().find(sc.toolHangs ? " absent" : " = "), std::string::npos)
            << preferencesNow();
        // The next start of the launcher, in any mode, names what is left
        // on until it is switched off.
        const std::string named =
            p + ": verbose sync logging may still be on: after a run stopped by " + sc.kind +
            ", these deletes did not end with 0 within the stop's time:\r\n" +
            [] {
                std::string lines;
                for (auto* command : support::kLoggingOffCommands)
                    lines += std::string("  ") + command + "\r\n";
                return lines;
            }() +
            "Switch it off with:\r\n  in cmd:        \"" + p +
            "\" --logging-off\r\n  in PowerShell: & '" + p +
            "' --logging-off\r\n(Said at each start until it is off: --logging-off or a run "
            "switches it off.)\r\n";
        const std::string expected = sc.toolHangs && !sc.recordIsALink ? named : "";
        const std::wstring self = L"\"" + install.launcher() + L"\"";
        support::Run next = support::run(self + L" --version", scratch);
        EXPECT_EQ(next.exitCode, 0u);
        EXPECT_EQ(next.err, expected);
        if (sc.toolHangs) {
            // The tool works again: --logging-off removes the nine, and the
            // note goes with them.
            for (const wchar_t* control :
                 {support::Installation::kStays, support::Installation::kChangesNothing})
                ASSERT_TRUE(DeleteFileW((install.control() + L"\\mervane.exe" + control).c_str()));
            support::Run off = support::run(self + L" --logging-off", scratch);
            EXPECT_EQ(off.exitCode, 0u) << off.out << off.err;
            EXPECT_EQ(off.err, expected);
            EXPECT_EQ(preferencesNow().find(" = "), std::string::npos) << preferencesNow();
            next = support::run(self + L" --version", scratch);
            EXPECT_EQ(next.exitCode, 0u);
            EXPECT_EQ(next.err, "");
        }
        if (sc.recordIsALink) {
            std::string text;
            EXPECT_TRUE(support::readFile(outside, &text));
            EXPECT_EQ(text, "not Dorvex's\n");
            // Deleted by name under Wine, a link of the host takes its target.
            EXPECT_EQ(support::hostStatus("rm '" + link + "'"), 0);
        }
        install.clean();
    }
}

// Ctrl+C once the run has returned is no stop: here it comes while the
// launcher writes out what the run left in the runtime's buffer (a stand-in
// of Dorvex_main.dll that returns 0 at once), blocked until standard output
// is read. It comes as Windows delivers it, a thread at kernelbase's
// CtrlRoutine, whose end says the handler has returned; then the output is
// read. No word of a stop, and the run's own result.
TEST(Launcher, ACtrlCAfterTheRunReturnedIsNoStop) {
    std::wstring folder = launcherFolder(L"held", kRuntime, fixture(L"output_held"));
    std::wstring work = support::tempFolder(L"held work");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    win32::File output(readEnd), outputWriter(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring line =
        L"\"" + folder + L"\\Dorvex.exe\" dev42 T1 \"" + work + L"\" \"" + work + L"\"";
    support::Started started(line, work, work, CREATE_NEW_PROCESS_GROUP, outputWriter.get());
    const HANDLE process = started.process();
    started.resume();
    outputWriter.reset();
    // The launcher writes out the run's output: the run has returned.
    for (DWORD available = 0; available == 0;) {
        ASSERT_TRUE(PeekNamedPipe(output.get(), nullptr, 0, nullptr, &available, nullptr));
        if (available == 0) {
            ASSERT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT) << "it ended unread";
        }
    }
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    LPTHREAD_START_ROUTINE ctrlRoutine = nullptr;
    std::memcpy(&ctrlRoutine, &found, sizeof found);
    ASSERT_NE(ctrlRoutine, nullptr);
    win32::KernelObject delivery(CreateRemoteThread(
        process, nullptr, 0, ctrlRoutine,
        reinterpret_cast<void*>(static_cast<uintptr_t>(CTRL_C_EVENT)), 0, nullptr));
    ASSERT_TRUE(delivery) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(delivery.get(), 10000), WAIT_OBJECT_0)
        << "the handler waits as for a stop";
    std::string printed;
    char chunk[65536];
    for (DWORD n = 0; ReadFile(output.get(), chunk, sizeof chunk, &n, nullptr) && n > 0;)
        printed.append(chunk, n);
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    const support::Run ended = started.finish();
    EXPECT_EQ(ended.exitCode, 0u);
    EXPECT_EQ(printed.size(), 512u * 1025u);  // the run's lines, each with its "\r\n"
    const std::string& said = ended.err;
    EXPECT_EQ(said.find("stopped by"), std::string::npos) << said;
    EXPECT_EQ(said.find("next step"), std::string::npos) << said;
    support::removeTree(folder);
    support::removeTree(work);
}

// A stop event of the run's name that another program made first is
// not the run's own: the launcher names it and leaves the console
// unguarded, and the run goes on.
TEST(Launcher, AStopEventAnotherProgramMadeIsNotUsed) {
    const std::wstring folder = launcherFolder(L"squatted", kRuntime, fixture(L"main"));
    const std::wstring scratch = support::tempFolder(L"launcher squatted out");
    support::Started started(L"\"" + folder + L"\\Dorvex.exe\"", scratch, scratch);
    // Made before the launcher runs, under the name it gives its first.
    const std::wstring name = L"Local\\Dorvex-" + std::to_wstring(started.id()) + L"-stop-0";
    win32::KernelObject squatted(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(squatted);
    started.resume();
    ASSERT_EQ(WaitForSingleObject(started.process(), 60000), WAIT_OBJECT_0);
    const support::Run ended = started.finish();
    EXPECT_EQ(ended.exitCode, 2147483646u);  // the run's own result
    const std::string& said = ended.err;
    EXPECT_NE(said.find(": Ctrl+C is not guarded in this run: the event " + support::utf8(name) +
                        " exists already (another program made it); a Ctrl+C ends the run at "
                        "once, and verbose sync logging may then stay on: switch it off with \"" +
                        support::utf8(folder) + "\\Dorvex.exe\" --logging-off\r\n"),
              std::string::npos)
        << said;
    support::removeTree(folder);
    support::removeTree(scratch);
}

// What an earlier self-check left (its folder of checks, with a file in
// it) neither stops a later one nor is touched by it.
TEST(Launcher, SelfCheckIsNotStoppedByAnEarlierOnesLeftovers) {
    const std::wstring launcher = L"\"" + support::binFolder() + L"\\Dorvex.exe\"";
    const std::wstring folder = support::tempFolder(L"self check leftovers");
    support::makeFolders(folder + L"\\.dorvex-checks");
    ASSERT_TRUE(support::writeFile(folder + L"\\.dorvex-checks\\renamed", "left\n"));
    const auto before = support::treeDigest(folder);
    support::Run r = support::run(launcher + L" --self-check \"" + folder + L"\"");
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("\r\nAll 8 hold ("), std::string::npos) << r.out;
    EXPECT_EQ(support::treeDigest(folder), before);
    support::removeTree(folder);
}

// --self-check: one line per behaviour the log collection relies on, each
// holding under Wine (the POSIX deletion it lacks named with the fallback),
// and 0; with one check made to fail through the checks' test seam, that
// line and 1; nothing of its own left in the folder; no folder, 1.
TEST(Launcher, SelfCheckTriesEachBehaviourInTheFolderGiven) {
    const std::wstring launcher = L"\"" + support::binFolder() + L"\\Dorvex.exe\"";
    const std::wstring folder = support::tempFolder(L"self check");
    auto entries = [&] {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        win32::Find find(FindFirstFileW((folder + L"\\*").c_str(), &found));
        if (find) do {
                if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
                    names.push_back(found.cFileName);
            } while (FindNextFileW(find.get(), &found));
        return names;
    };
    support::Run all = support::run(launcher + L" --self-check \"" + folder + L"\"");
    EXPECT_EQ(all.exitCode, 0u) << all.out;
    std::vector<std::string> lines = support::splitLines(all.out);
    ASSERT_EQ(lines.size(), 10u) << all.out;
    EXPECT_EQ(lines[0], "Platform checks in " + support::utf8(folder) + ":\r");
    for (size_t i = 1; i < 9; ++i)
        EXPECT_NE(lines[i].find(": holds"), std::string::npos) << lines[i];
    EXPECT_NE(all.out.find("  deletion through a handle removes that file and no other: holds "
                           "(POSIX-semantics deletion refused; the fallback: the name goes when "
                           "the last handle closes)\r\n"),
              std::string::npos)
        << all.out;
    EXPECT_EQ(lines[9].rfind("All 8 hold (", 0), 0u) << lines[9];
    EXPECT_TRUE(entries().empty());

    {
        support::ScopedEnvironment seam(L"DORVEX_PLATFORM_CHECK_FAILS", L"identity");
        support::Run one = support::run(launcher + L" --self-check \"" + folder + L"\"");
        EXPECT_EQ(one.exitCode, 1u) << one.out;
        EXPECT_NE(one.out.find("  a file keeps its identity (volume serial and index) across a "
                               "rename: does not hold (made to fail for a test)\r\n"),
                  std::string::npos)
            << one.out;
        EXPECT_NE(
            one.out.find(
                "\r\n1 of 8 do not hold or were not tried: a run copies every log on this volume "
                "and leaves it in place where one does not hold ("),
            std::string::npos)
            << one.out;
    }
    EXPECT_TRUE(entries().empty());

    support::removeTree(folder);
    support::Run none = support::run(launcher + L" --self-check \"" + folder + L"\"");
    EXPECT_EQ(none.exitCode, 1u);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find(": not an existing folder: " + support::utf8(folder)),
              std::string::npos)
        << none.err;
}
