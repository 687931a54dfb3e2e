// The diagnostic run: the command line, the fixed sequence of steps, and
// the commands that switch sync logging, start and await the sync, and
// collect its logs.
#pragma once

// The main program: checks the arguments (DeviceId TargetId ResultsPath
// AppDataDirectoryPath, as UTF-8), runs the steps in order and returns 0
// for a completed run, 1 for a run that stopped or was refused.
int runDiagnostics(int argc, const char* const* argv);
