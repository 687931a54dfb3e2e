// --check: a results folder or its archive against the manifest it holds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "launcher.h"
#include "win32.h"

namespace launcher {

namespace {

std::string described(uint64_t size, const std::string& sha256) {
    return std::to_string(size) + " bytes, SHA-256 " + sha256;
}

// A link: a reparse point (Windows), or a file the file system names
// elsewhere than where it is listed (a link of the host under Wine).
bool isLink(const WIN32_FIND_DATAW& found, const std::wstring& path, const std::wstring& expected) {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    if (expected.empty()) return false;
    std::wstring named = win32::finalPath(path);
    return !named.empty() && !win32::sameText(named, expected);
}

// The run's account beside its files: the manifest, its checksum and its
// journal, and the map of a masking.
bool isAccount(const std::wstring& name) {
    for (const wchar_t* own : {manifest::kFileNameW, manifest::kChecksumFileNameW,
                               manifest::kJournalFileNameW, kMaskMapName})
        if (win32::sameText(name, own)) return true;
    return false;
}

void listFiles(const std::wstring& folder, const std::wstring& finalFolder,
               const std::wstring& below, const RunArchive& own, bool byHandle, FolderFiles* out) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring relative = below.empty() ? name : below + L"\\" + name;
        std::wstring path = win32::joined(folder, name);
        std::wstring expected = finalFolder.empty() ? L"" : win32::joined(finalFolder, name);
        if (below.empty() && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (isAccount(name) || own.isOwn(name)))
            continue;
        const bool folderHere = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A file's final path is asked of the handle that reads it.
        if (byHandle && !folderHere && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const std::string listed = manifest::escapedName(relative);
            out->files[listed] = path;
            out->finalPaths[listed] = expected;
            continue;
        }
        if (isLink(found, path, expected)) {
            out->links.push_back(manifest::escapedName(relative));
            continue;
        }
        if (folderHere)
            listFiles(path, expected, relative, own, byHandle, out);
        else
            out->files[manifest::escapedName(relative)] = path;
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace

FolderFiles resultFiles(const std::wstring& folder, const RunArchive& own, bool byHandle) {
    FolderFiles out;
    listFiles(folder, win32::finalPath(folder), L"", own, byHandle, &out);
    return out;
}

bool isLinkBehind(HANDLE opened, const std::wstring& finalPath) {
    if (finalPath.empty()) return false;
    std::wstring named = win32::finalPath(opened);
    return !named.empty() && !win32::sameText(named, finalPath);
}

namespace {

struct Tally {
    size_t problems = 0;
    void say(const char* what, const std::string& name, const std::string& detail = "") {
        ++problems;
        std::printf("%s: %s%s\n", what, name.c_str(), detail.c_str());
    }
};

void compare(Tally& t, const manifest::ListedFile& listed, uint64_t size, const std::string& sha) {
    if (size != listed.size || sha != listed.sha256)
        t.say("changed", listed.name,
              " (" + described(size, sha) + "; listed: " + described(listed.size, listed.sha256) +
                  ")");
}

int summary(const std::string& target, const manifest::Parsed& m, const Tally& t) {
    if (t.problems == 0) {
        std::printf("%s: all %u files that %s lists agree with it.\n", target.c_str(),
                    static_cast<unsigned>(m.files.size()), manifest::kFileName);
        return 0;
    }
    std::printf("%s: %u problems: it does not hold what %s lists (%u files).\n", target.c_str(),
                static_cast<unsigned>(t.problems), manifest::kFileName,
                static_cast<unsigned>(m.files.size()));
    return 1;
}

constexpr uint64_t kManifestLimit = 64u << 20;

// The manifest against its own checksum: a change to any of its lines is
// found. `checksum`: the checksum file's text, none when it is missing.
void checkSeal(Tally& t, const std::string& manifestSha256,
               const std::optional<std::string>& checksum) {
    if (!checksum) {
        t.say("missing", manifest::kChecksumFileName, " (the manifest's own checksum)");
        return;
    }
    auto sha = manifest::checksumOf(*checksum);
    if (!sha)
        t.say("changed", manifest::kChecksumFileName, " (it is no checksum of the manifest)");
    else if (*sha != manifestSha256)
        t.say("changed", manifest::kFileName,
              std::string(" (its SHA-256 is not the one in ") + manifest::kChecksumFileName + ")");
}

// Each listed file against what lies in the folder; what is not listed,
// and the links, which are not followed.
void compareFolder(Tally& t, const std::wstring& folder, const manifest::Parsed& parsed) {
    // Each file is opened once: the handle that reads it tells a link.
    FolderFiles found = resultFiles(folder, RunArchive(parsed), true);
    win32::Algorithm provider = win32::openSha256();
    std::vector<unsigned char> buffer(1 << 16);
    struct Read {
        const manifest::ListedFile* listed;
        bool there, readable = false;
        uint64_t size = 0;
        std::string sha;
    };
    std::vector<Read> reads;
    std::vector<std::string> links = found.links;
    for (const manifest::ListedFile& listed : parsed.files) {
        auto at = found.files.find(listed.name);
        Read r{&listed, at != found.files.end(), false, 0, {}};
        if (r.there) {
            win32::File file(CreateFileW(at->second.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                         nullptr));
            found.files.erase(at);
            if (file && isLinkBehind(file.get(), found.finalPaths[listed.name])) {
                links.push_back(listed.name);  // and, not followed, it is missing
                r.there = false;
            } else {
                r.readable = file && provider &&
                             win32::hashFile(file.get(), provider.get(), buffer, &r.size, &r.sha);
            }
        }
        reads.push_back(std::move(r));
    }
    // What the manifest does not list is opened only to tell a link.
    std::vector<std::string> unlisted;
    for (auto& [name, path] : found.files) {
        win32::File file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        (file && isLinkBehind(file.get(), found.finalPaths[name]) ? links : unlisted)
            .push_back(name);
    }
    for (const std::string& link : links) t.say("a link, not followed", link);
    for (const Read& r : reads) {
        if (!r.there)
            t.say("missing", r.listed->name);
        else if (!r.readable)
            t.say("unreadable", r.listed->name);
        else
            compare(t, *r.listed, r.size, r.sha);
    }
    for (const std::string& name : unlisted) t.say("not listed", name);
}

// Whether a Dorvex run holds the folder's lock: its run is under way.
// Access denied: a run that this user may not open (an elevated one)
// holds it.
bool runUnderWay(const std::wstring& folder) {
    win32::KernelObject lock(OpenMutexW(SYNCHRONIZE, FALSE, win32::runLockName(folder).c_str()));
    return lock || GetLastError() == ERROR_ACCESS_DENIED;
}

// A folder whose run was cut before its manifest: its journal lists what
// the run had done, each log as it was collected. One whose run is under
// way is no cut run: it is checked once that run has ended.
int checkCutRun(const std::string& program, const std::wstring& folder) {
    const std::string shown = printable(folder);
    auto text =
        win32::readWhole(win32::joined(folder, manifest::kJournalFileNameW), kManifestLimit);
    auto parsed = text ? manifest::parseJournal(*text) : std::nullopt;
    if (!parsed) {
        std::fprintf(stderr, "%s: %s holds no manifest %s to check against.\n", program.c_str(),
                     shown.c_str(), manifest::kFileName);
        return 1;
    }
    std::string last;
    for (const manifest::Fact& f : parsed->facts)
        if (f.key.rfind(manifest::kStepPrefix, 0) == 0)
            last = f.key.substr(sizeof manifest::kStepPrefix - 1);
    if (runUnderWay(folder)) {
        std::printf(
            "%s: a run under way: it has no manifest %s yet, only its journal %s "
            "(started %s%s%s); check the folder again once that run has ended.\n",
            shown.c_str(), manifest::kFileName, manifest::kJournalFileName,
            parsed->fact(manifest::kStarted).value_or("at a time not known").c_str(),
            last.empty() ? "" : ", last step ", last.c_str());
        return 1;
    }
    std::printf(
        "%s: a cut run: it has no manifest %s, only its journal %s (started %s%s%s); "
        "the run ended before its manifest stood: by force, with the machine, or unable to "
        "write it (which the system log then says).\n",
        shown.c_str(), manifest::kFileName, manifest::kJournalFileName,
        parsed->fact(manifest::kStarted).value_or("at a time not known").c_str(),
        last.empty() ? "" : ", last step ", last.c_str());
    for (const manifest::ListedFile& f : parsed->files)
        std::printf("collected: %s (%llu bytes)\n", f.name.c_str(),
                    static_cast<unsigned long long>(f.size));
    for (const manifest::Fact& f : parsed->facts)
        if (f.key.rfind(manifest::kLogLeftPrefix, 0) == 0)
            std::printf("left in place: %s (%s)\n",
                        f.key.substr(sizeof manifest::kLogLeftPrefix - 1).c_str(), f.value.c_str());
    Tally t;
    compareFolder(t, folder, *parsed);
    // Whatever agrees, a cut run is no whole run.
    std::printf(
        "%s: %u files that its journal lists, %u problems; run Dorvex again into a new "
        "empty folder for a whole account.\n",
        shown.c_str(), static_cast<unsigned>(parsed->files.size()),
        static_cast<unsigned>(t.problems));
    return 1;
}

void checkBeside(Tally& t, const std::wstring& archive, HANDLE file);

// The run's archives beside its files, each against the checksum written
// beside it: an archive is what is sent, so one that does not agree is
// named as the file to send again.
void checkArchivesBeside(Tally& t, const std::wstring& folder, const manifest::Parsed& parsed) {
    const RunArchive own(parsed);
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"*.zip").c_str(), &found));
    if (!find) return;
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !own.isOwn(name) ||
            !win32::endsWithText(name, L".zip"))
            continue;
        const std::wstring path = win32::joined(folder, name);
        const std::string shown = printable(name);
        const size_t before = t.problems;
        win32::File zip(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!win32::exists(path + L".sha256"))
            t.say("missing", shown + ".sha256", " (the checksum of " + shown + ")");
        else if (!zip)
            t.say("unreadable", shown);
        else
            checkBeside(t, path, zip.get());
        if (t.problems > before)
            std::printf("send again: %s and %s.sha256 from a copy that agrees with them\n",
                        shown.c_str(), shown.c_str());
    } while (FindNextFileW(find.get(), &found));
}

