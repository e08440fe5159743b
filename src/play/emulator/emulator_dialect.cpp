#include "play/emulator/emulator_dialect.h"

#include <array>
#include <cstdio>

#include "base/ascii.h"
#include "base/failure.h"
#include "base/message_lines.h"

namespace kalt {

namespace {

// DOSBox 0.74: "DOSBox version 0.74-3, copyright ..." on standard output.
// -userconf reads the player's own settings (~/.dosbox), -conf ours over
// them; the [autoexec] sections of both run, the player's first.
constexpr std::array<std::string_view, 1> dosboxNames{"dosbox"};
constexpr std::array<std::string_view, 2> userSettingsThenOurs{"-userconf", "-conf"};

// DOSBox Staging: "dosbox-staging, version 0.82.2" (its program is named
// dosbox too). It always reads the player's primary settings file (and a
// dosbox.conf in the working directory), then each -conf; -userconf is not
// one of its options. It joins the [autoexec] sections of all of them
// unless the last word on autoexec_section is "overwrite": then only ours
// runs, so a player's [autoexec] that starts a program or exits cannot
// keep our mount and DSTART.BAT from running. The rest of the player's
// settings stay.
constexpr std::array<std::string_view, 1> stagingNames{"dosbox-staging"};
constexpr std::array<std::string_view, 1> settingsOnly{"-conf"};

// DOSBox-X: "DOSBox-X version 2026.08.02 SDL2, 64-bit" on standard error
// after a blank line, exit status 1. With -conf alone it reads no other
// settings file, so -userconf comes first: the player's own settings from
// the user profile, ours over them. -exit ends it after the [autoexec],
// -fastlaunch skips the start-up logo, -nopromptfolder keeps the Windows
// form from asking for a working folder. Its null-modem host drops every
// peer but 127.0.0.1 unless the line holds nonlocal:1.
constexpr std::array<std::string_view, 1> dosboxXNames{"dosbox-x"};
constexpr std::array<std::string_view, 3> dosboxXAfterSettings{"-exit", "-fastlaunch", "-nopromptfolder"};

#ifdef _WIN32
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

// The install hint of this system.
constexpr std::string_view hint(std::string_view unixForm, std::string_view windowsForm) {
    return onWindows ? windowsForm : unixForm;
}

// The first is the fallback.
constexpr std::array<EmulatorDialect, 3> dialects{{
    {.name = "DOSBox 0.74",
     .versionMark = "DOSBox version 0.74",
     .displayName = "DOSBox",
     .versionPrefix = "DOSBox version ",
     .programNames = dosboxNames,
     .argumentsBeforeSettings = userSettingsThenOurs,
     .argumentsAfterSettings = {},
     .settingsLines = "",
     .nullModemHostOptions = "",
     .unmountFirst = true,
     .installHint = hint("install DOSBox (on Debian: sudo apt-get install dosbox)",
                         "install DOSBox and put its folder (with dosbox.exe) on PATH")},
    {.name = "DOSBox Staging",
     .versionMark = "dosbox-staging, version",
     .displayName = "DOSBox Staging",
     .versionPrefix = "dosbox-staging, version ",
     .programNames = stagingNames,
     .argumentsBeforeSettings = settingsOnly,
     .argumentsAfterSettings = {},
     .settingsLines = "[dosbox]\nautoexec_section = overwrite\n",
     .nullModemHostOptions = "",
     .unmountFirst = true,
     .installHint = hint("install DOSBox Staging (https://www.dosbox-staging.org)",
                         "install DOSBox Staging and put its folder (with dosbox.exe) on PATH")},
    {.name = "DOSBox-X",
     .versionMark = "DOSBox-X version",
     .displayName = "DOSBox-X",
     .versionPrefix = "DOSBox-X version ",
     .programNames = dosboxXNames,
     .argumentsBeforeSettings = userSettingsThenOurs,
     .argumentsAfterSettings = dosboxXAfterSettings,
     .settingsLines = "",
     .nullModemHostOptions = " nonlocal:1",
     .unmountFirst = true,
     .installHint = hint("install DOSBox-X (https://dosbox-x.com)",
                         "install DOSBox-X and put its folder (with dosbox-x.exe) on PATH")},
}};

}  // namespace

std::span<const EmulatorDialect> emulatorDialects() { return dialects; }

const EmulatorDialect& fallbackDialect() { return dialects.front(); }

namespace {

// The first line of `versionOutput` that is not blank, without its line
// end; empty when there is none.
std::string_view firstLine(std::string_view versionOutput) {
    std::string_view rest = versionOutput;
    for (;;) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() || end == std::string_view::npos) return line;
        rest.remove_prefix(end + 1);
    }
}

