// The time zone report under the real zone that TZ names for this process
// (CTest runs this program once per zone; Wine follows TZ).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "support.h"
#include "reports.h"

namespace {

struct Zone {
    std::string bias, daylight, standard;
    bool emptyNames;
};

const std::string kNoDst =
    "\"zone does not support DST or user has disabled automatic transitions\"";
const std::string kAbsolute = "\"absolute timestamp unsupported\"";

const std::map<std::string, Zone> kZones = {
    {"UTC", {"0", kNoDst, kNoDst, false}},
    {"America/New_York",
     {"300", "\"02:00:00 on the Sunday of the third calendar week in March\"",
      "\"02:00:00 on the Sunday of the second calendar week in November\"", false}},
    {"Europe/Berlin",
     {"-60", "\"02:00:00 on the Sunday of the sixth calendar week in March\"",
      "\"03:00:00 on the Sunday of the sixth calendar week in October\"", false}},
    {"Australia/Lord_Howe", {"-630", kAbsolute, kAbsolute, true}},
};

}  // namespace

TEST(TimeZones, ReportOfTheZoneOfThisRun) {
    const char* tz = std::getenv("TZ");
    ASSERT_NE(tz, nullptr) << "run with TZ set to one of the zones of the table";
    auto zone = kZones.find(tz);
    ASSERT_NE(zone, kZones.end()) << tz;

    std::wstring folder = support::tempFolder(L"timezones");

    // The DST text follows from what this process itself is told.
    TIME_ZONE_INFORMATION info;
    DWORD id = GetTimeZoneInformation(&info);
    std::string dst = id == TIME_ZONE_ID_STANDARD   ? "not in effect"
                      : id == TIME_ZONE_ID_DAYLIGHT ? "in effect"
                                                    : "unknown";
    if (std::string(tz) == "UTC") {
        EXPECT_EQ(id, static_cast<DWORD>(TIME_ZONE_ID_UNKNOWN));
    }

    zv::ReleaseScope* scope = zv::ReleaseScope::open();
    EXPECT_TRUE(reportTimeZones(folder.c_str()));
    scope->close();

    std::string text;
    ASSERT_TRUE(support::readFile(folder + L"\\XEMB Time Zones", &text));
    // The names are the platform's own: only their place is checked, and
    // that Lord Howe has none.
    std::string names =
        std::regex_replace(text, std::regex("name = (\"[^\"]*\"|[^;}]*)"), "name = *");
    if (zone->second.emptyNames) {
        EXPECT_EQ(std::regex_replace(text, std::regex("name = \"\""), "name = *"), names);
    }
    EXPECT_EQ(
        names,
        "DST " + dst + "\nbias " + zone->second.bias +
            "\nzones {daylight = {bias = -60; name = *; transition = " + zone->second.daylight +
            "}; standard = {bias = 0; name = *; transition = " + zone->second.standard + "}}\n");
    support::removeTree(folder);
}