int checkFolder(const std::string& program, const std::wstring& folder) {
    const std::string shown = printable(folder);
    if (!win32::exists(win32::joined(folder, manifest::kFileNameW)) &&
        win32::exists(win32::joined(folder, manifest::kJournalFileNameW)))
        return checkCutRun(program, folder);
    std::string text;
    {
        std::wstring path = win32::joined(folder, manifest::kFileNameW);
        win32::File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        bool read = file && win32::readWhole(file.get(), kManifestLimit, &text);
        if (!file || (!read && GetLastError() == ERROR_FILE_TOO_LARGE)) {
            std::fprintf(stderr, "%s: %s holds no manifest %s to check against.\n", program.c_str(),
                         shown.c_str(), manifest::kFileName);
            return 1;
        }
        if (!read) {
            std::fprintf(stderr, "%s: cannot read %s in %s.\n", program.c_str(),
                         manifest::kFileName, shown.c_str());
            return 1;
        }
    }
    auto parsed = manifest::parse(text);
    if (!parsed) {
        std::fprintf(stderr, "%s: the manifest %s in %s cannot be read: it is damaged or cut.\n",
                     program.c_str(), manifest::kFileName, shown.c_str());
        return 1;
    }
    Tally t;
    // The manifest's bytes as read above: hashed without a second read.
    std::string sha;
    win32::Algorithm provider = win32::openSha256();
    if (provider && win32::sha256OfText(provider.get(), text, &sha))
        checkSeal(
            t, sha,
            win32::readWhole(win32::joined(folder, manifest::kChecksumFileNameW), kManifestLimit));
    else
        t.say("unreadable", manifest::kFileName);
    compareFolder(t, folder, *parsed);
    checkArchivesBeside(t, folder, *parsed);
    return summary(shown, *parsed, t);
}

