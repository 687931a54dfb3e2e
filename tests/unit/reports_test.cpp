// The report writer and the two reports, on real files, real program files
// and real time zones.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support.h"
#include "reports.h"
#include "reports_testing.h"
#include "win32.h"

using namespace zv;

namespace {

// Every case runs between the opening and the closing of a ReleaseScope and has folder_ as its
// results folder. TearDown removes that folder, so a report written by one case is not there to be
// read by the next.
class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scope_ = ReleaseScope::open();
        folder_ = support::testFolder(L"reports");
    }
    void TearDown() override {
        scope_->close();
        support::removeTree(folder_);
    }
    // A report that cannot be read comes back as "<no report>", so a case that expects "" also
    // proves that the file exists and has zero bytes.
    std::string report(const wchar_t* name) {
        std::string bytes;
        return support::readFile(folder_ + L"\\" + name, &bytes) ? bytes : "<no report>";
    }
    ReleaseScope* scope_ = nullptr;
    std::wstring folder_;
};

String* S(const char* utf8) { return String::withUTF8(utf8); }

// The reason of the framework exception that fn raises, or "<none>".
template <typename Fn>
std::string reasonOf(Fn fn, std::string* name = nullptr) {
    // Only framework exceptions, thrown as pointers, are caught here; a standard C++ exception
    // passes through and fails the case.
    try {
        fn();
    } catch (Exception* e) {
        // Written only when something was raised: a caller that uses one string for several calls
        // still sees the earlier name after a call that raised nothing.
        if (name) *name = e->name()->utf8String();
        return e->reason() ? e->reason()->utf8String() : "";
    }
    return "<none>";
}

std::wstring fixture(const wchar_t* file) {
    return support::binFolder() + L"\\..\\fixtures\\pe\\" + file;
}

// ------------------------------------------------------------ PE patching
// The honest way to a broken version resource: patch a built one.

void patch(const std::wstring& from, const std::wstring& to, const support::VersionPatch& how) {
    std::string why;
    // A failed ASSERT leaves only this function. The failure is recorded, but the calling case
    // goes on to its next line.
    ASSERT_TRUE(support::patchVersionResource(from, to, how, &why)) << why;
}

// ---------------------------------------------------------------- drivers
// The versions step reports the maker's sync library folder, which our
// Brindel.dll finds below the common program files folder: these cases lay
// it out in their own prefix (they are end-to-end tests for that) and run
// the step in a driver that loads our Brindel.dll from beside itself.

struct Driven {
    DWORD exitCode;
    std::string out;
};

// Copies the driver and the libraries it needs into root, runs one step there and returns its exit
// code and output. Root must be a folder the case owns, since the copies stay in it until it is
// removed.
Driven drive(const std::wstring& root, const wchar_t* step, const std::wstring& results) {
    std::wstring bin = support::binFolder();
    for (auto* f : {L"reports_driver.exe", L"Brindel.dll", L"Zv.dll", L"libgcc_s_dw2-1.dll",
                    L"libstdc++-6.dll", L"libwinpthread-1.dll"})
        support::copyFile(bin + L"\\" + f, root + L"\\" + f);
    // Both paths are quoted, as either may hold spaces; the command reads
    // "root\reports_driver.exe" versions "results".
    auto r =
        support::run(L"\"" + root + L"\\reports_driver.exe\" " + step + L" \"" + results + L"\"");
    std::string out = r.out;
    // Carriage returns are dropped so that the cases can compare whole outputs with plain \n line
    // ends.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return {r.exitCode, out};
}

