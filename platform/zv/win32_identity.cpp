// Process identity: the program's name and the main bundle.
#include "internal.h"

#include <windows.h>

#include "win32.h"

namespace zv {

namespace {

std::u16string programPath() {
    std::wstring path = win32::modulePath();
    return std::u16string(path.begin(), path.end());
}

// A text of the program's version resource, or empty.
std::u16string versionText(const std::u16string& file, const wchar_t* name) {
    DWORD handle = 0;
    // Zero means the file has no version information to read, which ends in an empty text like the
    // other failures here.
    DWORD size = GetFileVersionInfoSizeW(reinterpret_cast<const wchar_t*>(file.c_str()), &handle);
    if (!size) return {};
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(reinterpret_cast<const wchar_t*>(file.c_str()), 0, size, info.data()))
        return {};
    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation))
        return {};
    wchar_t block[96];
    _snwprintf(block, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
               translations[0].codePage, name);
    // _snwprintf leaves out the terminator when the text fills the buffer.
    block[95] = 0;
    wchar_t* text = nullptr;
    if (!VerQueryValueW(info.data(), block, reinterpret_cast<void**>(&text), &length) || !text ||
        length == 0)
        return {};
    // text points into info, which is freed on return, so the characters are copied out first.
    std::u16string out(reinterpret_cast<const char16_t*>(text));
    return out;
}

}  // namespace

const char* programName() {
    static const std::string name = [] {
        std::wstring file = win32::fileNameOf(win32::modulePath());
        // Frees the temporary string as soon as the name is made. utf8String() returns a
        // std::string of its own, which outlives the scope.
        ReleaseScopeGuard scope;
        return String::withUTF16(std::u16string(file.begin(), file.end()))->utf8String();
    }();
    return name.empty() ? nullptr : name.c_str();
}

Bundle* Bundle::main() {
    // Made once and kept for the life of the process.
    static Bundle* bundle = []() -> Bundle* {
        std::u16string path = programPath();
        // A null result is kept as well: the path is not asked for again in later calls.
        if (path.empty()) return nullptr;
        auto* b = new Bundle();
        b->path_ = Owned<String>(String::createWithUnits(path.data(), path.size()));
        std::u16string id = versionText(path, L"BundleIdentifier");
        if (!id.empty())
            b->identifier_ = Owned<String>(String::createWithUnits(id.data(), id.size()));
        return b;
    }();
    return bundle;
}

}  // namespace zv
