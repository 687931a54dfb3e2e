// The manifest of a run: what it was given, what it made of it, and every
// file it put into the results folder with its size and SHA-256.
#include <windows.h>

#include <cstdio>
#include <string>

#include "reports.h"
#include "steps.h"
#include "win32.h"
#include "zv.h"

using namespace zv;

namespace {

String* text(const std::string& utf8) {
    String* s = String::withUTF8(utf8.c_str());
    return s ? s : String::withUTF8("(no UTF-8 form)");
}

String* text(const std::wstring& wide) {
    return text(win32::toUtf8(wide).value_or("(no UTF-8 form)"));
}

// One report line per entry: control characters would start another.
std::string oneLine(const char* value) {
    std::string out;
    for (const char* p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

std::string described(uint64_t size, const std::string& sha256) {
    return std::to_string(size) + " bytes, SHA-256 " + sha256;
}

}  // namespace

std::string utcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

void writeRunManifest(const RunManifest& m) {
    static const char* const kArguments[] = {"DeviceId", "TargetId", "ResultsPath",
                                             "AppDataDirectoryPath"};
    try {
        ReleaseScopeGuard scope;
        Dictionary* entries = Dictionary::withCapacity(16);
        auto put = [&](const std::string& key, String* value) { entries->set(text(key), value); };
        put("Dorvex version", text(std::string(DORVEX_VERSION)));
        put("Started (UTC)", text(m.started));
        put("Ended (UTC)", text(m.ended));
        for (int i = 0; i < 4; ++i)
            put(std::string(kArguments[i]) + " as given", text(oneLine(m.arguments[i + 1])));
        put("Results folder", text(m.resultsFolder));
        put("App-data folder", text(m.appDataFolder));
        put("Outcome", text(m.outcome));
        std::wstring folder = m.resultsFolder;
        if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
        for (const std::wstring& report : m.reports) {
            uint64_t size = 0;
            std::string sha256;
            if (hashFile(folder + report, &size, &sha256))
                put("File " + win32::toUtf8(report).value_or("?"), text(described(size, sha256)));
            else
                put("File " + win32::toUtf8(report).value_or("?"), text("(cannot be read)"));
        }
        for (const ResultFile& f : m.logs.collected)
            put("File " + win32::toUtf8(f.name).value_or("?"), text(described(f.size, f.sha256)));
        for (const LeftLog& l : m.logs.left)
            put("Log left " + win32::toUtf8(l.path).value_or("(no UTF-8 form)"), text(l.why));
        WriteDictionaryToFile(String::withUTF8("XEMB Run"), m.resultsFolder.c_str(), entries);
    } catch (Exception* e) {
        std::string reason = e->reason() ? e->reason()->utf8String() : "";
        std::printf("Could not write the run manifest XEMB Run: %s\n", reason.c_str());
    } catch (...) {
        std::printf("Could not write the run manifest XEMB Run\n");
    }
}
