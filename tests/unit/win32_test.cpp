// The shared Win32 helpers (win32.h): conversions, module paths, path
// checks, file digests, error texts and the handle owners, on the real
// calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "win32.h"

// Each test stands alone and checks what a helper returns against what the system itself then
// shows, such as whether a file can be opened again, an event still found or a folder listed. Many
// walk a local table of cases, with SCOPED_TRACE naming the failing row. Files are made in scratch
// folders from the support helpers, which also set environment variables for the length of a
// scope. Refusal shows as nullopt, false or an empty owner, and the tests keep it apart from a
// valid empty result.
TEST(Win32Seam, ConversionsRefuseTextWithNoFormInTheOtherEncoding) {
    struct {
        const char* name;
        std::wstring wide;
        // nullopt means the conversion must refuse. The empty text expects an engaged, empty
        // string instead, so a caller can tell the two apart.
        std::optional<std::string> utf8;
    } cases[] = {
        {"empty", L"", std::string()},
        {"ASCII", L"abc", std::string("abc")},
        {"outside the BMP", L"x\U0001F600", std::string("x\xF0\x9F\x98\x80")},
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b", std::nullopt},
        {"lone low surrogate", std::wstring(1, wchar_t(0xDC00)), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::toUtf8(c.wide), c.utf8);
        // The way back is tried only where a UTF-8 form exists, since a nullopt must not be
        // dereferenced. U+1F600 goes from two UTF-16 units to four bytes and back.
        if (c.utf8) {
            EXPECT_EQ(win32::toWide(*c.utf8), c.wide);
        }
    }
    // In turn: a lead byte with nothing after it, a byte that UTF-8 never uses, the surrogate
    // U+D800 written as three bytes, and a slash in an overlong two-byte form.
    for (const char* bad : {"\xC3", "\xFF", "\xED\xA0\x80", "a\xC0\xAF"}) {
        // PrintToString escapes the bytes, which keeps the trace readable although they are not
        // valid text.
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        EXPECT_EQ(win32::toWide(bad), std::nullopt);
    }
}

TEST(Win32Seam, ModulePathAndSystemMessage) {
    std::wstring self = win32::modulePath();
    // This ties the test to the name of its own executable.
    EXPECT_EQ(win32::fileNameOf(self), L"win32_test.exe");
    EXPECT_EQ(win32::folderOf(self), support::binFolder());
    // A drive root keeps its backslash, because "C:" alone means the current folder of that drive.
    // A bare file name has no folder and gives the empty string.
    EXPECT_EQ(win32::folderOf(L"C:\\Brindel.dll"), L"C:\\");
    EXPECT_EQ(win32::folderOf(L"Brindel.dll"), L"");
    std::wstring text = win32::systemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    // System message texts normally end in a line break, which the helper has to cut off.
    EXPECT_NE(text.back(), L'\n');
    EXPECT_EQ(win32::systemMessage(0xDEADBEEF), L"");
}

TEST(Win32Seam, AHandleOwnerClosesOnceAndMovesItsHandle) {
    std::wstring path = support::tempFolder(L"win32-seam") + L"\\held.txt";
    DWORD share = 0;  // no sharing: a second open fails while it is held
    // Each call gives a temporary owner, so a probe inside an EXPECT closes again at the end of
    // its statement. OPEN_ALWAYS creates the file on the first call and opens it afterwards, which
    // leaves the sharing mode as the reason a later open fails.
    auto open = [&] {
        return win32::File(
            CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr));
    };
    win32::File first = open();
    ASSERT_TRUE(first);
    EXPECT_FALSE(open());
    win32::File moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(moved);
    // Still refused, so the move handed the handle over without closing it.
    EXPECT_FALSE(open());
    moved = win32::File();  // closes
    EXPECT_TRUE(open());
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, many other calls with null. The owner
    // counts both as holding nothing.
    win32::File invalid(INVALID_HANDLE_VALUE), none(nullptr);
    EXPECT_FALSE(invalid);
    EXPECT_FALSE(none);
}

TEST(Win32Seam, AKernelObjectOwnerClosesItsObject) {
    // A named event lives while a handle to it is open: OpenEventW then
    // finds it.
    const wchar_t* name = L"dorvex-win32-seam-event";
    {
        win32::KernelObject event(CreateEventW(nullptr, TRUE, FALSE, name));
        ASSERT_TRUE(event);
        // Two handles now keep the event alive. Both owners must close at the end of this block,
        // or the open after it would still find the name.
        win32::KernelObject found(OpenEventW(SYNCHRONIZE, FALSE, name));
        EXPECT_TRUE(found);
    }
    win32::KernelObject gone(OpenEventW(SYNCHRONIZE, FALSE, name));
    EXPECT_FALSE(gone);
    // A failed CreatePipe or CreateProcessW leaves null; the current
    // process's pseudo handle is never closed.
    win32::KernelObject none(nullptr), self(GetCurrentProcess());
    EXPECT_FALSE(none);
    // GetCurrentProcess returns a pseudo handle with the same value as INVALID_HANDLE_VALUE, so
    // the owner takes it for empty.
    EXPECT_FALSE(self);
}

