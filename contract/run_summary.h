// How a run ended, what went wrong and what to do, in words made from its
// manifest's facts: the run writes them at the top of its manifest, the
// launcher says them in its closing block, so the receiver of the archive
// reads what the customer saw. Header-only and free of Win32: what only
// the machine can tell, the caller looks up and gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main_result.h"
#include "manifest_format.h"
#include "stop_events.h"

namespace summary {

// Keys of the block at the manifest's top.
inline constexpr char kSummary[] = "Summary";
inline constexpr char kWhatWentWrong[] = "What went wrong";
inline constexpr char kWhatToDo[] = "What to do";
inline constexpr char kLogsCollected[] = "Logs collected";
inline constexpr char kLogsLeft[] = "Logs left";

// What the caller finds on the machine.
struct Seen {
    bool resultsHoldMakersLogs = false;  // the results folder holds Logs\Tandrel or Logs\Hexlow
    unsigned logsLeft = 0;  // the logs that lie below the app-data folder's Logs now
};

struct Explanation {
    std::string outcome;  // a sentence: "the diagnostics completed."
    std::string wrong;  // what went wrong; empty when nothing did
    // How the screen introduces `wrong`: a line of its own without a label
    // where it is a sentence of its own.
    const char* wrongLabel = "What went wrong: ";
    std::string toDo;  // what to do; empty when nothing is to be done
    bool loggingOff = false;  // the commands that switch logging off belong after it
};

namespace detail {

struct Advice {
    const char* action;  // the step's action, as its ERROR line names it
    const char* wrong;  // without its full stop
    const char* toDo;
    bool loggingOff = false;
    const char* program = nullptr;  // whose command's status the wrong names
};
inline constexpr Advice kAdvice[] = {
    {"report versions", "the versions report could not be written into the results folder",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again into a new empty folder."},
    {"report time zones", "the time zone report could not be written into the results folder",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again into a new empty folder."},
    {"enable logging", "switching verbose sync logging on failed",
     "switch it off with Dorvex --logging-off, then run Dorvex again into a new empty folder.",
     true},
    {"start sync", "the sync tool (tarnix.exe) did not start a sync of the target",
     "check that the device is connected and that TargetId names it, then run Dorvex again "
     "into a new empty folder.",
     false, "tarnix.exe"},
    {"wait for sync to finish", "the sync plan observer (Pendrick.exe) reported a failed sync",
     "check the device and its connection, then run Dorvex again into a new empty folder.", false,
     "Pendrick.exe"},
    {"disable logging", "switching verbose sync logging off failed",
     "switch it off with Dorvex --logging-off.", true},
    {"move logs", "some sync logs were not collected; each is named below with why",
     "close the programs that hold them and run Dorvex again into a new empty folder; send "
     "this archive as well."},
};

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The last command of `program` the run started, and its status: from
// "Command <n>: <line> (exit status <s>, ...)".
inline std::optional<std::pair<std::string, std::string>> lastCommandOf(const manifest::Parsed& m,
                                                                        std::string_view program) {
    std::optional<std::pair<std::string, std::string>> last;
    for (const manifest::Fact& f : m.facts) {
        if (!startsWith(f.key, "Command ") || !startsWith(f.value, program)) continue;
        const std::string_view marker = " (exit status ";
        size_t at = f.value.rfind(marker);
        if (at == std::string::npos) continue;
        size_t end = f.value.find(',', at);
        if (end == std::string::npos) continue;
        last = {f.value.substr(0, at),
                f.value.substr(at + marker.size(), end - at - marker.size())};
    }
    return last;
}

// The folder a fact names as missing ("<folder> (missing)"), or none.
inline std::optional<std::string> missingFolder(const manifest::Parsed& m, const char* role) {
    std::string value = m.fact(role).value_or("");
    const std::string suffix = manifest::kMissingSuffix;
    if (value.size() > suffix.size() &&
        value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0)
        return value.substr(0, value.size() - suffix.size());
    return std::nullopt;
}

inline void stepAdvice(const manifest::Parsed& m, const std::string& outcome, Explanation* e) {
    const Advice* advice = nullptr;
    for (const Advice& a : kAdvice)
        if (outcome == std::string("failed to ") + a.action) advice = &a;
    if (!advice) {
        e->toDo = "read the manifest " + std::string(manifest::kFileName) +
                  ", then run Dorvex again into a new empty folder.";
        return;
    }
    e->wrong = advice->wrong;
    if (advice->program)
        if (auto command = lastCommandOf(m, advice->program); command && command->second != "0")
            e->wrong += ": its command " + command->first + " ended with " + command->second;
    e->wrong += ".";
    e->toDo = advice->toDo;
    e->loggingOff = advice->loggingOff;
}

// Why no log was found or collected, and what to do; false when logs were.
inline bool logsAdvice(const manifest::Parsed& m, const Seen& seen, Explanation* e) {
    const std::string logs = m.fact(manifest::kLogs).value_or("");
    if (startsWith(logs, manifest::kNoneFoundBelow)) {
        e->wrong = "no sync log was found below " +
                   logs.substr(sizeof manifest::kNoneFoundBelow - 1) + ".";
        e->toDo =
            "give as AppDataDirectoryPath the folder that holds the maker's Logs folder (the "
            "maker's app-data folder), then run Dorvex again into a new empty folder.";
        if (seen.resultsHoldMakersLogs)
            e->toDo += " The results folder " + m.fact(manifest::kResultsFolder).value_or("") +
                       " itself holds the maker's Logs folder: the two paths look swapped "
                       "(ResultsPath comes before AppDataDirectoryPath).";
        return true;
    }
    if (startsWith(logs, manifest::kNotCollected)) {
        e->wrong = "no log was collected: " + logs.substr(sizeof manifest::kNotCollected - 1) + ".";
        e->toDo =
            "run Dorvex again into a new empty folder on a system that offers it; the logs "
            "stay where they are.";
        return true;
    }
    return false;
}

}  // namespace detail

// The logs the run collected into the results folder (its files but the
// two reports).
inline unsigned logsCollected(const manifest::Parsed& m) {
    unsigned n = 0;
    for (const manifest::ListedFile& f : m.files)
        n += f.name != "XEMB Versions" && f.name != "XEMB Time Zones";
    return n;
}

// Where the logs left lie: the app-data folder's Logs.
inline std::string logsFolder(const manifest::Parsed& m) {
    return m.fact(manifest::kAppDataFolder).value_or("") + "\\Logs";
}

// How the run that gave `result` went and what to do, from its manifest.
inline Explanation explain(const manifest::Parsed& m, int64_t result, const Seen& seen) {
    using detail::missingFolder;
    Explanation e;
    const std::string outcome = m.fact(manifest::kOutcome).value_or("");
    if (detail::startsWith(outcome, stop::kOutcomePrefix)) {
        e.outcome = "the run was " + outcome + ".";
        if (m.step(manifest::kStepWaitForSync).value_or("") == "completed") {
            const unsigned collected = logsCollected(m), left = seen.logsLeft;
            e.wrongLabel = "";
            e.wrong = "The sync had ended before the stop; of its logs, " +
                      std::to_string(collected) + (collected == 1 ? " was" : " were") +
                      " collected into the results folder so far, and " + std::to_string(left) +
                      (left == 1 ? " is" : " are") + " left below " + logsFolder(m) + ".";
            e.toDo =
                "a new run collects them (it runs the sync again first): run Dorvex again into "
                "a new empty folder; send this archive if you were asked to.";
        } else {
            e.toDo =
                "run Dorvex again into a new empty folder when the sync can run to its end; "
                "send this archive if you were asked to.";
        }
        return e;
    }
    if (result == kCompletedResult) {
        e.outcome = "the diagnostics completed.";
        return e;
    }
    const bool exception = result == kHostFailureResult;
    e.outcome = exception ? "an exception ended the run (" + outcome + ")."
                          : "the run stopped: " + outcome + ".";
    if (auto folder = missingFolder(m, manifest::kSyncLibraryFolder)) {
        e.wrong = "the maker's sync library folder is missing: " + *folder;
        e.toDo =
            "install or repair the maker's software first, then run Dorvex again into a new "
            "empty folder.";
    } else if (exception) {
        e.wrong = "the run met an error it could not go on from; the system log holds its report.";
        e.toDo = "send the archive, and run Dorvex again into a new empty folder.";
    } else if (outcome == "failed to adjust working directory") {
        e.wrong = "the maker's device-support folder is missing or cannot be entered: " +
                  missingFolder(m, manifest::kDeviceSupportFolder).value_or("(see the manifest)");
        e.toDo =
            "install or repair the maker's device support first, then run Dorvex again into a "
            "new empty folder.";
    } else if (!detail::logsAdvice(m, seen, &e)) {
        detail::stepAdvice(m, outcome, &e);
    }
    return e;
}

// The block at the top of the manifest: the outcome in words, what went
// wrong and what to do, and the logs collected and left (and where).
inline std::string block(const manifest::Parsed& m, int64_t result, const Seen& seen) {
    using manifest::factLine;
    const Explanation e = explain(m, result, seen);
    std::string text = factLine(kSummary, e.outcome);
    if (!e.wrong.empty()) text += factLine(kWhatWentWrong, e.wrong);
    if (!e.toDo.empty()) text += factLine(kWhatToDo, e.toDo);
    text += factLine(kLogsCollected, std::to_string(logsCollected(m)));
    text += factLine(kLogsLeft, seen.logsLeft == 0
                                    ? std::string("none")
                                    : std::to_string(seen.logsLeft) + ", below " + logsFolder(m));
    return text;
}

}  // namespace summary
