// The run manifest's text: the run's order, one fact a line, and names
// that have no UTF-8 form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest_format.h"
#include "steps.h"

namespace {

RunManifest aRun() {
    RunManifest m;
    m.version = "0.1.0+g1a2b3c4";
    m.started = "2026-12-24T21:31:53.123Z (local time UTC+01:00)";
    m.ended = "2026-12-24T21:32:01.456Z (local time UTC+01:00)";
    m.computer = L"PC-7";
    m.windows = "10.0 build 19045";
    m.user = L"M\u00fcller";
    m.arguments = {"dev", "T1", "out", "C:\\A"};
    m.resultsFolder = L"C:\\start\\out";
    m.appDataFolder = L"C:\\A";
    m.makersFolders = {{"Device-support folder", L"C:\\P\\Ostrel\\Pellamy", true},
                       {"Sync library folder", L"C:\\P\\Ostrel\\Dravenly", false}};
    m.steps = {{"report versions", "completed", 0.0124}, {"report time zones", "failed", 1.5}};
    m.outcome = "failed to report time zones";
    m.result = 1;
    return m;
}

const std::string kHash(64, 'a');

}  // namespace

TEST(RunManifestText, GivesTheRunInItsOrderOneFactALine) {
    RunManifest m = aRun();
    m.reports = {{L"XEMB Versions", 12, kHash}};
    m.logs.collected = {{L"ketu.1.log", 0, std::string(64, 'b')}};
    m.logs.left = {{L"C:\\A\\Logs\\ketu.2.log", "held by another program"}};
    EXPECT_EQ(runManifestText(m),
              "Dorvex: 0.1.0+g1a2b3c4\n"
              "Started: 2026-12-24T21:31:53.123Z (local time UTC+01:00)\n"
              "Ended: 2026-12-24T21:32:01.456Z (local time UTC+01:00)\n"
              "Process: " +
                  win32::processIdentity() +
                  "\n"
                  "Computer: PC-7\n"
                  "Windows: 10.0 build 19045\n"
                  "User: M\xc3\xbcller\n"
                  "DeviceId as given: dev\n"
                  "TargetId as given: T1\n"
                  "ResultsPath as given: out\n"
                  "AppDataDirectoryPath as given: C:\\A\n"
                  "Results folder: C:\\start\\out\n"
                  "App-data folder: C:\\A\n"
                  "Device-support folder: C:\\P\\Ostrel\\Pellamy (exists)\n"
                  "Sync library folder: C:\\P\\Ostrel\\Dravenly (missing)\n"
                  "Step report versions: completed in 0.012 s\n"
                  "Step report time zones: failed in 1.500 s\n"
                  "Outcome: failed to report time zones\n"
                  "Result: 1\n" +
                  kHash +
                  "  XEMB Versions\n"
                  "Size XEMB Versions: 12 bytes\n" +
                  std::string(64, 'b') +
                  "  ketu.1.log\n"
                  "Size ketu.1.log: 0 bytes\n"
                  "Log left C:\\A\\Logs\\ketu.2.log: held by another program\n");
    auto parsed = manifest::parse(runManifestText(m));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->step("report time zones"), "failed");
    EXPECT_EQ(parsed->fact("Result"), "1");
    ASSERT_EQ(parsed->files.size(), 2u);
    EXPECT_EQ(parsed->files[1].name, "ketu.1.log");
}

// Every name the file system can hold is written so that it reads back
// as it was: ": ", control characters, '%', lone surrogates (two names
// that differ only in theirs stay two), a pair as its character; a path
// keeps its drive's colon.
TEST(RunManifestText, CarriesAnyNameAndReadsItBack) {
    const std::vector<std::wstring> names = {
        L"ketu.a: b.log",     L"k\xD800.log", L"k\xDC00.log", L"k\xD83D\xDE00.log",
        L"50%.log",           L"a\tb\r.log",  L"x:",          L"Earlier run\\ketu.1.log",
        L"k\xDBFF\xDBFF.log", L"%41.log"};
    RunManifest m = aRun();
    m.arguments[0] = "a\nb";
    for (size_t i = 0; i < names.size(); ++i) m.logs.collected.push_back({names[i], i, kHash});
    m.logs.left = {{std::wstring(L"C:\\A\\x\xD800"), "it cannot be opened"},
                   {std::wstring(L"C:\\A\\x\xDBFF: y"), "it cannot be opened"}};
    std::string text = runManifestText(m);
    EXPECT_NE(text.find("\nDeviceId as given: a\\x0Ab\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  ketu.a%3A b.log\nSize ketu.a%3A b.log: 0 bytes\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  k\xf0\x9f\x98\x80.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLog left C:\\A\\x%ED%A0%80: it cannot be opened\n"
                        "Log left C:\\A\\x%ED%AF%BF%3A y: it cannot be opened\n"),
              std::string::npos)
        << text;
    auto parsed = manifest::parse(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(parsed->files.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto back = manifest::unescapedName(parsed->files[i].name);
        ASSERT_TRUE(back) << parsed->files[i].name;
        EXPECT_EQ(std::wstring(back->begin(), back->end()), names[i]) << parsed->files[i].name;
        EXPECT_EQ(parsed->files[i].size, i);
    }
}

// A listed name that climbs out, has a root or a drive, or is not one the
// writer writes, makes the manifest unreadable.
TEST(RunManifestText, RefusesFileNamesThatAreNotPlain) {
    for (const char* name : {"../x", "..\\x", "a\\..\\..\\x", "\\x", "C:x", "C:\\x", "a/b",
                             "a\\\\b", ".", "a%3a", "a%ZZ", "a%", "a%ED%A0%80%ED%B0%80", "a\\"}) {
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
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    m.logs.noneFound = false;
    EXPECT_EQ(runManifestText(m).find("Logs: "), std::string::npos);
}
