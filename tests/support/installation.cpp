// The simulated installation and the control folder its stand-ins read.
#include <shlobj.h>

#include <stdexcept>

#include "binaries.h"
#include "core.h"
#include "zv.h"

namespace support {

namespace {
std::wstring commonFiles() {
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path)))
        throw std::runtime_error("no common program files folder");
    return path;
}
}  // namespace

std::optional<std::string> readControl(const std::wstring& path) {
    std::string text;
    if (!readFile(path, &text)) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

Installation::Installation(const std::wstring& root) {
    std::wstring ostrel = commonFiles() + L"\\Ostrel";
    deviceSupport_ = ostrel + L"\\Pellamy";
    appSupport_ = ostrel + L"\\Dravenly";
    root_ = root;
    appData_ = root_ + L"\\AppData";
    control_ = root_ + L"\\control";
}

void Installation::clean() {
    // Stand-ins that stay running would hold their files.
    run(L"taskkill /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe");
    removeTree(commonFiles() + L"\\Ostrel");
    removeTree(root_);
    zv::ReleaseScopeGuard scope;
    for (auto& p : kSyncPreferences)
        zv::Preferences::removeValue(zv::String::withUTF8(p.key), zv::String::withUTF8(p.domain));
}

void Installation::layOut() {
    clean();
    for (auto* f : {&deviceSupport_, &appSupport_, &appData_, &control_}) makeFolders(*f);
    std::wstring bin = binFolder();
    // The product and the maker's stand-ins, from the one list of binaries.
    for (auto* name : {DORVEX_DEVICE_STANDINS}) install(name, deviceSupport_);
    for (auto* name : {DORVEX_APP_STANDINS}) install(name, appSupport_);
    std::wstring product = product_.empty() ? bin : product_;
    for (auto* name : {DORVEX_PRODUCT_DLLS, DORVEX_LAUNCHER, DORVEX_RUNTIME_NAMES})
        if (!copyFile(product + L"\\" + name, appSupport_ + L"\\" + name))
            throw std::runtime_error("cannot install " + utf8(name) + " from " + utf8(product));
    // Version-stamped fixtures in sub-folders of the sync library's folder.
    std::wstring fixtures = bin + L"\\..\\fixtures\\pe\\";
    makeFolders(appSupport_ + L"\\Plugins\\Codecs");
    if (!copyFile(fixtures + L"v10_5_0_23.dll",
                  appSupport_ + L"\\Plugins\\Codecs\\v10_5_0_23.dll") ||
        !copyFile(fixtures + L"vmax.dll", appSupport_ + L"\\Plugins\\vmax.dll"))
        throw std::runtime_error("cannot install the version fixtures");
    // The tarnix and Pendrick stand-ins need the framework beside them.
    install(L"Zv.dll", deviceSupport_);
    for (auto* name : {DORVEX_RUNTIME_NAMES}) install(name, deviceSupport_);
    controlVariable_.reset();
    controlVariable_.emplace(kControlVariable, control_.c_str());
    logVariable_.reset();
    logVariable_.emplace(L"KETU_LOG_DIR", systemLog().c_str());
}

void Installation::install(const std::wstring& file, const std::wstring& folder) {
    if (!copyFile(binFolder() + L"\\" + file, folder + L"\\" + file))
        throw std::runtime_error("cannot install " + utf8(file));
}

void Installation::setExitStatus(const std::wstring& name, int status) {
    writeFile(control_ + L"\\" + name + kStatus, std::to_string(status));
}

void Installation::tarnixLeavesLogsIn(const std::wstring& appData) {
    writeFile(control_ + L"\\" + kTarnixLogs, utf8(appData));
}

void Installation::removesFolder(const std::wstring& name, const std::wstring& folder) {
    writeFile(control_ + L"\\" + name + kRemoves, utf8(folder));
}

void Installation::makesFile(const std::wstring& name, const std::wstring& path) {
    writeFile(control_ + L"\\" + name + kMakes, utf8(path));
}

void Installation::snapshotsPreferences(const std::wstring& name) {
    std::string wanted;
    for (auto& p : kSyncPreferences) wanted += std::string(p.domain) + "\t" + p.key + "\n";
    writeFile(control_ + L"\\" + name + kSnapshot, wanted);
}

std::string Installation::preferenceSnapshot(const std::wstring& name) const {
    std::string text;
    readFile(control_ + L"\\" + name + kSnapshotTaken, &text);
    return text;
}

std::vector<JournalRecord> Installation::journal() const {
    return readJournal(control_ + L"\\" + kJournal);
}

}  // namespace support