// The maker's sync library folder, made empty for a case's lifetime; what
// was there before comes back after it.
class MakersFolder {
public:
    // Each check that can refuse comes before the step it guards. When the constructor throws, the
    // destructor does not run, so nothing would be put back afterwards.
    MakersFolder() {
        wchar_t common[MAX_PATH];
        if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common)))
            throw std::runtime_error("no common program files folder");
        path_ = std::wstring(common) + L"\\Ostrel\\Dravenly";
        // Must be asked before makeFolders below, which creates the parent folder too when it is
        // missing; the destructor then knows whether that parent was there before.
        ostrelMade_ = !support::exists(win32::folderOf(path_));
        // A leftover .away folder holds what an earlier run moved aside and did not put back.
        // Going on would risk mixing that copy up with the present folder.
        if (support::exists(path_ + L".away"))
            throw std::runtime_error("left by an earlier case: " + support::utf8(path_) + ".away");
        if (support::exists(path_) && !MoveFileW(path_.c_str(), (path_ + L".away").c_str()))
            throw std::runtime_error("cannot move the maker's folder aside");
        support::makeFolders(path_);
    }
    // The case's own folder goes first, because the move back needs the name to be free. The
    // parent is removed only when the constructor found it missing and there is nothing to put
    // back.
    ~MakersFolder() {
        try {
            support::removeTree(path_);
            if (support::exists(path_ + L".away"))
                MoveFileW((path_ + L".away").c_str(), path_.c_str());
            else if (ostrelMade_)
                support::removeTree(win32::folderOf(path_));
        } catch (const std::exception& e) {
            // An exception that left a destructor would end the whole test program, so it is
            // turned into a failure of the running case.
            ADD_FAILURE() << e.what();
        }
    }
    // A copy would run the clean-up a second time and remove the folder that the first one had
    // just put back.
    MakersFolder(const MakersFolder&) = delete;
    MakersFolder& operator=(const MakersFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    bool ostrelMade_ = false;
};

}  // namespace

// ------------------------------------------------------------------ writer

