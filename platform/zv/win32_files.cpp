// Win32-facing parts: the file manager's listing, writing a file, Win32
// error objects.
#include "internal.h"

#include <windows.h>

#include "win32.h"

namespace zv {

namespace {

// A NUL-terminated wide text from a Win32 structure as our units.
std::u16string fromWide(const wchar_t* s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s));
}

// Lists folder `dir` (absolute) into out, each entry prefixed by `prefix`.
// Returns false when dir itself cannot be read.
bool listInto(const std::u16string& dir, const std::u16string& prefix, List* out) {
    std::u16string pattern = dir;
    if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/')
        pattern.push_back(u'\\');
    pattern.push_back(u'*');
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &found));
    if (!find) return false;
    do {
        std::u16string name = fromWide(found.cFileName);
        if (name == u"." || name == u"..") continue;
        std::u16string sub = prefix.empty() ? name : prefix + u'\\' + name;
        out->add(String::withUTF16(sub));
        bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        bool reparse = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (folder && !reparse) {
            std::u16string child = pattern.substr(0, pattern.size() - 1) + name;
            listInto(child, sub, out);  // an unreadable sub-folder adds nothing
        }
    } while (FindNextFileW(find.get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

FileManager* FileManager::shared() {
    static FileManager manager;
    return &manager;
}

List* FileManager::subpathsOfDirectory(const String* path) const {
    if (!path || path->length() == 0) return nullptr;
    if (!win32::isFolder(path->wideChars())) return nullptr;
    List* out = List::list();
    if (!listInto(std::u16string(path->units(), path->length()), u"", out)) return nullptr;
    return out;
}

Error* Error::win32(uint32_t code, String* path) {
    // Code 0, a failure that set none, has the system's text for success.
    std::wstring text = code ? win32::systemMessage(code) : std::wstring();
    // The system's text alone (the code is the error's own); errorText
    // names the code where the system has no text.
    String* message =
        text.empty()
            ? String::withUTF8(win32::errorText(code).c_str())
            : String::withUnits(reinterpret_cast<const char16_t*>(text.data()), text.size());
    Dictionary* info = nullptr;
    if (path) {
        info = Dictionary::withCapacity(1);
        info->set(String::withUTF8("path"), path);
    }
    return withDomain("Win32", static_cast<int32_t>(code), message, info);
}

bool String::writeToFile(const String* path, bool atomically, Encoding, Error** error) const {
    if (error) *error = nullptr;
    auto fail = [&](Error* e) {
        if (error) *error = e;
        return false;
    };
    if (!path || path->length() == 0)
        return fail(Error::withDomain("Zv", 1, String::withUTF8("no file path"), nullptr));
    // A text over UTF-8 bytes (checked when it was made) is written from
    // them, neither decoded nor encoded again.
    const char* bytes = borrowedUTF8_ ? borrowedUTF8_ : utf8();
    if (!bytes)
        return fail(Error::withDomain(
            "Zv", 2, String::withUTF8("text has no UTF-8 form (lone surrogate)"), nullptr));
    const std::wstring target(reinterpret_cast<const wchar_t*>(path->units()), path->length());
    DWORD size = static_cast<DWORD>(borrowedUTF8_ ? borrowedUTF8Length_
                                                  : std::char_traits<char>::length(bytes));
    if (atomically) {
        // Whole or not at all: written beside it, then renamed over it.
        win32::WholeFile file(win32::fullPath(target), true);
        if (!file || !file.write(bytes, size) || !file.keep().empty())
            return fail(Error::win32(file.error(), const_cast<String*>(path)));
        return true;
    }
    // In place: an earlier file of the name is written over only when it
    // is its folder's own regular file, never through a link (which would
    // carry the text to wherever it points); else a new file is made.
    const std::wstring full = win32::fullPath(target);
    win32::File file = win32::openInside(win32::inside(win32::folderOf(full)),
                                         win32::fileNameOf(full), GENERIC_WRITE, FILE_SHARE_READ);
    DWORD code = file ? 0 : GetLastError();
    if (!file && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
        file = win32::File(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        code = file ? 0 : GetLastError();
    } else if (file && !SetEndOfFile(file.get())) {
        code = GetLastError();
        file.reset();
    }
    if (!file) return fail(Error::win32(code, const_cast<String*>(path)));
    // A short write without an error is reported as such (code 0), and
    // the close is checked: a delayed write error shows there.
    if ((size && !win32::writeAll(file.get(), bytes, size)) || !CloseHandle(file.release()))
        return fail(Error::win32(GetLastError(), const_cast<String*>(path)));
    return true;
}

}  // namespace zv
