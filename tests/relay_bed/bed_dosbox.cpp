#include "relay_bed/bed_dosbox.h"

#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "dos/play/play_support.h"
#include "support/dosbox_settings.h"
#include "support/processes.h"

namespace kalt::test {

namespace {

namespace fs = std::filesystem;
// DOSBox's own bound beside the test's: a run left behind ends by itself.
constexpr const char* dosboxLimitSeconds = "150";

}  // namespace

DosNode::DosNode(const RelayBed& bed, RelayBed::Ns ns, const std::string& serial, const std::string& ipxServer,
                 const std::vector<std::string>& lines) {
    for (const char* program : {"DOOM.EXE", "IPXSETUP.EXE", "SERSETUP.EXE"})
        fs::copy_file(fs::path(KALT_PLAY_IMAGE_DIR) / program, fs::path(game_.path()) / program);
    std::string conf = std::string(quietDosbox) +
                       "[dosbox]\nmachine=svga_s3\n"
                       "[cpu]\ncycles=max\n"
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
    StartLogged how;
    how.truncate = true;
    how.ownGroup = true;  // to end it whole
    how.environment = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
    int error = 0;
    pid_ = startLogged(argv, home_.pathOf("dosbox.log"), how, error);
    if (pid_ < 0) throw std::runtime_error(std::string("cannot start dosbox: ") + std::strerror(error));
}

DosNode::~DosNode() { endWithin(pid_, 0, true); }

bool DosNode::finish(int timeoutMs) {
    const std::optional<int> status = endWithin(pid_, timeoutMs, true);
    pid_ = -1;
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string DosNode::record() const { return e2e::tailsIn(game_.path()).value_or(""); }

std::string DosNode::log() const { return readFileIfThere(home_.pathOf("dosbox.log")).value_or(""); }

}  // namespace kalt::test
