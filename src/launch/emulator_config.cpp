#include "launch/emulator_config.h"

#include <vector>

namespace kalt {

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    for (;;) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) return result;
        line.remove_prefix(start);
        const std::size_t end = line.find(' ');
        result.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return result;
        line.remove_prefix(end);
    }
}

std::string doublePercents(std::string_view text) {
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

}  // namespace

std::optional<GameLink> linkOfLine(std::string_view batchLine) {
    const std::vector<std::string_view> w = words(batchLine);
    if (w.empty()) return std::nullopt;
    if (w[0] == "doom.exe") return GameLink{};
    if (w[0] == "ipxsetup.exe") return GameLink{LinkKind::ipx, 0};
    if (w[0] != "sersetup.exe") return std::nullopt;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i].size() != 5 || w[i].substr(0, 4) != "-com" || w[i][4] < '1' || w[i][4] > '4') continue;
        GameLink link{LinkKind::nullModem, w[i][4] - '0'};
        if (i + 1 < w.size() && w[i + 1] == "-answer") link.kind = LinkKind::modemAnswer;
        if (i + 1 < w.size() && w[i + 1] == "-dial") link.kind = LinkKind::modemDial;
        return link;
    }
    return std::nullopt;
}

bool isMountable(std::string_view directory, PathForm form) {
    const bool absolute = form == PathForm::windows ? isAbsoluteWindowsPath(directory)
                                                    : !directory.empty() && directory.front() == '/';
    if (!absolute || directory.size() > longestMountablePath) return false;
    for (char c : directory)
        if (c == '"' || isControlByte(c)) return false;
    return true;
}

std::string_view gameProgram(const GameLink& link) {
    switch (link.kind) {
    case LinkKind::none:
        return "DOOM.EXE";
    case LinkKind::ipx:
        return "IPXSETUP.EXE";
    case LinkKind::nullModem:
    case LinkKind::modemAnswer:
    case LinkKind::modemDial:
        return "SERSETUP.EXE";
    }
    return "DOOM.EXE";
}

bool listensOnPort(const GameLink& link, const PlayOptions& options) {
    switch (link.kind) {
    case LinkKind::ipx:
    case LinkKind::nullModem:
        return options.hosts();
    case LinkKind::modemAnswer:
        return true;
    case LinkKind::none:
    case LinkKind::modemDial:
        return false;
    }
    return false;
}

std::string emulatorConfig(const GameLink& link, const PlayOptions& options, std::string_view gameDirectory,
                           const EmulatorDialect& dialect) {
    const std::string port = std::to_string(options.port);
    const std::string serial = "serial" + std::to_string(link.comPort) + "=";
    std::string text(dialect.settingsLines);
    std::string networkStep;
    switch (link.kind) {
    case LinkKind::none:
        break;
    case LinkKind::ipx:
        text += "[ipx]\nipx=true\n";
        networkStep = options.hosts() ? "ipxnet startserver " + port : "ipxnet connect " + options.join + " " + port;
        break;
    case LinkKind::nullModem:
        text += "[serial]\n" + serial + "nullmodem " +
                (options.hosts() ? "port:" + port + std::string(dialect.nullModemHostOptions)
                                 : "server:" + options.join + " port:" + port) +
                "\n";
        break;
    case LinkKind::modemAnswer:
        text += "[serial]\n" + serial + "modem listenport:" + port + "\n";
        break;
    // Dialling only: without listenport the modem also listens on port 23.
    case LinkKind::modemDial:
        text += "[serial]\n" + serial + "modem listenport:0\n";
        break;
    }
    text += "[autoexec]\n";
    if (dialect.unmountFirst) text += "mount -u c\n";
    text += "mount c \"" + doublePercents(gameDirectory) + "\"\n";
    text += "c:\n";
    if (!networkStep.empty()) text += networkStep + "\n";
    // Without call the emulator's shell never comes back from the batch file to exit.
    text += "call DSTART.BAT\n";
    text += "exit\n";
    return text;
}

}  // namespace kalt
