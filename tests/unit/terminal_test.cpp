// The terminal back end on a pseudo-terminal of its own: modes set and
// restored, keys read and decoded, signals recorded and acted on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/screen.h"
#include "screen/terminal.h"

using namespace kalt;

namespace {

class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) std::abort();
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        resize(25, 80);
    }
    ~Pty() {
        close(slave_);
        close(master_);
    }
    int slave() const { return slave_; }
    void resize(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    void type(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    // Everything the program has written so far.
    std::string output() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

void (*handlerOf(int signo))(int) {
    struct sigaction action {};
    sigaction(signo, nullptr, &action);
    return action.sa_handler;
}

}  // namespace

TEST(Terminal, KnowsTheTerminalTypesThatCannotPlaceTheCursor) {
    struct Case {
        const char* term;  // nullptr: unset
        bool places;
    } cases[] = {
        {"xterm-256color", true}, {"linux", true},    {"screen", true},      {"vt100", true},
        {"dumber", true},         {"dumb", false},    {"dumb-emacs-ansi", false},
        {"unknown", false},       {"", false},        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Terminal::placesCursor(c.term), c.places) << (c.term ? c.term : "unset");
}

TEST(Terminal, StartsRawAndFinishRestoresEverything) {
    Pty pty;
    const termios before = pty.modes();
    const auto intHandler = handlerOf(SIGINT);
    Screen screen;
    {
        Terminal terminal{pty.slave(), pty.slave()};
        terminal.start();
        const termios raw = pty.modes();
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
        EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C and Ctrl-Z still raise signals
        EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
        EXPECT_NE(handlerOf(SIGINT), intHandler);
        const std::string setup = pty.output();
        EXPECT_TRUE(contains(setup, "\x1b[?25l"));
        EXPECT_TRUE(contains(setup, "\x1b[?7l"));

        screen.moveCursor(11, 1);
        terminal.finish(screen);
        const std::string end = pty.output();
        EXPECT_TRUE(contains(end, "\x1b[2J"));      // the last frame, a full one here
        EXPECT_TRUE(contains(end, "\x1b[11H\x1b[0m"));  // cursor at the model's, colours reset
        EXPECT_TRUE(contains(end, "\x1b[?7h"));
        EXPECT_TRUE(contains(end, "\x1b[?25h"));
        terminal.finish(screen);
        terminal.restore();
        EXPECT_EQ(pty.output(), "");  // once only
    }
    const termios after = pty.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(handlerOf(SIGINT), intHandler);
}

TEST(Terminal, DestructorRestoresWithoutAScreen) {
    Pty pty;
    const termios before = pty.modes();
    {
        Terminal terminal{pty.slave(), pty.slave()};
        terminal.start();
        pty.output();
    }
    const std::string end = pty.output();
    EXPECT_TRUE(contains(end, "\x1b[?25h"));
    EXPECT_TRUE(contains(end, "\x1b[0m"));
    EXPECT_EQ(pty.modes().c_lflag, before.c_lflag);
}

TEST(Terminal, PresentsInOneGoThenQueuesDecodedKeys) {
    Pty pty;
    Terminal terminal{pty.slave(), pty.slave()};
    terminal.start();
    pty.output();
    Screen screen;
    screen.setKeyFeed([&terminal](Screen& s) { terminal.waitForKeys(s); });
    screen.moveCursor(3, 3);
    screen.writeText("hi");
    pty.type("\x1b[A" "4");
    EXPECT_EQ(screen.pollKey(), keys::scan(72));
    EXPECT_EQ(screen.pollKey(), "4");
    EXPECT_TRUE(contains(pty.output(), "\x1b[3;3Hhi"));

    pty.type("\x1b");  // a lone ESC: reported once its window has passed
    EXPECT_EQ(screen.pollKey(), keys::escape);
    terminal.finish(screen);
}

TEST(Terminal, ResizeReturnsWithoutKeysAndRepaintsWholly) {
    Pty pty;
    Terminal terminal{pty.slave(), pty.slave()};
    terminal.start();
    Screen screen;
    pty.type("x");
    terminal.waitForKeys(screen);
    EXPECT_EQ(screen.pollKey(), "x");
    pty.output();

    pty.resize(24, 100);
    raise(SIGWINCH);
    terminal.waitForKeys(screen);
    EXPECT_EQ(terminal.rows(), 24);
    EXPECT_EQ(terminal.columns(), 100);
    pty.type("y");
    terminal.waitForKeys(screen);
    EXPECT_TRUE(contains(pty.output(), "\x1b[2J"));
    terminal.finish(screen);
}

// While the notice of a small terminal stands, typed keys are dropped: one
// read together with the resize that ends it, and one still unread when the
// screen comes back. The screen then takes keys again.
TEST(Terminal, DropsTheKeysTypedWhileTheNoticeStands) {
    Pty pty;
    pty.resize(20, 60);
    Terminal terminal{pty.slave(), pty.slave()};
    terminal.start();
    Screen screen;  // without a key feed: pollKey gives "" when no key is queued
    pollfd typed{pty.slave(), POLLIN, 0};

    pty.type("1");
    ASSERT_EQ(poll(&typed, 1, 5000), 1);  // there to read with the signal
    pty.resize(25, 80);
    raise(SIGWINCH);
    terminal.waitForKeys(screen);  // the notice; then "1" and the resize
    EXPECT_TRUE(contains(pty.output(), "it has 60"));
    EXPECT_EQ(screen.pollKey(), "");

    pty.type("3");
    ASSERT_EQ(poll(&typed, 1, 5000), 1);
    raise(SIGWINCH);
    terminal.waitForKeys(screen);  // the screen, with "3" still unread
    EXPECT_TRUE(contains(pty.output(), "\x1b[2J"));
    EXPECT_EQ(screen.pollKey(), "");

    pty.type("2");
    terminal.waitForKeys(screen);
    EXPECT_EQ(screen.pollKey(), "2");
    terminal.finish(screen);
}

// An ending signal throws Interrupted from the wait for keys; one that the
// program was started with ignored (nohup, a background job) stays ignored
// and the keys are read as before. Each case sets the signal's action
// itself, whatever this test inherited, and gives it back afterwards.
TEST(Terminal, EndingSignalsThrowInterruptedUnlessIgnored) {
    for (int signo : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signo)) + (ignored ? ", ignored" : ""));
            struct sigaction given {};
            struct sigaction inherited {};
            given.sa_handler = ignored ? SIG_IGN : SIG_DFL;
            sigemptyset(&given.sa_mask);
            ASSERT_EQ(sigaction(signo, &given, &inherited), 0);
            {
                Pty pty;
                Terminal terminal{pty.slave(), pty.slave()};
                terminal.start();
                EXPECT_EQ(handlerOf(signo) == SIG_IGN, ignored);
                Screen screen;
                raise(signo);
                if (ignored) pty.type("1");
                try {
                    terminal.waitForKeys(screen);
                    EXPECT_TRUE(ignored) << "no Interrupted";
                    EXPECT_EQ(screen.pollKey(), "1");
                } catch (const Interrupted& interrupted) {
                    EXPECT_FALSE(ignored) << "Interrupted by an ignored signal";
                    EXPECT_EQ(interrupted.signal, signo);
                }
            }
            EXPECT_EQ(handlerOf(signo), given.sa_handler) << "the action is given back";
            sigaction(signo, &inherited, nullptr);
        }
    }
}

