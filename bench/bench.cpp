// Side-by-side figures for kaltstartbord and `dialog --menu` with the same
// four choices, each run in an 80x25 pseudo-terminal through the end-to-end
// harness: bytes for the first screen and for one changed value, time from a
// lone ESC to the exit, the time from the start to the first screen, CPU
// time and wake-ups while idle, peak resident and private memory and
// instructions under callgrind.
//
// Every figure is taken over several runs and shown as min / median / max
// and as a ratio to dialog (medians). Targets are reported, never enforced:
// the program fails only when it cannot measure.
//
// A second build of kaltstartbord that waits on the terminal with select()
// (KALT_FORCE_SELECT, the form macOS uses) can run beside them; its idle and
// ESC figures get rows of their own.
//
//   kalt_bench --kalt BINARY --game-dir DIR [--kalt-select BINARY]
//              [--dialog BINARY | --no-dialog REASON]
//              [--valgrind BINARY | --no-valgrind] [--runs N]
//              [--callgrind-runs N] [--idle-ms N]

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "screen/wait.h"
#include "support/game_dir.h"
#include "support/platform.h"

namespace {

using kalt::e2e::ExitStatus;
using kalt::e2e::GameDir;
using kalt::e2e::PtyOptions;
using kalt::e2e::PtySession;
using kalt::test::readFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long output must pause before a screen counts as complete.
constexpr int kQuietMs = 150;
constexpr int kStartTimeoutMs = 10000;
constexpr int kValgrindTimeoutMs = 60000;

struct Config {
  std::string kalt;
  std::string kaltSelect;  // empty: no rows for the select() build
  std::string gameDir;
  std::string dialog;  // empty: no dialog column
  std::string dialogNote;
  std::string valgrind;  // empty: no callgrind row
  int runs = 7;
  int callgrindRuns = 3;
  int idleMs = 2000;
  bool sparseBook = true;  // the 4 GiB case (--no-sparse-book: a build that would hold it all)
};

// One program as the benchmark drives it.
struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string shownText;   // on the first screen once it is drawn
  std::string openSetup;   // keys to the screen where a value changes
  std::string setupText;   // shown there
  std::string changeKey;   // changes one value
  std::string backToMenu;  // keys back to where ESC ends the program
  int escExitCode = 0;
};

Program kaltProgram(const Config& c) {
  Program p;
  p.name = "kaltstartbord";
  p.argv = {c.kalt};
  p.shownText = "SELECT CONNECT TYPE:";
  p.openSetup = "4";
  p.setupText = "SINGLE PLAYER SETUP:";
  p.changeKey = "2";  // episode 1 -> 2, one cell
  p.backToMenu = "\x1b";
  p.escExitCode = 0;
  return p;
}

Program dialogProgram(const Config& c) {
  Program p;
  p.name = "dialog";
  p.argv = {c.dialog,         "--title", "Kaltstartbord",     "--menu",
            "SELECT CONNECT TYPE:", "12",   "40",             "4",
            "1",              "Network Game", "2",            "Modem Game",
            "3",              "Null-Modem Game", "4",         "Single Player Game"};
  p.shownText = "Single Player Game";
  p.changeKey = "\x1bOB";  // cursor down, as xterm sends it in keypad mode
  p.escExitCode = 255;
  return p;
}

// ---------------------------------------------------------------------------
// /proc readers
// ---------------------------------------------------------------------------

long statusField(pid_t pid, const std::string& key) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  throw std::runtime_error("no " + key + " in /proc/" + std::to_string(pid) + "/status");
}

struct ProcSample {
  double cpuUs = 0;  // CPU time so far
  long switches = 0; // voluntary + involuntary context switches
};