TEST_F(ReportsTest, WriterFormatsOneSortedLinePerEntry) {
    // The nested dictionary checks the inline form: its keys come out sorted, bias before name
    // though name was set first, and the text with spaces in it is put in quotes.
    Dictionary* nested = Dictionary::withCapacity(2);
    nested->set(S("name"), S("Eastern Standard Time"));
    nested->set(S("bias"), Number::withInt32(0));
    // The order wanted is that of the bytes, not of a dictionary or a file list: "Zeta" comes
    // before "alpha", as capitals sort lower, and "file10" before "file2", as '1' is less than
    // '2'. Keys with spaces are written without quotes at this level.
    struct {
        std::vector<std::pair<const char*, Object*>> entries;
        std::string want;
    } cases[] = {
        {{{"Zeta", S("1")}, {"alpha", S("2")}, {"Beta", S("3")}}, "Beta 3\nZeta 1\nalpha 2\n"},
        {{{"x", S("y")}}, "x y\n"},
        {{{"caf\xc3\xa9 key", S("\xc3\xa9")}}, "caf\xc3\xa9 key \xc3\xa9\n"},
        {{{"bias", Number::withInt32(-60)}}, "bias -60\n"},
        {{{"zones", nested}, {"DST", S("unknown")}},
         "DST unknown\nzones {bias = 0; name = \"Eastern Standard Time\"}\n"},
        {{{"file2", S("b")}, {"file10", S("a")}, {"file1", S("c")}},
         "file1 c\nfile10 a\nfile2 b\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        Dictionary* d = Dictionary::withCapacity(0);
        for (auto& e : c.entries) d->set(S(e.first), e.second);
        // All rows write the same file, so each row also checks that nothing of the longer or
        // shorter report before it is left.
        WriteDictionaryToFile(S("XEMB Versions"), folder_.c_str(), d);
        EXPECT_EQ(report(L"XEMB Versions"), c.want);
    }
}

TEST_F(ReportsTest, EmptyDictionaryReplacesAnEarlierReportWithZeroBytes) {
    // The old text makes the case fail for a writer that skips its work when there are no entries.
    ASSERT_TRUE(support::writeFile(folder_ + L"\\XEMB Versions", "old content\n"));
    WriteDictionaryToFile(S("XEMB Versions"), folder_.c_str(), Dictionary::withCapacity(0));
    EXPECT_EQ(report(L"XEMB Versions"), "");
}

TEST_F(ReportsTest, WriterFailuresRaiseAndTouchNoFile) {
    Dictionary* d = Dictionary::withCapacity(1);
    d->set(S("x"), S("y"));
    std::string name;
    // Nothing creates this folder. The writer has to fail with Win32 error 3, path not found, and
    // must not make the folder itself.
    std::wstring missing = folder_ + L"\\missing";
    std::string reason =
        reasonOf([&] { WriteDictionaryToFile(S("XEMB Versions"), missing.c_str(), d); }, &name);
    EXPECT_EQ(name, "ZvError");
    EXPECT_NE(reason.find("Error Domain=Win32 Code=3"), std::string::npos) << reason;
    EXPECT_FALSE(support::exists(missing));

    // This file stays in place for the rest of the case. The last check finds its bytes unchanged,
    // which covers the null dictionary as well as the key that cannot be written.
    ASSERT_TRUE(support::writeFile(folder_ + L"\\XEMB Versions", "earlier\n"));
    EXPECT_EQ(reasonOf([&] { WriteDictionaryToFile(S("XEMB Versions"), folder_.c_str(), nullptr); },
                       &name),
              "could not obtain array of keys from dict");
    EXPECT_EQ(name, "ZvInternalInconsistencyException");
    EXPECT_EQ(reasonOf([&] { WriteDictionaryToFile(nullptr, folder_.c_str(), d); }),
              "could not create report file path for (null)");

    // A key with a lone surrogate has no UTF-8 form: no line of the report
    // is written, those before it included.
    const char16_t lone[] = {u'k', 0xD800};
    Dictionary* unwritable = Dictionary::withCapacity(2);
    // "a" sorts before the bad key, so a writer that put out its lines one by one would already
    // have replaced the earlier report with "a fine".
    unwritable->set(S("a"), S("fine"));
    unwritable->set(String::withUnits(lone, 2), S("v"));
    reason = reasonOf(
        [&] { WriteDictionaryToFile(S("XEMB Versions"), folder_.c_str(), unwritable); }, &name);
    EXPECT_EQ(name, "ZvError");
    EXPECT_NE(reason.find("Error Domain=Zv Code=2 \"text has no UTF-8 form"), std::string::npos)
        << reason;
    EXPECT_EQ(report(L"XEMB Versions"), "earlier\n");
}

// A value whose text runs out of memory once, while the report line is
// made; the assertion's own reason can then name it.
class OutOfMemoryOnce : public Object {
public:
    // The first call comes from the making of the report line and throws. The second comes from
    // the making of the assertion's reason and gives the text that ends up in it.
    String* description() const override {
        if (calls_++ == 0) throw std::bad_alloc();
        return String::withUTF8("<value>");
    }

private:
    // Mutable because description() is const and still has to count its calls.
    mutable int calls_ = 0;
};

// The writer has to turn the bad_alloc into its own assertion. Inside a lambda __func__ is
// "operator()", so the function name in the exception's info must have been taken outside of it.
TEST_F(ReportsTest, WriterAssertionNamesTheWriterNotItsLambda) {
    Dictionary* d = Dictionary::withCapacity(1);
    Owned<Object> value(new OutOfMemoryOnce);
    d->set(S("x"), value.get());
    std::string function;
    try {
        WriteDictionaryToFile(S("XEMB Versions"), folder_.c_str(), d);
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        EXPECT_EQ(e->reason()->utf8String(),
                  "could not append text line for key x and value <value>");
        // With no info or no such entry the string stays empty, and the comparison below fails
        // instead of the case crashing on a null pointer.
        Object* f = e->userInfo() ? e->userInfo()->get(S("function")) : nullptr;
        if (f) function = f->description()->utf8String();
    }
    EXPECT_EQ(function, "WriteDictionaryToFile");
    // The failure comes while the text is still being made, so not even an empty file may be left.
    EXPECT_FALSE(support::exists(folder_ + L"\\XEMB Versions"));
}

// An empty results path must give a path relative to the working folder, not one at the root of
// the drive. Both writes go to the same name, and the second has to replace the first, not add to
// it.
TEST_F(ReportsTest, EmptyResultsPathWritesIntoTheWorkingFolderAndTheSecondWriteWins) {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(folder_.c_str());
    Dictionary* d = Dictionary::withCapacity(1);
    d->set(S("first"), S("write"));
    WriteDictionaryToFile(S("XEMB Time Zones"), L"", d);
    Dictionary* e = Dictionary::withCapacity(1);
    e->set(S("second"), S("write"));
    WriteDictionaryToFile(S("XEMB Time Zones"), L"", e);
    // Put back before the checks and before TearDown, because Windows does not remove a folder
    // that is the working folder of a running process.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(report(L"XEMB Time Zones"), "second write\n");
}

// --------------------------------------------------------------- versions

TEST_F(ReportsTest, FileVersionComesFromTheFileVersionOnly) {
    // A plain text file, to show that a file without any resources is passed over and does not
    // raise.
    std::wstring text = folder_ + L"\\notes.txt";
    support::writeFile(text, "no program file");
    // Each of the four parts is 16 bits wide, so 65535 is the largest and would show a part that
    // was read as signed. A version of all zeros is still a version, and must not be taken for a
    // missing one.
    struct {
        std::wstring path;
        const char* want;
    } cases[] = {
        {fixture(L"v10_5_0_23.dll"), "10.5.0.23"},  // its product version is 1.2.3.4
        {fixture(L"vmax.dll"), "65535.65535.65535.65535"},
        {fixture(L"vzero.dll"), "0.0.0.0"},
        {fixture(L"noversion.dll"), "<none>"},  // 1812 on this platform
        {text, "<none>"},  // 1812 as well
        {folder_, "<none>"},  // a folder
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        String* v = GetFileVersion(String::withWide(c.path.c_str()));
        EXPECT_EQ(v ? v->utf8String() : "<none>", c.want) << support::utf8(c.path);
    }
}

namespace {
// Answers 0 with error 1813 whatever the path is. The last error has to be set, as the caller
// learns the reason only from there.
DWORD WINAPI resourceTypeNotFound(LPCWSTR, LPDWORD) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}
}  // namespace

