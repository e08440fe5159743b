// The Windows form of the emulator run against the system (under wine in
// the tests): the program found on PATH as a file, the command lines read
// back by the system's own parser, the port check with Winsock, this
// machine's addresses and the wait for an IPX server.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/windows_text.h"
#include "play/emulator/emulator_run.h"
#include "play/emulator/windows_command.h"
#include "play/join_wait.h"
#include "play/net/ipx_probe.h"
#include "play/net/local_addresses.h"
#include "wire/socket.h"
#include "play/play.h"

using namespace kalt;

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("kalt-play-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const {
        const fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "MZ";
        return p.string();
    }
    std::string dir(const std::string& name) const {
        fs::create_directories(path_ / name);
        return (path_ / name).string();
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

TEST(PlayWindows, FindsTheEmulatorAsAFileOnPath) {
    TempDir t;
    const std::string emu = t.dir("emu");
    const std::string found = t.file("emu\\dosbox.exe");
    t.file("emu\\dosbox.bat");
    t.dir("first\\dosbox.exe");  // a directory of that name does not count
    const std::string first = t.path() + "\\first";
    const std::string path = first + ";" + t.path() + "\\none;\"" + emu + "\"";
    EXPECT_EQ(findProgram("dosbox", path.c_str(), "C:\\"), found);
    EXPECT_EQ(findProgram("DOSBOX.EXE", path.c_str(), "C:\\"), t.path() + "\\emu\\DOSBOX.EXE");
    EXPECT_EQ(findProgram("dosbox.bat", path.c_str(), "C:\\"), std::nullopt);
    EXPECT_EQ(findProgram("dosbox", first.c_str(), "C:\\"), std::nullopt);
    EXPECT_EQ(findProgram("dosbox", nullptr, t.path()), std::nullopt);
    // With a path: that file, a relative one from the current directory.
    EXPECT_EQ(findProgram(found, nullptr, "C:\\"), found);
    EXPECT_EQ(findProgram("emu\\dosbox", nullptr, t.path()), found);
    EXPECT_EQ(findProgram("emu\\dosbox", path.c_str(), "C:\\"), std::nullopt);
}

// What the system's parser makes of the command lines: the arguments
// exactly as they were.
TEST(PlayWindows, CommandLinesReadBackAsTheArguments) {
    const std::wstring program = L"C:\\Program Files\\DOSBox-0.74\\DOSBox.exe";
    const std::wstring arguments[] = {L"-conf",
                                      L"C:\\Temp\\a b\\emulator.conf",
                                      L"",
                                      L"a b",
                                      L"a\tb",
                                      L"C:\\My Dir\\",
                                      L"C:\\My Dir\\\\",
                                      L"say \"hi\"",
                                      L"a\\\"b",
                                      L"a\\\\b c",
                                      L"\"",
                                      L"\\\\server\\share\\",
                                      L"a&b|c>d^e%f%"};
    for (const std::wstring& argument : arguments) {
        const std::wstring line = windowsCommandLine({program, argument, L"-x"});
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        const std::vector<std::wstring> read(argv, argv + count);
        LocalFree(argv);
        EXPECT_EQ(read, (std::vector<std::wstring>{program, argument, L"-x"})) << testing::PrintToString(line);
    }
}

// A port held by a socket of this process (UDP bound, TCP listening) is
// not free; once that socket is closed it is.
TEST(PlayWindows, PortCheckSeesAHeldPort) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    for (const bool udp : {true, false}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        SOCKET held = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        ASSERT_NE(held, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (!udp) {
            ASSERT_EQ(listen(held, 1), 0);
        }
        int size = sizeof address;
        ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const int port = ntohs(address.sin_port);
        EXPECT_FALSE(net::portIsFree(port, udp)) << port;
        closesocket(held);
        EXPECT_TRUE(net::portIsFree(port, udp)) << port;
    }
    WSACleanup();
}

// The adapters' addresses come as dotted quads, each with its adapter's
// name.
TEST(PlayWindows, LocalAddressesAreIpv4AddressesWithTheirAdapters) {
    for (const LocalAddress& a : localAddresses()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.address.c_str(), &parsed), 1) << a.address;
        EXPECT_FALSE(a.interfaceName.empty()) << a.address;
    }
}

