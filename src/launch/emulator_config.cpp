#include "launch/emulator_config.h"

namespace kalt {

namespace {

std::string doublePercents(std::string_view text) {
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

}  // namespace

GameLink linkOfSettings(const LaunchSettings& settings) {
    if (settings.singlePlayer == 1) return GameLink{};
    if (settings.network != 0) return GameLink{LinkKind::ipx, 0};
    GameLink link{LinkKind::nullModem, settings.comPort};
    if (settings.nullModem == 0 && settings.answerMode == 1) link.kind = LinkKind::modemAnswer;
    if (settings.nullModem == 0 && settings.answerMode == 0) link.kind = LinkKind::modemDial;
    return link;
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
                           std::string_view scriptDirectory, const EmulatorDialect& dialect) {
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
    const std::string drive(1, scriptDrive);
    // The player's own settings may have mounted these drives already.
    if (dialect.unmountFirst) text += "mount -u c\n";
    text += "mount c \"" + doublePercents(gameDirectory) + "\"\n";
    if (dialect.unmountFirst) text += "mount -u " + drive + "\n";
    text += "mount " + drive + " \"" + doublePercents(scriptDirectory) + "\"\n";
    text += "c:\n";
    if (!networkStep.empty()) text += networkStep + "\n";
    // Run from C:, where the game's programs are. Without call the
    // emulator's shell never comes back from the batch file to exit.
    text += "call " + drive + ":\\" + scriptCopyName + "\n";
    text += "exit\n";
    return text;
}

}  // namespace kalt
