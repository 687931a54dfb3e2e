// The simulated installation and the control folder its stand-ins read.
#include <shlobj.h>

#include <array>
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

namespace {

// The maker's files that layOut lays, each from a file of the build, with
// a file version of the maker's (none: the file as built).
enum class Where { Device, Application, Both };  // which of the maker's folders
struct MakersFile {
    Where where;
    const wchar_t* name;  // below that folder
    const wchar_t* from;  // below build\bin
    std::optional<std::array<uint16_t, 4>> version;
};

constexpr std::array<uint16_t, 4> kMakersRelease{7, 3, 0, 12};
constexpr std::array<uint16_t, 4> kMakersZv{7, 3, 0, 31};
constexpr std::array<uint16_t, 4> kMakersKetu{4, 1, 0, 7};

const MakersFile kMakersFiles[] = {
    {Where::Device, L"tarnix.exe", L"tarnix.exe", kMakersRelease},
    {Where::Device, L"Pendrick.exe", L"Pendrick.exe", kMakersRelease},
    {Where::Application, L"mervane.exe", L"mervane.exe", kMakersRelease},
    {Where::Application, L"Varrow.exe", L"Varrow.exe", kMakersRelease},
    {Where::Application, L"OstrelQuorrinHelper.exe", L"OstrelQuorrinHelper.exe", kMakersRelease},
    // What the stand-ins load, beside them in each folder: the maker's
    // programs come with the maker's own Zv and runtime, never with Dorvex's.
    {Where::Both, L"Zv.dll", L"Zv.dll", kMakersZv},
    {Where::Both, L"libgcc_s_dw2-1.dll", L"libgcc_s_dw2-1.dll", std::nullopt},
    {Where::Both, L"libstdc++-6.dll", L"libstdc++-6.dll", std::nullopt},
    {Where::Both, L"libwinpthread-1.dll", L"libwinpthread-1.dll", std::nullopt},
    // The maker's sync library and system log library, of the names of
    // ours: nothing here loads them, so a version fixture stands for each.
    {Where::Application, L"Brindel.dll", L"..\\fixtures\\pe\\vzero.dll", kMakersRelease},
    {Where::Application, L"KETU.dll", L"..\\fixtures\\pe\\vzero.dll", kMakersKetu},
    {Where::Application, L"Plugins\\Codecs\\v10_5_0_23.dll", L"..\\fixtures\\pe\\v10_5_0_23.dll",
     std::nullopt},
    {Where::Application, L"Plugins\\vmax.dll", L"..\\fixtures\\pe\\vmax.dll", std::nullopt},
};

// The product's own folder, when the installation fills it.
const wchar_t kProduct[] = L"C:\\Tools\\Dorvex";

}  // namespace

Installation::Installation(const std::wstring& root) {
    makers_ = commonFiles() + L"\\Ostrel";
    deviceSupport_ = makers_ + L"\\Pellamy";
    appSupport_ = makers_ + L"\\Dravenly";
    product_ = kProduct;
    root_ = root;
    appData_ = root_ + L"\\AppData";
    control_ = root_ + L"\\control";
}

void Installation::clean() {
    // Stand-ins that stay running would hold their files.
    run(L"taskkill /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe");
    removeTree(makers_);
    if (!productGiven_) {
        removeTree(product_);
        RemoveDirectoryW(win32::folderOf(product_).c_str());  // only when it is empty
    }
    removeTree(root_);
    zv::ReleaseScopeGuard scope;
    for (auto& p : kSyncPreferences)
        zv::Preferences::removeValue(zv::String::withUTF8(p.key), zv::String::withUTF8(p.domain));
}

void Installation::layOut() {
    clean();
    for (auto* f : {&deviceSupport_, &appSupport_, &appData_, &control_}) makeFolders(*f);
    std::wstring bin = binFolder();
    // The product in a folder of its own, as the bundle unpacks.
    if (!productGiven_) {
        makeFolders(product_);
        for (auto* name : {DORVEX_PRODUCT_DLLS, DORVEX_LAUNCHER, DORVEX_RUNTIME_NAMES})
            install(name, product_);
    }
    for (auto& f : kMakersFiles) {
        for (const std::wstring* folder : {&deviceSupport_, &appSupport_}) {
            Where here = folder == &deviceSupport_ ? Where::Device : Where::Application;
            if (f.where != here && f.where != Where::Both) continue;
            std::wstring to = *folder + L"\\" + f.name;
            makeFolders(win32::folderOf(to));
            std::string why;
            VersionPatch patch;
            patch.fileVersion = f.version;
            bool laid = f.version ? patchVersionResource(bin + L"\\" + f.from, to, patch, &why)
                                  : copyFile(bin + L"\\" + f.from, to);
            if (!laid)
                throw std::runtime_error("cannot lay out the maker's " + utf8(to) + " " + why);
        }
    }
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

void Installation::staysRunning(const std::wstring& name) {
    writeFile(control_ + L"\\" + name + kStays, "until ended\n");
}

void Installation::runsUntilSet(const std::wstring& name, const std::wstring& event) {
    writeFile(control_ + L"\\" + name + kUntil, utf8(event));
}

void Installation::changesNothing(const std::wstring& name) {
    writeFile(control_ + L"\\" + name + kChangesNothing, "carries out no command\n");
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
