// --check: a results folder or its archive against the manifest it holds.
#include <windows.h>

#include <cstdio>
#include <map>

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
    for (const wchar_t* own : {manifest::kFileNameW, kMaskMapName})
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

int checkFolder(const std::string& program, const std::wstring& folder) {
    const std::string shown = printable(folder);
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
    std::map<std::string, std::wstring> files = resultFiles(folder);
    Tally t;
    for (const manifest::ListedFile& listed : parsed->files) {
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
    for (const ReadEntry& e : *entries) {
        if (&e == held) continue;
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
