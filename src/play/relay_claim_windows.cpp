// The host's claims on Windows: %LOCALAPPDATA%\kaltstartbord\relay-rooms,
// written as a new file (CREATE_NEW) moved over the old one.

#include <windows.h>

#include "base/system.h"
#include "base/windows_text.h"
#include "play/emulator/emulator_log.h"
#include "play/relay_claim.h"

namespace kalt {

namespace {

constexpr const char* fileName = "relay-rooms";
constexpr DWORD longestFile = 16384;

std::optional<std::string> stateDirectory() { return windowsLogDirectory(environment("LOCALAPPDATA")); }

std::string readClaimsFile(const std::string& path) {
    // A link at this name is opened itself and not followed. A file that is missing or cannot be
    // opened reads as empty text, so the host starts with no rooms and a new key.
    HANDLE file = CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string text;
    LARGE_INTEGER size{};
    // The size is checked before the text is allocated; a longer file counts as empty.
    if (GetFileSizeEx(file, &size) != 0 && size.QuadPart >= 0 && size.QuadPart <= longestFile) {
        text.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        if (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) == 0) got = 0;
        // Cut to the bytes that arrived, so a short or failed read leaves no zero bytes for the
        // parser.
        text.resize(got);
    }
    CloseHandle(file);
    return text;
}

}  // namespace

RelayClaims loadRelayClaims() {
    RelayClaims claims;
    if (const std::optional<std::string> directory = stateDirectory())
        claims = parseRelayClaims(readClaimsFile(*directory + "\\" + fileName));
    // The new key exists only in the returned claims until saveRelayClaims writes it.
    if (claims.key.empty()) claims.key = newRelayKey();
    return claims;
}

bool saveRelayClaims(const RelayClaims& claims) {
    const std::optional<std::string> directory = stateDirectory();
    if (!directory) return false;
    // Only the last directory of the path is made: with its parent missing, the save fails.
    if (CreateDirectoryW(wideText(*directory).c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const std::string path = *directory + "\\" + fileName;
    // The process id keeps two running games from writing the same new file; CREATE_NEW fails on a
    // name already there.
    const std::string fresh = path + "." + std::to_string(GetCurrentProcessId()) + ".new";
    HANDLE file =
        CreateFileW(wideText(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string text = formatRelayClaims(claims);
    DWORD wrote = 0;
    const bool written =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) != 0 && wrote == text.size();
    // The file was opened with no sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(file);
    // The old claims stay in place until the move succeeds; after a failure only the new file is
    // deleted.
    if (!written || MoveFileExW(wideText(fresh).c_str(), wideText(path).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        DeleteFileW(wideText(fresh).c_str());
        return false;
    }
    return true;
}

}  // namespace kalt
