// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result. Alone on the command line, an option
// of the mode table runs that mode instead (help, version, --check,
// --mask, --logging-off, --self-check). After a run, archiveAndExplain
// writes the archive and closes with a block on standard error. It carries
// the GCC runtime in itself, so it starts and speaks even in a folder that
// lacks the runtime DLLs.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binaries.h"
#include "build_identity.h"
#include "launcher.h"
#include "main_result.h"
#include "win32.h"

using launcher::printable;

namespace {

// The program's name as the run prints it: argv[0] as given on the command
// line.
std::string programName(const std::vector<std::wstring>& args) {
    if (!args.empty()) return printable(args[0]);
    return printable(win32::fileNameOf(win32::modulePath()));
}

std::vector<std::wstring> arguments() {
    int argc = 0;
    win32::Local<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::wstring> args;
    if (argv)
        for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    return args;
}

int failLoading(const std::string& program, const std::wstring& folder, const std::wstring& dll,
                DWORD code) {
    std::string missing;
    for (const wchar_t* name : {DORVEX_PRODUCT_DLLS, DORVEX_RUNTIME_NAMES}) {
        if (win32::exists(win32::joined(folder, name))) continue;
        if (!missing.empty()) missing += ", ";
        missing += printable(name);
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: cannot start: %s lacks these files of Dorvex: %s\n",
                     program.c_str(), printable(folder).c_str(), missing.c_str());
        return kHostFailureResult;
    }
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program.c_str(), printable(dll).c_str(),
                 win32::errorText(code).c_str());
    return kHostFailureResult;
}

// The launcher's own modes, each only as the whole command line: the
// option, then `extra` arguments. Options are matched in any case. A mode
// joins with a line here.
struct Mode {
    std::vector<const wchar_t*> options;
    size_t extra;
    int (*run)(const std::string& program, const std::vector<std::wstring>& args);
    // An option of its own that the mode's third argument must be, if any.
    const wchar_t* then = nullptr;
    // When more than `extra`: the most arguments it takes.
    size_t most = 0;
};
const Mode kModes[] = {
    {{L"/?", L"-?", L"-h", L"/h", L"--help", L"/help"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         return launcher::printHelp(p), 0;
     }},
    {{L"-v", L"--version", L"/version"},
     0,
     [](const std::string&, const std::vector<std::wstring>&) {
         return std::printf("Dorvex %s\n", DORVEX_VERSION), 0;
     }},
    {{L"--logging-off"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         return launcher::loggingOff(p);
     }},
    {{L"--self-check"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         return launcher::selfCheck(p, L"");
     }},
    {{L"--self-check"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::selfCheck(p, a[2]);
     }},
    // --mask <input> and up to two options with their values, read by
    // maskResults (it gives a plain reason for a value left out).
    {{L"--mask"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::maskResults(p, a);
     },
     nullptr,
     5},
    {{L"--mask"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         std::fprintf(stderr,
                      "%s: usage: %s --mask <results folder or archive> [--keywords <file>] "
                      "[--out <folder>]\n",
                      p.c_str(), p.c_str());
         return 1;
     }},
    {{L"--check"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::checkResults(p, a[2]);
     }},
    {{L"--check"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         std::fprintf(stderr, "%s: usage: %s --check <results folder or archive>\n", p.c_str(),
                      p.c_str());
         return 1;
     }},
};

const Mode* modeOf(const std::vector<std::wstring>& args) {
    if (args.size() < 2) return nullptr;
    for (const Mode& mode : kModes)
        if (args.size() == 2 + mode.extra ||
            (mode.most && args.size() > 2 + mode.extra && args.size() <= 2 + mode.most))
            for (const wchar_t* option : mode.options)
                if (win32::sameText(args[1], option) &&
                    (!mode.then || win32::sameText(args[3], mode.then)))
                    return &mode;
    return nullptr;
}

// Dorvex_main.dll's main, loaded from beside the launcher; none after
// saying why not, with the launcher's result in *result.
using Main = int (*)();
Main loadMain(const std::string& program, const std::wstring& folder, win32::Module* module,
              int* result) {
    std::wstring dll = win32::joined(folder, L"Dorvex_main.dll");
    // The altered search path finds the DLL's own dependencies beside it.
    *module = win32::Module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!*module) {
        *result = failLoading(program, folder, dll, GetLastError());
        return nullptr;
    }
    auto entry =
        reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(module->get(), "main")));
    if (!entry) {
        DWORD code = GetLastError();
        std::fprintf(stderr, "%s: cannot find the export \"main\" in %s: %s\n", program.c_str(),
                     printable(dll).c_str(), win32::errorText(code).c_str());
        *result = kHostFailureResult;
    }
    return entry;
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    const std::string program = programName(args);
    if (const Mode* mode = modeOf(args)) return mode->run(program, args);

    launcher::FinishedRun run;
    run.program = program;
    run.args = args;
    GetLocalTime(&run.start);
    GetSystemTime(&run.startUtc);
    // The run changes the working directory: a relative ResultsPath is
    // resolved where Dorvex starts, as the run itself resolves it.
    if (args.size() == 5) run.results = launcher::fullPath(args[3]);
    run.self = win32::modulePath();
    if (run.self.empty()) {
        std::fprintf(stderr, "%s: cannot find its own file: %s\n", program.c_str(),
                     win32::errorText(GetLastError()).c_str());
        return kHostFailureResult;
    }
    win32::Module module;
    Main entry = loadMain(program, win32::folderOf(run.self), &module, &run.result);
    if (!entry) return run.result;
    launcher::guardRun(program, "\"" + printable(run.self) + "\" --logging-off");
    run.result = entry();
    run.stoppedBy = launcher::runReturned();
    std::fflush(stdout);
    const bool stopped = launcher::archiveAndExplain(run);
    std::fflush(stderr);
    launcher::endGuard();
    // The DLL stays loaded: what it started may still run at exit.
    module.release();
    // A run stopped from the console ends as Windows ends a process that
    // Ctrl+C ended.
    return stopped ? static_cast<int>(0xC000013A) : run.result;
}