ProcSample sample(pid_t pid) {
  ProcSample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  // schedstat holds the CPU time in nanoseconds; stat only in clock ticks.
  std::ifstream sched(dir + "/schedstat");
  double ns = 0;
  if (sched >> ns) {
    s.cpuUs = ns / 1000.0;
  } else {
    const std::string stat = readFile(dir + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 3.. after "pid (comm)"
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    s.cpuUs = static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  s.switches = statusField(pid, "voluntary_ctxt_switches") +
               statusField(pid, "nonvoluntary_ctxt_switches");
  return s;
}

// ---------------------------------------------------------------------------
// One run of one program
// ---------------------------------------------------------------------------

struct Figures {
  double firstBytes = 0, keyBytes = 0, escMs = 0, startMs = 0, idleCpuUs = 0, idleWakeups = 0,
         peakKiB = 0, privateKiB = 0;
};

[[noreturn]] void fail(const Program& p, const std::string& what, const PtySession& s) {
  throw std::runtime_error(p.name + ": " + what + "\n" + s.screenDump());
}

PtyOptions optionsFor(const Program& p, const std::string& dir) {
  PtyOptions o;
  o.argv = p.argv;
  o.workDir = dir;
  o.env = p.env;
  return o;
}

// Every cell's text, colours and reverse flag: a moved highlight changes it.
std::string screenState(const PtySession& s) {
  std::ostringstream out;
  for (int r = 1; r <= s.rows(); ++r) {
    for (int c = 1; c <= s.cols(); ++c) {
      const kalt::e2e::Cell cell = s.cell(r, c);
      out << cell.text << cell.fg << '/' << cell.bg << (cell.reverse ? 'R' : '-') << '|';
    }
  }
  return out.str();
}

void settleOrFail(const Program& p, PtySession& s, const std::string& when) {
  if (!s.settle(kQuietMs, kStartTimeoutMs)) fail(p, "output does not settle " + when, s);
}

// Milliseconds from `act` to the program's end, waited for on a pidfd of
// our own: nothing but the exit is timed, not the harness's draining of
// the output behind it. `after` names the act when the program stays.
double msToExit(const Program& p, PtySession& s, const std::function<void()>& act, const std::string& after) {
  const int pidfd = kalt::test::processEndDescriptor(s.pid());
  if (pidfd < 0) throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
  const auto start = Clock::now();
  act();
  kalt::Watch fd[1] = {kalt::Watch{pidfd}};
  const int ready = kalt::waitReady(fd, kStartTimeoutMs);
  const auto end = Clock::now();
  ::close(pidfd);
  if (ready != 1) fail(p, "still running after " + after, s);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double timeEscToExit(const Program& p, PtySession& s) {
  const double ms = msToExit(p, s, [&s] { s.send("\x1b"); }, "ESC");
  const ExitStatus status = s.waitExit();
  if (!status.exitedWith(p.escExitCode)) {
    std::ostringstream msg;
    msg << "after ESC: " << status << ", expected exit status " << p.escExitCode;
    fail(p, msg.str(), s);
  }
  return ms;
}

void copyGame(const std::string& from, const GameDir& to);

// SIGTERM while the terminal takes no output (flow control stopped, the
// single-player screen's frame waiting to go out) until the program has
// ended: the wait for the terminal watches the signals, and the restore
// steps give up on the stalled terminal after a short wait each.
double stalledSigtermMs(const Config& c) {
  GameDir dir;
  copyGame(c.gameDir, dir);
  const Program p = kaltProgram(c);
  PtySession s(optionsFor(p, dir.path()));
  if (!s.waitForText(p.shownText, kStartTimeoutMs)) fail(p, "first screen not shown", s);
  settleOrFail(p, s, "after start");
  s.stopOutput();
  s.send(p.openSetup);
  s.settle(300);  // nothing can arrive: time to block on the frame
  const double ms = msToExit(p, s, [&s] { s.sendSignal(SIGTERM); }, "SIGTERM on a stalled terminal");
  const ExitStatus status = s.waitExit();
  if (!status.killedBy(SIGTERM)) fail(p, "not ended by SIGTERM on a stalled terminal", s);
  return ms;
}

// The sessions of one run, all programs side by side: first screens, then
// one idle period for all of them together, then keys, memory and ESC.
std::vector<Figures> oneRun(const std::vector<Program>& programs, const std::string& dir,
                            int idleMs) {
  std::vector<std::unique_ptr<PtySession>> sessions;
  std::vector<Figures> figures(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& p = programs[i];
    const auto start = Clock::now();
    sessions.push_back(std::make_unique<PtySession>(optionsFor(p, dir)));
    PtySession& s = *sessions.back();
    if (!s.waitForText(p.shownText, kStartTimeoutMs)) fail(p, "first screen not shown", s);
    figures[i].startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    settleOrFail(p, s, "after start");
    figures[i].firstBytes = static_cast<double>(s.outputSize());
  }

  std::vector<ProcSample> before;
  for (auto& s : sessions) before.push_back(sample(s->pid()));
  std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const ProcSample after = sample(sessions[i]->pid());
    figures[i].idleCpuUs = after.cpuUs - before[i].cpuUs;
    figures[i].idleWakeups = static_cast<double>(after.switches - before[i].switches);
  }

  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& p = programs[i];
    PtySession& s = *sessions[i];
    settleOrFail(p, s, "after the idle period");
    if (!p.openSetup.empty()) {
      s.send(p.openSetup);
      if (!s.waitForText(p.setupText, kStartTimeoutMs)) fail(p, "setup screen not shown", s);
      settleOrFail(p, s, "on the setup screen");
    }
    const std::size_t base = s.outputSize();
    const std::string shown = screenState(s);
    s.send(p.changeKey);
    settleOrFail(p, s, "after the change key");
    if (screenState(s) == shown) fail(p, "the change key changed nothing on the screen", s);
    figures[i].keyBytes = static_cast<double>(s.outputSize() - base);
    if (!p.backToMenu.empty()) {
      s.send(p.backToMenu);
      if (!s.waitForText(p.shownText, kStartTimeoutMs)) fail(p, "menu not shown again", s);
      settleOrFail(p, s, "back on the menu");
    }
    figures[i].peakKiB = static_cast<double>(statusField(s.pid(), "VmHWM"));
    // What the program owns: its heap, stack and written data, without the
    // mapped files (its own code and the shared libraries) that VmHWM holds.
    figures[i].privateKiB = static_cast<double>(statusField(s.pid(), "RssAnon"));
    figures[i].escMs = timeEscToExit(p, s);
  }
  return figures;
}

// A PNUMBERS.DAT of `size` bytes, written piece by piece so that the
// benchmark itself never holds it (its size at the fork of the program would
// count in the program's ru_maxrss): one entry of a name and digits, or CR LF
// lines of 28 bytes.
void writeBigPhoneBook(const GameDir& dir, std::size_t size, bool oneLine) {
  std::ofstream out(dir.pathOf("PNUMBERS.DAT"), std::ios::binary | std::ios::trunc);
  const std::string line = "Ada Quist          555-0199\r\n";
  std::string piece;
  if (oneLine) {
    out << "Ada Quist          ";
    size -= 19;
    piece.assign(1 << 20, '7');
  } else {
    while (piece.size() + line.size() <= (1u << 20)) piece += line;
  }
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out) throw std::runtime_error("cannot write the large PNUMBERS.DAT");
}

