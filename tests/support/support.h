// Test support for GoogleTest programs: the core (core.h) and what needs
// the test framework itself.
#pragma once

#include "core.h"

#include <string>

namespace support {

// tempFolder for the running test: %TEMP%\<kind>-<test name>-<pid>.
std::wstring testFolder(const std::wstring& kind, bool make = true);

// A program a test acts on while it runs: started suspended in a job of its
// own, in folder cwd, its standard input NUL and its standard output and
// error into the files "out" and "err" of folder outputs. Whatever it left
// running ends with finish() or with this object.
class Started {
public:
    // flags: more creation flags (CREATE_NEW_PROCESS_GROUP); output: an
    // inheritable handle (a pipe's write end) for its standard output in
    // place of the file "out", which finish() then gives as empty.
    Started(const std::wstring& commandLine, const std::wstring& cwd, const std::wstring& outputs,
            DWORD flags = 0, HANDLE output = nullptr);
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    HANDLE process() const { return process_.get(); }
    DWORD id() const { return id_; }
    void resume() const { ResumeThread(thread_.get()); }
    // Ends every process left in the job and waits until the last of them
    // has gone, so nothing of it holds a file or folder any more; then its
    // exit code and the two files' texts (timedOut: it had not ended itself).
    Run finish();

private:
    win32::KernelObject job_, port_, process_, thread_;
    win32::File in_, out_, err_;
    std::wstring outputs_;
    DWORD id_ = 0;
};

}  // namespace support