// The manifest an archive holds: inflated whole and parsed; none after
// saying on standard error why not.
struct HeldManifest {
    const zipread::Entry* entry = nullptr;
    std::string text;
    std::optional<manifest::Parsed> parsed;
};
bool heldManifest(const std::string& program, const std::string& shown, zipread::Source& source,
                  const std::vector<zipread::Entry>& entries, HeldManifest* held) {
    for (const zipread::Entry& e : entries)
        if (e.name == manifest::kFileName) {
            if (held->entry) {
                std::fprintf(stderr, "%s: %s holds %s twice.\n", program.c_str(), shown.c_str(),
                             manifest::kFileName);
                return false;
            }
            held->entry = &e;
        }
    if (!held->entry || zipread::inflateEntry(source, *held->entry, kManifestLimit,
                                              [&](const unsigned char* b, size_t n) {
                                                  held->text.append(
                                                      reinterpret_cast<const char*>(b), n);
                                              }) != zipread::Inflated::intact) {
        std::fprintf(stderr, "%s: %s holds %s manifest %s.\n", program.c_str(), shown.c_str(),
                     held->entry ? "a damaged" : "no", manifest::kFileName);
        return false;
    }
    held->parsed = manifest::parse(held->text);
    if (!held->parsed) {
        std::fprintf(stderr, "%s: the manifest %s in %s cannot be read: it is damaged or cut.\n",
                     program.c_str(), manifest::kFileName, shown.c_str());
        return false;
    }
    return true;
}