// Peak resident memory of kaltstartbord with the game directory's phone book
// or a large one. On the menu it is VmHWM, read before ESC; a run that ends
// by itself (the report of a 21st entry) is measured by wait4's ru_maxrss,
// which also holds the benchmark's own size at the fork, so it is only
// comparable with an ordinary run measured that way.
double phoneBookPeakKiB(const Config& c, std::size_t bigSize, bool oneLine, bool reachesMenu,
                        bool fromProc) {
  GameDir dir;
  if (bigSize == 0) {
    copyGame(c.gameDir, dir);
  } else {
    writeBigPhoneBook(dir, bigSize, oneLine);
  }
  Program p = kaltProgram(c);
  PtySession s(optionsFor(p, dir.path()));
  double vmHwm = 0;
  if (reachesMenu) {
    if (!s.waitForText(p.shownText, kStartTimeoutMs)) fail(p, "first screen not shown", s);
    vmHwm = static_cast<double>(statusField(s.pid(), "VmHWM"));
    s.send("\x1b");
  }
  const ExitStatus status = s.waitExit(kStartTimeoutMs);
  // ESC on the menu ends with status 0, the report of a 21st entry with 1.
  const int expected = reachesMenu ? 0 : 1;
  if (!status.exitedWith(expected))
    fail(p, "with a large phone book it did not end with status " + std::to_string(expected), s);
  if (!reachesMenu && !s.waitForText("Error 9 at pgm-ctr: 8", 1000)) fail(p, "no report of a 21st entry", s);
  return fromProc ? vmHwm : static_cast<double>(status.peakKiB);
}

