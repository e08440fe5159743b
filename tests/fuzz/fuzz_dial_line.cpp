// libFuzzer target for the modem screen's line editor and the start command
// behind it: the input is the keys pressed on the modem screen (typed dial
// numbers with any bytes, keys without a character, ESC and backspace in
// the line editor, the screen's own keys, RETURN). Whatever the keys, a
// launch either is refused and writes nothing, or DSTART.BAT holds exactly
// one DOS command: the sersetup.exe line the settings give, every '%' of it
// doubled, no '<', '>', '|', '&', '^' and no control byte but the CR LF at
// its end, and a command tail DOS passes on whole (126 characters, '%%'
// counting as one).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/phone_book.h"
#include "batch/game_line.h"
#include "menus/menus.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "support/game_dir.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct OutOfKeys {};

// The phone book every run starts with: an ordinary entry, one with a '%',
// one that may not be dialled, one longer than DOS passes on.
const std::string phoneBook = "Ada Quist          555-0199\r\n"
                              "Percent Pete       555%PATH%\r\n"
                              "Angle Anna         555>NUL\r\n"
                              "Far Away           " + std::string(90, '9') + "\r\n";

// The line as written: "%%" back to "%", with every run of '%' of even length.
std::string undoubled(std::string_view line) {
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        plain += line[i];
        if (line[i] != '%') continue;
        check(i + 1 < line.size() && line[i + 1] == '%');
        ++i;
    }
    return plain;
}

void checkWritten(const kalt::test::GameDir& dir, const kalt::LaunchSettings& settings, const kalt::Tables& tables) {
    const std::string text = dir.readIfThere("DSTART.BAT").value_or("");
    check(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    const std::string_view line = std::string_view(text).substr(0, text.size() - 2);
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 32 && byte != 127 && c != '<' && c != '>' && c != '|' && c != '&' && c != '^');
    }
    check(line.substr(0, 13) == "sersetup.exe ");
    const std::string plain = undoubled(line);
    check(plain == kalt::buildGameLine(settings, tables));
    check(plain.size() - std::string_view("sersetup.exe").size() <= kalt::dosTailLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalt::Tables tables;
    kalt::fillFixedTables(tables);
    kalt::readPhoneBook(phoneBook, tables);
    kalt::LaunchSettings settings;
    kalt::resetSettings(settings);
    kalt::Screen screen;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && i + 1 < size) {
            screen.queueKey(kalt::keys::scan(data[++i]));  // a key without a character
        } else {
            screen.queueKey(std::string(1, static_cast<char>(data[i])));
        }
    }
    screen.setKeyFeed([](kalt::Screen&) { throw OutOfKeys{}; });
    kalt::test::GameDir dir;  // a fresh one for each run, removed again at its end
    kalt::MenuContext context{screen, settings, tables};
    context.directory = dir.path();

    bool launched = false;
    try {
        launched = kalt::runModemScreen(context) == kalt::ScreenExit::launched;
    } catch (const OutOfKeys&) {
    }
    check(launched == dir.exists("DSTART.BAT"));
    if (launched) checkWritten(dir, settings, tables);
    return 0;
}