TEST(Win32Seam, AnEnvironmentVariableIsReadWholeAndAbsenceIsToldFromEmptiness) {
    const wchar_t* name = L"DORVEX_WIN32_SEAM";
    std::wstring longValue(20000, L'v');  // more than any first guess of a buffer
    // The characters beyond ASCII stand at the very end, so a cut value or a lossy conversion
    // would show. The whole is 20003 units long, within the system's limit of 32767.
    longValue += L"\u00e9\U0001F600";
    for (const std::wstring& value : {std::wstring(L"short"), longValue}) {
        // The variable lasts for one turn of the loop. The check for absence after the loop counts
        // on it being gone again.
        support::ScopedEnvironment set(name, value.c_str());
        EXPECT_EQ(win32::environmentVariable(name), value);
    }
    EXPECT_EQ(win32::environmentVariable(name), std::nullopt);
    support::ScopedEnvironment empty(name, L"");
    // GetEnvironmentVariableW returns 0 for an empty variable as well as for a missing one, and
    // only the last error tells them apart.
    EXPECT_EQ(win32::environmentVariable(name), std::wstring());
}

TEST(Win32Seam, PrintableShowsEachLoneSurrogateAsTheReplacementCharacter) {
    // Built by count, since a literal may not name a lone surrogate with an escape.
    const std::wstring high(1, wchar_t(0xD800)), low(1, wchar_t(0xDC00));
    const std::string replacement = "\xEF\xBF\xBD";
    struct {
        const char* name;
        std::wstring wide;
        std::string shown;
    } cases[] = {
        {"empty", L"", ""},
        {"ASCII", L"C:\\Logs", "C:\\Logs"},
        {"a pair", L"x\U0001F600", "x\xF0\x9F\x98\x80"},
        {"lone high inside", L"a" + high + L"b", "a" + replacement + "b"},
        {"lone high at the end", L"a" + high, "a" + replacement},
        {"lone low", low + L"b", replacement + "b"},
        {"two highs, then a pair", high + high + low, replacement + "\xF0\x90\x80\x80"},
        {"low before high", low + high, replacement + replacement},
    };
    // A high surrogate pairs only with a low one directly after it. In D800 D800 DC00 the first
    // unit is alone and becomes U+FFFD, while the other two form U+10000, the bytes F0 90 80 80.
    // In DC00 D800 nothing pairs, so two replacements appear.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::printable(c.wide), c.shown);
    }
}

TEST(Win32Seam, JoinedPutsOneSeparatorBetweenFolderAndName) {
    // A separator is added only when the folder is not empty and does not already end in a
    // backslash or a slash. With an empty folder the name stays as it is, because a leading
    // backslash would point to the root of the current drive.
    struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"C:\\Logs", L"a.log", L"C:\\Logs\\a.log"},
        {L"C:\\Logs\\", L"a.log", L"C:\\Logs\\a.log"},
        {L"C:\\", L"a.log", L"C:\\a.log"},
        {L"C:/Logs/", L"a.log", L"C:/Logs/a.log"},
        {L"\\\\server\\share", L"a.log", L"\\\\server\\share\\a.log"},
        {L"", L"a.log", L"a.log"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(support::utf8(c.folder));
        EXPECT_EQ(win32::joined(c.folder, c.name), c.path);
    }
}

