#include "support.h"

#include <stdexcept>

namespace support {

Started::Started(const std::wstring& commandLine, const std::wstring& cwd,
                 const std::wstring& outputs, DWORD flags, HANDLE output)
    : outputs_(outputs) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::wstring& path, DWORD access, DWORD disposition) {
        return win32::File(CreateFileW(path.c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       &inherit, disposition, 0, nullptr));
    };
    in_ = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    out_ = open(win32::joined(outputs, L"out"), GENERIC_WRITE, CREATE_ALWAYS);
    err_ = open(win32::joined(outputs, L"err"), GENERIC_WRITE, CREATE_ALWAYS);
    if (!in_ || !out_ || !err_)
        throw std::runtime_error("cannot open the output files in " + utf8(outputs));
    // The job tells its last process's end through the port: the event
    // finish() waits for.
    job_ = win32::KernelObject(CreateJobObjectW(nullptr, nullptr));
    port_ = win32::KernelObject(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{nullptr, port_.get()};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job_ || !port_ ||
        !SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof association) ||
        !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        throw std::runtime_error("cannot make a job: " + std::to_string(GetLastError()));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_.get();
    si.hStdOutput = output ? output : out_.get();
    si.hStdError = err_.get();
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED | flags,
                        nullptr, cwd.c_str(), &si, &pi))
        throw std::runtime_error("CreateProcessW failed for " + utf8(commandLine) + ": " +
                                 std::to_string(GetLastError()));
    process_ = win32::KernelObject(pi.hProcess);
    thread_ = win32::KernelObject(pi.hThread);
    id_ = pi.dwProcessId;
    if (!AssignProcessToJobObject(job_.get(), process_.get())) {
        TerminateProcess(process_.get(), 259);
        throw std::runtime_error("cannot put " + utf8(commandLine) + " into a job");
    }
}

Run Started::finish() {
    Run result;
    result.timedOut = WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0;
    TerminateJobObject(job_.get(), 259);
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* detail = nullptr;
        if (!GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, 60000))
            throw std::runtime_error("the job's processes did not end");
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
    }
    GetExitCodeProcess(process_.get(), &result.exitCode);
    out_.reset();
    err_.reset();
    readFile(win32::joined(outputs_, L"out"), &result.out);
    readFile(win32::joined(outputs_, L"err"), &result.err);
    return result;
}

}  // namespace support