// A UDP socket of this process on 127.0.0.1 and its port.
struct UdpSocket {
    UdpSocket() {
        s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot bind a test socket";
        port = ntohs(address.sin_port);
    }
    ~UdpSocket() { closesocket(s); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    SOCKET s = INVALID_SOCKET;
    int port = 0;
};

// The console's control handler thread that ran the test's handler, so
// that the test can wait until every handler after it has run too.
HANDLE controlThread = nullptr;
BOOL WINAPI seeControl(DWORD) {
    controlThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    return FALSE;  // on to the next handler: the run's
}

// A Ctrl-C once the private directory is made, before the emulator
// starts, ends the run as Ctrl-C ends a program (exit by the event), with
// the directory removed and the emulator never started: its stand-in
// would leave EMULATOR.TXT in the current directory.
TEST(PlayWindows, CtrlCBeforeTheEmulatorStartsEndsTheRunAndTheDirectoryGoes) {
    // A console of the test's own, which GenerateConsoleCtrlEvent needs
    // (under ctest the one wine gives refuses it).
    FreeConsole();
    ASSERT_NE(AllocConsole(), 0);
    TempDir work;
    const std::wstring before = fs::current_path().wstring();
    ASSERT_NE(SetCurrentDirectoryW(fs::path(work.path()).wstring().c_str()), 0);
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    const std::string standin = (fs::path(self).parent_path() / "emulator_standin.exe").string();
    ASSERT_TRUE(fs::exists(standin)) << standin;

    std::string directory;
    testing::internal::CaptureStderr();
    const PlayEnd end = runEmulatorWithSettings(standin, "emulator_standin", fallbackDialect(), "doom.exe\r\n",
                                                [&](const std::string& made) {
                                                    directory = made;
                                                    SetConsoleCtrlHandler(seeControl, TRUE);
                                                    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                                                    for (int i = 0; i < 500 && controlThread == nullptr; ++i) Sleep(10);
                                                    if (controlThread != nullptr)
                                                        WaitForSingleObject(controlThread, 5000);
                                                    SetConsoleCtrlHandler(seeControl, FALSE);
                                                    return std::string("[autoexec]\n");
                                                });
    const std::string said = testing::internal::GetCapturedStderr();
    SetCurrentDirectoryW(before.c_str());
    ASSERT_NE(controlThread, nullptr) << "the console gave no Ctrl-C";
    CloseHandle(controlThread);
    EXPECT_EQ(end.exitStatus, playFailed);
    EXPECT_EQ(end.signal, CTRL_C_EVENT + 1);
    EXPECT_EQ(said, "");
    ASSERT_FALSE(directory.empty());
    EXPECT_FALSE(fs::exists(fs::path(wideText(directory)))) << directory;
    EXPECT_TRUE(fs::exists(fs::path(wideText(directory)).parent_path()));
    EXPECT_FALSE(fs::exists(fs::path(work.path()) / "EMULATOR.TXT"));
}

// The wait for an IPX server with Winsock: a stand-in that answers one
// registration as DOSBox does is found; a closed port is given up on.
TEST(PlayWindows, WaitForIpxServerFindsItOrGivesUp) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        UdpSocket server;
        std::thread answer([&server] {
            std::vector<unsigned char> datagram(1500);
            sockaddr_in from{};
            int size = sizeof from;
            const int got = recvfrom(server.s, reinterpret_cast<char*>(datagram.data()), 1500, 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
            if (got < 0) return;
            std::vector<unsigned char> reply = ipxRegistration();
            std::memcpy(&reply[10], &from.sin_addr, 4);
            std::memcpy(&reply[14], &from.sin_port, 2);
            sendto(server.s, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0,
                   reinterpret_cast<const sockaddr*>(&from), size);
        });
        std::string error;
        EXPECT_TRUE(waitForHostAt(LinkKind::ipx, "127.0.0.1", server.port, 5, error)) << error;
        answer.join();
    }
    int closed = 0;
    {
        UdpSocket gone;
        closed = gone.port;
    }
    std::string error;
    EXPECT_FALSE(waitForHostAt(LinkKind::ipx, "127.0.0.1", closed, 1, error));
    EXPECT_EQ(error, "the IPX server at 127.0.0.1:" + std::to_string(closed) +
                         " (UDP) did not answer within 1 seconds; the host starts first (kaltstartbord --play --host)");
    WSACleanup();
}

}  // namespace