// The phone books that RETURN on the modem screen dials: one entry of 100 MiB
// on one line, 1,000,000 lines ended by a line feed alone (the reader joins
// them into one entry of 27 MB), and a sparse file of 4 GiB of zero bytes
// (one entry; truncate, so it costs no disk).
enum class DialledBook { oneLine, lineFeedLines, sparse };

struct DialledFigures {
  double menuKiB = 0;      // VmHWM on the menu
  double refusedKiB = 0;   // VmHWM with the refusal shown
  double startMs = 0;      // from the start to the menu (the book read)
};

void writeDialledBook(const GameDir& dir, DialledBook book) {
  const std::string path = dir.pathOf("PNUMBERS.DAT");
  if (book == DialledBook::oneLine) return writeBigPhoneBook(dir, 100u << 20, true);
  if (book == DialledBook::sparse) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, 4ull << 30);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += "Ada Quist          555-0199\n";
  for (int i = 0; i < 1000; ++i) out << piece;
  if (!out) throw std::runtime_error("cannot write the large PNUMBERS.DAT");
}

// kaltstartbord with a phone book of one huge entry, to the menu, to the
// modem screen ("2"), and RETURN, which refuses to dial it ("... characters
// too long for DOS", or "... control characters" for the zero bytes).
DialledFigures dialledBookPeak(const Config& c, DialledBook book) {
  GameDir dir;
  copyGame(c.gameDir, dir);
  writeDialledBook(dir, book);
  Program p = kaltProgram(c);
  const auto start = Clock::now();
  PtySession s(optionsFor(p, dir.path()));
  DialledFigures f;
  constexpr int kReadTimeoutMs = 300000;
  if (!s.waitForText(p.shownText, kReadTimeoutMs)) fail(p, "first screen not shown", s);
  f.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.menuKiB = static_cast<double>(statusField(s.pid(), "VmHWM"));
  // The number written in full scrolls the screen's head away: the screen is
  // there when the output pauses.
  s.send("2");
  if (!s.settle(kQuietMs, kReadTimeoutMs)) fail(p, "modem screen not shown", s);
  s.send("\r");
  const std::string refusal = book == DialledBook::sparse ? "or control characters" : "characters too long for DOS";
  if (!s.waitForText(refusal, kReadTimeoutMs)) fail(p, "no refusal \"" + refusal + "\"", s);
  f.refusedKiB = static_cast<double>(statusField(s.pid(), "VmHWM"));
  s.send("\x1b");
  if (!s.waitForText(p.shownText, kReadTimeoutMs)) fail(p, "menu not shown again", s);
  s.send("\x1b");
  if (!s.waitExit(kReadTimeoutMs).exitedWith(0)) fail(p, "did not end with status 0", s);
  if (dir.readIfThere("DSTART.BAT")) fail(p, "a refused number wrote DSTART.BAT", s);
  return f;
}

// Time from ESC to the exit alone, for one program in a given environment.
double escOnly(Program p, const std::string& dir,
               const std::pair<std::string, std::optional<std::string>>& var) {
  p.env.push_back(var);
  PtySession s(optionsFor(p, dir));
  if (!s.waitForText(p.shownText, kStartTimeoutMs)) fail(p, "first screen not shown", s);
  settleOrFail(p, s, "after start");
  return timeEscToExit(p, s);
}