// Error 1813 gives a fixed text as the version, while the 1812 of the case above gives null.
TEST_F(ReportsTest, NoVersionResourceTextForResourceTypeNotFound) {
    // Wine answers 1812 where Windows answers 1813 (a program file with
    // resources but no version), so this one call is stood in for here.
    String* v;
    {
        // The inner block limits the replacement to this one call; it is set anew below for the
        // folder.
        support::ScopedReplacement hook(reports::getFileVersionInfoSize, resourceTypeNotFound);
        v = GetFileVersion(String::withWide(fixture(L"noversion.dll").c_str()));
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->utf8String(), "(no version resource)");

    // A folder gives no entry, also when the platform answers 1813 for it.
    support::ScopedReplacement hook(reports::getFileVersionInfoSize, resourceTypeNotFound);
    // The same error gives a text for a file and null for a folder, so the error code alone cannot
    // decide the result.
    EXPECT_EQ(GetFileVersion(String::withWide(folder_.c_str())), nullptr);
}

// The first file fails both checks and must be reported for its size, which shows that the size is
// checked before the signature. The second has the right size, so only its signature can fail.
TEST_F(ReportsTest, BrokenVersionResourcesFailWithTheFirstFailingCheck) {
    std::wstring both = folder_ + L"\\both.dll", signature = folder_ + L"\\signature.dll";
    support::VersionPatch wrongSize, wrongSignature;
    // VS_FIXEDFILEINFO is 13 fields of 4 bytes, 52 in all; 48 is one field short.
    wrongSize.fixedInfoLength = 48;
    wrongSize.breakSignature = true;
    wrongSignature.fixedInfoLength = 52;
    wrongSignature.breakSignature = true;
    patch(fixture(L"v10_5_0_23.dll"), both, wrongSize);
    patch(fixture(L"v10_5_0_23.dll"), signature, wrongSignature);
    EXPECT_EQ(reasonOf([&] { GetFileVersion(String::withWide(both.c_str())); }),
              "fixed file info was wrong size");
    EXPECT_EQ(reasonOf([&] { GetFileVersion(String::withWide(signature.c_str())); }),
              "fixed file info had incorrect signature");
    EXPECT_EQ(reasonOf([&] { GetFileVersion(nullptr); }),
              "could not create file version path characters");
    std::string name;
    std::string reason = reasonOf(
        [&] { GetFileVersion(String::withWide((folder_ + L"\\missing.dll").c_str())); }, &name);
    // A path that does not exist raises, unlike a file without a version, which gives null.
    EXPECT_EQ(name, "ZvWin32Exception");
    // rfind with position 0 can only match at the very start, so this is a test of the prefix. The
    // system's own message follows it and depends on the language of the platform.
    EXPECT_EQ(reason.rfind("GetFileVersion failed with Win32 error 2: ", 0), 0u) << reason;
}

