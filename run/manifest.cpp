// The manifest of a run (manifest::kFileName): what it ran on, what it was given and
// made of it, how each step went, and every file it put into the results
// folder with its size and SHA-256. Its own writer, not the report writer:
// a person reads it top to bottom in the run's order, which sorted keys
// would scramble, and two names that look alike must stay two lines.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "build_identity.h"
#include "maker_folders.h"
#include "manifest_format.h"
#include "run_internal.h"
#include "run_summary.h"
#include "steps.h"
#include "win32.h"
#include "ysl.h"

namespace {

// Every name the manifest can show, a lone surrogate as U+FFFD: the lines
// of two such names stay apart.
using win32::joined;
using win32::printable;

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// One wording of a failure: what failed, then the system's error.
std::string withError(const std::string& what, DWORD error) {
    return what + " (" + win32::errorText(error) + ")";
}

std::string windowsVersion() {
    // GetVersionEx answers what the program's manifest claims to support;
    // RtlGetVersion gives the system's own version.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return "unknown";
    std::string text = std::to_string(info.dwMajorVersion) + "." +
                       std::to_string(info.dwMinorVersion) + " build " +
                       std::to_string(info.dwBuildNumber);
    std::string servicePack = printable(info.szCSDVersion);
    return servicePack.empty() ? text : text + " " + servicePack;
}

std::wstring computerName() {
    wchar_t name[256];
    DWORD size = 256;
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0)
        return std::wstring(name, size);
    size = 256;
    if (GetComputerNameW(name, &size)) return std::wstring(name, size);
    return L"unknown";
}

std::wstring userName() {
    wchar_t name[257];
    DWORD size = 257;
    if (GetUserNameW(name, &size) && size > 0) return std::wstring(name, size - 1);
    return L"unknown";
}

}  // namespace

std::string utcNow() {
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    // The system log's records carry local time: the offset maps them.
    long offset = 0;
    FILETIME u, l;
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) && SystemTimeToFileTime(&utc, &u) &&
        SystemTimeToFileTime(&local, &l)) {
        ULARGE_INTEGER a{}, b{};
        a.LowPart = u.dwLowDateTime, a.HighPart = u.dwHighDateTime;
        b.LowPart = l.dwLowDateTime, b.HighPart = l.dwHighDateTime;
        offset = static_cast<long>(
            (static_cast<long long>(b.QuadPart) - static_cast<long long>(a.QuadPart)) /
            600000000LL);  // 100 ns units to minutes
    }
    long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text,
                  "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ (local time UTC%c%02ld:%02ld)", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds,
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

// ------------------------------------------------------------ the machine's identity

namespace {

std::string utf8Of(std::wstring_view text) { return printable(std::wstring(text)); }

std::wstring computerNameAs(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    DWORD size = 256;
    return GetComputerNameExW(format, name, &size) ? std::wstring(name, size) : std::wstring();
}

// The addresses of the machine's adapters (loopback left out): unicast
// IPv4 and IPv6, and each adapter's MAC.
void adapterAddresses(std::vector<std::pair<std::string, std::string>>* out) {
    ULONG size = 16 << 10;
    std::vector<unsigned char> buffer;
    ULONG got = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && got == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        got = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (got != NO_ERROR) return;
    char text[64];
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        if (a->PhysicalAddressLength == 6) {
            const BYTE* p = a->PhysicalAddress;
            std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", p[0], p[1], p[2],
                          p[3], p[4], p[5]);
            if (std::string(text) != "00-00-00-00-00-00")
                out->push_back({manifest::kIdentityMac, text});
        }
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* address = u->Address.lpSockaddr;
            if (address->sa_family == AF_INET) {
                const auto* b = reinterpret_cast<const unsigned char*>(
                    &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
                if (b[0] == 127) continue;
                std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
                out->push_back({manifest::kIdentityIpv4, text});
            } else if (address->sa_family == AF_INET6) {
                const auto* b = reinterpret_cast<const unsigned char*>(
                    &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
                unsigned g[8];
                bool loopback = true;
                for (int k = 0; k < 8; ++k) {
                    g[k] = b[2 * k] << 8 | b[2 * k + 1];
                    loopback = loopback && g[k] == (k == 7 ? 1u : 0u);
                }
                if (loopback) continue;
                std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3],
                              g[4], g[5], g[6], g[7]);
                out->push_back({manifest::kIdentityIpv6, text});
            }
        }
    }
}

