#include "batch/script_file.h"

#include "data/files.h"
#include "batch/game_line.h"
#include "settings/play_options.h"

namespace kalt {

namespace {

constexpr const char* scriptName = "DSTART.BAT";

}  // namespace

void removeStaleScript(const std::string& directory) {
    for (const std::string& name : findAllSpellings(scriptName, Place::staleScriptSearch, directory))
        removeOrdinaryFile(joinPath(directory, name), Place::staleScriptDelete);
}

void writeScript(const std::string& line, const std::string& directory) {
    // Always the upper-case name. At start-up every spelling was removed,
    // so another one can only have appeared while the menu ran; it is not
    // ours and is left alone.
    appendToOrdinaryFile(joinPath(directory, scriptName), line + "\r\n",
                         {Place::scriptOpen, Place::scriptWrite, Place::scriptClose});
}

LaunchResult launchRefusal(const LaunchSettings& settings, const Tables& tables, bool play) {
    const TextRest& rest = settings.dialNumberRest;
    if (dialsNumber(settings) && !hasDialNumber(settings.dialNumber, rest))
        return {LaunchResult::Refusal::noDialNumber};
    if (dialsNumber(settings) && !dialNumberIsSafe(settings.dialNumber, rest))
        return {LaunchResult::Refusal::unsafeDialNumber};
    if (const std::uint64_t over = tailOverDosLimit(settings, tables); over > 0)
        return {LaunchResult::Refusal::tailTooLong, over};
    if (play && dialsNumber(settings) && !isDialTarget(settings.dialNumber))
        return {LaunchResult::Refusal::dialNotHost};
    return {};
}

LaunchResult launchGame(const LaunchSettings& settings, const Tables& tables, const std::string& directory,
                        bool play) {
    LaunchResult result = launchRefusal(settings, tables, play);
    if (result.launched()) writeScript(batchLine(settings, tables), directory);
    return result;
}

}  // namespace kalt