namespace {
// A program file that another program holds open without sharing while the
// size query runs, and closes and deletes right after it.
struct HeldThenDeleted {
    // Kept outside the case because the replacement below is a plain function with the signature
    // of the system call and has no other way to reach the case's data.
    std::wstring path;
    win32::File hold;
} heldThenDeleted;

// The real size query, on the held file; then the holder lets go of it.
DWORD WINAPI sizeQueryThenTheFileIsDeleted(LPCWSTR path, LPDWORD handle) {
    DWORD size = GetFileVersionInfoSizeW(path, handle);
    // Read at once: closing the handle and deleting the file can both change the last error.
    DWORD error = GetLastError();
    // The handle was opened without any sharing, so the delete on the next line would fail while
    // it is still open.
    heldThenDeleted.hold.reset();
    DeleteFileW(heldThenDeleted.path.c_str());
    // Puts the query's own error back, so that the caller sees what it would have seen from the
    // real function.
    SetLastError(error);
    return size;
}
}  // namespace

TEST_F(ReportsTest, TheSizeQuerysOwnErrorIsRaisedThoughTheFileIsGoneBeforeTheRaise) {
    // The query fails with 32 (a sharing violation); every later look at
    // the path fails with 2, the file being gone by then.
    heldThenDeleted.path = folder_ + L"\\held.dll";
    ASSERT_TRUE(support::copyFile(fixture(L"vmax.dll"), heldThenDeleted.path));
    // Share mode 0 refuses every other open of the file, in this process as well, which is what
    // makes the query fail with 32.
    heldThenDeleted.hold = win32::File(CreateFileW(heldThenDeleted.path.c_str(), GENERIC_READ, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(heldThenDeleted.hold);
    support::ScopedReplacement hook(reports::getFileVersionInfoSize, sizeQueryThenTheFileIsDeleted);
    std::string reason;
    int code = 0;
    try {
        GetFileVersion(String::withWide(heldThenDeleted.path.c_str()));
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        reason = e->reason() ? e->reason()->utf8String() : "";
        // The cast gives null if the entry is missing or is no Number; the code is then -1, which
        // cannot pass for 32.
        auto* n = e->userInfo() ? dynamic_cast<Number*>(e->userInfo()->get(S("code"))) : nullptr;
        code = n ? n->int32Value() : -1;
    }
    EXPECT_EQ(reason.rfind("GetFileVersion failed with Win32 error 32: ", 0), 0u) << reason;
    EXPECT_EQ(code, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(support::exists(heldThenDeleted.path));  // gone, as arranged
}

TEST_F(ReportsTest, VersionsReportKeysEveryVersionedItemBySubPath) {
    MakersFolder maker;
    const std::wstring& lib = maker.path();
    // The empty folder must add no line, and the deeper one shows that the search goes down more
    // than one level.
    for (auto* f : {L"\\sub\\deeper", L"\\empty folder"}) support::makeFolders(lib + f);
    // The maker's own Brindel.dll: its version, not that of ours (which
    // the driver loads from its own folder), is the one reported.
    support::VersionPatch makers;
    makers.fileVersion = {{7, 3, 0, 12}};
    patch(fixture(L"vzero.dll"), lib + L"\\Brindel.dll", makers);
    support::copyFile(fixture(L"v10_5_0_23.dll"), lib + L"\\v10_5_0_23.dll");
    support::copyFile(fixture(L"vmax.dll"), lib + L"\\sub\\deeper\\vmax.dll");
    // The name has a space and a letter outside ASCII: the key must keep the space as it is and
    // come out as UTF-8.
    support::copyFile(fixture(L"vzero.dll"), lib + L"\\with space \u00e9.dll");
    // Neither this file nor the text file below has a version, and both must be missing from the
    // report without ending the step.
    support::copyFile(fixture(L"noversion.dll"), lib + L"\\sub\\noversion.dll");
    support::writeFile(lib + L"\\notes.txt", "no program file");

    auto r = drive(folder_, L"versions", folder_);
    EXPECT_EQ(r.out, "reporting PE file versions\nok\n");
    EXPECT_EQ(report(L"XEMB Versions"),
              "Brindel.dll 7.3.0.12\n"
              "sub\\deeper\\vmax.dll 65535.65535.65535.65535\n"
              "v10_5_0_23.dll 10.5.0.23\n"
              "with space \xc3\xa9.dll 0.0.0.0\n");
}

// a.dll and b\a.dll share both name and version. Keys made from the file name alone would let one
// replace the other, and entries grouped by version would lose lines.
TEST_F(ReportsTest, ItemsOfOneVersionEachHaveTheirLineBesideOthersOfTheirOwn) {
    MakersFolder maker;
    const std::wstring& lib = maker.path();
    support::makeFolders(lib + L"\\b");
    for (auto* f : {L"\\a.dll", L"\\b\\a.dll", L"\\c.dll"})
        support::copyFile(fixture(L"v10_5_0_23.dll"), lib + f);
    support::copyFile(fixture(L"vmax.dll"), lib + L"\\b\\max.dll");
    support::copyFile(fixture(L"vzero.dll"), lib + L"\\b\\zero.dll");

    auto r = drive(folder_, L"versions", folder_);
    EXPECT_EQ(r.out, "reporting PE file versions\nok\n");
    EXPECT_EQ(report(L"XEMB Versions"),
              "a.dll 10.5.0.23\n"
              "b\\a.dll 10.5.0.23\n"
              "b\\max.dll 65535.65535.65535.65535\n"
              "b\\zero.dll 0.0.0.0\n"
              "c.dll 10.5.0.23\n");
}

// The library folder is there and has files in it, but none gives a version. The step still ends
// with "ok" and writes an empty report, which is not the same as writing none.
TEST_F(ReportsTest, NothingVersionedBelowTheLibraryGivesAZeroByteReport) {
    MakersFolder maker;
    support::makeFolders(maker.path() + L"\\empty");
    support::VersionPatch hidden;
    // The file keeps its place in the folder but has no version to be found, so it gives no line.
    hidden.hideVersion = true;
    patch(fixture(L"v10_5_0_23.dll"), maker.path() + L"\\Brindel.dll", hidden);
    support::writeFile(maker.path() + L"\\empty.txt", "");
    auto r = drive(folder_, L"versions", folder_);
    EXPECT_EQ(r.out, "reporting PE file versions\nok\n");
    EXPECT_EQ(report(L"XEMB Versions"), "");
}

// One file that cannot be read ends the whole step: the driver exits with 3, and no report with
// only the other files replaces the earlier one.
TEST_F(ReportsTest, AFileHeldOpenByAnotherProcessEndsTheStepAndKeepsTheEarlierReport) {
    MakersFolder maker;
    const std::wstring& lib = maker.path();
    support::copyFile(fixture(L"vzero.dll"), lib + L"\\Brindel.dll");
    support::copyFile(fixture(L"vmax.dll"), lib + L"\\held.dll");
    support::writeFile(folder_ + L"\\XEMB Versions", "earlier report\n");
    // This process holds it without sharing; the driver is the other one.
    win32::File held(CreateFileW((lib + L"\\held.dll").c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    // Without this check a failed open would leave the file free to read, and the step would
    // succeed for the wrong reason.
    ASSERT_TRUE(held);
    auto r = drive(folder_, L"versions", folder_);
    held.reset();
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.out.rfind("reporting PE file versions\nexception ZvWin32Exception: "
                          "GetFileVersion failed with Win32 error 32: ",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(report(L"XEMB Versions"), "earlier report\n");
}

// -------------------------------------------------------------- time zones

TEST_F(ReportsTest, TransitionRulesInWords) {
    // Takes the fields in the order in which SYSTEMTIME declares them, with the day of the week
    // before the day.
    auto rule = [](WORD year, WORD month, WORD dayOfWeek, WORD day, WORD hour, WORD minute,
                   WORD second, WORD ms) {
        return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, ms};
    };
    const std::string noDst =
        "zone does not support DST or user has disabled automatic transitions";
    // The rows with several bad fields fix the order of the checks: month 0 first, then the year,
    // the day of the week, the week and last the month name. So month 13 with day of week 7 and
    // day 9 raises for the day of the week. The hour has no upper limit, as 123 shows, and
    // milliseconds are left out.
    struct {
        SYSTEMTIME r;
        std::string want;
    } cases[] = {
        {rule(0, 0, 0, 2, 2, 0, 0, 0), noDst},
        {rule(2026, 0, 9, 9, 99, 0, 0, 0), noDst},  // nothing else is looked at
        {rule(2026, 3, 9, 9, 2, 0, 0, 0), "absolute timestamp unsupported"},
        {rule(0, 3, 0, 2, 2, 0, 0, 0),
         "02:00:00 on the Sunday of the third calendar week in March"},
        {rule(0, 10, 0, 5, 3, 0, 0, 0),
         "03:00:00 on the Sunday of the sixth calendar week in October"},
        {rule(0, 1, 6, 0, 0, 0, 0, 0),
         "00:00:00 on the Saturday of the first calendar week in January"},
        {rule(0, 12, 1, 1, 2, 5, 0, 999),
         "02:05:00 on the Monday of the second calendar week in December"},
        {rule(0, 4, 3, 4, 123, 59, 7, 0),
         "123:59:07 on the Wednesday of the fifth calendar week in April"},
        {rule(0, 5, 7, 9, 2, 0, 0, 0), "raises: could not find day of week"},
        {rule(0, 13, 7, 9, 2, 0, 0, 0), "raises: could not find day of week"},
        {rule(0, 3, 0, 6, 2, 0, 0, 0), "raises: could not find calendar week of month: 6"},
        {rule(0, 13, 0, 9, 2, 0, 0, 0), "raises: could not find calendar week of month: 9"},
        {rule(0, 13, 0, 1, 2, 0, 0, 0), "raises: could not find month"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        std::string got;
        try {
            got = CreateTransitionTimeStampString(&c.r)->utf8String();
        } catch (Exception* e) {
            // The reason becomes part of the compared text, so one table holds both the rows that
            // give words and those that raise.
            got = "raises: " + e->reason()->utf8String();
            EXPECT_EQ(e->userInfo()->get(S("function"))->description()->utf8String(),
                      "CreateTransitionTimeStampString");
            EXPECT_EQ(e->userInfo()->get(S("file"))->description()->utf8String(), "Dorvex-windows");
        }
        EXPECT_EQ(got, c.want) << "month " << c.r.wMonth << " day " << c.r.wDay;
    }
}

// The name field of a Windows time zone is 32 units wide and may be filled to the end. Reading it
// must stop there, not at a NUL that is absent.
TEST_F(ReportsTest, HalfDescriptionKeepsNameAndSignedBias) {
    wchar_t full[32];
    for (auto& u : full) u = L'N';  // no NUL in the whole field
    // All fields are zero, and month 0 is the mark of a zone without a transition, so the text for
    // that case is wanted below.
    SYSTEMTIME none{};
    Dictionary* d = DescribeTimeZone(full, -60, &none);
    EXPECT_EQ(d->description()->utf8String(),
              "{bias = -60; name = " + std::string(32, 'N') +
                  "; transition = \"zone does not "
                  "support DST or user has disabled automatic transitions\"}");
    // An empty name is still stored as an entry; if it were left out, get would have no object to
    // describe.
    EXPECT_EQ(DescribeTimeZone(L"", 0, &none)->get(S("name"))->description()->utf8String(), "");
}
