// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result. Alone on the command line, an option
// of the mode table runs that mode instead (help, version, --check,
// --mask, --logging-off, --self-check). After a run, archiveAndExplain
// writes the archive and closes with a block on standard error. It carries
// the GCC runtime in itself, so it starts and speaks even in a folder that
// lacks the runtime DLLs.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>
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
        launcher::say(stderr, "%s: cannot start: %s lacks these files of Dorvex: %s\n",
                      program.c_str(), printable(folder).c_str(), missing.c_str());
        return kHostFailureResult;
    }
    launcher::say(stderr, "%s: cannot load %s: %s\n", program.c_str(), printable(dll).c_str(),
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
         return launcher::say(stdout, "Dorvex %s\n", DORVEX_VERSION), 0;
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
         launcher::say(stderr,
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
    {{L"--compare"},
     2,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::compareResults(p, a[2], a[3]);
     }},
    {{L"--compare"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         launcher::say(stderr,
                       "%s: usage: %s --compare <results folder or archive> <results folder or "
                       "archive>\n",
                       p.c_str(), p.c_str());
         return 2;
     }},
    {{L"--check"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         launcher::say(stderr, "%s: usage: %s --check <results folder or archive>\n", p.c_str(),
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

// The options a person may have meant, each with what follows it.
struct Usage {
    const wchar_t* option;
    const char* rest;
};
const Usage kUsages[] = {
    {L"--check", " <results folder or archive>"},
    {L"--compare", " <results folder or archive> <results folder or archive>"},
    {L"--mask", " <results folder or archive> [--keywords <file>]"},
    {L"--keywords", ""},
    {L"--out", ""},
    {L"--logging-off", ""},
    {L"--self-check", " [folder]"},
    {L"--help", ""},
    {L"--version", ""},
};

// Edits from one text to the other, case ignored.
size_t distance(const std::wstring& a, const std::wstring& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = towlower(a[i - 1]) == towlower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An option written in either way: "--name", or "/name" (a slash and a
// letter). A DeviceId never looks like one.
bool looksLikeOption(const std::wstring& word) {
    return word.rfind(L"--", 0) == 0 || (word.size() > 1 && word[0] == L'/' && iswalpha(word[1]));
}

// Our option nearest to what was written, or none when none is closest.
const Usage* nearestOption(const std::wstring& word) {
    std::wstring bare = word.substr(word[0] == L'/' ? 1 : 2);
    const Usage* best = nullptr;
    size_t bestDistance = 0;
    for (const Usage& u : kUsages) {
        size_t d = distance(bare, u.option + 2);
        if (!best || d < bestDistance) best = &u, bestDistance = d;
    }
    return bestDistance <= std::max<size_t>(2, bare.size() / 3) ? best : nullptr;
}

// Whether every word that looks like an option is one of ours.
bool allOptionsKnown(const std::vector<std::wstring>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (!looksLikeOption(args[i])) continue;
        bool known = false;
        for (const Usage& u : kUsages) known = known || win32::sameText(args[i], u.option);
        for (const Mode& mode : kModes)
            for (const wchar_t* option : mode.options)
                known = known || win32::sameText(args[i], option);
        if (!known) return false;
    }
    return true;
}

// A command line whose first argument looks like an option but is no mode
// of ours: a mistake, never a run. Says the nearest option, and the
// command to type when the mistake is one of spelling; 1.
int refuseMistypedOption(const std::string& program, const std::vector<std::wstring>& args,
                         const std::wstring& self) {
    const char* p = program.c_str();
    std::vector<std::wstring> fixed(args.begin() + 1, args.end());
    std::vector<std::string> wrong;
    const Usage* first = nullptr;
    for (size_t i = 0; i < fixed.size(); ++i) {
        if (!looksLikeOption(fixed[i])) continue;
        const Usage* closest = nearestOption(fixed[i]);
        if (i == 0) first = closest;
        if (!closest) {
            wrong.push_back(printable(fixed[i]));
            continue;
        }
        if (!win32::sameText(fixed[i], closest->option)) {
            wrong.push_back(printable(fixed[i]) + " is no option of Dorvex; the nearest is " +
                            printable(closest->option));
            fixed[i] = closest->option;
        }
    }
    std::vector<std::wstring> whole{args[0]};
    whole.insert(whole.end(), fixed.begin(), fixed.end());
    std::string why;
    for (const std::string& w : wrong) why += (why.empty() ? "" : "; ") + w;
    if (!first) {
        launcher::say(stderr,
                      "%s: %s is no option of Dorvex, and a DeviceId does not begin with %s; "
                      "nothing was run. To see the options:\n%s",
                      p, printable(args[1]).c_str(), args[1][0] == L'/' ? "/" : "--",
                      launcher::typedCommands(self, {L"--help"}).c_str());
        return 1;
    }
    // A mode that would only show its usage is no command to suggest.
    const bool needsMore = fixed.size() == 1 && first->rest[0] == ' ' && first->rest[1] == '<';
    if (modeOf(whole) && !needsMore) {
        launcher::say(stderr, "%s: %s; nothing was run. Did you mean:\n%s", p, why.c_str(),
                      launcher::typedCommands(self, fixed).c_str());
        return 1;
    }
    if (why.empty())
        why = printable(args[1]) + " does not take " + std::to_string(args.size() - 2) +
              (args.size() == 3 ? " argument" : " arguments");
    launcher::say(stderr, "%s: %s; nothing was run.\n%s: usage: %s %s%s\n", p, why.c_str(), p, p,
                  printable(first->option).c_str(), first->rest);
    return 1;
}

// Folders given the other way round: ResultsPath holds the maker's Logs
// folder. Refused before the run begins, with the command that swaps them
// when AppDataDirectoryPath holds none; 1, or none when they are not.
std::optional<int> refuseSwappedFolders(const std::string& program,
                                        const std::vector<std::wstring>& args,
                                        const std::wstring& self) {
    const std::wstring results = launcher::fullPath(args[3]), appData = launcher::fullPath(args[4]);
    if (results.empty() || !launcher::holdsMakersLogs(results)) return std::nullopt;
    const char* p = program.c_str();
    if (!launcher::holdsMakersLogs(appData)) {
        launcher::say(stderr,
                      "%s: ResultsPath %s holds the maker's Logs folder and "
                      "AppDataDirectoryPath %s does not: the two paths look swapped "
                      "(ResultsPath comes before AppDataDirectoryPath); nothing was run. Run it "
                      "with the two the other way round:\n%s",
                      p, printable(results).c_str(), printable(appData).c_str(),
                      launcher::typedCommands(self, {args[1], args[2], appData, results}).c_str());
        return 1;
    }
    launcher::say(stderr,
                  "%s: ResultsPath %s holds the maker's Logs folder; nothing was run. Give an "
                  "empty folder of its own as ResultsPath.\n",
                  p, printable(results).c_str());
    return 1;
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
        launcher::say(stderr, "%s: cannot find the export \"main\" in %s: %s\n", program.c_str(),
                      printable(dll).c_str(), win32::errorText(code).c_str());
        *result = kHostFailureResult;
    }
    return entry;
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    const std::string program = programName(args);
    launcher::sayWhatAStopLeftOn(program);
    // An option misspelt among a mode's own is caught before the mode.
    if (args.size() > 1 && looksLikeOption(args[1]) && !allOptionsKnown(args))
        return refuseMistypedOption(program, args, win32::modulePath());
    if (const Mode* mode = modeOf(args)) return mode->run(program, args);
    if (args.size() > 1 && looksLikeOption(args[1]))
        return refuseMistypedOption(program, args, win32::modulePath());
    if (args.size() == 5)
        if (auto refused = refuseSwappedFolders(program, args, win32::modulePath()))
            return *refused;

    launcher::FinishedRun run;
    run.program = program;
    run.args = args;
    GetLocalTime(&run.start);
    GetSystemTime(&run.startUtc);
    // The run changes the working directory: a relative ResultsPath is
    // resolved where Dorvex starts, as the run itself resolves it.
    if (args.size() == 5) run.results = launcher::fullPath(args[3]);
    if (!run.results.empty()) {
        run.resultsMissing = !win32::exists(run.results);
        run.resultsUsed = win32::exists(win32::joined(run.results, manifest::kFileNameW)) ||
                          win32::exists(win32::joined(run.results, manifest::kJournalFileNameW));
    }
    run.self = win32::modulePath();
    if (run.self.empty()) {
        launcher::say(stderr, "%s: cannot find its own file: %s\n", program.c_str(),
                      win32::errorText(GetLastError()).c_str());
        return kHostFailureResult;
    }
    win32::Module module;
    Main entry = loadMain(program, win32::folderOf(run.self), &module, &run.result);
    if (!entry) return run.result;
    launcher::guardRun(program, "\"" + printable(run.self) + "\" --logging-off");
    {
        // The run writes its lines as UTF-8 bytes: to a console, they pass
        // through the relay.
        launcher::ConsoleRelay relay;
        run.result = entry();
    }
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