const EmulatorDialect* dialectOfLine(std::string_view line) {
    if (line.empty()) return nullptr;
    for (const EmulatorDialect& dialect : dialects)
        if (line.starts_with(dialect.versionMark)) return &dialect;
    return nullptr;
}

bool isVersionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view(".-_+~").find(c) != std::string_view::npos;
}

// The version after `prefix` in `line` (see identityOfVersionOutput).
std::string versionAfter(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return "";
    line.remove_prefix(prefix.size());
    const std::string_view version = line.substr(0, line.find_first_of(" ,("));
    if (version.empty() || version.size() > versionLengthLimit) return "";
    for (char c : version)
        if (!isVersionCharacter(c)) return "";
    return std::string(version);
}

}  // namespace

const EmulatorDialect* dialectOfVersionOutput(std::string_view versionOutput) {
    return dialectOfLine(firstLine(versionOutput));
}

const EmulatorDialect& EmulatorIdentity::spokenTo() const { return dialect != nullptr ? *dialect : fallbackDialect(); }

EmulatorIdentity identityOfVersionOutput(std::string_view versionOutput) {
    const std::string_view line = firstLine(versionOutput);
    EmulatorIdentity identity;
    identity.dialect = dialectOfLine(line);
    if (identity.dialect != nullptr) identity.version = versionAfter(line, identity.dialect->versionPrefix);
    return identity;
}

std::string emulatorDisplayName(const EmulatorIdentity& identity) {
    if (identity.dialect == nullptr)
        return "Unknown emulator (spoken to as " + std::string(fallbackDialect().name) + ")";
    std::string name(identity.dialect->displayName);
    if (!identity.version.empty()) name += " " + identity.version;
    return name;
}

const EmulatorDialect& dialectOfProgramName(std::string_view program) {
    const std::size_t slash = program.find_last_of("/\\");
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    if (program.size() > 4 && sameInAsciiCase(program.substr(program.size() - 4), ".exe")) program.remove_suffix(4);
    for (const EmulatorDialect& dialect : dialects)
        for (std::string_view name : dialect.programNames)
            if (sameInAsciiCase(program, name)) return dialect;
    return fallbackDialect();
}

std::vector<std::string> emulatorArguments(const EmulatorDialect& dialect, const std::string& settingsPath) {
    std::vector<std::string> arguments(dialect.argumentsBeforeSettings.begin(), dialect.argumentsBeforeSettings.end());
    arguments.push_back(settingsPath);
    arguments.insert(arguments.end(), dialect.argumentsAfterSettings.begin(), dialect.argumentsAfterSettings.end());
    return arguments;
}

std::string unknownEmulatorText(const std::string& name) {
    std::string known;
    for (std::size_t i = 0; i < dialects.size(); ++i) {
        if (i != 0) known += i + 1 == dialects.size() ? " or " : ", ";
        known += dialects[i].name;
    }
    return "the emulator '" + printable(name) + "' did not name itself " + known + " on --version; it gets the " +
           std::string(fallbackDialect().name) + " settings";
}

std::string unaskedEmulatorText(const std::string& name, const std::string& why) {
    return "could not ask the emulator '" + printable(name) + "' which it is (" + why + "); speaking to it as " +
           std::string(fallbackDialect().name);
}

EmulatorIdentity identityOfAnswer(const VersionAnswer& answer, const std::string& name, std::string& line) {
    line.clear();
    EmulatorIdentity identity = identityOfVersionOutput(answer.output);
    if (identity.dialect != nullptr || answer.interrupted) return identity;
    if (!answer.startError.empty()) {
        // Said by the run, which starts it the same way, in its one line.
    } else if (!answer.ended && answer.output.find_first_not_of("\r\n") == std::string::npos) {
        line = unaskedEmulatorText(name, "no answer to --version within " +
                                             std::to_string(versionWaitMilliseconds / 1000) + " seconds");
    } else {
        line = unknownEmulatorText(name);
    }
    return identity;
}

EmulatorIdentity identifyEmulator(const std::string& emulatorPath, const std::string& name) {
    std::string line;
    EmulatorIdentity identity = identityOfAnswer(emulatorVersionOutput(emulatorPath), name, line);
    if (!line.empty()) writeWrapped(stderr, "kaltstartbord: " + line + "\n");
    return identity;
}

}  // namespace kalt
