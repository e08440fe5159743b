// A stand-in for the DOS emulator in the Windows end-to-end tests: writes
// the arguments it was given, one a line, then a line "--" and the text
// of the file named after -conf, then a line "--" and the text of the
// DSTART.BAT beside that file, into EMULATOR.TXT in the current
// directory, and exits with the status in KALT_STANDIN_STATUS (0 when
// unset). Like DOSBox it reads its arguments and the settings with the
// narrow calls (the ANSI code page), and so looks for the directory of the
// settings' "mount c" line: the record ends with "mount: found" or
// "mount: missing". With KALT_STANDIN_AWAIT_CTRL_C set it first shows
// "Waiting for Ctrl-C" on the console (not on its standard output, which
// is the emulator's log) and waits up to 20 seconds for it; the record
// then ends with the line "Ctrl-C" when it came.
//
// Asked for --version it answers as DOSBox-X does on Windows when
// KALT_STANDIN_DOSBOX_X is set: a blank line and "DOSBox-X version ..." on
// standard error and exit status 1, after a wait for Enter (DOSBox-X's
// comes after its answer; this one's before it, so that it names itself
// only when its standard input is closed); otherwise it says nothing and
// exits 0. It records nothing then.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HANDLE controlC = nullptr;

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    SetEvent(controlC);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        if (std::getenv("KALT_STANDIN_DOSBOX_X") == nullptr) return 0;
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {}
        std::fputs("\nDOSBox-X version 2026.08.02 SDL2, 64-bit\n", stderr);
        return 1;
    }
    std::string record;
    const char* conf = nullptr;
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record += '\n';
        if (std::strcmp(argv[i - 1], "-conf") == 0) conf = argv[i];
    }
    record += "--\n";
    const auto append = [&record](const std::string& path) {
        if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) record.append(buffer, got);
            std::fclose(in);
        }
    };
    if (conf != nullptr) {
        append(conf);
        record += "--\n";
        const std::string settings = conf;
        append(settings.substr(0, settings.find_last_of('\\') + 1) + "DSTART.BAT");
    }
    const std::string mount = "\nmount c \"";
    if (const std::size_t at = record.find(mount); at != std::string::npos) {
        const std::size_t start = at + mount.size();
        const std::string directory = record.substr(start, record.find('"', start) - start);
        const DWORD attributes = GetFileAttributesA(directory.c_str());
        const bool found = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        record += found ? "mount: found\n" : "mount: missing\n";
    }
    if (std::getenv("KALT_STANDIN_AWAIT_CTRL_C") != nullptr) {
        controlC = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(onControl, TRUE);
        // On the console itself, as an emulator's window shows: its
        // standard output is the log.
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        if (console != INVALID_HANDLE_VALUE) {
            WriteFile(console, "Waiting for Ctrl-C\r\n", 20, &written, nullptr);
            CloseHandle(console);
        }
        if (WaitForSingleObject(controlC, 20000) == WAIT_OBJECT_0) record += "Ctrl-C\n";
    }
    std::FILE* out = std::fopen("EMULATOR.TXT", "wb");
    if (out == nullptr) return 99;
    std::fwrite(record.data(), 1, record.size(), out);
    std::fclose(out);
    const char* status = std::getenv("KALT_STANDIN_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
