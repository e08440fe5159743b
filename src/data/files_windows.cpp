// The file module on Windows: the same operations as on a Unix host, on the
// Win32 file API. Names are UTF-8 in the program and UTF-16 for the
// system (base/windows_text.h converts). The file systems there ignore case, so a DOS name has one
// spelling at most; hidden and system files do not count as ordinary, and a
// reparse point (a symbolic link or junction) counts only by what it
// points to, and is never written through.

#include "data/files.h"
#include "base/windows_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kalt {

namespace {

std::wstring wide(const std::string& utf8) { return wideText(utf8); }

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool isNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_CANT_RESOLVE_FILENAME ||
           error == ERROR_INVALID_REPARSE_DATA;
}

// Whether what a reparse point leads to is a file rather than a directory;
// false when it leads nowhere. Failures other than that stop the system.
bool leadsToFile(const std::string& path, Place place) {
    Handle target(CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (target.get() == INVALID_HANDLE_VALUE) {
        target.release();
        const DWORD error = GetLastError();
        if (isNotThere(error)) return false;
        failWithWindowsError(place, error, path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(target.get(), &info) == 0) failWithWindowsError(place, GetLastError(), path);
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

constexpr DWORD notOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_DEVICE;

}  // namespace

std::vector<std::string> findAllSpellings(std::string_view upperName, Place place,
                                          const std::string& directory) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(wide(joinPath(directory, "*")).c_str(), &entry);
    std::vector<std::string> found;
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return found;  // nothing in it at all
        failWithWindowsError(place, GetLastError(), directory);
    }
    std::unique_ptr<void, BOOL (*)(HANDLE)> closer(search, FindClose);
    do {
        std::string name = utf8Text(entry.cFileName);
        if (!sameNameIgnoringCase(name, upperName) || (entry.dwFileAttributes & notOrdinary) != 0) continue;
        // A link counts by what it leads to, as on a Unix host.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            !leadsToFile(joinPath(directory, name), place))
            continue;
        found.push_back(std::move(name));
    } while (FindNextFileW(search, &entry) != 0);
    if (GetLastError() != ERROR_NO_MORE_FILES) failWithWindowsError(place, GetLastError(), directory);
    std::sort(found.begin(), found.end());
    return found;
}

int openOrdinaryForReading(const std::string& path, Place place) {
    Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        failWithWindowsError(place, GetLastError(), path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || GetFileInformationByHandle(file.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) failWithErrno(place, errno, path);
    file.release();  // the descriptor owns it now
    return fd;
}

std::size_t readSome(int fd, char* buffer, std::size_t want, Place place, const std::string& path) {
    const int got = _read(fd, buffer, static_cast<unsigned>(want));
    if (got < 0) failWithErrno(place, errno, path);
    return static_cast<std::size_t>(got);
}

void removeOrdinaryFile(const std::string& path, Place place) {
    const std::wstring name = wide(path);
    if (DeleteFileW(name.c_str()) != 0) return;
    DWORD error = GetLastError();
    // Unlike unlink, DeleteFile refuses a read-only file: it loses that
    // attribute first.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0 &&
            DeleteFileW(name.c_str()) != 0)
            return;
        error = GetLastError();
    }
    if (!isNotThere(error)) failWithWindowsError(place, error, path);
}

void appendToOrdinaryFile(const std::string& path, std::string_view bytes, const AppendPlaces& places) {
    const std::wstring name = wide(path);
    // DELETE: a file this call created can be removed through its handle,
    // so a name swapped in meanwhile is never touched. A reparse point is
    // opened as itself, never followed.
    const DWORD access = GENERIC_WRITE | DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    Handle file;
    bool created = false;
    for (int round = 0; !file; ++round) {
        HANDLE opened = CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
        DWORD error = GetLastError();
        created = opened != INVALID_HANDLE_VALUE;
        if (!created && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
            opened = CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
            error = GetLastError();
            if (opened == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND && round == 0) continue;
        }
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                throw FatalError(errors::accessRefused, places.open, 0, path);
            failWithWindowsError(places.open, error, path);
        }
        file.reset(opened);
    }

    auto removeCreated = [&] {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    };
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER oldSize{};
    if (GetFileInformationByHandle(file.get(), &info) == 0 || GetFileSizeEx(file.get(), &oldSize) == 0) {
        const DWORD error = GetLastError();
        if (created) removeCreated();
        failWithWindowsError(places.open, error, path);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        throw FatalError(errors::accessRefused, places.open, 0, path);

    // Leaves no half-written bytes behind a failure: through the file's
    // handle, or after a failed close through a handle of the name again
    // when it still leads to the same file (volume and file index).
    auto undoThrough = [&](HANDLE handle) {
        if (created) {
            FILE_DISPOSITION_INFO remove{TRUE};
            SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
        } else if (SetFilePointerEx(handle, oldSize, nullptr, FILE_BEGIN) != 0) {
            SetEndOfFile(handle);
        }
    };
    auto undo = [&] { undoThrough(file.get()); };
    auto undoAfterClose = [&] {
        Handle again(CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
        if (again.get() == INVALID_HANDLE_VALUE) {
            again.release();
            return;
        }
        BY_HANDLE_FILE_INFORMATION now{};
        if (GetFileInformationByHandle(again.get(), &now) != 0 &&
            now.dwVolumeSerialNumber == info.dwVolumeSerialNumber && now.nFileIndexHigh == info.nFileIndexHigh &&
            now.nFileIndexLow == info.nFileIndexLow)
            undoThrough(again.get());
    };
    if (SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END) == 0) {
        const DWORD error = GetLastError();
        undo();
        failWithWindowsError(places.write, error, path);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        const bool wrote = WriteFile(file.get(), bytes.data() + done, want, &written, nullptr) != 0;
        if (!wrote || written == 0) {
            // No progress at all: the disk took nothing.
            const DWORD error = wrote ? DWORD{ERROR_DISK_FULL} : GetLastError();
            undo();
            failWithWindowsError(places.write, error, path);
        }
        done += written;
    }
    if (CloseHandle(file.release()) == 0) {
        const DWORD error = GetLastError();
        undoAfterClose();
        failWithWindowsError(places.close, error, path);
    }
}

std::optional<std::string> findDirectorySpelling(std::string_view, const std::string&) { return std::nullopt; }

}  // namespace kalt
