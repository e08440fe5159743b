// The emulator run on Windows: the program looked up as CreateProcess
// would (dosbox.exe on PATH), the private settings in the user's temporary folder, and the
// emulator as a child process on the same console. Names are UTF-8 in the
// program and UTF-16 in the calls (base/windows_text.h); the emulator's
// settings file is written in the ANSI code page, in which DOSBox reads
// it.

#include <windows.h>
#include <sddl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#include "play/emulator/emulator_run.h"

#include "base/failure.h"
#include "base/windows_text.h"
#include "play/emulator/emulator_config.h"
#include "play/emulator/emulator_log.h"
#include "play/emulator/windows_command.h"

namespace kalt {

namespace {

constexpr const wchar_t* settingsName = L"emulator.conf";

std::wstring wide(const std::string& text) { return wideText(text); }

std::string narrow(const std::wstring& text) { return utf8Text(text); }

// The system's words for an error number (a Win32 or Winsock one).
std::string systemMessage(DWORD error) { return windowsErrorText(error); }

bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Security attributes that let this user alone into what is made with
// them, and into everything made inside it; none (what the folder would
// give) when the user cannot be told.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        wchar_t* sid = nullptr;
        if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) != 0) {
            // Protected (no rights from the folder above), full access for
            // this user, inherited by files and folders inside.
            const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
        }
        CloseHandle(token);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() { LocalFree(descriptor_); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// A fresh directory only this user may open, removed again with the files
// written into it when the object goes.
class PrivateDirectory {
public:
    // Empty path() when it could not be made; `error` says why.
    explicit PrivateDirectory(std::string& error) {
        std::wstring base(MAX_PATH + 1, L'\0');
        const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
        if (length == 0 || length > base.size()) {
            error = "cannot find the temporary folder for the emulator's settings: " + systemMessage(GetLastError());
            return;
        }
        base.resize(length);
        OwnerOnly owner;
        // A name nobody else made: CreateDirectoryW fails on one that is
        // there, and the next try takes another.
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        for (unsigned attempt = 0; directory_.empty(); ++attempt) {
            wchar_t name[64];
            std::swprintf(name, 64, L"kaltstartbord-%lx-%llx", GetCurrentProcessId(),
                          static_cast<unsigned long long>(counter.QuadPart) + attempt);
            const std::wstring candidate = base + name;
            if (CreateDirectoryW(candidate.c_str(), owner.attributes()) != 0) {
                directory_ = candidate;
            } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
                error = "cannot make a private directory in " + printable(narrow(base)) +
                        " for the emulator's settings: " + systemMessage(GetLastError());
                return;
            }
        }
    }
    ~PrivateDirectory() {
        for (const std::wstring& file : files_) DeleteFileW(file.c_str());
        if (!directory_.empty()) RemoveDirectoryW(directory_.c_str());
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::wstring& path() const { return directory_; }

    // Writes `text` into a new file `name` of the directory; false with
    // `error` set when it cannot.
    bool write(const std::wstring& name, const std::string& text, std::string& error) {
        const std::wstring path = directory_ + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = "cannot write " + printable(narrow(path)) + " for the emulator: " + systemMessage(GetLastError());
            return false;
        }
        files_.push_back(path);
        DWORD written = 0;
        if (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
            written != text.size())
            error = "cannot write " + printable(narrow(path)) + " for the emulator: " + systemMessage(GetLastError());
        if (CloseHandle(file) == 0 && error.empty())
            error = "cannot write " + printable(narrow(path)) + " for the emulator: " + systemMessage(GetLastError());
        return error.empty();
    }

private:
    std::wstring directory_;
    std::vector<std::wstring> files_;
};

