// The run manifest's text: the run's order, one fact a line, and names
// that have no UTF-8 form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "steps.h"

namespace {

// Gives each test its own copy of a failed run to change: two steps, one command, no reports and
// no collected or left logs. The expected texts in several tests repeat these values, so a change
// here changes them too.
RunManifest aRun() {
    RunManifest m;
    m.version = "0.1.0+g1a2b3c4";
    m.started = "2026-12-24T21:31:53.123Z (local time UTC+01:00)";
    m.ended = "2026-12-24T21:32:01.456Z (local time UTC+01:00)";
    m.computer = L"PC-7";
    m.windows = "10.0 build 19045";
    m.bitness = "64-bit (this 32-bit program runs through WOW64)";
    m.user = L"M\u00fcller";
    // The order matters, since the body labels these by position: DeviceId, TargetId, ResultsPath,
    // AppDataDirectoryPath.
    m.arguments = {"dev", "T1", "out", "C:\\A"};
    m.resultsFolder = L"C:\\start\\out";
    m.appDataFolder = L"C:\\A";
    // The last member chooses the word after the path: true gives "(exists)", false "(missing)".
    m.makersFolders = {{"Device-support folder", L"C:\\P\\Ostrel\\Pellamy", true},
                       {"Sync library folder", L"C:\\P\\Ostrel\\Dravenly", false}};
    // Seconds are written with three decimals, so 0.0124 becomes "0.012 s" and 1.5 becomes "1.500
    // s". The second step has no begin time, and its line then ends without the "(begun ...)"
    // part.
    m.steps = {{"report versions", "completed", 0.0124, "2026-12-24T21:31:53.200Z"},
               {"report time zones", "failed", 1.5}};
    // The second name holds ": ", the same two characters that end a label. It is written as "%3A
    // ", so the line still splits before "0 bytes".
    m.before = {{L"notes.txt", 28, ""}, {L"sub\\M\u00fcller: 1.txt", 0, ""}};
    m.commands = {
        {L"tarnix.exe --sync com.ostrel.Tandrel.T1", 3, 0.1094, "2026-12-24T21:31:54.000Z"}};
    m.outcome = "failed to report time zones";
    m.result = 1;
    return m;
}

// The parentheses matter: with braces the string would be the two characters '@' (64) and 'a', not
// 64 letters.
const std::string kHash(64, 'a');

}  // namespace

