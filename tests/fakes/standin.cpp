// A stand-in for the maker's programs, built under each of their names.
//
// With DORVEX_FAKE_DIR set to a control folder it:
//  - appends "name<TAB>working directory<TAB>command line<TAB>time" to
//    journal.log, the time in milliseconds of the system clock;
//  - for mervane.exe, writes or deletes the preference that its arguments
//    name ("write DOMAIN|-g KEY VALUE", "delete DOMAIN|-g KEY"), unless
//    <name>.unchanged is present;
//  - for tarnix.exe, when tarnix.logs holds an app-data folder, leaves sync
//    logs below it;
//  - removes the folder that <name>.rmdir names, if there is one;
//  - makes the file that <name>.touch names, if there is one;
//  - with <name>.snapshot present (lines "domain<TAB>key"), writes those
//    preferences as it finds them to <name>.preferences;
//  - for Varrow.exe and OstrelQuorrinHelper.exe, and any with <name>.stay,
//    stays running until ended;
//  - with <name>.until (the name of an event), stays running until that
//    event is set (or, when it cannot be opened, until ended);
//  - exits with the status in <name>.status (default 0; mervane.exe 1 for
//    a command it cannot carry out, a delete of a preference that is not
//    set included: a status any tool may give, which tells the launcher
//    nothing of the preference).
// A test double: nothing of the system depends on it.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core.h"
#include "win32.h"
#include "zv.h"

namespace {

using support::Installation;

// The journal shows what arrived: a lone surrogate shows as U+FFFD, the
// rest as it is.
std::string utf8(const std::wstring& w) { return win32::printable(w); }

std::wstring wide(const std::string& s) { return win32::toWide(s).value_or(L""); }

void leaveSyncLogs(const std::wstring& appData, const std::string& commandLine) {
    std::wstring logs = appData + L"\\Logs";
    support::makeFolders(logs + L"\\Tandrel");
    support::makeFolders(logs + L"\\Hexlow");
    support::writeFile(logs + L"\\Tandrel\\OstrelTandrel.exe.00.log",
                       "Tandrel sync log: " + commandLine + "\n");
    support::writeFile(logs + L"\\Hexlow\\OstrelQuorrinHelper.exe.00.log", "Hexlow helper log\n");
    support::writeFile(logs + L"\\ketu.2026-12-21.log", "ketu log of the day before\n");
    support::writeFile(logs + L"\\ketu.2026-12-22.log", "ketu log of the sync day\n");
}

// "domain key = value" or "domain key absent" for each "domain<TAB>key" line.
std::string preferenceSnapshot(const std::string& wanted) {
    zv::ReleaseScopeGuard scope;
    std::string out;
    size_t start = 0;
    while (start < wanted.size()) {
        size_t end = wanted.find('\n', start);
        if (end == std::string::npos) end = wanted.size();
        std::string line = wanted.substr(start, end - start);
        start = end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string domain = line.substr(0, tab), key = line.substr(tab + 1);
        zv::Owned<zv::Object> value(zv::Preferences::copyValue(
            zv::String::withUTF8(key.c_str()), zv::String::withUTF8(domain.c_str())));
        out += domain + " " + key +
               (value ? " = " + value->description()->utf8String() : std::string(" absent")) + "\n";
    }
    return out;
}

int mervane(int argc, wchar_t** argv) {
    // write DOMAIN KEY VALUE | delete DOMAIN KEY
    if (argc < 4) return 1;
    std::wstring verb = argv[1];
    zv::ReleaseScopeGuard scope;
    std::string domainName = utf8(argv[2]) == "-g" ? zv::Preferences::globalDomain : utf8(argv[2]);
    zv::String* domain = zv::String::withUTF8(domainName.c_str());
    zv::String* key = zv::String::withUTF8(utf8(argv[3]).c_str());
    bool ok = false;
    if (verb == L"write" && argc == 5)
        ok = zv::Preferences::setValue(key, zv::String::withUTF8(utf8(argv[4]).c_str()), domain);
    else if (verb == L"delete" && argc == 4)
        ok = zv::Preferences::removeValue(key, domain);
    return ok ? 0 : 1;
}

}  // namespace

int main() {
    std::wstring name = win32::fileNameOf(win32::modulePath());
    std::wstring lower = name;
    for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));

    int argc = 0;
    win32::Local<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &argc));
    wchar_t** argv = arguments.get();
    if (!argv) argc = 0;
    std::wstring control = win32::environmentVariable(Installation::kControlVariable).value_or(L"");
    std::string commandLine = utf8(GetCommandLineW());

    int status = 0;
    if (lower == L"mervane.exe" &&
        (control.empty() ||
         !support::readControl(control + L"\\" + name + Installation::kChangesNothing)))
        status = mervane(argc, argv);

    if (!control.empty()) {
        wchar_t cwd[MAX_PATH];
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        support::appendJournalRecord(
            control + L"\\" + Installation::kJournal,
            {utf8(name), utf8(std::wstring(cwd, n)), commandLine, support::nowMs()});

        // What the test asked of this stand-in, in the control folder.
        auto asked = [&](const wchar_t* what) {
            return support::readControl(control + L"\\" + name + what).value_or("");
        };
        try {
            std::string logs =
                support::readControl(control + L"\\" + Installation::kTarnixLogs).value_or("");
            if (lower == L"tarnix.exe" && !logs.empty()) leaveSyncLogs(wide(logs), commandLine);
            if (auto wanted =
                    support::readControl(control + L"\\" + name + Installation::kSnapshot))
                support::writeFile(control + L"\\" + name + Installation::kSnapshotTaken,
                                   preferenceSnapshot(*wanted));
            if (!asked(Installation::kRemoves).empty())
                support::removeTree(wide(asked(Installation::kRemoves)));
            if (!asked(Installation::kMakes).empty())
                support::writeFile(wide(asked(Installation::kMakes)),
                                   "made by " + utf8(name) + "\n");
        } catch (const std::exception& e) {
            // A test that sees the fault sees the stand-in fail; it goes on.
            std::fprintf(stderr, "%s: %s\n", utf8(name).c_str(), e.what());
        }
        if (auto text = support::readControl(control + L"\\" + name + Installation::kStatus))
            status = std::atoi(text->c_str());
    }

    bool stays = lower == L"varrow.exe" || lower == L"ostrelquorrinhelper.exe";
    if (!control.empty() && support::readControl(control + L"\\" + name + Installation::kStays))
        stays = true;
    if (stays)
        for (;;) Sleep(INFINITE);
    if (auto event = control.empty()
                         ? std::nullopt
                         : support::readControl(control + L"\\" + name + Installation::kUntil)) {
        win32::KernelObject set(OpenEventW(SYNCHRONIZE, FALSE, wide(*event).c_str()));
        if (!set) std::fprintf(stderr, "%s: no event %s\n", utf8(name).c_str(), event->c_str());
        WaitForSingleObject(set ? set.get() : GetCurrentProcess(), INFINITE);
    }
    return status;
}