// Instructions from the start to the exit after ESC, under callgrind.
double callgrindInstructions(const Program& p, const std::string& valgrind,
                             const std::string& dir) {
  const std::string out = dir + "/callgrind.out";
  const std::string log = dir + "/valgrind.log";
  Program wrapped = p;
  wrapped.argv = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + out,
                  "--log-file=" + log};
  wrapped.argv.insert(wrapped.argv.end(), p.argv.begin(), p.argv.end());
  PtySession s(optionsFor(wrapped, dir));
  if (!s.waitForText(p.shownText, kValgrindTimeoutMs)) fail(p, "no first screen under callgrind", s);
  if (!s.settle(300, kValgrindTimeoutMs)) fail(p, "output does not settle under callgrind", s);
  s.send("\x1b");
  const ExitStatus status = s.waitExit(kValgrindTimeoutMs);
  if (!status.exitedWith(p.escExitCode)) {
    std::ostringstream msg;
    msg << "under callgrind: " << status << " (log: " << log << ")";
    fail(p, msg.str(), s);
  }
  std::istringstream in(readFile(out));
  std::string line;
  double total = -1;
  while (std::getline(in, line)) {
    for (const char* key : {"summary:", "totals:"}) {
      if (line.rfind(key, 0) == 0) total = std::stod(line.substr(std::strlen(key)));
    }
  }
  fs::remove(out);
  fs::remove(log);
  if (total < 0) throw std::runtime_error(p.name + ": no instruction total in " + out);
  return total;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

struct Stats {
  double min = 0, median = 0, max = 0;
  bool present = false;
};

Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.present = true;
  s.min = v.front();
  s.max = v.back();
  const std::size_t n = v.size();
  s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return s;
}

std::string number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string triple(const Stats& s, int decimals) {
  if (!s.present) return "-";
  return number(s.min, decimals) + " / " + number(s.median, decimals) + " / " +
         number(s.max, decimals);
}

struct Row {
  std::string figure;
  std::string unit;
  int decimals = 0;
  Stats kalt, dialog;
  double target = 0;  // at most
  std::string targetText;
};

void printTable(const std::vector<Row>& rows) {
  std::printf("\n%-36s %-26s %-26s %-7s %-9s %s\n", "figure (min / median / max)",
              "kaltstartbord", "dialog", "ratio", "target", "result (max)");
  std::printf("%s\n", std::string(124, '-').c_str());
  for (const Row& r : rows) {
    std::string ratio = "-";
    if (r.kalt.present && r.dialog.present) {
      if (r.dialog.median != 0) {
        ratio = number(r.kalt.median / r.dialog.median, r.kalt.median / r.dialog.median < 0.1 ? 3 : 2);
      } else if (r.kalt.median == 0) {
        ratio = "0 : 0";
      }
    }
    std::string result = "-";
    if (r.kalt.present) result = r.kalt.max <= r.target ? "PASS" : "over target";
    std::printf("%-36s %-26s %-26s %-7s %-9s %s\n", (r.figure + ", " + r.unit).c_str(),
                triple(r.kalt, r.decimals).c_str(), triple(r.dialog, r.decimals).c_str(),
                ratio.c_str(), r.targetText.c_str(), result.c_str());
  }
}

// A start-up figure against dialog's: kaltstartbord's maximum over
// dialog's median must stay within `target`.
struct RatioRow {
  std::string figure;
  std::string unit;
  int decimals = 0;
  Stats kalt, dialog;
  double target = 0;  // at most, as a ratio to dialog
};