TEST(RunManifestText, GivesTheRunInItsOrderOneFactALine) {
    RunManifest m = aRun();
    // The report and the collected log get different hashes, so a line that paired a name with the
    // wrong hash would show in the comparison.
    m.reports = {{L"XEMB Versions", 12, kHash}};
    m.logs.collected = {{L"ketu.1.log", 0, std::string(64, 'b')}};
    m.logs.left = {{L"C:\\A\\Logs\\ketu.2.log", "held by another program"}};
    // Compares the whole body, so a line added, dropped or moved fails here. The process line
    // differs from run to run and is asked for at this point instead of being written out.
    EXPECT_EQ(runManifestBody(m),
              "Dorvex: 0.1.0+g1a2b3c4\n"
              "Started: 2026-12-24T21:31:53.123Z (local time UTC+01:00)\n"
              "Ended: 2026-12-24T21:32:01.456Z (local time UTC+01:00)\n"
              "Process: " +
                  win32::processIdentity() +
                  "\n"
                  "Computer: PC-7\n"
                  "Windows: 10.0 build 19045\n"
                  "Windows bitness: 64-bit (this 32-bit program runs through WOW64)\n"
                  "User: M\xc3\xbcller\n"
                  "DeviceId as given: dev\n"
                  "TargetId as given: T1\n"
                  "ResultsPath as given: out\n"
                  "AppDataDirectoryPath as given: C:\\A\n"
                  "Results folder: C:\\start\\out\n"
                  "App-data folder: C:\\A\n"
                  "Device-support folder: C:\\P\\Ostrel\\Pellamy (exists)\n"
                  "Sync library folder: C:\\P\\Ostrel\\Dravenly (missing)\n"
                  "Before the run notes.txt: 28 bytes\n"
                  "Before the run sub\\M\xc3\xbcller%3A 1.txt: 0 bytes\n"
                  "Step report versions: completed in 0.012 s (begun 2026-12-24T21:31:53.200Z)\n"
                  "Step report time zones: failed in 1.500 s\n"
                  "Command 1: tarnix.exe --sync com.ostrel.Tandrel.T1 (exit status 3, 0.109 s, "
                  "begun 2026-12-24T21:31:54.000Z)\n"
                  "Outcome: failed to report time zones\n"
                  "Result: 1\n" +
                  kHash +
                  "  XEMB Versions\n"
                  "Size XEMB Versions: 12 bytes\n" +
                  std::string(64, 'b') +
                  "  ketu.1.log\n"
                  "Size ketu.1.log: 0 bytes\n"
                  "Log left C:\\A\\Logs\\ketu.2.log: held by another program\n");
    // Reads back the full text, summary included, not just the body compared above.
    auto parsed = manifest::parse(runManifestText(m));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->step("report time zones"), "failed");
    EXPECT_EQ(parsed->step("report versions"), "completed");
    // The label is looked up in its written form: parsing leaves "%3A" in place, and turning it
    // back is a separate call.
    EXPECT_EQ(parsed->fact("Before the run sub\\M\xc3\xbcller%3A 1.txt"), "0 bytes");
    EXPECT_EQ(parsed->fact("Result"), "1");
    // Two files, the report first and then the collected log. The log left behind has no hash line
    // and so is not among them.
    ASSERT_EQ(parsed->files.size(), 2u);
    EXPECT_EQ(parsed->files[1].name, "ketu.1.log");
}

// Every name the file system can hold is written so that it reads back
// as it was: ": ", control characters, '%', lone surrogates (two names
// that differ only in theirs stay two), a pair as its character; a path
// keeps its drive's colon.
TEST(RunManifestText, CarriesAnyNameAndReadsItBack) {
    // The names press on the escaping from several sides. The last, "%41.log", must come back as
    // it is and not as "A.log", which holds only if '%' itself is escaped on writing.
    const std::vector<std::wstring> names = {
        L"ketu.a: b.log",     L"k\xD800.log", L"k\xDC00.log", L"k\xD83D\xDE00.log",
        L"50%.log",           L"a\tb\r.log",  L"x:",          L"Earlier run\\ketu.1.log",
        L"k\xDBFF\xDBFF.log", L"%41.log"};
    RunManifest m = aRun();
    // A raw line break here would start a false line in the manifest. In an argument it is written
    // as \x0A, not in the percent form that names use.
    m.arguments[0] = "a\nb";
    // The index serves as the size, so the loop at the end can tell that each name kept its own
    // size line and its place.
    for (size_t i = 0; i < names.size(); ++i) m.logs.collected.push_back({names[i], i, kHash});
    // A lone surrogate is written as the three bytes it would have in UTF-8, each after a percent
    // sign: 0xD800 gives %ED%A0%80 and 0xDBFF gives %ED%AF%BF.
    m.logs.left = {{std::wstring(L"C:\\A\\x\xD800"), "it cannot be opened"},
                   {std::wstring(L"C:\\A\\x\xDBFF: y"), "it cannot be opened"}};
    std::string text = runManifestText(m);
    EXPECT_NE(text.find("\nDeviceId as given: a\\x0Ab\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  ketu.a%3A b.log\nSize ketu.a%3A b.log: 0 bytes\n"), std::string::npos)
        << text;
    // The pair D83D DE00 is one character, U+1F600, and stands as its four plain UTF-8 bytes
    // without escapes.
    EXPECT_NE(text.find("  k\xf0\x9f\x98\x80.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLog left C:\\A\\x%ED%A0%80: it cannot be opened\n"
                        "Log left C:\\A\\x%ED%AF%BF%3A y: it cannot be opened\n"),
              std::string::npos)
        << text;
    auto parsed = manifest::parse(text);
    ASSERT_TRUE(parsed) << text;
    // Stops the test on a wrong count, since the loop below indexes the parsed files by the names'
    // positions.
    ASSERT_EQ(parsed->files.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto back = manifest::unescapedName(parsed->files[i].name);
        ASSERT_TRUE(back) << parsed->files[i].name;
        // Copies the units one by one, with no conversion between encodings, so lone surrogates
        // are compared exactly.
        EXPECT_EQ(std::wstring(back->begin(), back->end()), names[i]) << parsed->files[i].name;
        EXPECT_EQ(parsed->files[i].size, i);
    }
}