TEST(Win32Seam, ExistsAndIsFolderOnARealTree) {
    std::wstring root = support::tempFolder(L"win32-paths");
    ASSERT_TRUE(support::writeFile(root + L"\\file.txt", "x"));
    support::makeFolders(root + L"\\sub");
    // A trailing backslash must not hide a folder. The two missing rows differ in that the second
    // lacks its parent too, for which Windows reports another error.
    struct {
        std::wstring path;
        bool exists, folder;
    } cases[] = {
        {root, true, true},
        {root + L"\\sub", true, true},
        {root + L"\\sub\\", true, true},
        {root + L"\\file.txt", true, false},
        {root + L"\\missing", false, false},
        {root + L"\\missing\\deeper", false, false},
        {L"C:\\", true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(support::utf8(c.path));
        EXPECT_EQ(win32::exists(c.path), c.exists);
        EXPECT_EQ(win32::isFolder(c.path), c.folder);
        // The same question with a plain pointer, so both forms of argument have to agree.
        EXPECT_EQ(win32::isFolder(c.path.c_str()), c.folder);
    }
    support::removeTree(root);
}

TEST(Win32Seam, HashFileGivesSizeAndSha256OfTheWholeFile) {
    std::wstring root = support::tempFolder(L"win32-hash");
    struct {
        const char* name;
        std::string bytes;
        const char* sha256;  // the published test vectors
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one read of the helper.
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = root + L"\\" + support::wide(c.name);
        ASSERT_TRUE(support::writeFile(path, c.bytes));
        // Starts at 1 so that the 0 of the empty file must have been written by the helper.
        uint64_t size = 1;
        std::string sha256;
        ASSERT_TRUE(win32::hashFile(path, &size, &sha256));
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(sha256, c.sha256);

        // A handle read before is read again from its start, while a
        // writer holds the file open.
        win32::File writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
        ASSERT_TRUE(writer);
        // The reader has to share writing, because the writer already holds that access and the
        // open would otherwise fail with a sharing violation.
        win32::File reader(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
        ASSERT_TRUE(reader);
        LARGE_INTEGER end{};
        // A zero offset from the end leaves nothing ahead to read. Hashing from there would give
        // the digest of the empty file for each row.
        ASSERT_TRUE(SetFilePointerEx(reader.get(), end, nullptr, FILE_END));
        // Clears the results of the first call, so they cannot satisfy the checks of the second.
        size = 1;
        sha256.clear();
        ASSERT_TRUE(win32::hashFile(reader.get(), &size, &sha256));
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(sha256, c.sha256);
        // A handle that may not read gives no digest.
        EXPECT_FALSE(win32::hashFile(writer.get(), &size, &sha256));
    }
    uint64_t size = 0;
    std::string sha256;
    EXPECT_FALSE(win32::hashFile(root + L"\\missing", &size, &sha256));
    support::removeTree(root);
}

TEST(Win32Seam, ErrorTextNamesTheCodeAndTheSystemsTextOnOneLine) {
    for (DWORD code : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_FILE_NOT_FOUND),
                       DWORD(ERROR_SHARING_VIOLATION)}) {
        std::string text = win32::errorText(code);
        SCOPED_TRACE(text);
        std::string head = "Win32 error " + std::to_string(code) + ": ";
        // rfind from position 0 can match only at the start, so this asks whether the text begins
        // with the head.
        ASSERT_EQ(text.rfind(head, 0), 0u);
        EXPECT_GT(text.size(), head.size());  // the system has a text for it
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        // Cutting the line break must not leave a blank at the end.
        EXPECT_NE(text.back(), ' ');
    }
    EXPECT_EQ(win32::errorText(ERROR_ACCESS_DENIED),
              "Win32 error 5: " + support::utf8(win32::systemMessage(ERROR_ACCESS_DENIED)));
    // The same code in decimal. The system has no text for it, so the number stands without a
    // colon.
    EXPECT_EQ(win32::errorText(0xDEADBEEF), "Win32 error 3735928559");
    // A failure that set no error (a short read or write) never reads as
    // the system's text for 0, "The operation completed successfully."
    EXPECT_EQ(win32::errorText(ERROR_SUCCESS), "no Win32 error code was set");
}

