// How a host asks a run to stop, and how the run tells the host that the
// sync components' verbose logging is on: named events of the host's
// process, which the host makes before it calls main and the run opens by
// name. A host that makes none gets a run that cannot be asked to stop.
// Header-only and free of Win32.
#pragma once

#include <string>

namespace stop {

// What asked the run to stop, in the order of the events' indexes.
inline constexpr const char* kKinds[] = {"Ctrl+C", "Ctrl+Break", "the console closing",
                                         "the session ending"};
inline constexpr int kKindCount = 4;

// "Local\Dorvex-<process id>-stop-<index>": set once the run is to stop.
inline std::wstring eventName(unsigned long processId, int kind) {
    return L"Local\\Dorvex-" + std::to_wstring(processId) + L"-stop-" + std::to_wstring(kind);
}
// "Local\Dorvex-<process id>-logging-on": set by the run from the moment it
// starts switching verbose logging on until it has switched it off.
inline std::wstring loggingOnEventName(unsigned long processId) {
    return L"Local\\Dorvex-" + std::to_wstring(processId) + L"-logging-on";
}

// The manifest's outcome of a run stopped so: "stopped by <kind> ...".
inline constexpr char kOutcomePrefix[] = "stopped by ";

}  // namespace stop