// A listed name that climbs out, has a root or a drive, or is not one the
// writer writes, makes the manifest unreadable.
TEST(RunManifestText, RefusesFileNamesThatAreNotPlain) {
    // Some of these are refused for their spelling alone: "a%3a" has a lower-case digit where the
    // writer gives "%3A", and "a%ED%A0%80%ED%B0%80" spells a surrogate pair as two lone halves
    // where the writer gives the character itself.
    for (const char* name : {"../x", "..\\x", "a\\..\\..\\x", "\\x", "C:x", "C:\\x", "a/b",
                             "a\\\\b", ".", "a%3a", "a%ZZ", "a%", "a%ED%A0%80%ED%B0%80", "a\\"}) {
        // The hash and size lines agree with each other, so the name is the one thing left to
        // refuse. The accepted text after the loop has the same shape and shows that the shape
        // itself is fine.
        std::string text = kHash + "  " + name + "\nSize " + name + ": 1 bytes\n";
        EXPECT_FALSE(manifest::parse(text)) << name;
    }
    std::string text = kHash + "  sub\\ketu.a%3A b.log\nSize sub\\ketu.a%3A b.log: 1 bytes\n";
    EXPECT_TRUE(manifest::parse(text));
}

TEST(RunManifestText, SaysWhereNoLogWasFound) {
    RunManifest m = aRun();
    m.logs.noneFound = true;
    m.logs.searched = L"C:\\A";
    std::string text = runManifestText(m);
    const std::string last = "Result: 1\nLogs: none found below C:\\A\n";
    // Without this check a shorter text would make the subtraction below wrap round, and substr
    // would throw instead of the test failing plainly.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // The searched folder stays set, so this shows that the flag alone decides whether the line is
    // written. The summary's "Logs collected: " and "Logs left: " do not match the text looked
    // for.
    m.logs.noneFound = false;
    EXPECT_EQ(runManifestText(m).find("Logs: "), std::string::npos);
}

