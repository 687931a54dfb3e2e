// The system log library: one record per message, read back exactly, also
// with several processes logging at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>

#include "support.h"
#include "ketu.h"
#include "ketu_files.h"

namespace {

// Gives a folder path for one test without creating the folder, so the tests also show that KETU
// creates it.
std::wstring freshLogFolder(const wchar_t* name) {
    return support::tempFolder(std::wstring(L"ketu-") + name, false);  // KETU makes it
}

}  // namespace

TEST(Ketu, AMultiLineTextWithPercentSignsReadsBackAsOneRecord) {
    std::wstring folder = freshLogFolder(L"one");
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", folder.c_str());
    // Holds what could split or garble a record: five line feeds, a carriage return, a tab, a
    // backslash and percent signs. It is passed as the argument of "%s", so its own percent signs
    // are not read as a format.
    const char* text =
        "vemoMain caught an exception:\nname       : 100% %s %@\n"
        "reason     : a\\b\tc\r\nuser info  : (null)\ncall stack : ()\n";
    ketu_client* client = ketu_open(nullptr, "YSLog", 0);
    ketu_msg* msg = ketu_new(0);
    EXPECT_EQ(ketu_log(client, msg, 5, "%s", text), 0);
    ketu_free(msg);
    ketu_close(client);

    auto records = support::readLogRecords(folder);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[0].level, 5);
    EXPECT_EQ(records[0].facility, "YSLog");
    EXPECT_EQ(records[0].sender, "ketu_test.exe");  // the default sender
    EXPECT_EQ(records[0].pid, GetCurrentProcessId());
}

// The record as bytes, written out by hand: what another reader of the log
// (a support engineer's tools) sees, whatever ketu_files.h makes of it.
TEST(Ketu, ARecordIsTheseBytes) {
    std::wstring folder = freshLogFolder(L"bytes");
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", folder.c_str());
    ketu_client* client = ketu_open("my\\sender", "YS\tLog", 0);
    ketu_msg* msg = ketu_new(0);
    SYSTEMTIME before;
    // Taken before the message is logged; its date gives the name of the file to read.
    GetLocalTime(&before);
    EXPECT_EQ(ketu_log(client, msg, 3, "%s %d%%", "a\\b\tc\r\nd", 7), 0);
    ketu_free(msg);
    ketu_close(client);

    std::string bytes;
    ASSERT_TRUE(support::readFile(folder + L"\\" + ketu::logFileName(before), &bytes));
    // YYYY-MM-DDThh:mm:ss.mmm, then the fields apart by tabs.
    ASSERT_GT(bytes.size(), 23u);
    // Each digit becomes 9, so only the shape of the time is compared: 2026-12-24T21:40:00.123
    // would turn into 9999-99-99T99:99:99.999.
    std::string time = bytes.substr(0, 23);
    for (char& c : time)
        if (c >= '0' && c <= '9') c = '9';
    EXPECT_EQ(time, "9999-99-99T99:99:99.999") << bytes;
    // Backslash, tab, carriage return and line feed are escaped in the sender, the facility and
    // the text alike. A raw tab therefore only separates fields, and a raw line feed only ends the
    // record.
    EXPECT_EQ(bytes.substr(23), "\t" + std::to_string(GetCurrentProcessId()) +
                                    "\tmy\\\\sender\tYS\\tLog\t3\ta\\\\b\\tc\\r\\nd 7%\n");
}

// A line written by hand reads back as these fields; an escape the writer
// never makes (\q) stays as it stands, and a line that is no record is
// told apart.
TEST(Ketu, AHandWrittenLineReadsBackAsItsFields) {
    std::wstring folder = support::tempFolder(L"ketu-read");
    // In the file itself the text ends with a single backslash just before the line feed. With
    // nothing after it to escape, it must read back as a backslash.
    const std::string record =
        "2026-12-24T21:40:00.123\t4242\tmy\\\\sender\tYS\\tLog\t3\t"
        "line one\\nline two\\\\ \\q end\\\n";
    ASSERT_TRUE(support::writeFile(folder + L"\\ketu.2026-12-24.log", record + "no record\n"));
    auto records = support::readLogRecords(folder);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].time, "2026-12-24T21:40:00.123");
    EXPECT_EQ(records[0].pid, 4242u);
    EXPECT_EQ(records[0].sender, "my\\sender");
    EXPECT_EQ(records[0].facility, "YS\tLog");
    EXPECT_EQ(records[0].level, 3);
    EXPECT_EQ(records[0].text, "line one\nline two\\ \\q end\\");
    // A line that does not parse is kept, marked in its text and given level -1, rather than
    // dropped.
    EXPECT_EQ(records[1].text, "(malformed) no record");
    EXPECT_EQ(records[1].level, -1);
}

