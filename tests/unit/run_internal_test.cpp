// The run's pure parts: the checks of the command line, which files are
// logs, the earlier-log check on a real folder tree, the names a log has on
// its way (which no log pattern may match), and the manifest's lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "platform_checks.h"
#include "run_internal.h"
#include "steps.h"
#include "support.h"

using support::utf8;

namespace {

// The star stands for a run of characters that may be empty, but prefix and suffix must not share
// any. "ketu.*.log" has a prefix of 5 and a suffix of 4 characters, so a name needs at least 9:
// "ketu..log" has exactly 9 and matches, "ketu.log" has 8 and does not. A pattern with no star
// must equal the whole name, which is why "OstrelTandrel.exe.00.log.1" fails.
TEST(LogNames, MatchAPlainNameOrAPrefixAndSuffixCaseIgnored) {
    struct {
        const wchar_t* name;
        const wchar_t* pattern;
        bool match;
    } cases[] = {
        {L"OstrelTandrel.exe.00.log", L"OstrelTandrel.exe.00.log", true},
        {L"ostreltandrel.EXE.00.LOG", L"OstrelTandrel.exe.00.log", true},
        {L"OstrelTandrel.exe.00.log.1", L"OstrelTandrel.exe.00.log", false},
        {L"OstrelTandrel.exe.01.log", L"OstrelTandrel.exe.00.log", false},
        {L"ketu.2026-12-21.log", L"ketu.*.log", true},
        {L"KETU.x.LOG", L"ketu.*.log", true},
        {L"ketu..log", L"ketu.*.log", true},  // the star matches nothing
        {L"ketu.log", L"ketu.*.log", false},  // prefix and suffix would overlap
        {L"ketux.log", L"ketu.*.log", false},
        {L"ketu.1.log.bak", L"ketu.*.log", false},
        {L"aketu.1.log", L"ketu.*.log", false},
        {L"ketu.\u00e9\u4e2d.log", L"ketu.*.log", true},
        {L"", L"ketu.*.log", false},
    };
    for (auto& c : cases) EXPECT_EQ(matches(c.name, c.pattern), c.match) << utf8(c.name);
}

// Follows one log name through its helpers: stagingName() adds a suffix, logNameOfStaged() takes
// it off again, and partCopyName() builds a name from the log's name and a number. The names
// include a percent sign and characters beyond ASCII, which must survive the round trip unchanged.
TEST(LogNames, AStagingNameComesBackAsTheLogsNameAndMatchesNoPattern) {
    for (const wchar_t* name : {L"OstrelTandrel.exe.00.log", L"OstrelQuorrinHelper.exe.00.log",
                                L"ketu.2026-12-22.log", L"ketu.%OS%.log", L"ketu.\u4e2d.log"}) {
        std::wstring staged = stagingName(name);
        EXPECT_NE(staged, name);
        EXPECT_EQ(logNameOfStaged(staged), std::wstring(name)) << utf8(staged);
        // Two numbers for the same log must give two names, or one part copy would take the place
        // of another.
        std::wstring part = partCopyName(name, 0), other = partCopyName(name, 3);
        EXPECT_NE(part, other);
        // Each of these names, and the two folder names with them, is held against the pattern of
        // every source. A new entry in kLogSources is therefore covered with no change here, and
        // fails the test if its pattern is wide enough to catch one of them.
        for (const LogSource& source : kLogSources) {
            for (const std::wstring& ours :
                 {staged, part, other, std::wstring(kStagingFolder), std::wstring(kPartFolder)})
                EXPECT_FALSE(matches(ours, source.pattern)) << utf8(ours);
        }
        // A plain log name and a part copy's name both come back as none, so a result from
        // logNameOfStaged() tells a staged file from the other two kinds.
        EXPECT_FALSE(logNameOfStaged(name)) << utf8(name);
        EXPECT_FALSE(logNameOfStaged(part)) << utf8(part);
    }
    // Only the whole suffix at the end, and a name before it.
    for (const wchar_t* name :
         {L".dorvex-staged", L"x.dorvex-stage", L"x.dorvex-staged.log", L"xdorvex-staged"})
        EXPECT_FALSE(logNameOfStaged(name)) << utf8(name);
    // The suffix is found with case ignored, as file names on Windows are compared, while the name
    // in front of it comes back as it was spelt.
    EXPECT_EQ(logNameOfStaged(L"ketu.1.log.DORVEX-STAGED"), std::wstring(L"ketu.1.log"));
}

TEST(LogNames, TheLongFormOfAFullPath) {
    struct {
        const wchar_t* full;
        const wchar_t* longForm;
    } cases[] = {
        {L"C:\\AppData\\Logs", L"\\\\?\\C:\\AppData\\Logs"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\Logs", L"\\\\?\\UNC\\server\\share\\Logs"},
        {L"\\\\?\\C:\\results", L"\\\\?\\C:\\results"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\C:\\results", L"\\\\?\\C:\\results"},
    };
    for (auto& c : cases) EXPECT_EQ(longPathForm(c.full), c.longForm) << utf8(c.full);
}

// ------------------------------------------------------------ arguments

TEST(Arguments, TargetIdAndPathCharacters) {
    struct {
        const wchar_t* text;
        bool targetId, plainPath;
    } cases[] = {
        {L"T1", true, true},
        {L"com.ostrel-x_1+2", true, true},
        {L"\u00e9\u4e2d\U0001F600", true, true},
        {L"C:\\Results\\out", true, true},
        {L"a b", false, true},
        {L"a\u3000b", false, true},  // white space beyond ASCII
        {L"a\tb", false, false},
        {L"a\x1f", false, false},
        {L"a\x7f", false, false},
        {L"a\u0085b", false, true},  // a C1 control: the interpreter's business only unquoted
        {L"a\"b", false, false},
        {L"%OS%", false, true},  // no path reaches the interpreter
        {L"a!b", false, true},
        {L"a^b", false, true},
        {L"a&b", false, true},
        {L"a|b", false, true},
        {L"a<b", false, true},
        {L"a>b", false, true},
        {L"Results (1)", false, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(isSafeTargetId(c.text), c.targetId) << utf8(c.text);
        EXPECT_EQ(isPlainPath(c.text), c.plainPath) << utf8(c.text);
    }
}

// What the file system says of each given path, by the path as given.
using Answers = std::map<std::wstring, ResolvedPath>;

// One command line and what must come of it. The three arguments are byte strings, so a row can
// hold text that is not UTF-8.
struct ArgumentRow {
    const char* name;
    std::string targetId, results, appData;
    Answers answers;
    std::optional<std::string> refusal;  // after "Dorvex: "; none: accepted
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Arguments, RefusedInTheOrderTheyAreChecked) {
    const std::string smiley = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const Answers good = {{L"out", {L"C:\\start\\out", true}}, {L"C:\\A", {L"C:\\A", true}}};
    auto with = [&](Answers answers) {
        for (auto& [path, answer] : good) answers.emplace(path, answer);
        return answers;
    };
    const std::wstring long200 = L"C:\\" + std::wstring(197, L'r');
    const ArgumentRow rows[] = {
        {"accepted", "T1", "out", "C:\\A", good, std::nullopt},
        {"target_199_units", repeated(smiley, 99) + "x", "out", "C:\\A", good, std::nullopt},
        {"target_200_units", repeated(smiley, 100), "out", "C:\\A", good,
         "TargetId is too long (200 UTF-16 units); at most 199 are allowed."},
        {"target_not_utf8", "T\xFF", "", "", {}, "TargetId is not valid UTF-8."},
        {"results_not_utf8", "T1", "\xC3(", "C:\\A", good, "ResultsPath is not valid UTF-8."},
        {"appdata_not_utf8", "T1", "out", "\xED\xA0\x80", good,
         "AppDataDirectoryPath is not valid UTF-8."},
        {"appdata_200_units", "T1", "out", std::string(200, 'a'), good,
         "AppDataDirectoryPath is too long (200 UTF-16 units); at most 199 are allowed."},
        // Emptiness before TargetId's characters, ResultsPath first.
        {"both_empty", "a b", "", "", {}, "ResultsPath must not be empty."},
        {"appdata_empty", "a b", "out", "", good, "AppDataDirectoryPath must not be empty."},
        {"target_unsafe", "T&1", "out", "C:\\A", good,
         "TargetId must not contain white space, control characters or any of \" % ! ^ & | < > "
         "( )."},
        {"no_full_path", "T1", "x:y", "C:\\A", with({{L"x:y", {L"", false}}}),
         "ResultsPath is no valid path."},
        {"full_path_200_units", "T1", "r", "C:\\A", with({{L"r", {long200, true}}}),
         ("ResultsPath is too long as a full path (200 UTF-16 units: " + utf8(long200) +
          "); at most 199 are allowed.")},
        // The check reads the full path: a plain relative path in a folder
        // named with a control character is refused.
        {"full_path_unsafe", "T1", "out", "C:\\A", with({{L"out", {L"C:\\50\x01\\out", true}}}),
         "ResultsPath must not contain '\"' or control characters."},
        // '%' and '!' as the file system gives them, never expanded.
        {"percent_and_bang", "T1", "out", "C:\\A!%OS%",
         with({{L"out", {L"C:\\r%PATH%!x!\\out", true}}, {L"C:\\A!%OS%", {L"C:\\A!%OS%", true}}}),
         std::nullopt},
        // Every full path is checked before any folder is looked for.
        {"unsafe_before_missing", "T1", "out", "C:\\A\x1f",
         with({{L"out", {L"C:\\start\\out", false}}, {L"C:\\A\x1f", {L"C:\\A\x1f", true}}}),
         "AppDataDirectoryPath must not contain '\"' or control characters."},
        {"results_missing",
         "T1",
         "out",
         "C:\\A",
         {{L"out", {L"C:\\start\\out", false}}, {L"C:\\A", {L"C:\\A", false}}},
         "ResultsPath is not an existing folder: C:\\start\\out"},
        {"appdata_missing",
         "T1",
         "out",
         "C:\\A",
         {{L"out", {L"C:\\start\\out", true}}, {L"C:\\A", {L"C:\\A", false}}},
         "AppDataDirectoryPath is not an existing folder: C:\\A"},
    };
    for (const ArgumentRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto resolve = [&](const std::wstring& path) {
            auto answer = row.answers.find(path);
            EXPECT_NE(answer, row.answers.end()) << "asked of " << utf8(path);
            return answer == row.answers.end() ? ResolvedPath{} : answer->second;
        };
        CheckedArguments checked;
        auto refusal = argumentRefusal(
            "Dorvex", {"dev", row.targetId.c_str(), row.results.c_str(), row.appData.c_str()},
            resolve, &checked);
        if (!row.refusal) {
            EXPECT_EQ(refusal, std::nullopt);
            EXPECT_EQ(checked.targetId, support::wide(row.targetId));
            EXPECT_EQ(checked.resultsPath, row.answers.at(support::wide(row.results)).full);
            EXPECT_EQ(checked.appDataPath, row.answers.at(support::wide(row.appData)).full);
        } else {
            EXPECT_EQ(refusal, "Dorvex: " + *row.refusal);
        }
    }
}

// The file system's own answers on a real tree: relative paths are
// resolved against the working folder, a file is no folder.
TEST(Arguments, ResolvedByTheFileSystem) {
    const std::wstring root = support::tempFolder(L"run-arguments");
    support::makeFolders(root + L"\\Results \u00e9");
    ASSERT_TRUE(support::writeFile(root + L"\\file.txt", "x"));
    // The working folder belongs to the whole process, so it is saved here and put back at the
    // end. Once it is changed, the checks are all EXPECT and not ASSERT: an early return would
    // leave later tests in this folder.
    wchar_t saved[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
    // A missing path still gets its full form, because the refusal has to show it. isFolder is
    // false both for a file and for a missing path, and the refusal does not tell the two apart.
    struct {
        const wchar_t* given;
        std::wstring full;
        bool isFolder;
    } cases[] = {
        {L"Results \u00e9", root + L"\\Results \u00e9", true},
        {L".\\Results \u00e9\\..\\Results \u00e9", root + L"\\Results \u00e9", true},
        {L"file.txt", root + L"\\file.txt", false},
        {L"missing", root + L"\\missing", false},
        {L".", root, true},
    };
    for (auto& c : cases) {
        ResolvedPath resolved = resolvePath(c.given);
        EXPECT_EQ(resolved.full, c.full) << utf8(c.given);
        EXPECT_EQ(resolved.isFolder, c.isFolder) << utf8(c.given);
    }
    CheckedArguments checked;
    // The real resolver behind the real checks: the message shows the full path although only
    // "file.txt" was given.
    EXPECT_EQ(
        argumentRefusal("D", {"d", "T1", "Results \xC3\xA9", "file.txt"}, resolvePath, &checked),
        "D: AppDataDirectoryPath is not an existing folder: " + utf8(root) + "\\file.txt");
    EXPECT_EQ(argumentRefusal("D", {"d", "T1", "Results \xC3\xA9", "."}, resolvePath, &checked),
              std::nullopt);
    EXPECT_EQ(checked.resultsPath, root + L"\\Results \u00e9");
    EXPECT_EQ(checked.appDataPath, root);
    // This has to come before the tree is removed, since Windows does not remove a folder that is
    // the working folder of a process.
    SetCurrentDirectoryW(saved);
    support::removeTree(root);
}

// ------------------------------------------------------------ earlier logs

TEST(EarlierLog, TheFirstLogFileInTheResultsFolder) {
    // Two orders meet here. The sources are searched one after the other, so OstrelTandrel's log
    // is named before the helper's and the helper's before a ketu log, whatever the alphabet says.
    // Within one source the names go in plain order, so ketu.a.log comes first although ketu.b.log
    // was written before it.
    struct {
        const char* name;
        std::vector<std::wstring> files, folders;
        const wchar_t* earlier;  // none: nullptr
    } cases[] = {
        {"empty", {}, {}, nullptr},
        {"other_files",
         {L"XEMB Versions", L"XEMB Run", L"ketu.log", L"ketu.1.log.bak"},
         {},
         nullptr},
        {"ketu_log", {L"XEMB Versions", L"ketu.2026-12-20.log"}, {}, L"ketu.2026-12-20.log"},
        {"case_ignored", {L"KETU.X.LOG"}, {}, L"KETU.X.LOG"},
        {"plain_order", {L"ketu.b.log", L"ketu.a.log", L"ketu.c.log"}, {}, L"ketu.a.log"},
        {"sources_in_order",
         {L"ketu.a.log", L"OstrelQuorrinHelper.exe.00.log", L"OstrelTandrel.exe.00.log"},
         {},
         L"OstrelTandrel.exe.00.log"},
        {"helper_log",
         {L"ketu.a.log", L"OstrelQuorrinHelper.exe.00.log"},
         {},
         L"OstrelQuorrinHelper.exe.00.log"},
        {"a_folder_is_no_log",
         {L"ketu.2.log"},
         {L"ketu.1.log", L"OstrelTandrel.exe.00.log"},
         L"ketu.2.log"},
        {"only_folders", {}, {L"ketu.1.log"}, nullptr},
        {"not_below_subfolders",
         {L"Logs\\ketu.1.log", L"Logs\\Tandrel\\OstrelTandrel.exe.00.log"},
         {L"Logs\\Tandrel"},
         nullptr},
        {"our_own_names",
         {L"ketu.1.log.dorvex-staged", L".dorvex-parts\\ketu.1.log.dorvex-part"},
         {L".dorvex-parts"},
         nullptr},
    };
    const std::wstring root = support::tempFolder(L"run-earlier");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a results folder of its own, named after the case, so the files of one
        // cannot be found by the next.
        const std::wstring results = root + L"\\" + support::wide(c.name);
        support::makeFolders(results);
        // Folders come first because some files lie in them, such as Logs\ketu.1.log.
        for (const std::wstring& folder : c.folders) support::makeFolders(results + L"\\" + folder);
        for (const std::wstring& file : c.files)
            ASSERT_TRUE(support::writeFile(results + L"\\" + file, "log")) << utf8(file);
        auto earlier = earlierLog(results);
        if (c.earlier)
            EXPECT_EQ(earlier, std::wstring(c.earlier));
        else
            EXPECT_EQ(earlier, std::nullopt) << utf8(earlier.value_or(L""));
    }
    // A folder that is not there counts as one without logs, not as an error of its own.
    EXPECT_EQ(earlierLog(root + L"\\missing"), std::nullopt);
    support::removeTree(root);
}

// A folder's run lock is one however the folder is spelt, and stays held
// for the rest of the process (the system lets go of it when the process
// ends); another folder has a lock of its own.
TEST(RunLocks, OnePerFolderHoweverItIsSpelt) {
    const std::wstring root = support::tempFolder(L"run-locks");
    const std::wstring a = root + L"\\A", b = root + L"\\B";
    support::makeFolders(a);
    support::makeFolders(b);
    EXPECT_EQ(holdRunFolders({a, a}), std::nullopt);
    std::wstring other = a + L"\\..\\a";
    CharLowerBuffW(&other[0], static_cast<DWORD>(other.size()));
    EXPECT_EQ(holdRunFolders({b + L"\\..\\B"}), std::nullopt);
    EXPECT_EQ(holdRunFolders({other}), (LockRefusal{other, 0}));
    EXPECT_EQ(holdRunFolders({root + L"\\C", b}), (LockRefusal{b, 0}));
    support::removeTree(root);
}

// A lock that cannot be taken refuses the run: access denied is another
// run's lock (one made by an elevated run, which this user may not open),
// any other failure is named. Wine enforces no object security, so the
// system's answers stand in for CreateMutexW here; the folders' locks are
// still named as the real ones are.
TEST(RunLocks, ALockThatCannotBeTakenRefuses) {
    const std::wstring root = support::tempFolder(L"run-locks-refused");
    const std::wstring a = root + L"\\A", b = root + L"\\B";
    support::makeFolders(a);
    support::makeFolders(b);
    struct {
        DWORD error;
        DWORD refusal;
    } cases[] = {{ERROR_ACCESS_DENIED, 0},
                 {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE},
                 {ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::wstring> asked;
        auto make = [&](const std::wstring& name) -> HANDLE {
            asked.push_back(name);
            if (asked.size() == 1) {
                HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
                SetLastError(ERROR_SUCCESS);  // a new one
                return mutex;
            }
            SetLastError(c.error);
            return nullptr;
        };
        EXPECT_EQ(holdRunFolders({a, b}, make), (LockRefusal{b, c.refusal}));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].rfind(L"Global\\Dorvex-run-", 0), 0u) << utf8(asked[0]);
        EXPECT_NE(asked[0], asked[1]);
    }
    support::removeTree(root);
}

// ------------------------------------------------------------ manifest lines

TEST(ManifestLines, ControlCharactersAreWrittenAsHex) {
    // A control character becomes \x and two upper-case hex digits, so the line feed, byte 10, is
    // written as \x0A. Since a backslash in the value is not escaped itself, the text C:\x0A is
    // written unchanged, and the written form cannot be turned back into the value with certainty.
    struct {
        std::string value, line;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\nb", "a\\x0Ab"},
        {"\r\n", "\\x0D\\x0A"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\x1f\x7f", "\\x09\\x1F\\x7F"},
        {"\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},  // UTF-8 stays as it is
        {"C:\\x0A", "C:\\x0A"},  // a backslash is no escape
    };
    for (auto& c : cases) {
        EXPECT_EQ(manifest::oneLine(c.value), c.line) << c.line;
        // Each value stays on its one line.
        auto parsed = manifest::parse(manifest::factLine("Key", c.value));
        ASSERT_TRUE(parsed) << c.line;
        // A line feed written raw would end the line early, and the rest of the value would be
        // read as a line of its own.
        ASSERT_EQ(parsed->facts.size(), 1u) << c.line;
        // The parser hands back the text of the line and does not undo the hex form.
        EXPECT_EQ(parsed->facts[0].value, c.line);
    }
}

// Each line ends in a line feed and is either a fact, split by a colon and a space, or a file's
// hash, two spaces and its name, or a file's size. A file needs exactly one Size line. The row
// with several colons checks only that the line counts as one fact, not where it is split.
TEST(ManifestLines, WhatParsesAndWhatIsRefused) {
    const std::string hash(64, 'a'), other(64, '0');
    struct {
        const char* name;
        std::string text;
        bool parses;
        size_t facts = 0, files = 0;
    } cases[] = {
        {"empty", "", true},
        {"a_fact", "Dorvex: 0.1.0\n", true, 1},
        {"empty_value", "Outcome: \n", true, 1},
        {"value_with_colon", "Log left C:\\x: held: by another\n", true, 1},
        {"a_file", hash + "  XEMB Versions\nSize XEMB Versions: 12 bytes\n", true, 0, 1},
        {"cut_short", "Dorvex: 0.1.0", false},
        {"no_separator", "Dorvex 0.1.0\n", false},
        {"colon_without_space", "Dorvex:0.1.0\n", false},
        {"empty_key", ": value\n", false},
        {"empty_line", "Dorvex: 1\n\n", false},
        {"file_without_size", hash + "  a\n", false},
        {"size_without_file", "Size a: 1 bytes\n", false},
        {"file_twice", hash + "  a\nSize a: 1 bytes\n" + other + "  a\nSize a: 1 bytes\n", false},
        {"size_twice", hash + "  a\nSize a: 1 bytes\nSize a: 1 bytes\n", false},
        {"size_without_unit", hash + "  a\nSize a: 1\n", false},
        {"size_not_a_number", hash + "  a\nSize a: 1x bytes\n", false},
        {"size_negative", hash + "  a\nSize a: -1 bytes\n", false},
        {"size_of_20_digits", hash + "  a\nSize a: 10000000000000000000 bytes\n", false},
        {"upper_case_hash", std::string(64, 'A') + "  a\nSize a: 1 bytes\n", false},
        {"hash_one_space", hash + " a\nSize a: 1 bytes\n", false},
        {"hash_no_name", hash + "  \n", false},
        {"short_hash", std::string(63, 'a') + "  a\nSize a: 1 bytes\n", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = manifest::parse(c.text);
        // The counts below read the parsed value, so a wrong answer here has to end the test.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->facts.size(), c.facts);
        EXPECT_EQ(parsed->files.size(), c.files);
        // A size of 0 is valid, so it cannot mean that the Size line is missing; the flag says
        // that instead.
        for (const manifest::ListedFile& f : parsed->files) EXPECT_TRUE(f.sized) << f.name;
    }
    // Each size goes to its own file, in any order; 19 digits are the most.
    auto two = manifest::parse(hash + "  a\n" + other +
                               "  b\nSize b: 0 bytes\nSize a: 9999999999999999999 bytes\n");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->files[0].name, "a");
    // 19 nines are more than a signed 64-bit number holds (about 9.2e18) but fit an unsigned one
    // (about 1.8e19). Not every number of 20 digits fits, so the limit goes by digits:
    // 10000000000000000000 is refused above although it would fit.
    EXPECT_EQ(two->files[0].size, 9999999999999999999u);
    EXPECT_EQ(two->files[0].sha256, hash);
    EXPECT_EQ(two->files[1].name, "b");
    EXPECT_EQ(two->files[1].size, 0u);
}

}  // namespace

// The platform checks remove their files wherever their folder is by the
// time they end, or say what they left: here the folder they were given
// is renamed while they run (as soon as their own folder appears in it,
// an event the test waits for). A round counts when the rename came while
// their folder was there; at least one must. Where the system names the
// moved folder through its handle the checks remove it there; Wine keeps
// the handle's first name, so there they say that it may be left.
TEST(PlatformChecks, RemoveTheirFilesWhereverTheirFolderWasMovedOrSaySo) {
    const std::wstring base = support::tempFolder(L"checks moved");
    const std::wstring given = base + L"\\given", moved = base + L"\\moved";
    int caught = 0;
    for (int round = 0; round < 20 && caught < 3; ++round) {
        support::makeFolders(given);
        win32::File watch(CreateFileW(given.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(watch);
        PlatformChecks result;
        std::thread checks([&] { result = checkPlatform(given); });
        alignas(DWORD) char changes[4096];
        DWORD got = 0;
        const bool seen =
            ReadDirectoryChangesW(watch.get(), changes, sizeof changes, FALSE,
                                  FILE_NOTIFY_CHANGE_DIR_NAME, &got, nullptr, nullptr) != 0;
        watch.reset();
        const bool renamed = MoveFileW(given.c_str(), moved.c_str()) != 0;
        const bool during = renamed && support::exists(moved + L"\\.dorvex-checks");
        checks.join();
        EXPECT_TRUE(seen && renamed) << round;
        caught += during;
        // Nothing left where the checks were given, and a leftover where
        // the folder went only when they say so.
        EXPECT_FALSE(support::exists(given + L"\\.dorvex-checks")) << round;
        const bool left = support::exists(moved + L"\\.dorvex-checks");
        EXPECT_EQ(left, !result.left.empty()) << round << ": " << result.left;
        if (left) {
            EXPECT_EQ(result.left,
                      "the folder of the checks was moved while they ran, and the system names no "
                      "path for it: .dorvex-checks and its files may be left where it went");
        }
        support::removeTree(moved);
        support::removeTree(given);
    }
    EXPECT_GE(caught, 1) << "the rename never came while the checks ran";
    support::removeTree(base);
}

namespace {

// A folder of `count` logs ketu.<i>.log of `bytes` bytes each below
// <root>\AppData\Logs, and an empty results folder beside it.
void layLogs(const std::wstring& root, int count, size_t bytes) {
    support::makeFolders(root + L"\\AppData\\Logs");
    support::makeFolders(root + L"\\Results");
    for (int i = 0; i < count; ++i) {
        wchar_t name[32];
        std::swprintf(name, 32, L"ketu.%03d.log", i);
        ASSERT_TRUE(support::writeFile(root + L"\\AppData\\Logs\\" + name,
                                       std::string(bytes, static_cast<char>('a' + i % 26))));
    }
}

size_t logsLeftIn(const std::wstring& folder) {
    return entriesMatching(folder, L"ketu.*.log").size();
}

}  // namespace

// The collection asks whether a stop was asked for before its first log and
// then every 32 logs, or sooner once a megabyte was copied since it last
// asked; the stop ends it there, the logs not yet begun left in place. Each
// set's end is told once its logs are accounted, for the journal's flush.
TEST(Collection, AsksForAStopEveryFewLogsAndTellsEachSetsEnd) {
    struct {
        const char* name;
        int logs;
        size_t bytes;
        int stopAtAsk;  // the ask that answers yes; 0: none
        size_t collected;  // then
    } cases[] = {
        {"small_logs_stopped_at_the_second_ask", 100, 100, 2, 32},
        {"small_logs_stopped_at_the_fourth_ask", 100, 100, 4, 96},
        {"a_stop_before_the_first_log", 5, 100, 1, 0},
        {"large_logs_asked_after_a_megabyte", 6, 700 * 1024, 2, 2},
        {"no_stop", 40, 100, 0, 40},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring root = support::tempFolder(L"run-stop-" + support::wide(c.name));
        layLogs(root, c.logs, c.bytes);
        LogCollection done;
        int asks = 0;
        std::vector<size_t> accountedAtSetEnds;
        done.stopAsked = [&] { return ++asks == c.stopAtAsk; };
        done.onSetDone = [&] { accountedAtSetEnds.push_back(done.collected.size()); };
        bool ok = moveLogs((root + L"\\AppData").c_str(), (root + L"\\Results").c_str(), &done);
        EXPECT_EQ(ok, c.stopAtAsk == 0);
        EXPECT_EQ(done.collected.size(), c.collected);
        EXPECT_EQ(logsLeftIn(root + L"\\Results"), c.collected);
        EXPECT_EQ(logsLeftIn(root + L"\\AppData\\Logs"), c.logs - c.collected);
        EXPECT_TRUE(done.left.empty());
        // The two sets before the logs' own (no folder here), then theirs,
        // also when the stop ended it.
        EXPECT_EQ(accountedAtSetEnds, (std::vector<size_t>{0, 0, c.collected}));
        support::removeTree(root);
    }
}

// A held journal takes each line as it comes, readable by another program
// at once, and lets go of the file when the hold ends: the lines after it
// are written as before, and the run's end can remove it.
TEST(Journal, HeldItTakesEachLineAsItComesAndLetsGoAfter) {
    const std::wstring root = support::tempFolder(L"run-journal");
    const std::wstring path = root + L"\\XEMB Run.journal";
    RunManifest m;
    m.version = "0.1.0+gtest";
    m.started = "2026-12-24T21:31:53.123Z (local time UTC+01:00)";
    m.computer = L"PC-7";
    m.resultsFolder = root;
    m.appDataFolder = root;
    openJournal(m);
    ASSERT_TRUE(m.journalKept) << m.journalWhy;
    std::string before, text;
    ASSERT_TRUE(support::readFile(path, &before));
    {
        JournalHold held(m);
        EXPECT_NE(m.journalHeld, nullptr);
        for (int i = 0; i < 3; ++i) {
            std::string line = "Size ketu." + std::to_string(i) + ".log: 2 bytes\n";
            journal(m, line);
            ASSERT_TRUE(support::readFile(path, &text));
            EXPECT_EQ(text.size() >= line.size() ? text.substr(text.size() - line.size()) : text,
                      line);
        }
        flushJournal(m);
        // Held, the file is ours to write alone.
        EXPECT_FALSE(win32::File(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr)));
        journal(m, "Step move logs: completed in 0.001 s\n");
    }
    EXPECT_EQ(m.journalHeld, nullptr);
    EXPECT_TRUE(m.journalKept) << m.journalWhy;
    journal(m, "Step last: completed in 0.000 s\n");
    ASSERT_TRUE(support::readFile(path, &text));
    EXPECT_EQ(text, before +
                        "Size ketu.0.log: 2 bytes\nSize ketu.1.log: 2 bytes\nSize ketu.2.log: 2 "
                        "bytes\nStep move logs: completed in 0.001 s\nStep last: completed in "
                        "0.000 s\n");
    // Let go: nothing of ours holds it any more.
    EXPECT_TRUE(win32::File(
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
    support::removeTree(root);
}