// The manifest in the archive against its own checksum there, a line:
// inflated no further than that. The checksum's entry, or none.
const zipread::Entry* checkHeldSeal(Tally& t, zipread::Source& source,
                                    const std::vector<zipread::Entry>& entries,
                                    const std::string& manifestText, BCRYPT_ALG_HANDLE provider) {
    const zipread::Entry* checksum = nullptr;
    for (const zipread::Entry& e : entries)
        if (e.name == manifest::kChecksumFileName && !e.folder) checksum = &e;
    std::optional<std::string> checksumText;
    if (checksum) {
        std::string bytes;
        if (zipread::inflateEntry(source, *checksum, 256, [&](const unsigned char* b, size_t n) {
                bytes.append(reinterpret_cast<const char*>(b), n);
            }) == zipread::Inflated::intact)
            checksumText = bytes;
        else
            t.say("changed", manifest::kChecksumFileName,
                  " (its bytes in the archive are damaged)");
    }
    std::string manifestSha256;
    if (!win32::sha256OfText(provider, manifestText, &manifestSha256))
        t.say("unreadable", manifest::kFileName);
    else if (!checksum || checksumText)
        checkSeal(t, manifestSha256, checksumText);
    return checksum;
}

// Each other entry against the file the manifest lists under its name
// (inflated no further than the size listed), then the listed files the
// archive lacks.
void compareEntries(Tally& t, zipread::Source& source, const std::vector<zipread::Entry>& entries,
                    const std::vector<const zipread::Entry*>& account,
                    const manifest::Parsed& parsed, BCRYPT_ALG_HANDLE provider) {
    std::map<std::string, const manifest::ListedFile*> listed;
    for (const manifest::ListedFile& f : parsed.files) listed[f.name] = &f;
    std::set<std::string> seen;
    for (const zipread::Entry& e : entries) {
        if (e.folder || std::find(account.begin(), account.end(), &e) != account.end()) continue;
        // Names inside use '/' where the manifest writes '\'; any other
        // form (a '\', a root, a drive, a climb) is no name it lists.
        std::string name = e.name;
        bool plain = name.find('\\') == std::string::npos;
        for (char& c : name)
            if (c == '/') c = '\\';
        auto at = plain ? listed.find(name) : listed.end();
        if (at == listed.end()) {
            t.say("not listed", manifest::escapedName(win32::toWide(e.name).value_or(L"?")));
            continue;
        }
        if (!seen.insert(name).second) {
            t.say("listed twice in the archive", name);
            continue;
        }
        win32::Sha256 hash(provider);
        auto state = zipread::inflateEntry(
            source, e, at->second->size,
            [&](const unsigned char* b, size_t n) { hash.add(b, static_cast<DWORD>(n)); });
        std::string sha;
        if (state == zipread::Inflated::tooLarge)
            t.say("changed", name, " (larger in the archive than listed)");
        else if (state != zipread::Inflated::intact || !hash.finish(&sha))
            t.say("changed", name, " (its bytes in the archive are damaged)");
        else
            compare(t, *at->second, hash.size(), sha);
    }
    for (const manifest::ListedFile& f : parsed.files)
        if (!seen.count(f.name)) t.say("missing", f.name);
}

