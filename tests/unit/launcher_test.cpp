// Dorvex.exe: loads Dorvex_main.dll from its own folder and exits with the
// result of its "main"; explains itself alone on the command line, names
// what is missing from its folder, and prints what a failed run recorded in
// the system log.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "binaries.h"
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

std::string today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    return day;
}

std::string helpText(const std::string& p, const std::string& logFolder) {
    return "Dorvex " DORVEX_VERSION
           " collects, into one results folder, what a support engineer needs to\n"
           "analyse one sync of one device: the file version of every program below the\n"
           "sync library's folder, the time-zone settings, and the logs of one sync run\n"
           "under verbose logging.\n"
           "\n"
           "usage: " +
           p + " DeviceId TargetId ResultsPath AppDataDirectoryPath\n       " + p +
           " /? | -? | -h | --help | --version\n"
           "\n"
           "  DeviceId              the device (not used by the run itself)\n"
           "  TargetId              the sync target; no white space, control characters\n"
           "                        or any of \" % ! ^ & | < > ( )\n"
           "  ResultsPath           an existing folder, without logs of an earlier run\n"
           "  AppDataDirectoryPath  the folder below which the sync writes its Logs folder\n"
           "\n"
           "example:\n"
           "  mkdir \"C:\\Dorvex\\Results\"\n  " +
           p +
           " DEVICE-1 T1 \"C:\\Dorvex\\Results\" \"%APPDATA%\\Ostrel\"\n"
           "\n"
           "result codes:\n"
           "  0           the run completed\n"
           "  1           a step failed, or the arguments were refused\n"
           "  2147483647  the host failed or an exception ended the run\n"
           "\n"
           "Results: the reports \"XEMB Versions\" and \"XEMB Time Zones\" and the sync logs\n"
           "go into ResultsPath.\n"
           "System log: ketu.<date>.log in %APPDATA%\\Ostrel\\Logs, or in the folder that\n"
           "KETU_LOG_DIR names; here:\n  " +
           logFolder +
           "\n"
           "When a run ends with 2147483647, this program prints on standard error what the\n"
           "run recorded there.\n";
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

// Every case as a user meets it: the launcher started by its full path,
// whose form is the prefix of its messages.
TEST(Launcher, ExplainsItselfWhatIsMissingAndWhyARunFailed) {
    const std::wstring work = support::tempFolder(L"launcher-work");
    const std::wstring logs = work + L"\\logs";
    const std::wstring appData = work + L"\\appdata";
    const std::wstring notAFolder = work + L"\\a file";
    support::makeFolders(logs);
    support::makeFolders(appData);
    ASSERT_TRUE(support::writeFile(notAFolder, "not a folder"));
    // Records that are not this run's: another process now, and every
    // process id that Wine or Windows gives, long ago.
    std::string others = "2099-01-01T00:00:00.000\t1\tother.exe\tYSLog\t5\tanother process\n";
    for (unsigned pid = 4; pid <= 65536; pid += 4)
        others += "2000-01-01T00:00:00.000\t" + std::to_string(pid) +
                  "\tDorvex.exe\tYSLog\t5\tan earlier process with this id\n";
    const std::string logFile = "ketu." + today() + ".log";
    ASSERT_TRUE(support::writeFile(logs + L"\\" + support::wide(logFile), others));
    const std::string logsText = support::utf8(logs);
    const std::string garbage = "this is no program file";
    const std::wstring garbageDll = work + L"\\garbage.dll";
    ASSERT_TRUE(support::writeFile(garbageDll, garbage));

    struct Case {
        const char* name;
        std::vector<const wchar_t*> files;  // from build\bin, beside Dorvex.exe
        std::wstring mainDll;  // a Dorvex_main.dll from elsewhere, if any
        std::wstring arguments;
        const wchar_t* logDir;  // KETU_LOG_DIR; none: unset, APPDATA names appData
        DWORD exitCode;
        // Made from the program's name as printed.
        std::function<std::string(const std::string&)> out, err;
        bool errIsPrefix = false;  // for a system message text, which Wine words its own way
    };
    auto none = [](const std::string&) { return std::string(); };
    auto help = [&](const std::string& p) { return helpText(p, logsText); };
    auto folderOf = [](const std::string& p) { return p.substr(0, p.rfind('\\')); };
    const std::vector<Case> cases = {
        // Help and version need nothing beside the launcher.
        {"/?", {}, L"", L"/?", logs.c_str(), 0, help, none},
        {"-?", {}, L"", L"-?", logs.c_str(), 0, help, none},
        {"-h", {}, L"", L"-h", logs.c_str(), 0, help, none},
        {"--help", {}, L"", L"--help", logs.c_str(), 0, help, none},
        {"--help, default log folder",
         {},
         L"",
         L"--help",
         nullptr,
         0,
         [&](const std::string& p) {
             return helpText(p, support::utf8(appData) + "\\Ostrel\\Logs");
         },
         none},
        {"--version",
         {},
         L"",
         L"--version",
         logs.c_str(),
         0,
         [](const std::string&) { return std::string("Dorvex " DORVEX_VERSION "\n"); },
         none},
        // Only alone do they speak for the launcher; otherwise main has them.
        {"--help and more", kRuntime, fixture(L"main"), L"--help x", logs.c_str(), 2147483646,
         [](const std::string&) { return std::string("fixture main ran\n"); }, none},
        {"--version and more", kRuntime, fixture(L"main"), L"a --version", logs.c_str(), 2147483646,
         [](const std::string&) { return std::string("fixture main ran\n"); }, none},
        {"-H", kRuntime, fixture(L"main"), L"-H", logs.c_str(), 2147483646,
         [](const std::string&) { return std::string("fixture main ran\n"); }, none},
        // Missing files are named, the ones that are there are not.
        {"launcher alone",
         {},
         L"",
         L"",
         logs.c_str(),
         2147483647,
         none,
         [&](const std::string& p) {
             return p + ": cannot start: " + folderOf(p) +
                    " lacks these files of Dorvex: Zv.dll, Brindel.dll, KETU.dll, "
                    "Dorvex_main.dll, libgcc_s_dw2-1.dll, libstdc++-6.dll, "
                    "libwinpthread-1.dll\n";
         }},
        {"no Zv.dll, no libstdc++", bundleWithout({L"Zv.dll", L"libstdc++-6.dll"}), L"",
         L"D T C:\\ C:\\", logs.c_str(), 2147483647, none,
         [&](const std::string& p) {
             return p + ": cannot start: " + folderOf(p) +
                    " lacks these files of Dorvex: Zv.dll, libstdc++-6.dll\n";
         }},
        {"not a program file", bundleWithout({L"Dorvex_main.dll"}), garbageDll, L"", logs.c_str(),
         2147483647, none,
         [&](const std::string& p) {
             return p + ": cannot load " + folderOf(p) + "\\Dorvex_main.dll: Win32 error ";
         },
         true},
        {"no export", bundleWithout({L"Dorvex_main.dll"}), fixture(L"no_main"), L"", logs.c_str(),
         2147483647, none,
         [&](const std::string& p) {
             return p + ": cannot find the export \"main\" in " + folderOf(p) +
                    "\\Dorvex_main.dll: Win32 error ";
         },
         true},
        // The real run without Brindel.dll ends before it reads its
        // arguments; what it recorded is printed, the other records not.
        {"no Brindel.dll", bundleWithout({L"Brindel.dll"}), L"", L"", logs.c_str(), 2147483647,
         none,
         [&](const std::string& p) {
             return p + ": the run ended with 2147483647; it recorded in " + logsText + "\\" +
                    logFile + ":\n  unable to load Brindel DLL due to Win32 error 126\n";
         }},
        {"no Brindel.dll, default log folder", bundleWithout({L"Brindel.dll"}), L"", L"", nullptr,
         2147483647, none,
         [&](const std::string& p) {
             return p + ": the run ended with 2147483647; it recorded in " +
                    support::utf8(appData) + "\\Ostrel\\Logs\\" + logFile +
                    ":\n  unable to load Brindel DLL due to Win32 error 126\n";
         }},
        {"no Brindel.dll, no log written", bundleWithout({L"Brindel.dll"}), L"", L"",
         notAFolder.c_str(), 2147483647, none,
         [&](const std::string& p) {
             return p + ": the run ended with 2147483647 and recorded nothing in " +
                    support::utf8(notAFolder) + "\\" + logFile + "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder = launcherFolder(L"case", c.files, c.mainDll);
        support::ScopedEnvironment logDir(L"KETU_LOG_DIR", c.logDir);
        support::ScopedEnvironment appDataVariable(L"APPDATA", appData.c_str());
        std::wstring program = folder + L"\\Dorvex.exe";
        auto r = support::run(L"\"" + program + L"\" " + c.arguments, work);
        const std::string p = support::utf8(program);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, crlf(c.out(p)));
        std::string err = crlf(c.err(p));
        if (c.errIsPrefix) {
            EXPECT_EQ(r.err.substr(0, err.size()), err);
            EXPECT_GT(r.err.size(), err.size());  // the system's text follows
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        } else {
            EXPECT_EQ(r.err, err);
        }
        support::removeTree(folder);
    }
    // The failed runs added their records to the file they named.
    std::vector<support::LogRecord> records = support::readLogRecords(logs);
    ASSERT_EQ(records.size(), 1u + 16384u + 1u);
    EXPECT_EQ(records.back().text, "unable to load Brindel DLL due to Win32 error 126");
    support::removeTree(work);
}

namespace {

struct Outcome {
    DWORD exitCode = 0;
    std::string out, err;
    size_t takenMB = 0;  // reserved below 2 GB before it ran
    bool freeBelow2GB = true;  // a free 64 KB block below 2 GB was left
    size_t highKB = 0;  // the most it had committed for itself above 2 GB
};

// Runs a command line with its output in files. With `takeLowMemory`,
// every free block of the new process's address space below 2 GB is
// reserved before it runs a line of its own: what it allocates (the heap's
// new segments, the objects of Zv, the buffers of the reports and of the
// launcher) then lies above 2 GB.
Outcome runAbove2GB(const std::wstring& commandLine, const std::wstring& cwd, bool takeLowMemory,
                    const std::wstring& scratch) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::wstring& path, DWORD access, DWORD disposition) {
        return win32::File(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, disposition, 0, nullptr));
    };
    win32::File in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    win32::File out = open(scratch + L"\\out", GENERIC_WRITE, CREATE_ALWAYS);
    win32::File err = open(scratch + L"\\err", GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_TRUE(in && out && err);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    Outcome o;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        cwd.c_str(), &si, &pi)) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        return o;
    }
    win32::File process(pi.hProcess), thread(pi.hThread);
    const uintptr_t twoGB = 0x80000000u;
    auto freeBlocks = [&](bool reserve) {
        bool any = false;
        for (uintptr_t at = 0x10000; at < twoGB;) {
            MEMORY_BASIC_INFORMATION m;
            if (!VirtualQueryEx(process.get(), reinterpret_cast<void*>(at), &m, sizeof m)) break;
            uintptr_t end = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
            uintptr_t from = (at + 0xFFFF) & ~uintptr_t(0xFFFF), to = std::min(end, twoGB);
            if (m.State == MEM_FREE && to > from) {
                if (reserve && VirtualAllocEx(process.get(), reinterpret_cast<void*>(from),
                                              to - from, MEM_RESERVE, PAGE_NOACCESS))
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
    auto committedAbove2GB = [&] {
        size_t bytes = 0;
        for (uintptr_t at = twoGB; at >= twoGB;) {
            MEMORY_BASIC_INFORMATION m;
            if (!VirtualQueryEx(process.get(), reinterpret_cast<void*>(at), &m, sizeof m)) break;
            if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) bytes += m.RegionSize;
            at = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
        }
        return bytes;
    };
    ResumeThread(pi.hThread);
    DWORD waited = 0;
    while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        o.highKB = std::max(o.highKB, committedAbove2GB() >> 10);
        if ((waited += 50) > 120000) {
            TerminateProcess(process.get(), 259);
            ADD_FAILURE() << "timed out";
        }
    }
    GetExitCodeProcess(process.get(), &o.exitCode);
    out.reset();
    err.reset();
    support::readFile(scratch + L"\\out", &o.out);
    support::readFile(scratch + L"\\err", &o.err);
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
            EXPECT_EQ(runs[1].err, runs[0].err);
            for (auto* name : {L"XEMB Versions", L"XEMB Time Zones"})
                EXPECT_EQ(report(results, name), report(install.root() + L"\\results0", name));
        }
    }
    EXPECT_NE(runs[0].out.find("Diagnostics completed!"), std::string::npos) << runs[0].out;
    install.clean();
    support::removeTree(own);
}