// The computer's names, its domains, the user, the account's SID and
// domain, the profile folder and its short form, the adapters' addresses:
// each once, empty ones left out.
std::vector<std::pair<std::string, std::string>> machineIdentity() {
    std::vector<std::pair<std::string, std::string>> id;
    auto add = [&](const char* what, const std::string& value) {
        for (const auto& [w, v] : id)
            if (w == what && v == value) return;
        if (!value.empty()) id.push_back({what, value});
    };
    const std::wstring netbios = computerNameAs(ComputerNameNetBIOS);
    for (COMPUTER_NAME_FORMAT f :
         {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified})
        add(manifest::kIdentityComputer, utf8Of(computerNameAs(f)));
    add(manifest::kIdentityDnsDomain, utf8Of(computerNameAs(ComputerNameDnsDomain)));
    wchar_t user[257];
    DWORD size = 257;
    if (GetUserNameW(user, &size) && size > 1)
        add(manifest::kIdentityUser, utf8Of({user, size - 1}));
    win32::KernelObject token;
    DWORD length = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) {
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &length);
        std::vector<unsigned char> info(length);
        wchar_t* text = nullptr;
        if (length && GetTokenInformation(token.get(), TokenUser, info.data(), length, &length)) {
            PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
            if (ConvertSidToStringSidW(sid, &text)) {
                add(manifest::kIdentitySid, utf8Of(text));
                LocalFree(text);
            }
            // The account's domain: the NetBIOS domain, unless the account is
            // the machine's own.
            wchar_t name[257], domain[257];
            DWORD nameSize = 257, domainSize = 257;
            SID_NAME_USE use;
            if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) &&
                domainSize > 0 &&
                CompareStringOrdinal(domain, -1, netbios.c_str(), -1, TRUE) != CSTR_EQUAL)
                add(manifest::kIdentityNetbiosDomain, utf8Of(domain));
        }
    }
    wchar_t profile[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile))) {
        add(manifest::kIdentityProfile, utf8Of(profile));
        wchar_t shortForm[MAX_PATH + 1] = {};
        DWORD got = GetShortPathNameW(profile, shortForm, MAX_PATH + 1);
        if (got > 0 && got <= MAX_PATH) add(manifest::kIdentityProfile, utf8Of(shortForm));
    }
    adapterAddresses(&id);
    return id;
}

}  // namespace

void describeMachine(RunManifest* m) {
    m->version = DORVEX_VERSION;
    m->computer = computerName();
    m->identity = machineIdentity();
    m->windows = windowsVersion();
    // This program is 32-bit: on 64-bit Windows it runs through WOW64.
    BOOL wow64 = FALSE;
    m->bitness = IsWow64Process(GetCurrentProcess(), &wow64) && wow64
                     ? "64-bit (this 32-bit program runs through WOW64)"
                     : "32-bit";
    m->user = userName();
    const std::optional<std::wstring> common = win32::commonProgramFiles();
    m->makersFolders.clear();
    for (auto [role, below] : {std::pair<const char*, const wchar_t*>{
                                   manifest::kDeviceSupportFolder, maker::kDeviceSupportSubFolder},
                               {manifest::kSyncLibraryFolder, maker::kSyncLibrarySubFolder}}) {
        MakersFolder folder{role, common ? joined(*common, below) : L"", false};
        folder.exists = common && win32::isFolder(folder.path);
        m->makersFolders.push_back(folder);
    }
}

