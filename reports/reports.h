// The two reports and their writer.
//
// A report is one file in the results folder, named by the report's name,
// in UTF-8 without a byte-order mark: one line "key value\n" for each
// top-level entry of a results dictionary, keys in plain (code unit) order.
// Every failure leaves these functions as a framework exception.
#pragma once

#include <windows.h>

#include "zv.h"

// The names of the two reports, their files' names in the results folder:
// each written once, in both forms.
#define REPORTS_VERSIONS "XEMB Versions"
#define REPORTS_TIME_ZONES "XEMB Time Zones"
namespace reports {
inline constexpr char kVersions[] = REPORTS_VERSIONS;
inline constexpr wchar_t kVersionsW[] = L"" REPORTS_VERSIONS;
inline constexpr char kTimeZones[] = REPORTS_TIME_ZONES;
inline constexpr wchar_t kTimeZonesW[] = L"" REPORTS_TIME_ZONES;
}  // namespace reports
#undef REPORTS_VERSIONS
#undef REPORTS_TIME_ZONES

// Writes dictionary as the report reportName into the folder resultsPath
// (NUL-terminated UTF-16, read in place; empty means the working folder).
void WriteDictionaryToFile(zv::String* reportName, const wchar_t* resultsPath,
                           zv::Dictionary* dictionary);

// The key order of the reports: plain comparison of the two strings.
zv::Ordering CompareKeys(zv::Object* first, zv::Object* second, void* context);

// "XEMB Versions": the file version of every item below the sync library's
// folder. Returns true whenever it returns.
bool reportVersions(const wchar_t* resultsPath);

// The file version of one item as "a.b.c.d", "(no version resource)", or
// none when the item has no resource data (or is a folder).
zv::String* GetFileVersion(zv::String* path);

// "XEMB Time Zones": the time-zone settings with the daylight-saving rules
// in words. Returns true whenever it returns.
bool reportTimeZones(const wchar_t* resultsPath);

// One half of the year (standard or daylight) as {name, bias, transition}.
zv::Dictionary* DescribeTimeZone(const wchar_t* name, LONG bias, const SYSTEMTIME* rule);

// A transition rule in words, or one of the two texts for rules that are
// not rendered.
zv::String* CreateTransitionTimeStampString(const SYSTEMTIME* rule);