// Why a name inside an archive is none a run writes (its files come from a
// Windows folder), or none: a part of it that Windows would not keep as
// given. The climbs "." and ".." are left to the listing, which lists none.
std::optional<std::string> windowsNameFault(const std::string& name) {
    std::string whole = name;
    if (!whole.empty() && whole.back() == '/') whole.pop_back();  // a folder's entry
    for (size_t from = 0;;) {
        const size_t slash = whole.find('/', from);
        const std::string part =
            whole.substr(from, slash == std::string::npos ? slash : slash - from);
        if (part.empty()) return std::string("an empty name");
        if (part != "." && part != "..") {
            if (part.back() == '.' || part.back() == ' ')
                return std::string("it ends with a dot or a space, which Windows drops");
            for (unsigned char c : part)
                if (c < 0x20 || std::strchr("<>:\"|?*", c))
                    return std::string("it holds a character Windows does not allow in a name");
            // A device's name, with any extension: CON, PRN, AUX, NUL,
            // COM0-9, LPT0-9 (and COM and LPT with a superscript 1, 2, 3).
            std::string base = part.substr(0, part.find('.'));
            while (!base.empty() && base.back() == ' ') base.pop_back();
            for (char& c : base)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            const std::string head = base.substr(0, 3),
                              rest = base.size() > 3 ? base.substr(3) : "";
            const bool numbered = (head == "COM" || head == "LPT") &&
                                  ((rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') ||
                                   rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3");
            if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || numbered)
                return "it is the device name " + base + " to Windows";
        }
        if (slash == std::string::npos) return std::nullopt;
        from = slash + 1;
    }
}

// Why the archive's names are none a run writes, or none: one Windows
// does not keep as given, or two that Windows takes for one (case
// ignored, as the file system compares names). A name given twice as it
// is, the checks of the entries name.
std::optional<std::string> namesFault(const std::vector<zipread::Entry>& entries) {
    std::vector<std::wstring> names;
    for (const zipread::Entry& e : entries) {
        if (auto fault = windowsNameFault(e.name))
            return "holds the name " + e.name + " (" + *fault + ")";
        std::wstring name = win32::toWide(e.name).value_or(L"");
        if (!name.empty() && name.back() == L'/') name.pop_back();
        names.push_back(name);
    }
    auto less = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    };
    std::sort(names.begin(), names.end(), less);
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i - 1] != names[i] && win32::sameText(names[i - 1], names[i]))
            return "holds two names that Windows takes for one: " + printable(names[i - 1]) +
                   " and " + printable(names[i]);
    return std::nullopt;
}

// The archive against the checksum written beside it, when it is there.
void checkBeside(Tally& t, const std::wstring& archive, HANDLE file) {
    std::wstring sumsPath = archive + L".sha256";
    win32::File sums(CreateFileW(sumsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!sums) return;
    char line[64];
    DWORD got = 0;
    uint64_t zipSize = 0;
    std::string sha;
    if (!ReadFile(sums.get(), line, sizeof line, &got, nullptr) || got != sizeof line ||
        !win32::hashFile(file, &zipSize, &sha) || sha != std::string(line, sizeof line))
        t.say("changed", printable(win32::fileNameOf(archive)),
              " (its SHA-256 is not the one in " + printable(win32::fileNameOf(sumsPath)) + ")");
}

// The archive's entries are exactly the manifest and the files it lists,
// each once, under the names it writes ('/' for its '\'); each is inflated
// no further than the size listed for it.
int checkArchive(const std::string& program, const std::wstring& archive) {
    const std::string shown = printable(archive);
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s %s.\n", program.c_str(), shown.c_str(), why.c_str());
        return 1;
    };
    win32::File file(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size))
        return refuse("cannot be read: " + win32::errorText(GetLastError()));
    FileSource source(file.get(), static_cast<uint64_t>(size.QuadPart));
    std::string why;
    auto entries = zipread::directory(source, 0xFFFF, &why);
    if (!entries) return refuse(why);
    if (auto fault = namesFault(*entries)) return refuse(*fault);
    HeldManifest held;
    if (!heldManifest(program, shown, source, *entries, &held)) return 1;
    const manifest::Parsed& parsed = *held.parsed;
    size_t files = 0;
    for (const zipread::Entry& e : *entries) files += !e.folder;
    if (files > parsed.files.size() + 2)
        return refuse("holds " + std::to_string(files) + " files; its manifest lists " +
                      std::to_string(parsed.files.size()));
    Tally t;
    win32::Algorithm provider = win32::openSha256();
    const zipread::Entry* checksum = checkHeldSeal(t, source, *entries, held.text, provider.get());
    compareEntries(t, source, *entries, {held.entry, checksum}, parsed, provider.get());
    checkBeside(t, archive, file.get());
    return summary(shown, parsed, t);
}

}  // namespace

int checkResults(const std::string& program, const std::wstring& target) {
    std::wstring full = fullPath(target);
    DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "%s: --check: %s is no results folder or archive.\n", program.c_str(),
                     printable(full.empty() ? target : full).c_str());
        return 1;
    }
    int result = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? checkFolder(program, full)
                                                         : checkArchive(program, full);
    std::fflush(stdout);
    return result;
}

}  // namespace launcher