// The block at the manifest's top: how the run ended in words, what went
// wrong and what to do (the closing block's words), and the logs collected
// and left, with where the ones left lie; the body follows unchanged.
namespace summary_rows {

struct Row {
    std::string name;  // a C identifier
    // Runs on a fresh aRun() whose commands were cleared, so a row that needs a command must add
    // it.
    std::function<void(RunManifest&)> arrange;
    std::string block;  // the lines before "Dorvex: "
};

// The order counts: steps() takes the first entries as completed and the next one as the step
// where the run ended.
const std::vector<std::string> kAllSteps = {
    "report versions", "report time zones",       "adjust working directory", "enable logging",
    "start sync",      "wait for sync to finish", "disable logging",          "move logs"};

// Replaces aRun()'s steps. steps(m, 4, "failed") gives four completed steps and then "start sync"
// as failed. With a last state, completed may be at most 7, because kAllSteps[8] lies past the
// end; without one it may be 8.
void steps(RunManifest& m, size_t completed, const char* last = nullptr) {
    m.steps.clear();
    for (size_t i = 0; i < completed; ++i) m.steps.push_back({kAllSteps[i], "completed", 0.1});
    if (last) m.steps.push_back({kAllSteps[completed], last, 0.1});
}

// Both copy kHash, which is defined earlier in the same source file and is therefore initialised
// before them.
const ResultFile kVersions{L"XEMB Versions", 12, kHash}, kLog{L"ketu.1.log", 3, kHash};

const Row kRows[] = {
    Row{"a_completed_run",
        [](RunManifest& m) {
            steps(m, 8);
            m.outcome = "completed", m.result = 0;
            m.reports = {kVersions};
            m.logs.collected = {kLog, {L"Tandrel\\OstrelTandrel.exe.00.log", 5, kHash}};
        },
        "Summary: the diagnostics completed.\n"
        "Logs collected: 2\n"
        "Logs left: none\n"},
    Row{"the_sync_tool_ending_with_3",
        [](RunManifest& m) {
            steps(m, 4, "failed");
            // The first command ended with 0; the summary must name the second, which ended with
            // 3.
            m.commands = {{L"TASKKILL /F /IM Varrow.exe", 0, 0.1, ""},
                          {L"tarnix.exe --sync com.ostrel.Tandrel.T1", 3, 0.1094, ""}};
            m.outcome = "failed to start sync", m.result = 1;
            m.reports = {kVersions};
            // The row lists no left log by name, so the 3 in "Logs left: 3" comes from this count.
            m.logsLeftBelow = 3;
        },
        "Summary: the run stopped: failed to start sync.\n"
        "What went wrong: the sync tool (tarnix.exe) did not start a sync of the target: "
        "its command tarnix.exe --sync com.ostrel.Tandrel.T1 ended with 3.\n"
        "What to do: check that the device is connected and that TargetId names it, then "
        "run Dorvex again into a new empty folder.\n"
        "Logs collected: 0\n"
        "Logs left: 3, below C:\\A\\Logs\n"},
    Row{"the_plan_observer_ending_with_1",
        [](RunManifest& m) {
            steps(m, 5, "failed");
            m.commands = {{L"tarnix.exe --sync com.ostrel.Tandrel.T1", 0, 0.1, ""},
                          {L"Pendrick.exe", 1, 0.2, ""}};
            m.outcome = "failed to wait for sync to finish", m.result = 1;
        },
        "Summary: the run stopped: failed to wait for sync to finish.\n"
        "What went wrong: the sync plan observer (Pendrick.exe) reported a failed sync: its "
        "command Pendrick.exe ended with 1.\n"
        "What to do: check the device and its connection, then run Dorvex again into a new "
        "empty folder.\n"
        "Logs collected: 0\n"
        "Logs left: none\n"},
    Row{"a_log_left_in_place",
        [](RunManifest& m) {
            steps(m, 7, "failed");
            m.outcome = "failed to move logs", m.result = 1;
            m.reports = {kVersions};
            m.logs.collected = {kLog};
            m.logs.left = {{L"C:\\A\\Logs\\ketu.2.log", "held by another program"}};
            m.logsLeftBelow = 1;
        },
        "Summary: the run stopped: failed to move logs.\n"
        "What went wrong: some sync logs were not collected; each is named below with why.\n"
        "What to do: close the programs that hold them and run Dorvex again into a new "
        "empty folder; send this archive as well.\n"
        "Logs collected: 1\n"
        "Logs left: 1, below C:\\A\\Logs\n"},
    Row{"a_stop_after_the_sync_had_ended",
        [](RunManifest& m) {
            steps(m, 7, "stopped");
            // An outcome that begins with "stopped by" gives "the run was stopped by ...", where
            // the failed rows give "the run stopped: failed to ...".
            m.outcome = "stopped by Ctrl+C during move logs", m.result = 1;
            m.reports = {kVersions};
            m.logs.collected = {kLog};
            m.logsLeftBelow = 5;
        },
        "Summary: the run was stopped by Ctrl+C during move logs.\n"
        "What went wrong: The sync had ended before the stop; of its logs, 1 was collected "
        "into the results folder so far, and 5 are left below C:\\A\\Logs.\n"
        "What to do: a new run collects them (it runs the sync again first): run Dorvex "
        "again into a new empty folder; send this archive if you were asked to.\n"
        "Logs collected: 1\n"
        "Logs left: 5, below C:\\A\\Logs\n"},
    Row{"no_log_found",
        [](RunManifest& m) {
            steps(m, 7, "failed");
            m.outcome = "failed to move logs", m.result = 1;
            m.logs.noneFound = true;
            m.logs.searched = L"C:\\A\\Logs";
            // Adds the closing sentences about swapped paths, which name aRun()'s results folder.
            m.resultsHoldMakersLogs = true;
        },
        "Summary: the run stopped: failed to move logs.\n"
        "What went wrong: no sync log was found below C:\\A\\Logs.\n"
        "What to do: give as AppDataDirectoryPath the folder that holds the maker's Logs "
        "folder (the maker's app-data folder), then run Dorvex again into a new empty "
        "folder. The results folder C:\\start\\out itself holds the maker's Logs folder: "
        "the two paths look swapped (ResultsPath comes before AppDataDirectoryPath).\n"
        "Logs collected: 0\n"
        "Logs left: none\n"},
};

TEST(RunManifestText, OpensWithASummaryOfTheRun) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        RunManifest m = aRun();
        // aRun() has a command that ended with 3 and a missing folder. Both are put right before
        // arrange runs, so the trouble in a row is what the row itself sets.
        m.commands.clear();
        m.makersFolders[1].exists = true;
        row.arrange(m);
        const std::string text = runManifestText(m), body = runManifestBody(m);
        ASSERT_GE(text.size(), body.size());
        EXPECT_EQ(text.substr(text.size() - body.size()), body);
        // Takes everything before the body, so the block must match to its last line break, with
        // nothing between it and "Dorvex: ".
        EXPECT_EQ(text.substr(0, text.size() - body.size()), row.block);
        // Every reader still reads it, the outcome as the run gave it.
        auto parsed = manifest::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->fact("Outcome"), m.outcome);
        EXPECT_EQ(parsed->files.size(), m.reports.size() + m.logs.collected.size());
    }
}

}  // namespace summary_rows