namespace {

void listBelow(const std::wstring& folder, const std::wstring& below,
               std::vector<ResultFile>* out) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(joined(folder, L"*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring relative = below.empty() ? name : below + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            out->push_back({relative, 0, ""});  // named, not followed
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listBelow(joined(folder, name), relative, out);
        } else {
            out->push_back(
                {relative, (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow, ""});
        }
    } while (FindNextFileW(find.get(), &found));
}

// "Before the run <name>: <size> bytes", one line for each.
std::string beforeLines(const RunManifest& m) {
    std::string text;
    for (const ResultFile& f : m.before)
        text += manifest::factLine(manifest::kBeforeTheRunPrefix + manifest::escapedName(f.name),
                                   std::to_string(f.size) + " bytes");
    return text;
}

}  // namespace

void noteFilesBefore(RunManifest* m) {
    m->before.clear();
    listBelow(m->resultsFolder, L"", &m->before);
}

namespace {

// The facts of a body the run wrote itself, and its files, as its readers
// see them; without manifest::parse's checks, which cost a pass over every
// file for each file of a large collection.
manifest::Parsed factsOf(const std::string& body, const RunManifest& m) {
    manifest::Parsed parsed;
    size_t from = 0;
    while (from < body.size()) {
        size_t end = body.find('\n', from);
        std::string_view line(body.data() + from, end - from);
        from = end + 1;
        size_t colon = line.find(": ");
        if (colon != std::string_view::npos && colon > 0 &&
            line.rfind(manifest::kSizePrefix, 0) != 0)
            parsed.facts.push_back(
                {std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
    }
    for (const auto* files : {&m.reports, &m.logs.collected})
        for (const ResultFile& f : *files)
            parsed.files.push_back({manifest::escapedName(f.name), f.size, true, f.sha256});
    return parsed;
}

}  // namespace

std::string runManifestText(const RunManifest& m) {
    const std::string body = runManifestBody(m);
    return summary::block(factsOf(body, m), m.result, {m.resultsHoldMakersLogs, m.logsLeftBelow}) +
           body;
}

std::string runManifestBody(const RunManifest& m) {
    using manifest::factLine;
    std::string text = factLine("Dorvex", m.version);
    text += factLine(manifest::kStarted, m.started);
    text += factLine("Ended", m.ended);
    text += factLine(manifest::kProcess, win32::processIdentity());
    text += factLine(manifest::kComputer, printable(m.computer));
    text += factLine("Windows", m.windows);
    text += factLine("Windows bitness", m.bitness);
    text += factLine("User", printable(m.user));
    for (const auto& [what, value] : m.identity)
        text += factLine(manifest::kIdentityPrefix + what, value);
    for (size_t i = 0; i < 4 && i < m.arguments.size(); ++i)
        text += factLine(std::string(kArgumentNames[i]) + " as given", m.arguments[i]);
    text += factLine(manifest::kResultsFolder, printable(m.resultsFolder));
    text += factLine(manifest::kAppDataFolder, printable(m.appDataFolder));
    for (const MakersFolder& f : m.makersFolders)
        text += factLine(
            f.role, f.path.empty()
                        ? "not known (no common program files folder)"
                        : printable(f.path) + (f.exists ? " (exists)" : manifest::kMissingSuffix));
    text += beforeLines(m);
    for (const StepRecord& s : m.steps) text += stepLine(s);
    for (size_t i = 0; i < m.commands.size(); ++i) text += commandLine(i + 1, m.commands[i]);
    text += factLine(manifest::kOutcome, m.outcome);
    text += factLine(manifest::kResult, std::to_string(m.result));
    for (const auto* files : {&m.reports, &m.logs.collected})
        for (const ResultFile& f : *files) text += logLines(&f, nullptr);
    for (const LeftLog& u : m.unreadable)
        text += factLine("Not listed " + manifest::escapedName(u.path), u.why);
    // "Platform checks in <folder>: all <n> hold" where they do, and only
    // then: else "Platform check <behaviour> in <folder>: holds" or "does not
    // hold", each; a check that holds with a note keeps its line. Then their
    // time.
    for (const PlatformChecks& p : m.logs.platform) {
        std::string in = " in " + manifest::oneLine(printable(p.folder));
        if (!p.unchecked.empty())
            text += factLine("Platform checks" + in, "not made: " + p.unchecked);
        const bool allHold = !p.checks.empty() &&
                             std::all_of(p.checks.begin(), p.checks.end(),
                                         [](const PlatformCheck& c) { return c.tried && c.holds; });
        if (allHold)
            text += factLine("Platform checks" + in,
                             "all " + std::to_string(p.checks.size()) + " hold");
        for (const PlatformCheck& c : p.checks)
            if (!allHold || !c.note.empty())
                text += factLine("Platform check " + c.behaviour + in,
                                 platformCheckLine(c).substr(c.behaviour.size() + 2));
        text += factLine("Platform checks time" + in, seconds(p.milliseconds / 1000) + " s");
    }
    for (const LeftLog& l : m.logs.left) text += logLines(nullptr, &l);
    for (const LeftLog& l : m.logs.passedBy)
        text += factLine(
            manifest::kLogPassedByPrefix + manifest::escapedName(l.path, manifest::NameKind::path),
            l.why);
    if (m.logs.noneFound)
        text += factLine(manifest::kLogs, manifest::kNoneFoundBelow + printable(m.logs.searched));
    if (!m.logs.notCollected.empty())
        text += factLine(manifest::kLogs, manifest::kNotCollected + m.logs.notCollected);
    if (!m.journalWhy.empty()) text += factLine("Journal", "not kept: " + m.journalWhy);
    return text;
}

std::string stepLine(const StepRecord& s) {
    return manifest::factLine(manifest::kStepPrefix + s.action,
                              s.state + " in " + seconds(s.seconds) + " s" +
                                  (s.begun.empty() ? std::string() : " (begun " + s.begun + ")"));
}

std::string logLines(const ResultFile* copied, const LeftLog* left) {
    std::string text;
    if (copied)
        text +=
            manifest::fileLines(manifest::escapedName(copied->name), copied->size, copied->sha256);
    if (left)
        text += manifest::factLine(
            manifest::kLogLeftPrefix + manifest::escapedName(left->path, manifest::NameKind::path),
            left->why);
    return text;
}

namespace {

// The journal, opened to append (and to delete, for the run's end) or
// made; held only while it is written, or through the step that a
// JournalHold spans, so the results folder stays the user's to move or
// remove meanwhile.
win32::File journalFile(const RunManifest& m, DWORD disposition, DWORD access) {
    const std::wstring path = joined(m.resultsFolder, manifest::kJournalFileNameW);
    return win32::File(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

void openJournal(RunManifest& m) {
    if (!journalFile(m, CREATE_NEW, GENERIC_WRITE)) {
        m.journalWhy = withError("it cannot be created", GetLastError());
        return;
    }
    m.journalKept = true;
    using manifest::factLine;
    std::string text = factLine("Dorvex", m.version) + factLine(manifest::kStarted, m.started) +
                       factLine(manifest::kProcess, win32::processIdentity()) +
                       factLine(manifest::kComputer, printable(m.computer));
    for (size_t i = 0; i < 4 && i < m.arguments.size(); ++i)
        text += factLine(std::string(kArgumentNames[i]) + " as given", m.arguments[i]);
    text += factLine(manifest::kResultsFolder, printable(m.resultsFolder));
    text += factLine(manifest::kAppDataFolder, printable(m.appDataFolder));
    journal(m, text + beforeLines(m));
}

namespace {

void journalFailed(RunManifest& m) {
    m.journalWhy = withError("it could not be written", GetLastError());
    m.journalKept = false;
}

bool appendWhole(HANDLE file, const std::string& lines) {
    return win32::writeAll(file, lines.data(), static_cast<DWORD>(lines.size()));
}

}  // namespace

void journal(RunManifest& m, const std::string& lines) {
    if (!m.journalKept) return;
    if (m.journalHeld) {
        if (!appendWhole(m.journalHeld, lines)) return journalFailed(m);
        m.journalUnflushed = true;
        return;
    }
    // Written whole and flushed: a run ended by force, or a machine
    // switched off, leaves every entry that came before.
    win32::File file = journalFile(m, OPEN_EXISTING, FILE_APPEND_DATA);
    if (!file || !appendWhole(file.get(), lines) || !FlushFileBuffers(file.get())) journalFailed(m);
}

// An open, a write, a flush and a close for each of a collection's logs
// cost about a third of a small log's own copy: held, one write each.
JournalHold::JournalHold(RunManifest& m) : manifest_(m) {
    if (!m.journalKept || m.journalHeld) return;
    file_ = journalFile(m, OPEN_EXISTING, FILE_APPEND_DATA);
    if (file_)
        m.journalHeld = file_.get();
    else
        journalFailed(m);
}

JournalHold::~JournalHold() {
    if (!file_) return;
    flushJournal(manifest_);
    manifest_.journalHeld = nullptr;
}

void flushJournal(RunManifest& m) {
    if (!m.journalHeld || !m.journalUnflushed) return;
    m.journalUnflushed = false;
    if (m.journalKept && !FlushFileBuffers(m.journalHeld)) journalFailed(m);
}

std::string writeRunManifest(RunManifest& m, const std::vector<std::wstring>& reports) {
    m.reports.clear();
    for (const std::wstring& name : reports) {
        ResultFile f{name, 0, ""};
        if (win32::hashFile(joined(m.resultsFolder, name), &f.size, &f.sha256))
            m.reports.push_back(f);
        else
            m.unreadable.push_back({name, withError("it cannot be read", GetLastError())});
    }
    const std::string text = runManifestText(m);
    std::string why = win32::writeWhole(joined(m.resultsFolder, manifest::kFileNameW), text);
    if (!why.empty()) return why;
    win32::Algorithm algorithm = win32::openSha256();
    std::string sha256;
    if (!win32::sha256OfText(algorithm.get(), text, &sha256))
        return std::string("its checksum ") + manifest::kChecksumFileName + " cannot be made";
    why = win32::writeWhole(joined(m.resultsFolder, manifest::kChecksumFileNameW),
                            manifest::checksumLine(sha256));
    if (!why.empty()) {
        // A manifest without its checksum is no whole account: it goes
        // again, through a handle of it, and the journal stays.
        win32::File written(CreateFileW(joined(m.resultsFolder, manifest::kFileNameW).c_str(),
                                        DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        const bool removed = written && win32::deleteThrough(written.get());
        return std::string("its checksum ") + manifest::kChecksumFileName + ": " + why +
               (removed ? "; the manifest was removed again"
                        : "; the manifest could not be removed again (" +
                              win32::errorText(GetLastError()) + ")");
    }
    // The manifest stands whole: the journal goes, through a handle of it.
    if (m.journalKept) {
        win32::File file = journalFile(m, OPEN_EXISTING, DELETE);
        // The manifest stands all the same; the system log says why the
        // journal stays beside it.
        if (!file || !win32::deleteThrough(file.get()))
            YSL_LogUTF8(("The journal " + std::string(manifest::kJournalFileName) +
                         " stays beside the manifest in " + printable(m.resultsFolder) +
                         ": it cannot be removed (" + win32::errorText(GetLastError()) + ")")
                            .c_str());
        m.journalKept = false;
    }
    return "";
}

void journalReport(RunManifest& m, const std::wstring& name) {
    ResultFile f{name, 0, ""};
    if (win32::hashFile(joined(m.resultsFolder, name), &f.size, &f.sha256))
        journal(m, logLines(&f, nullptr));
}

bool endRunManifest(RunManifest& m, const std::vector<std::wstring>& reports,
                    const std::string& outcome, int64_t result) {
    m.ended = utcNow();
    m.outcome = outcome;
    m.result = result;
    describeMachine(&m);
    m.logsLeftBelow = m.appDataFolder.empty() ? 0 : logsBelow(m.appDataFolder.c_str());
    for (const wchar_t* below : {L"Logs\\Tandrel", L"Logs\\Hexlow"})
        m.resultsHoldMakersLogs =
            m.resultsHoldMakersLogs || win32::isFolder(joined(m.resultsFolder, below));
    std::string why = writeRunManifest(m, reports);
    // Standard output is the run's own lines alone: the system log says
    // it, and the journal stays as the run's account.
    if (!why.empty())
        YSL_LogUTF8(("Could not write the run manifest " + std::string(manifest::kFileName) +
                     " into " + printable(m.resultsFolder) + ": " + why)
                        .c_str());
    return why.empty();
}