void printRatioTable(const std::vector<RatioRow>& rows) {
  std::printf("\nstart-up against dialog (medians; the result judges kaltstartbord's maximum over dialog's median)\n");
  std::printf("%-36s %-14s %-14s %-7s %-9s %s\n", "figure", "kaltstartbord", "dialog", "ratio", "target",
              "result (max)");
  std::printf("%s\n", std::string(100, '-').c_str());
  for (const RatioRow& r : rows) {
    if (!r.kalt.present || !r.dialog.present || r.dialog.median == 0) continue;
    const double ratio = r.kalt.median / r.dialog.median;
    const double worst = r.kalt.max / r.dialog.median;
    std::printf("%-36s %-14s %-14s %-7s %-9s %s (%s)\n", (r.figure + ", " + r.unit).c_str(),
                number(r.kalt.median, r.decimals).c_str(), number(r.dialog.median, r.decimals).c_str(),
                number(ratio, 2).c_str(), ("<= " + number(r.target, 2) + "x").c_str(),
                worst <= r.target ? "PASS" : "over target", number(worst, 2).c_str());
  }
}

std::string firstLineOf(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

void printMachine() {
  utsname u{};
  ::uname(&u);
  std::printf("machine: %ld CPUs, %s, kernel %s %s\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              firstLineOf("/proc/cpuinfo", "model name").c_str(), u.sysname, u.release);
}

void copyGame(const std::string& from, const GameDir& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) to.write(entry.path().filename().string(), readFile(entry.path().string()));
  }
}