// Closing a handle leaves the thread's last error as the failure before
// it set it, also when the close itself fails (a handle protected from
// closing) and sets one of its own.
TEST(Win32Seam, ClosingAHandleKeepsTheLastError) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(
        SetHandleInformation(raw, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    // The flag makes the close fail and leaves the handle open, so raw stays valid for the owner
    // below.
    ASSERT_FALSE(CloseHandle(raw));  // the fixture: a close that fails
    win32::KernelObject event(raw);
    // Stands for the earlier failure whose code a caller still wants to report after its handles
    // are closed.
    SetLastError(ERROR_SHARING_VIOLATION);
    event.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The handle outlived the failed close, so the test lifts the protection and closes it by
    // hand. That needs reset() to have let go of it, or the owner would close it a second time.
    ASSERT_TRUE(SetHandleInformation(raw, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(CloseHandle(raw));
}

// The names in a folder, sorted: what a write left behind.
static std::vector<std::wstring> namesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    win32::Find find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    // FindFirstFileW has already filled data with the first entry, so the body runs before the
    // first FindNextFileW. A search that fails to start gives an empty list.
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &data)) {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    }
    // The system promises no order, and callers compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Win32Seam, AWholeFileStandsWholeUnderItsNameOrLeavesNothing) {
    // What stands at the path before the write.
    enum class Before { nothing, file, folder };
    struct {
        const char* name;
        Before before;
        // With false, a file already under the name is refused with error 80, ERROR_FILE_EXISTS,
        // and keeps its contents.
        bool replace;
        // nullopt asks for no check of the size. A 3 against the five bytes of "whole" makes
        // keep() refuse.
        std::optional<uint64_t> size;  // given to keep()
        bool kept;  // false: dropped unkept
        // Only the beginning is compared, since the rest can hold the system's own text.
        std::string why;  // its beginning; "" when it stands
    } cases[] = {
        {"a new file", Before::nothing, true, std::nullopt, true, ""},
        {"over an earlier file", Before::file, true, std::nullopt, true, ""},
        {"under its own name, new", Before::nothing, false, std::nullopt, true, ""},
        {"under its own name, taken", Before::file, false, std::nullopt, true,
         "it cannot be created (Win32 error 80: "},
        {"over a folder", Before::folder, true, std::nullopt, true, "it cannot take its name ("},
        {"a size that is not the one written", Before::file, true, 3, true,
         "it holds 5 bytes instead of 3"},
        {"dropped before it was kept", Before::file, true, std::nullopt, false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring root = support::tempFolder(L"win32-whole");
        std::wstring path = root + L"\\XEMB Run";
        if (c.before == Before::file) {
            ASSERT_TRUE(support::writeFile(path, "earlier"));
        }
        if (c.before == Before::folder) support::makeFolders(path);
        std::string why;
        {
            // The owner lives in a block of its own, so that its destructor has run, and an unkept
            // file is gone, before the folder is looked at.
            win32::WholeFile file(path, c.replace);
            if (file) {
                EXPECT_TRUE(file.write("whole", 5));
            }
            // Three ways out: the file could not be opened and says why, keep() returns its reason
            // or an empty string on success, or the file is dropped without a word.
            why = !file ? file.why() : c.kept ? file.keep(c.size) : "";
        }
        // An empty expectation matches any text, so for those rows the contents read below decide.
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
        std::string bytes;
        if (c.before != Before::folder) {
            // A kept row must leave a readable file, be it the new one or the earlier one. The
            // folder row is left out because its path cannot be read as a file.
            ASSERT_TRUE(support::readFile(path, &bytes) || !c.kept);
        }
        const bool stands = c.kept && c.why.empty();
        if (stands) {
            EXPECT_EQ(bytes, "whole");
        }
        // A refused or dropped write must not have touched the earlier file.
        if (!stands && c.before == Before::file) {
            EXPECT_EQ(bytes, "earlier");
        }
        // Nothing but the file of its name, whatever happened.
        std::vector<std::wstring> left = namesIn(root);
        // A leftover working file would show as a second name. With the wrong size, for example,
        // nothing new stands but the earlier file does, so exactly one name is expected.
        EXPECT_EQ(left,
                  (stands || c.before != Before::nothing ? std::vector<std::wstring>{L"XEMB Run"}
                                                         : std::vector<std::wstring>{}));
        support::removeTree(root);
    }
}

TEST(Win32Seam, TheCommonProgramFilesFolderAndItsSubFolders) {
    std::optional<std::wstring> common = win32::commonProgramFiles();
    ASSERT_TRUE(common);
    EXPECT_TRUE(win32::isFolder(*common));
    // Only a sub-folder that exists is named; a message names one anyway.
    EXPECT_FALSE(win32::commonProgramFiles(L"Dorvex no such folder"));
    // This form builds the path without asking whether it exists, so a message can say where
    // something was looked for.
    EXPECT_EQ(win32::commonProgramFilesShown(L"Dorvex no such folder"),
              win32::joined(*common, L"Dorvex no such folder"));
}

TEST(Win32Seam, NamesCompareWithCaseIgnoredAsTheFileSystemDoes) {
    // endsWith asks whether a ends with b. In the fourth row b is longer than a, which must give
    // false rather than compare from before the start of a. An empty text ends with an empty one.
    struct {
        const wchar_t *a, *b;
        bool same, endsWith;
    } cases[] = {
        {L"ketu.log", L"KETU.LOG", true, true},
        {L"ketu.2026.log", L".LOG", false, true},
        {L"ketu.log", L"ketu.log2", false, false},
        {L"log", L"ketu.log", false, false},
        {L"\u00c9t\u00e9.log", L"\u00e9T\u00c9.LOG", true, true},  // beyond ASCII
        {L"", L"", true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(support::utf8(std::wstring(c.a) + L" / " + c.b));
        EXPECT_EQ(win32::sameText(c.a, c.b), c.same);
        EXPECT_EQ(win32::endsWithText(c.a, c.b), c.endsWith);
    }
}
