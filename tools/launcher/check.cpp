// --check: a results folder or its archive against the manifest it holds.
#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "launcher.h"
#include "win32.h"

namespace launcher {

namespace {

bool endsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           CompareStringOrdinal(text.c_str() + text.size() - end.size(),
                                static_cast<int>(end.size()), end.c_str(),
                                static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}
bool startsWith(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(start.size()), start.c_str(),
                                static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

// What lies in a results folder beside the run's files: the manifest
// itself, the archives made of them (masked ones too), with their
// checksums, and the map of a masking.
bool notOfTheRun(const std::wstring& name) {
    for (const wchar_t* own : {manifest::kFileNameW, manifest::kChecksumFileNameW,
                               manifest::kJournalFileNameW, kMaskMapName})
        if (CompareStringOrdinal(name.c_str(), -1, own, -1, TRUE) == CSTR_EQUAL) return true;
    return startsWith(name, L"Dorvex-") &&
           (endsWith(name, L".zip") || endsWith(name, L".zip.sha256"));
}

void listFiles(const std::wstring& folder, const std::wstring& below,
               std::map<std::string, std::wstring>* files) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring relative = below.empty() ? name : below + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                listFiles(win32::joined(folder, name), relative, files);
            continue;
        }
        if (below.empty() && notOfTheRun(name)) continue;
        (*files)[win32::printable(relative)] = win32::joined(folder, name);
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace

std::map<std::string, std::wstring> resultFiles(const std::wstring& folder) {
    std::map<std::string, std::wstring> files;
    listFiles(folder, L"", &files);
    return files;
}

namespace {

struct Tally {
    size_t problems = 0;
    void say(const char* what, const std::string& name, const std::string& detail = "") {
        ++problems;
        std::printf("%s: %s%s\n", what, name.c_str(), detail.c_str());
    }
};

std::string described(uint64_t size, const std::string& sha256) {
    return std::to_string(size) + " bytes, SHA-256 " + sha256;
}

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

// A small file's bytes, or none.
std::optional<std::string> smallFile(const std::wstring& path) {
    win32::File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20))
        return std::nullopt;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() &&
        (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) ||
         got != text.size()))
        return std::nullopt;
    return text;
}

// Each listed file against what lies in the folder; what is not listed.
void compareFolder(Tally& t, const std::wstring& folder, const manifest::Parsed& parsed) {
    std::map<std::string, std::wstring> files = resultFiles(folder);
    for (const manifest::ListedFile& listed : parsed.files) {
        auto found = files.find(listed.name);
        if (found == files.end()) {
            t.say("missing", listed.name);
            continue;
        }
        uint64_t size = 0;
        std::string sha;
        if (!win32::hashFile(found->second, &size, &sha))
            t.say("unreadable", listed.name);
        else
            compare(t, listed, size, sha);
        files.erase(found);
    }
    for (auto& [name, path] : files) t.say("not listed", name);
}

// A folder whose run was cut before its manifest: its journal lists what
// the run had done, each log as it was collected.
int checkCutRun(const std::string& program, const std::wstring& folder) {
    const std::string shown = printable(folder);
    auto text = smallFile(win32::joined(folder, manifest::kJournalFileNameW));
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
    std::printf(
        "%s: a cut run: it has no manifest %s, only its journal %s (started %s%s%s); "
        "the run ended before its end, by force or with the machine.\n",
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
        LARGE_INTEGER size{};
        if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) {
            std::fprintf(stderr, "%s: %s holds no manifest %s to check against.\n", program.c_str(),
                         shown.c_str(), manifest::kFileName);
            return 1;
        }
        text.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!text.empty() &&
            (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) ||
             got != text.size())) {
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
    uint64_t size = 0;
    std::string sha;
    if (win32::hashFile(win32::joined(folder, manifest::kFileNameW), &size, &sha))
        checkSeal(t, sha, smallFile(win32::joined(folder, manifest::kChecksumFileNameW)));
    else
        t.say("unreadable", manifest::kFileName);
    compareFolder(t, folder, *parsed);
    return summary(shown, *parsed, t);
}

int checkArchive(const std::string& program, const std::wstring& archive) {
    const std::string shown = printable(archive);
    std::string why;
    auto entries = readZip(archive, manifest::kFileName, &why);
    if (!entries) {
        std::fprintf(stderr, "%s: %s %s.\n", program.c_str(), shown.c_str(), why.c_str());
        return 1;
    }
    const ReadEntry* held = nullptr;
    for (const ReadEntry& e : *entries)
        if (e.name == manifest::kFileName) held = &e;
    if (!held || !held->intact) {
        std::fprintf(stderr, "%s: %s holds %s manifest %s.\n", program.c_str(), shown.c_str(),
                     held ? "a damaged" : "no", manifest::kFileName);
        return 1;
    }
    auto parsed = manifest::parse(held->bytes);
    if (!parsed) {
        std::fprintf(stderr, "%s: the manifest %s in %s cannot be read: it is damaged or cut.\n",
                     program.c_str(), manifest::kFileName, shown.c_str());
        return 1;
    }
    // Names inside use '/', the manifest the folder's '\'.
    std::map<std::string, const ReadEntry*> inside;
    Tally t;
    const ReadEntry* checksum = nullptr;
    for (const ReadEntry& e : *entries)
        if (e.name == manifest::kChecksumFileName) checksum = &e;
    // Its bytes, kept on a second reading: the reader keeps one entry's.
    std::optional<std::string> checksumText;
    if (checksum) {
        std::string unused;
        if (auto again = readZip(archive, manifest::kChecksumFileName, &unused))
            for (const ReadEntry& e : *again)
                if (e.name == manifest::kChecksumFileName && e.intact) checksumText = e.bytes;
    }
    if (checksum && !checksumText)
        t.say("changed", manifest::kChecksumFileName, " (its bytes in the archive are damaged)");
    else
        checkSeal(t, held->sha256, checksumText);
    for (const ReadEntry& e : *entries) {
        if (&e == held || &e == checksum) continue;
        std::string name = e.name;
        for (char& c : name)
            if (c == '/') c = '\\';
        if (!inside.emplace(name, &e).second) t.say("listed twice in the archive", name);
    }
    for (const manifest::ListedFile& listed : parsed->files) {
        auto found = inside.find(listed.name);
        if (found == inside.end()) {
            t.say("missing", listed.name);
            continue;
        }
        if (!found->second->intact)
            t.say("changed", listed.name, " (its bytes in the archive are damaged)");
        else
            compare(t, listed, found->second->size, found->second->sha256);
        inside.erase(found);
    }
    for (auto& [name, entry] : inside) t.say("not listed", name);
    // The checksum written beside the archive, when it is there.
    std::string sums;
    std::wstring sumsPath = archive + L".sha256";
    win32::File file(CreateFileW(sumsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (file) {
        char line[64];
        DWORD got = 0;
        uint64_t size = 0;
        std::string sha;
        if (!ReadFile(file.get(), line, sizeof line, &got, nullptr) || got != sizeof line ||
            !win32::hashFile(archive, &size, &sha) || sha != std::string(line, sizeof line))
            t.say(
                "changed", printable(win32::fileNameOf(archive)),
                " (its SHA-256 is not the one in " + printable(win32::fileNameOf(sumsPath)) + ")");
    }
    return summary(shown, *parsed, t);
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
