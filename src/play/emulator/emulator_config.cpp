/*
 * Builds the configuration text that makes the emulator mount two directories, set up the link and
 * run the start command. The link kind decides the settings section and, for IPX alone, a command
 * held back in networkStep until the drives are mounted. isMountable is the check a directory must
 * pass before it is placed between quotes in a mount line.
 */
#include "play/emulator/emulator_config.h"

#include "batch/game_line.h"

namespace kalt {

bool isMountable(std::string_view directory, PathForm form) {
    const bool absolute = form == PathForm::windows ? isAbsoluteWindowsPath(directory)
                                                    : !directory.empty() && directory.front() == '/';
    // The limit is inclusive: 238 bytes pass, 239 do not.
    if (!absolute || directory.size() > longestMountablePath) return false;
    // A quote would end the quoted mount argument early, and a line break would split the command
    // in two.
    for (char c : directory)
        if (c == '"' || isControlByte(c)) return false;
    return true;
}

std::string emulatorConfig(const GameLink& link, const PlayOptions& options, std::string_view gameDirectory,
                           std::string_view scriptDirectory, const EmulatorDialect& dialect) {
    const std::string port = std::to_string(options.port);
    // With comPort 2 this gives "serial2=", the key that the null-modem and modem cases share.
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
        // On port 5000 and COM1 a host gets "serial1=nullmodem port:5000" plus the dialect's
        // options; a joiner gets "server:" with the host's name before the port.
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
    // Empty for every link but IPX, whose network must be up before the start command runs.
    if (!networkStep.empty()) text += networkStep + "\n";
    // Run from C:, where the game's programs are. Without call the
    // emulator's shell never comes back from the batch file to exit.
    text += "call " + drive + ":\\" + scriptCopyName + "\n";
    text += "exit\n";
    return text;
}

}  // namespace kalt
