// The one way the run starts a program: through the command interpreter;
// each command, once returned, to the run's record.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "manifest_format.h"
#include "steps.h"
#include "win32.h"

namespace {

std::function<void(const CommandRecord&)>& recorder() {
    static std::function<void(const CommandRecord&)> record;
    return record;
}

}  // namespace

void recordCommands(std::function<void(const CommandRecord&)> record) {
    recorder() = std::move(record);
}

std::string commandLine(size_t n, const CommandRecord& c) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "exit status %d, %.3f s", c.status, c.seconds);
    return manifest::factLine("Command " + std::to_string(n),
                              manifest::oneLine(win32::printable(c.line)) + " (" + numbers +
                                  (c.begun.empty() ? std::string() : ", begun " + c.begun) + ")");
}

int runCommand(const wchar_t* command) {
    CommandRecord record{command, 0, 0, utcNow().substr(0, 24)};
    LARGE_INTEGER frequency, begun, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begun);
    // The child writes to the same standard output: our lines come first.
    std::fflush(stdout);
    record.status = _wsystem(command);
    QueryPerformanceCounter(&ended);
    record.seconds = static_cast<double>(ended.QuadPart - begun.QuadPart) /
                     static_cast<double>(frequency.QuadPart);
    if (recorder()) recorder()(record);
    return record.status;
}
