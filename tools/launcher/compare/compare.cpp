// What differs between two runs: the versions report by its paths, the
// time-zone report by its settings, and the manifest's Windows and
// outcome.
#include "compare.h"

#include <map>
#include <string_view>

namespace compare {

namespace {

const char kNoVersion[] = " (no version resource)";

// The report's lines, a line feed after each.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// A versions report: path -> version. The version is the line's last word,
// or the text for a file without a version resource; a path may hold
// blanks.
std::map<std::string, std::string> versionsOf(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const std::string& line : linesOf(text)) {
        const std::string_view l(line), tail(kNoVersion);
        size_t at = l.size() >= tail.size() && l.substr(l.size() - tail.size()) == tail
                        ? l.size() - tail.size()
                        : l.rfind(' ');
        if (at == std::string_view::npos) continue;
        out[line.substr(0, at)] = line.substr(at + 1);
    }
    return out;
}

// A time-zone report: setting -> its value (the key is the first word).
std::map<std::string, std::string> settingsOf(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const std::string& line : linesOf(text)) {
        size_t at = line.find(' ');
        out[line.substr(0, at)] = at == std::string::npos ? "" : line.substr(at + 1);
    }
    return out;
}

// A manifest's first value of a key ("<key>: <value>"), or "(none)".
std::string factOf(const std::string& manifest, const std::string& key) {
    for (const std::string& line : linesOf(manifest))
        if (line.size() > key.size() + 1 && line.compare(0, key.size() + 2, key + ": ") == 0)
            return line.substr(key.size() + 2);
    return "(none)";
}

}  // namespace

Differences differences(const Run& first, const Run& second) {
    Differences d;
    const auto a = versionsOf(first.versions), b = versionsOf(second.versions);
    std::vector<std::string> added, removed;
    for (const auto& [path, version] : a) {
        auto there = b.find(path);
        if (there == b.end())
            removed.push_back("version removed: " + path + " " + version);
        else if (there->second != version)
            d.lines.push_back("version changed: " + path + " " + version + " -> " + there->second);
    }
    for (const auto& [path, version] : b)
        if (!a.count(path)) added.push_back("version added: " + path + " " + version);
    d.lines.insert(d.lines.end(), added.begin(), added.end());
    d.lines.insert(d.lines.end(), removed.begin(), removed.end());
    d.versionsDiffer = !d.lines.empty();

    auto sa = settingsOf(first.timeZones), sb = settingsOf(second.timeZones);
    for (const auto& [key, value] : sb) sa.emplace(key, "(none)");
    for (const auto& [key, value] : sa) {
        auto there = sb.find(key);
        std::string other = there == sb.end() ? "(none)" : there->second;
        if (other != value) d.lines.push_back("time zone " + key + ": " + value + " -> " + other);
    }
    for (const char* key : {"Windows", "Windows bitness", "Outcome"}) {
        std::string x = factOf(first.manifest, key), y = factOf(second.manifest, key);
        if (x != y) d.lines.push_back(std::string(key) + ": " + x + " -> " + y);
    }
    return d;
}

}  // namespace compare