TEST(Ketu, RefusesWhatItCannotLog) {
    std::wstring folder = freshLogFolder(L"bad");
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", folder.c_str());
    ketu_client* client = ketu_open("sender", "YSLog", 0);
    ketu_msg* msg = ketu_new(0);
    // A message made with type 1 instead of 0 cannot be logged, even with a valid client and
    // level.
    ketu_msg* query = ketu_new(1);
    EXPECT_EQ(ketu_log(nullptr, msg, 5, "%s", "x"), -1);
    EXPECT_EQ(ketu_log(client, nullptr, 5, "%s", "x"), -1);
    EXPECT_EQ(ketu_log(client, query, 5, "%s", "x"), -1);
    // Client and message are valid here, so the level 8 alone causes the refusal.
    EXPECT_EQ(ketu_log(client, msg, 8, "%s", "x"), -1);
    EXPECT_EQ(support::readLogRecords(folder).size(), 0u);
    ketu_free(query);
    ketu_free(msg);
    ketu_close(client);
}

TEST(Ketu, DefaultFolderIsBelowAppData) {
    std::wstring appData = freshLogFolder(L"appdata");
    // Stands in for an app-data folder that already exists; the Ostrel\Logs part below it is left
    // for KETU to create.
    support::makeFolders(appData);
    {
        // The null unsets KETU_LOG_DIR, so that the folder is derived from APPDATA.
        support::ScopedEnvironment noLogDir(L"KETU_LOG_DIR", nullptr);
        support::ScopedEnvironment appDataVar(L"APPDATA", appData.c_str());
        ketu_client* client = ketu_open(nullptr, "YSLog", 0);
        ketu_msg* msg = ketu_new(0);
        EXPECT_EQ(ketu_log(client, msg, 5, "%s", "to the default folder"), 0);
        ketu_free(msg);
        ketu_close(client);
    }

    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[64];
    swprintf(name, 64, L"\\Ostrel\\Logs\\ketu.%04u-%02u-%02u.log", now.wYear, now.wMonth, now.wDay);
    EXPECT_TRUE(support::exists(appData + name));
    auto records = support::readLogRecords(appData + L"\\Ostrel\\Logs");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "to the default folder");
}

// Two writers append to the same log file; every message must arrive whole and exactly once.
TEST(Ketu, TwoProcessesLoggingAtOnceLoseNothing) {
    std::wstring folder = freshLogFolder(L"two");
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", folder.c_str());
    std::wstring writer = support::binFolder() + L"\\ketu_writer.exe";
    // The writers are started while KETU_LOG_DIR is set, and inherit it from this process.
    win32::KernelObject a = support::start(L"\"" + writer + L"\" alpha 500");
    win32::KernelObject b = support::start(L"\"" + writer + L"\" beta 500");
    HANDLE both[] = {a.get(), b.get()};
    // Waits until both writers have ended, for 120 s at most.
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE h : both) {
        // Starts at 99 so that a failed query of the exit code cannot pass for success.
        DWORD code = 99;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, 0u);
    }

    auto records = support::readLogRecords(folder);
    // The total rules out extra records. The sets below hold each number once, so a repeated
    // record could not hide a lost one.
    ASSERT_EQ(records.size(), 1000u);
    std::map<std::string, std::set<int>> seen;
    for (auto& r : records) {
        size_t space = r.text.find(' ');
        ASSERT_NE(space, std::string::npos) << r.text;
        std::string tag = r.text.substr(0, space);
        int i = std::atoi(r.text.c_str() + space + 1);
        // Rebuilds the whole text from the tag and the number read out of it, so a record mixed
        // with another writer's bytes fails here.
        EXPECT_EQ(r.text, tag + " " + std::to_string(i) + " line\\two\nend");
        EXPECT_EQ(r.level, 5);
        seen[tag].insert(i);
    }
    EXPECT_EQ(seen["alpha"].size(), 500u);
    EXPECT_EQ(seen["beta"].size(), 500u);
}
