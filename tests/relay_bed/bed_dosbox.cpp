#include "relay_bed/bed_dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kalt::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// DOSBox's own bound beside the test's: a run left behind ends by itself.
constexpr const char* dosboxLimitSeconds = "150";

}  // namespace

DosNode::DosNode(const RelayBed& bed, RelayBed::Ns ns, const std::string& serial, const std::string& ipxServer,
                 const std::vector<std::string>& lines) {
    for (const char* program : {"DOOM.EXE", "IPXSETUP.EXE", "SERSETUP.EXE"})
        fs::copy_file(fs::path(KALT_PLAY_IMAGE_DIR) / program, fs::path(game_.path()) / program);
    std::string conf =
        "[sdl]\nfullscreen=false\noutput=surface\n"
        "[dosbox]\nmachine=svga_s3\n"
        "[cpu]\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[sblaster]\nsbtype=none\n"
        "[gus]\ngus=false\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[serial]\nserial1=" +
        (serial.empty() ? std::string("disabled") : serial) +
        "\nserial2=disabled\n"
        "[ipx]\nipx=" +
        (ipxServer.empty() ? "false" : "true") +
        "\n"
        "[autoexec]\n"
        "mount c \"" +
        game_.path() + "\"\nc:\n";
    if (!ipxServer.empty()) conf += "ipxnet connect " + ipxServer + "\n";
    for (const std::string& line : lines) conf += line + "\n";
    conf += "exit\n";
    home_.write("dosbox.conf", conf);

    std::vector<std::string> argv = bed.under(ns);
    argv.insert(argv.end(), {"env", "HOME=" + home_.path(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                             "timeout", "-s", "KILL", dosboxLimitSeconds, KALT_DOSBOX, "-conf",
                             home_.pathOf("dosbox.conf"), "-noconsole", "-exit"});
    const std::string logPath = home_.pathOf("dosbox.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own, to end it whole
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (std::string& w : argv) args.push_back(w.data());
    args.push_back(nullptr);
    const char* const environment[] = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", nullptr};
    const int err = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), const_cast<char**>(environment));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (err != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start dosbox: ") + std::strerror(err));
    }
}

DosNode::~DosNode() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool DosNode::finish(int timeoutMs) {
    if (pid_ <= 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string DosNode::record() const {
    for (const auto& entry : fs::directory_iterator(game_.path())) {
        std::string upper = entry.path().filename().string();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "TAILS.TXT") return readFile(entry.path().string());
    }
    return "";
}

std::string DosNode::log() const { return readFileIfThere(home_.pathOf("dosbox.log")).value_or(""); }

}  // namespace kalt::test