// A SIGCONT from outside (or the fg after Ctrl-Z): whatever ran meanwhile may
// have drawn over the screen and changed the modes, so the modes are entered
// again (hiding the cursor) and the next frame repaints everything and shows
// the line editor's cursor again.
TEST(Terminal, ContinueRepaintsWhollyAndShowsTheCursorAgain) {
    Pty pty;
    Terminal terminal{pty.slave(), pty.slave()};
    terminal.start();
    Screen screen;
    std::string afterContinue;
    int feeds = 0;
    screen.setKeyFeed([&](Screen& s) {
        switch (++feeds) {
        case 1:  // the editor's first frame, with the cursor shown
            pty.type("5");
            break;
        case 2:
            EXPECT_TRUE(contains(pty.output(), "\x1b[?25h"));
            raise(SIGCONT);
            break;
        case 3:  // back from the continue: the next frame is a whole one
            EXPECT_TRUE(contains(pty.output(), "\x1b[?25l"));
            pty.type("\r");
            break;
        }
        terminal.waitForKeys(s);
        if (feeds == 3) afterContinue = pty.output();
    });
    screen.moveCursor(21, 30);
    EXPECT_EQ(screen.readLine(), "5");
    EXPECT_TRUE(contains(afterContinue, "\x1b[2J"));
    EXPECT_TRUE(contains(afterContinue, "\x1b[21;30H5")) << testing::PrintToString(afterContinue);
    EXPECT_TRUE(contains(afterContinue, "\x1b[?25h"));
    terminal.finish(screen);
}