Config parse(int argc, char** argv) {
  Config c;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw std::runtime_error(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kalt") c.kalt = value(i);
    else if (a == "--kalt-select") c.kaltSelect = value(i);
    else if (a == "--game-dir") c.gameDir = value(i);
    else if (a == "--dialog") c.dialog = value(i);
    else if (a == "--no-dialog") { c.dialog.clear(); c.dialogNote = value(i); }
    else if (a == "--valgrind") c.valgrind = value(i);
    else if (a == "--no-valgrind") c.valgrind.clear();
    else if (a == "--runs") c.runs = std::stoi(value(i));
    else if (a == "--callgrind-runs") c.callgrindRuns = std::stoi(value(i));
    else if (a == "--idle-ms") c.idleMs = std::stoi(value(i));
    else if (a == "--no-sparse-book") c.sparseBook = false;
    else throw std::runtime_error("unknown argument " + a);
  }
  if (c.kalt.empty() || c.gameDir.empty()) {
    throw std::runtime_error("usage: kalt_bench --kalt BINARY --game-dir DIR [--kalt-select BINARY] "
                             "[--dialog BINARY | "
                             "--no-dialog REASON] [--valgrind BINARY] [--runs N] "
                             "[--callgrind-runs N] [--idle-ms N]");
  }
  if (c.runs < 1 || c.callgrindRuns < 0 || c.idleMs < 1) throw std::runtime_error("bad counts");
  c.kalt = fs::absolute(c.kalt).string();
  if (!c.kaltSelect.empty()) c.kaltSelect = fs::absolute(c.kaltSelect).string();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Config c = parse(argc, argv);
    std::vector<Program> programs{kaltProgram(c)};
    if (!c.dialog.empty()) programs.push_back(dialogProgram(c));
    // Each run also has the select() build beside them, last.
    std::vector<Program> runPrograms = programs;
    if (!c.kaltSelect.empty()) {
      Program p = kaltProgram(c);
      p.name = "kaltstartbord (select() wait)";
      p.argv = {c.kaltSelect};
      runPrograms.push_back(p);
    }

    printMachine();
    std::printf("runs: %d in an 80x25 pty (TERM=xterm-256color, LANG=C.UTF-8), idle period %d ms, "
                "callgrind runs: %d\n",
                c.runs, c.idleMs, c.valgrind.empty() ? 0 : c.callgrindRuns);
    if (c.dialog.empty()) std::printf("dialog column skipped: %s\n", c.dialogNote.c_str());
    std::fflush(stdout);

    GameDir dir;
    copyGame(c.gameDir, dir);

    std::vector<std::vector<Figures>> runs;
    for (int r = 0; r < c.runs; ++r) {
      runs.push_back(oneRun(runPrograms, dir.path(), c.idleMs));
      std::printf(".");
      std::fflush(stdout);
    }
    std::printf("\n");

    auto column = [&](std::size_t program, double Figures::*field) {
      if (program >= runPrograms.size()) return Stats{};
      std::vector<double> v;
      for (const auto& run : runs) v.push_back(run[program].*field);
      return stats(v);
    };
    std::vector<Row> rows;
    auto add = [&](std::string figure, std::string unit, int decimals, double Figures::*field,
                   double target, std::string targetText) {
      rows.push_back(Row{std::move(figure), std::move(unit), decimals, column(0, field),
                         programs.size() > 1 ? column(1, field) : Stats{}, target, std::move(targetText)});
    };
    auto addSelect = [&](std::string figure, std::string unit, int decimals, double Figures::*field,
                         double target, std::string targetText) {
      if (c.kaltSelect.empty()) return;
      rows.push_back(Row{"select(): " + figure, std::move(unit), decimals, column(programs.size(), field),
                         Stats{}, target, std::move(targetText)});
    };
    add("first screen", "bytes", 0, &Figures::firstBytes, 800, "<= 800");
    add("one changed value", "bytes", 0, &Figures::keyBytes, 30, "<= 30");
    add("lone ESC to exit", "ms", 1, &Figures::escMs, 50, "<= 50");
    add("start to first screen", "ms", 1, &Figures::startMs, 50, "<= 50");
    const std::string idle = "while idle " + number(c.idleMs / 1000.0, c.idleMs % 1000 == 0 ? 0 : 1) + " s";
    add("CPU " + idle, "us", 0, &Figures::idleCpuUs, 0, "0");
    add("wake-ups " + idle, "count", 0, &Figures::idleWakeups, 0, "0");
    add("peak resident memory", "KiB", 0, &Figures::peakKiB, 4096, "<= 4096");
    add("private memory (RssAnon)", "KiB", 0, &Figures::privateKiB, 1024, "<= 1024");
    // The build that waits with select(), as on macOS: the same wait without
    // a timeout while idle, the same ESC window.
    addSelect("lone ESC to exit", "ms", 1, &Figures::escMs, 50, "<= 50");
    addSelect("CPU " + idle, "us", 0, &Figures::idleCpuUs, 0, "0");
    addSelect("wake-ups " + idle, "count", 0, &Figures::idleWakeups, 0, "0");

    std::optional<Row> instructionRow;
    if (!c.valgrind.empty() && c.callgrindRuns > 0) {
      std::vector<std::vector<double>> instructions(programs.size());
      for (int r = 0; r < c.callgrindRuns; ++r) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
          instructions[i].push_back(callgrindInstructions(programs[i], c.valgrind, dir.path()) / 1e6);
        }
        std::printf(".");
        std::fflush(stdout);
      }
      std::printf("\n");
      // About 1.5 million of them are the dynamic loader's (relocating and
      // binding libstdc++); a KALT_STATIC build saves most of that.
      rows.push_back(Row{"instructions, start to ESC", "million", 3, stats(instructions[0]),
                         programs.size() > 1 ? stats(instructions[1]) : Stats{}, 2.5, "<= 2.5"});
      instructionRow = rows.back();
    }

    // PNUMBERS.DAT of 100 MiB: one entry (read whole: at most about twice its
    // size), and short lines (reading stops at the 21st entry, so no more
    // than an ordinary run, both measured by ru_maxrss).
    constexpr std::size_t kBigBook = 100u << 20;
    std::vector<double> oneLine, shortLines, ordinary;
    for (int r = 0; r < c.runs; ++r) {
      oneLine.push_back(phoneBookPeakKiB(c, kBigBook, true, true, true));
      shortLines.push_back(phoneBookPeakKiB(c, kBigBook, false, false, false));
      ordinary.push_back(phoneBookPeakKiB(c, 0, false, true, false));
    }
    const double oneLineTarget = 2.0 * static_cast<double>(kBigBook >> 10) + 2048;
    rows.push_back(Row{"peak memory, 100 MiB one-line book", "KiB", 0, stats(oneLine), Stats{},
                       oneLineTarget, "<= " + number(oneLineTarget, 0)});
    const double shortTarget = stats(ordinary).max + 1024;
    rows.push_back(Row{"ru_maxrss, 100 MiB of short lines", "KiB", 0, stats(shortLines), Stats{},
                       shortTarget, "<= " + number(shortTarget, 0)});

    // Peak memory with RETURN refusing a huge phone book entry on the modem
    // screen: at most 4 MiB over the program's idle figure (VmHWM on the
    // menu with the example phone book, the peak resident row above).
    const double idleKiB = runs.empty() ? 0 : stats([&] {
      std::vector<double> v;
      for (const auto& run : runs) v.push_back(run[0].peakKiB);
      return v;
    }()).max;
    const double dialledTarget = idleKiB + 4096;
    const std::pair<DialledBook, std::string> dialled[] = {
        {DialledBook::oneLine, "100 MiB one line"},
        {DialledBook::lineFeedLines, "1,000,000 LF lines"},
        {DialledBook::sparse, "4 GiB sparse, zeros"}};
    std::vector<std::string> readTimes;
    for (const auto& [book, name] : dialled) {
      if (book == DialledBook::sparse && !c.sparseBook) continue;
      std::vector<double> peaks, starts;
      const int bookRuns = book == DialledBook::sparse ? std::min(c.runs, 3) : c.runs;
      for (int r = 0; r < bookRuns; ++r) {
        const DialledFigures f = dialledBookPeak(c, book);
        peaks.push_back(f.refusedKiB);
        starts.push_back(f.startMs);
      }
      rows.push_back(Row{"RETURN dials " + name, "KiB", 0, stats(peaks), Stats{}, dialledTarget,
                         "<= " + number(dialledTarget, 0)});
      readTimes.push_back(name + ": " + triple(stats(starts), 0) + " ms");
    }

    std::vector<double> stalled;
    for (int r = 0; r < c.runs; ++r) stalled.push_back(stalledSigtermMs(c));
    rows.push_back(Row{"SIGTERM to exit, stalled terminal", "ms", 1, stats(stalled), Stats{}, 100, "<= 100"});

    printTable(rows);
    // The start as a player meets it, against dialog's in the same runs:
    // the first frame, the memory it takes (all of it, and what it owns),
    // and the instructions from the start to ESC, most of which are the
    // dynamic loader's.
    std::vector<RatioRow> startUp;
    if (programs.size() > 1) {
      auto ratioRow = [&](std::string figure, std::string unit, int decimals, double Figures::*field,
                          double target) {
        startUp.push_back(RatioRow{std::move(figure), std::move(unit), decimals, column(0, field),
                                   column(1, field), target});
      };
      ratioRow("start to first screen", "ms", 1, &Figures::startMs, 0.9);
      ratioRow("peak resident memory", "KiB", 0, &Figures::peakKiB, 1.0);
      ratioRow("private memory (RssAnon)", "KiB", 0, &Figures::privateKiB, 0.5);
      if (instructionRow) startUp.push_back(RatioRow{"instructions, start to ESC", "million", 3,
                                                     instructionRow->kalt, instructionRow->dialog, 0.45});
    }
    printRatioTable(startUp);
    std::printf("\nru_maxrss of an ordinary run (the benchmark's own size at the fork included): %s KiB\n",
                triple(stats(ordinary), 0).c_str());
    std::printf("start to the menu with the dialled books (the book read), min / median / max:\n");
    for (const std::string& line : readTimes) std::printf("  %s\n", line.c_str());

    if (programs.size() > 1) {
      std::vector<double> quick;
      for (int r = 0; r < std::min(c.runs, 3); ++r) {
        quick.push_back(escOnly(programs[1], dir.path(), {"ESCDELAY", std::string("25")}));
      }
      std::printf("\ndialog's ESC waits for ncurses' ESCDELAY (unset above: 1000 ms); with "
                  "ESCDELAY=25: %s ms\n",
                  triple(stats(quick), 1).c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kalt_bench: %s\n", e.what());
    return 1;
  }
}
