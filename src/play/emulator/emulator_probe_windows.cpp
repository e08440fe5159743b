// The emulator's --version on Windows: the program (its UTF-8 path made
// UTF-16 by base/windows_text.h) started directly with
// CreateProcessW (never through the command interpreter) in a job object
// of its own (so that what it starts goes with it), standard input from
// the null device, standard output and error into one pipe read within a
// deadline; whatever of the job is left then is ended.

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "base/failure.h"
#include "base/windows_text.h"
#include "play/emulator/emulator_dialect.h"
#include "play/emulator/windows_command.h"

namespace kalt {

namespace {

using Clock = std::chrono::steady_clock;

DWORD millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::max<decltype(left)>(0, left));
}

// A handle closed when the object goes.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    void close() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// Reads what is in the pipe now, up to the limit; false once it is broken
// (every writer gone) or cannot be read.
bool readAvailable(HANDLE pipe, std::string& output) {
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) return false;
    while (available > 0 && output.size() < versionOutputLimit) {
        char buffer[512];
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>({sizeof buffer, available, versionOutputLimit - output.size()}));
        DWORD got = 0;
        if (ReadFile(pipe, buffer, wanted, &got, nullptr) == 0 || got == 0) return false;
        output.append(buffer, got);
        available -= got;
    }
    return true;
}

}  // namespace

VersionAnswer emulatorVersionOutput(const std::string& emulatorPath, int waitMilliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    VersionAnswer answer;
    const auto notStarted = [&answer] {
        answer.startError = windowsErrorText(GetLastError());
        return answer;
    };
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd;
    Handle writeEnd;
    if (CreatePipe(readEnd.out(), writeEnd.out(), &inherited, 0) == 0) return notStarted();
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (nothing.get() == nullptr) return notStarted();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    const std::wstring program = wideText(emulatorPath);
    std::wstring commandLine = windowsCommandLine({program, L"--version"});
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &started) == 0)
        return notStarted();
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Without the job (a system that refuses it) the process alone is ended.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    const bool inJob = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get()) != 0;
    ResumeThread(thread.get());
    thread.close();
    writeEnd.close();
    nothing.close();

    std::string& output = answer.output;
    bool ended = false;
    while (output.size() < versionOutputLimit && readAvailable(readEnd.get(), output)) {
        if (ended) break;  // what it wrote before its end is read
        const DWORD left = millisecondsLeft(deadline);
        if (left == 0) break;
        ended = WaitForSingleObject(process.get(), std::min<DWORD>(left, 20)) == WAIT_OBJECT_0;
    }
    readEnd.close();
    answer.ended = ended || WaitForSingleObject(process.get(), millisecondsLeft(deadline)) == WAIT_OBJECT_0;
    if (inJob)
        TerminateJobObject(job.get(), 1);
    else
        TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 1000);
    return answer;
}

}  // namespace kalt
