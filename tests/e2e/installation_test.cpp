// The simulated installation and its stand-ins, driven through the command
// interpreter as the system will drive them.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Each test lays out an installation of its own and cleans it afterwards, so journals and exit
// statuses set in one test do not reach the next.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override { install.layOut(); }
    void TearDown() override { install.clean(); }
    support::Installation install;
};

}  // namespace

TEST_F(InstallationTest, AStandInRunFromTheAppSupportFolderIsJournaledAndWritesItsPreference) {
    // The bare program name works because the command interpreter looks in its current folder
    // first, here the app-support folder.
    auto r =
        support::run(L"cmd /c mervane.exe write Pendrick.exe ShouldLog YES", install.appSupport());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    auto journal = install.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].name, "mervane.exe");
    EXPECT_EQ(journal[0].cwd, support::utf8(install.appSupport()));
    EXPECT_EQ(journal[0].commandLine, "mervane.exe write Pendrick.exe ShouldLog YES");
    std::string value;
    ASSERT_TRUE(support::readPreference("Pendrick.exe", "ShouldLog", &value));
    EXPECT_EQ(value, "YES");

    // The same installation is used on, so the journal grows: this second call makes two entries.
    r = support::run(L"cmd /c mervane.exe delete Pendrick.exe ShouldLog", install.appSupport());
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(support::readPreference("Pendrick.exe", "ShouldLog", &value));
    EXPECT_EQ(install.journal().size(), 2u);
}

TEST_F(InstallationTest, StandInsExitWithTheStatusSetAndTheServersRunUntilEnded) {
    install.setExitStatus(L"Pendrick.exe", 3);
    EXPECT_EQ(support::run(L"cmd /c Pendrick.exe", install.deviceSupport()).exitCode, 3u);
    EXPECT_EQ(support::run(L"cmd /c tarnix.exe --sync x", install.deviceSupport()).exitCode, 0u);

    win32::KernelObject server = support::start(L"\"" + install.appSupport() + L"\\Varrow.exe\"");
    // The process handle is signaled once the process ends, so a timeout after 300 ms means that
    // the server still runs. The cast gives both sides of the comparison the same unsigned type.
    EXPECT_EQ(WaitForSingleObject(server.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    // This test starts no OstrelQuorrinHelper.exe, so TASKKILL may well complain about it. Its
    // output and status are dropped, and the wait below is what proves the end of Varrow.exe.
    support::run(L"cmd /c TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1");
    EXPECT_EQ(WaitForSingleObject(server.get(), 10000), WAIT_OBJECT_0);
}

TEST_F(InstallationTest, TarnixLeavesSyncLogsToCollect) {
    install.tarnixLeavesLogsIn(install.appData());
    support::run(L"cmd /c tarnix.exe --sync com.ostrel.Tandrel.T1", install.deviceSupport());
    for (auto* log : {L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
                      L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
                      L"\\Logs\\ketu.2026-12-21.log", L"\\Logs\\ketu.2026-12-22.log"})
        EXPECT_TRUE(support::exists(install.appData() + log)) << support::utf8(log);
}
