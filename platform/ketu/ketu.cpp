#include "ketu.h"

#include <windows.h>

#include "ketu_files.h"
#include "win32.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct ketu_client {
    std::string sender;
    std::string facility;
};

struct ketu_msg {
    int type;
};

namespace {

// The sender of a client that names none: the program's file name.
std::string programName() {
    std::wstring path = win32::modulePath();
    std::optional<std::string> name = win32::toUtf8(win32::fileNameOf(path));
    return path.empty() || !name ? "unknown" : *name;
}

// Makes the folder and its parents; true when it exists afterwards.
bool makeFolders(const std::wstring& folder) {
    if (win32::exists(folder)) return win32::isFolder(folder);
    // Parents first; a drive's root (C:\) is its own folder and ends the walk.
    std::wstring parent = win32::folderOf(folder);
    if (!parent.empty() && parent.size() < folder.size()) makeFolders(parent);
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// No option changes what this library writes: they are accepted and unused.
ketu_client* ketu_open(const char* sender, const char* facility, unsigned int /*options*/) {
    try {
        auto* c = new ketu_client;
        c->sender = sender ? sender : programName();
        c->facility = facility ? facility : "";
        return c;
    } catch (...) {
        return nullptr;
    }
}

ketu_msg* ketu_new(int type) {
    try {
        return new ketu_msg{type};
    } catch (...) {
        return nullptr;
    }
}

void ketu_free(ketu_msg* msg) { delete msg; }
void ketu_close(ketu_client* client) { delete client; }

int ketu_log(ketu_client* client, ketu_msg* msg, int level, const char* format, ...) {
    if (!client || !msg || msg->type != KETU_MSG_LOG || level < 0 || level > 7 || !format)
        return -1;
    try {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (n < 0) {
            va_end(again);
            return -1;
        }
        std::vector<char> text(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        va_end(again);

        SYSTEMTIME now;
        GetLocalTime(&now);
        std::string record = ketu::timeStamp(now) + "\t" +
                             std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) +
                             "\t";
        ketu::escapeInto(record, client->sender);
        record.push_back('\t');
        ketu::escapeInto(record, client->facility);
        record += "\t" + std::to_string(level) + "\t";
        ketu::escapeInto(record, std::string_view(text.data(), static_cast<size_t>(n)));
        record.push_back('\n');

        std::wstring folder = ketu::logFolder();
        if (folder.empty() || !makeFolders(folder)) return -1;
        std::wstring path = win32::joined(folder, ketu::logFileName(now));
        return ketu::appendRecord(path, record) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
