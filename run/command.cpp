// The one way the run starts a program: through the command interpreter.
#include <cstdio>
#include <cstdlib>

#include "steps.h"

int runCommand(const wchar_t* command) {
    // The child writes to the same standard output: our lines come first.
    std::fflush(stdout);
    return _wsystem(command);
}
