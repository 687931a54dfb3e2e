/*
 * Asks Windows for the current time-zone settings and turns them into a nested dictionary, which
 * the shared report writer saves as one line per top-level entry. The standard and daylight halves
 * go through the same helper, which in turn has the transition rule put into words. Everything
 * built here is a temporary object, so the entry point opens a release scope before making any. A
 * failed check or system call leaves as a framework exception, before the report is written.
 */
#include <cstdio>

#include "brindel.h"
#include "reports.h"

using namespace zv;

static const char* const kSourceFile = "Dorvex-windows";

namespace {

// Indexed by wDayOfWeek, where 0 is Sunday.
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
// Indexed by wDay itself: 0 is "first".
const char* const kWeekOrdinals[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
// Indexed by wMonth - 1, since SYSTEMTIME counts months from 1: 3 gives index 2, "March".
const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

}  // namespace

String* CreateTransitionTimeStampString(const SYSTEMTIME* rule) {
    // Constant texts for the whole run.
    static String* const noTransition =
        String::constant("zone does not support DST or user has disabled automatic transitions");
    static String* const absolute = String::constant("absolute timestamp unsupported");

    // Must come first: a zero month marks a zone without a transition, and would make the month
    // index below -1.
    if (rule->wMonth == 0) return noTransition;
    // A nonzero year means one fixed date instead of a yearly rule, so the weekday and week
    // wording would not apply.
    if (rule->wYear != 0) return absolute;

    // The fields are unsigned, so an upper bound is enough to keep each table lookup in range.
    ZV_ASSERT(rule->wDayOfWeek <= 6, kSourceFile, "could not find day of week");
    const char* day = kDayNames[rule->wDayOfWeek];
    ZV_ASSERT(rule->wDay <= 5, kSourceFile, "could not find calendar week of month: %u",
              static_cast<unsigned>(rule->wDay));
    const char* week = kWeekOrdinals[rule->wDay];
    ZV_ASSERT(rule->wMonth <= 12, kSourceFile, "could not find month");
    const char* month = kMonthNames[rule->wMonth - 1];

    String* text =
        String::withFormat("%02u:%02u:%02u on the %s of the %s calendar week in %s",
                           static_cast<unsigned>(rule->wHour), static_cast<unsigned>(rule->wMinute),
                           static_cast<unsigned>(rule->wSecond), day, week, month);
    ZV_ASSERT(text, kSourceFile, "could not create transition time stamp string");
    return text;
}

// The result is temporary: a caller that keeps it past its release scope must retain it.
Dictionary* DescribeTimeZone(const wchar_t* name, LONG bias, const SYSTEMTIME* rule) {
    Dictionary* half = Dictionary::withCapacity(3);
    ZV_ASSERT(half, kSourceFile, "could not create result");

    // Never past the 32 units of the name field, NUL or not.
    size_t length = 0;
    while (length < 32 && name[length]) ++length;
    // Copies the text, so the result does not depend on the caller's structure.
    String* nameString = String::withUnits(reinterpret_cast<const char16_t*>(name), length);
    ZV_ASSERT(nameString, kSourceFile, "could not create name");
    half->set(String::withUTF8("name"), nameString);

    Number* biasNumber = Number::withInt32(static_cast<int32_t>(bias));
    ZV_ASSERT(biasNumber, kSourceFile, "could not create bias");
    half->set(String::withUTF8("bias"), biasNumber);

    String* transition = CreateTransitionTimeStampString(rule);
    ZV_ASSERT(transition, kSourceFile, "could not create transition");
    half->set(String::withUTF8("transition"), transition);
    return half;
}

bool reportTimeZones(const wchar_t* resultsPath) {
    wprintf(L"reporting time zones\n");

    ReleaseScopeGuard scope;
    ZV_ASSERT(scope, kSourceFile, "could not create autorelease pool");

    TIME_ZONE_INFORMATION zone{};
    DWORD id = GetTimeZoneInformation(&zone);
    // Raise at once: another system call in between could replace the last error.
    if (id == TIME_ZONE_ID_INVALID) RaiseWin32("reportTimeZones");

    Dictionary* results = Dictionary::withCapacity(0);
    ZV_ASSERT(results, kSourceFile, "could not create mutable dictionary for results");
    Dictionary* zones = Dictionary::withCapacity(2);
    ZV_ASSERT(zones, kSourceFile, "could not create time zone dictionary");

    zones->set(String::withUTF8("standard"),
               DescribeTimeZone(zone.StandardName, zone.StandardBias, &zone.StandardDate));
    zones->set(String::withUTF8("daylight"),
               DescribeTimeZone(zone.DaylightName, zone.DaylightBias, &zone.DaylightDate));

    // Minutes to add to local time to get UTC, so a zone one hour ahead of UTC has -60.
    Number* bias = Number::withInt32(static_cast<int32_t>(zone.Bias));
    ZV_ASSERT(bias, kSourceFile, "could not create local bias");

    // Windows also gives the unknown state for a zone that has no daylight-saving transitions.
    const char* dst = id == TIME_ZONE_ID_STANDARD   ? "not in effect"
                      : id == TIME_ZONE_ID_DAYLIGHT ? "in effect"
                                                    : "unknown";
    results->set(String::withUTF8("DST"), String::withUTF8(dst));
    results->set(String::withUTF8("bias"), bias);
    results->set(String::withUTF8("zones"), zones);

    // In code unit order capitals sort first, so the lines are DST, bias, zones; the nested zones
    // dictionary is written as its one-line description.
    WriteDictionaryToFile(String::withUTF8(reports::kTimeZones), resultsPath, results);
    return true;
}