// The collection's platform checks: one line for a folder where all hold
// (a check that holds with a note keeps its line), each on a line of its
// own where one does not.
TEST(RunManifestText, GivesThePlatformChecksInOneLineWhereAllHold) {
    struct Case {
        bool secondHolds;
        std::string lines;
    };
    // The list of cases lives until the loop ends, so the reference to each case stays valid.
    for (const Case& c : {
             Case{true,
                  "Platform checks in C:\\R: all 3 hold\n"
                  "Platform check b in C:\\R: holds (no link could be made here to tell)\n"
                  "Platform checks time in C:\\R: 0.002 s\n"},
             Case{false,
                  "Platform check a in C:\\R: holds\n"
                  "Platform check b in C:\\R: does not hold (no link could be made here to "
                  "tell)\n"
                  "Platform check c in C:\\R: holds\n"
                  "Platform checks time in C:\\R: 0.002 s\n"},
         }) {
        RunManifest m = aRun();
        PlatformChecks checks;
        checks.folder = L"C:\\R";
        // Written in seconds with three decimals: 2 gives "0.002 s".
        checks.milliseconds = 2;
        checks.checks = {{"a", true, true, ""},
                         {"b", c.secondHolds, true, "no link could be made here to tell"},
                         {"c", true, true, ""}};
        m.logs.platform = {checks};
        const std::string text = runManifestText(m);
        // The match starts at the line break before the first platform line, hence the + 1 in the
        // comparison.
        const size_t from = text.find("\nPlatform check");
        ASSERT_NE(from, std::string::npos) << text;
        EXPECT_EQ(text.substr(from + 1, c.lines.size()), c.lines) << text;
        // The expected lines end at from + c.lines.size(), so the search from there finds any
        // further platform line, such as a single check repeated after the line that sums them up.
        EXPECT_EQ(text.find("Platform check", from + c.lines.size()), std::string::npos) << text;
        EXPECT_TRUE(manifest::parse(text)) << text;
    }
}