// What the run's console control handler records, the one state it may
// touch: the first event that ends the run, and the event that wakes the
// wait for the emulator when the console closes. Made once for the life of
// the process and never closed: a handler may still be running on its own
// thread after it was removed.
constexpr long noControl = -1;
std::atomic<long> runControl{noControl};
std::atomic<bool> emulatorStarted{false};
HANDLE closingEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// After a close of the console, a logoff or a shutdown the system ends the
// process as soon as the handler returns (and at the latest 5 s after the
// event); the handler holds that back this long, so that the main thread
// can let the emulator go, remove the private directory and end the
// process itself.
constexpr DWORD closeGraceMs = 4000;
// How long the emulator, which the console tells of the close too, may take
// to end by it before it is ended.
constexpr DWORD emulatorCloseMs = 1500;

// Ctrl-C and Ctrl-Break: every program on the console gets them, so once
// the emulator runs they are its own and this one lets them pass; before
// that they end the run, as a close of the console does at any time.
BOOL WINAPI duringRun(DWORD event) {
    const bool keyboard = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (keyboard && emulatorStarted.load()) return TRUE;
    long none = noControl;
    runControl.compare_exchange_strong(none, static_cast<long>(event));
    if (!keyboard) {
        SetEvent(closingEvent());
        Sleep(closeGraceMs);
    }
    return TRUE;
}

