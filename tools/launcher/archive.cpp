// The run's archive: its name, which follows from the manifest, and
// writing it (the manifest and the files it lists, each checked against
// the manifest as it is deflated) with its checksum beside it.
#include <windows.h>

#include <string>
#include <vector>

#include "launcher.h"
#include "win32.h"

namespace launcher {

namespace {

// The characters a part of the archive's name keeps.
bool isSafe(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'.' || c == L'_' || c == L'-';
}

}  // namespace

std::string safeNamePart(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        out += isSafe(c) ? static_cast<char>(c) : '_';
        // A surrogate pair is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
    }
    return out;
}

RunArchive::RunArchive(const manifest::Parsed& m) {
    if (auto target = m.fact("TargetId as given"))
        target_ = safeNamePart(win32::toWide(*target).value_or(L""));
    if (auto started = m.fact(manifest::kStarted); started && started->size() >= 19) {
        std::string when;  // yyyymmddThhmmssZ from 2026-12-24T21:31:53.123Z
        for (char c : started->substr(0, 19))
            if (c != '-' && c != ':') when += c;
        when_ = when + "Z";
    }
}

std::wstring RunArchive::name(const std::wstring& target, const std::wstring& computer,
                              unsigned attempt) const {
    std::string name = "Dorvex-" + safeNamePart(target) + "-" + safeNamePart(computer) + "-" +
                       when_.value_or("") +
                       (attempt > 1 ? "-" + std::to_string(attempt) : std::string()) + ".zip";
    return win32::toWide(name).value_or(L"Dorvex.zip");
}

bool RunArchive::isOwn(const std::wstring& fileName) const {
    std::wstring name = fileName;
    auto strip = [&](const std::wstring& end) {
        if (name.size() <= end.size() || !win32::endsWithText(name, end)) return false;
        name.resize(name.size() - end.size());
        return true;
    };
    if (!strip(L".zip.sha256") && !strip(L".zip")) return false;
    strip(L"-masked");  // a masked copy of the run's archive
    std::wstring head = L"Dorvex-";
    if (target_) head += win32::toWide(*target_).value_or(L"") + L"-";
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return false;
    for (wchar_t c : name)
        if (!isSafe(c)) return false;
    if (!when_) return true;
    // <computer>-<time>, then "-<n>" when the name was taken.
    std::wstring when = L"-" + win32::toWide(*when_).value_or(L"");
    if (strip(when)) return true;
    size_t dash = name.find_last_of(L'-');
    if (dash == std::wstring::npos || dash + 1 == name.size() ||
        name.find_first_not_of(L"0123456789", dash + 1) != std::wstring::npos)
        return false;
    name.resize(dash);
    return strip(when);
}

namespace {

// The manifest, its checksum and the files it lists, as the archive holds
// them; false with *why when the folder lacks a listed file.
bool archiveEntries(const std::wstring& results, const manifest::Parsed& m, const RunArchive& own,
                    std::vector<ArchiveEntry>* entries, std::string* why) {
    entries->push_back(
        {manifest::kFileName, win32::joined(results, manifest::kFileNameW), false, 0, "", L""});
    std::wstring checksum = win32::joined(results, manifest::kChecksumFileNameW);
    if (win32::exists(checksum))
        entries->push_back({manifest::kChecksumFileName, checksum, false, 0, "", L""});
    // A link among them is told by the handle that packs it (writeZip).
    FolderFiles found = resultFiles(results, own, true);
    for (const manifest::ListedFile& f : m.files) {
        auto at = found.files.find(f.name);
        if (at == found.files.end()) {
            *why = "the results folder lacks " + f.name + ", which the manifest lists";
            return false;
        }
        std::string inside = f.name;
        for (char& c : inside)
            if (c == '\\') c = '/';
        entries->push_back({inside, at->second, true, f.size, f.sha256, found.finalPaths[f.name]});
    }
    return true;
}

}  // namespace

WrittenArchive writeArchive(const std::wstring& results, const manifest::Parsed& m,
                            const std::wstring& targetId) {
    WrittenArchive out;
    // The computer as the manifest names it: one name in both.
    std::wstring host =
        win32::toWide(m.fact(manifest::kComputer).value_or("unknown")).value_or(L"unknown");
    // Files named like unfinished archives (<name>.<pid>.part) are left
    // alone: no account of a run names them (the run's manifest names
    // them as it finds them), and an archive is never made over one.
    RunArchive own(m);
    std::vector<ArchiveEntry> entries;
    if (!archiveEntries(results, m, own, &entries, &out.why)) return out;
    std::wstring name, zip;
    bool taken = true;
    for (unsigned attempt = 1; taken && attempt <= 20; ++attempt) {
        name = own.name(targetId, host, attempt);
        zip = win32::joined(results, name);
        out.why = writeZip(zip, entries, &out.sha256, &taken);
    }
    if (!out.why.empty()) return out;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(zip.c_str(), GetFileExInfoStandard, &data)) {
        out.why = "cannot read it back: " + printable(zip);
        return out;
    }
    out.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The checksum as sha256sum -c reads it, whole or not at all.
    std::wstring sums = zip + L".sha256";
    std::string why = win32::writeWhole(sums, out.sha256 + "  " + printable(name) + "\n", false);
    if (!why.empty()) {
        out.why = "cannot write " + printable(sums) + ": " + why;
        // Made by this run a moment ago: removed when it is still that
        // file of the results folder, not a link put in its place.
        win32::deleteInside(win32::inside(results), name);
        return out;
    }
    out.name = name;
    return out;
}

}  // namespace launcher