// The console control handler around the run, set before anything of the
// run is made, so that a Ctrl-C or a close of the console before the
// emulator starts finds the private directory's removal on the way out
// (the system's default handler would end the process on the spot). A
// handler and not SetConsoleCtrlHandler(nullptr, TRUE): that flag would be
// handed down, and the emulator would ignore Ctrl-C too. Once the emulator
// runs, the handler stays until this program ends: the console hands each
// program its event on a thread of its own, and this program's may run
// only after the emulator has taken its own and ended on it; without the
// handler then, the system's default one would end this program with its
// status instead of the emulator's.
class RunControl {
public:
    RunControl() {
        runControl = noControl;
        emulatorStarted = false;
        ResetEvent(closingEvent());
        SetConsoleCtrlHandler(duringRun, TRUE);
    }
    ~RunControl() {
        if (!emulatorStarted) SetConsoleCtrlHandler(duringRun, FALSE);  // Ctrl-C ends this program again
    }
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The end of the run by the event recorded so far (PlayEnd::signal: 1
    // and the console control event, CTRL_C_EVENT being 0); 0 when none is.
    static int ending() {
        const long event = runControl.load();
        return event == noControl ? 0 : static_cast<int>(event) + 1;
    }
    // Ctrl-C and Ctrl-Break are the emulator's from now on, or again the
    // run's when it could not be started.
    static void leaveKeyboardToEmulator() { emulatorStarted = true; }
    static void takeKeyboardBack() { emulatorStarted = false; }
};

// The standard handles as the child's, made inheritable for that (the old
// consoles' handles are handed on without it and refuse the flag); output
// and error into the log when there is one (its handle is inheritable).
void handOverStandardHandles(STARTUPINFOW& startup, const EmulatorLog* log) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const bool logged = log != nullptr && log->made();
    startup.hStdOutput = logged ? reinterpret_cast<HANDLE>(log->handle()) : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = logged ? reinterpret_cast<HANDLE>(log->handle()) : GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

PathForm hostPathForm() { return PathForm::windows; }

bool settingsHoldName(const std::string& name) { return ansiText(name).has_value(); }

std::optional<std::string> findProgram(std::string_view name, const char* pathVariable,
                                       const std::string& currentDirectory) {
    for (const std::string& candidate : windowsProgramCandidates(name, pathVariable, currentDirectory))
        if (isFile(candidate)) return candidate;
    return std::nullopt;
}

std::string emulatorNotFoundText(std::string_view name, const char*, const std::string&) {
    return emulatorMissingText(std::string(name));
}

std::string emulatorMissingText(const std::string& name) {
    return "the emulator '" + printable(name) + "' was not found; " +
           std::string(dialectOfProgramName(name).installHint) +
           ", or name the emulator's .exe with --emulator CMD or KALT_EMULATOR";
}

namespace {

// The run inside RunControl: the private directory with the copy of the
// start command and the settings, then the emulator, unless an ending
// event came first.
PlayEnd runWithControl(const std::string& emulatorPath, const std::string& name, const EmulatorDialect& dialect,
                       const std::string& script, const SettingsFor& settingsFor, const EmulatorLog* log) {
    std::string error;
    PrivateDirectory directory(error);
    if (!error.empty()) return playFailure(error);
    const std::string mounted = narrow(directory.path());
    if (!isMountable(mounted)) {
        return playFailure("the emulator cannot mount the temporary folder " + printable(mounted) + " (longer than " +
                           std::to_string(longestMountablePath) + " bytes); set TEMP to a shorter folder");
    }
    // The game directory in the settings is checked before the menu
    // (main.cpp): the code page holds it; the temporary folder may not.
    const std::optional<std::string> ansiSettings = ansiText(settingsFor(mounted));
    if (!ansiSettings) {
        return playFailure("the emulator cannot read the temporary folder " + printable(mounted) +
                           ": its name holds characters that the system's code page (ANSI) has not; set TEMP to "
                           "another folder");
    }
    const std::wstring settingsPath = directory.path() + L"\\" + settingsName;
    if (!directory.write(wide(scriptCopyName), script, error) || !directory.write(settingsName, *ansiSettings, error))
        return playFailure(error);
    // Started directly, never through the command interpreter: the
    // program file is named apart from the command line, which holds
    // nothing but the program and the dialect's arguments.
    const std::wstring program = wide(emulatorPath);
    // (In the order of emulatorArguments; the settings path is UTF-16 here.)
    std::vector<std::wstring> arguments{program};
    for (std::string_view argument : dialect.argumentsBeforeSettings) arguments.push_back(wide(std::string(argument)));
    arguments.push_back(settingsPath);
    for (std::string_view argument : dialect.argumentsAfterSettings) arguments.push_back(wide(std::string(argument)));
    std::wstring commandLine = windowsCommandLine(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    handOverStandardHandles(startup, log);
    PROCESS_INFORMATION process{};
    if (const int ending = RunControl::ending(); ending != 0) return {playFailed, ending};
    RunControl::leaveKeyboardToEmulator();
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
        const DWORD err = GetLastError();
        RunControl::takeKeyboardBack();
        return playFailure(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                               ? emulatorMissingText(name)
                               : "cannot start the emulator '" + printable(name) + "': " + systemMessage(err));
    }
    CloseHandle(process.hThread);
    // A failed wait or look-up is a failure, never a status of the emulator's.
    const std::array<HANDLE, 2> waited{process.hProcess, closingEvent()};
    const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, INFINITE);
    if (ready == WAIT_OBJECT_0 + 1) {
        // The console closes: the emulator has been told too; what is
        // left of it is ended, so that its files in the directory go.
        if (WaitForSingleObject(process.hProcess, emulatorCloseMs) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, playFailed);
            WaitForSingleObject(process.hProcess, 500);
        }
        CloseHandle(process.hProcess);
        return {playFailed, RunControl::ending()};
    }
    DWORD code = 0;
    if (ready != WAIT_OBJECT_0 || GetExitCodeProcess(process.hProcess, &code) == 0) {
        const DWORD err = GetLastError();
        CloseHandle(process.hProcess);
        PlayEnd lost = playFailure("cannot wait for the emulator '" + printable(name) + "': " + systemMessage(err));
        lost.emulatorStarted = true;
        return lost;
    }
    CloseHandle(process.hProcess);
    return {static_cast<int>(code), 0, true};
}

}  // namespace

PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const EmulatorDialect& dialect, const std::string& script,
                                const SettingsFor& settingsFor, const EmulatorLog* log) {
    // The handler first, then the directory: an event that ends the run
    // finds the directory's removal on the way out.
    RunControl control;
    PlayEnd end = runWithControl(emulatorPath, name, dialect, script, settingsFor, log);
    // One that came while the emulator was not started, or a close after
    // its end, still ends the run by it.
    if (const int ending = RunControl::ending(); ending != 0 && end.signal == 0) end = {playFailed, ending};
    return end;
}

}  // namespace kalt
