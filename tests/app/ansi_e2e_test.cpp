// The ANSI terminal as a user meets it: the real binary in a terminal (tmux) of
// 80x24, a larger one and one under the C locale, its COM1 a pty of the line
// simulator, and on the far end a bash with TERM=vt100 on a pty of its own
// (script(1)), as on a serial console. The terminal mode comes from
// KESTREL.CFG's block after the record, written here as a save would write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/comm_settings.h"
#include "core/extended_settings.h"
#include "line_simulator.h"
#include "support/fd_io.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "telnet_peer.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::ReadUntil;
using testing::ScopedTempDir;
using testing::TmuxSession;
using testing::WriteAll;
using testing::WriteFileBytes;

// A Linux host is read as UTF-8, where SO and SI are the shifts of a VT100
// (vt100's sgr0 sends SI) rather than code page glyphs.
void WriteConfiguration(const std::string& dir, TerminalMode mode, CharacterSet set = CharacterSet::kUtf8) {
  CommSettingsRecord settings = DefaultSettings();
  settings.initString[0] = '\0';
  settings.line.echo = 0;
  settings.line.baud = 9600;
  settings.line.xonXoff = 0;  // with Xon/Xoff, DC1 and DC3 from the line are flow control, not data
  const SettingsImage record = EncodeSettings(settings);
  std::string file(record.begin(), record.end());
  const std::vector<std::uint8_t> block = EncodeExtendedSettings({mode, set});
  if (mode != TerminalMode::kDumb) file.append(block.begin(), block.end());
  WriteFileBytes(dir + "/KESTREL.CFG", file);
}

bool HasProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The cell under text on the captured screen with its escapes: whether the
// SGR sequence last before it holds code (e.g. "94" for bright blue).
bool ColouredAs(const std::string& escaped, const std::string& text, const std::string& code) {
  const std::size_t at = escaped.find(text);
  if (at == std::string::npos) return false;
  const std::size_t sgr = escaped.rfind("\x1b[", at);
  if (sgr == std::string::npos) return false;
  const std::string params = escaped.substr(sgr + 2, escaped.find('m', sgr) - sgr - 2);
  return (";" + params + ";").find(";" + code + ";") != std::string::npos;
}

// Ends the program as a user does (Ctrl+\) and waits for it: a program left
// to the hang-up of its terminal when the session goes may still be ending
// (under LeakSanitizer, whose leak check at exit the hang-up can stall).
void Quit(TmuxSession& kestrel) {
  kestrel.SendKeys({"C-\\"});
  EXPECT_TRUE(kestrel.WaitForExit(10s)) << kestrel.Capture();
  EXPECT_EQ(kestrel.ExitStatus(), 0);
}

// The terminal the program runs in, and its mode.
struct Session {
  TerminalMode mode;
  int columns = 80;
  int rows = 24;
  const char* locale = nullptr;  // LC_ALL for the program, or none (the test's own)
  const char* name = "";
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class ShellEndToEnd : public ::testing::TestWithParam<Session> {
 protected:
  ShellEndToEnd() : line_(Config(dir_.path())) {}

  static linesim::Config Config(const std::string& dir) {
    linesim::Config config;
    config.baud = 115200;
    config.endpoint[0] = linesim::Endpoint::pty();
    config.endpoint[1] = linesim::Endpoint::shell("TERM=vt100 exec script -qfec 'bash --rcfile " + dir +
                                                  "/bashrc --noprofile -i' /dev/null");
    config.timeoutMs = 300000;
    return config;
  }

  void SetUp() override {
    if (!HasProgram("script")) GTEST_SKIP() << "script(1) is not installed";
    ASSERT_EQ(mkdir((dir_.path() + "/files").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_.path() + "/files/blue_dir").c_str(), 0755), 0);
    WriteFileBytes(dir_.path() + "/files/plain_file", "x");
    WriteFileBytes(dir_.path() + "/files/three.txt", "first line\nsecond line\nthird line\n");
    WriteConfiguration(dir_.path(), GetParam().mode);
    WriteFileBytes(dir_.path() + "/bashrc", "PS1='$ '\nunset PROMPT_COMMAND\nbind 'set enable-bracketed-paste off'\n");
    line_.start();
    std::map<std::string, std::string> env{{"KESTREL_COM1", line_.slavePath(linesim::Side::A)},
                                           {"KESTREL_RUNTIME_DIR", dir_.path()},
                                           {"TERM", "tmux-256color"}};
    if (GetParam().locale != nullptr) env["LC_ALL"] = GetParam().locale;
    kestrel_ = std::make_unique<TmuxSession>(std::vector<std::string>{KESTREL_BINARY}, dir_.path(), env,
                                             GetParam().columns, GetParam().rows);
    std::string screen;
    ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
    // A serial line tells the host no screen size: the user says it (the
    // terminal's rows are the window's below the menu bar).
    Type("stty rows " + std::to_string(HostRows()) + " cols 80; cd " + dir_.path() + "/files");
    ASSERT_TRUE(kestrel_->WaitFor([](const std::string& s) { return s.find("files") != std::string::npos; }, 10s));
    Type("clear");
    ASSERT_TRUE(WaitForPrompt());
  }

  void TearDown() override {
    if (kestrel_) Quit(*kestrel_);
    kestrel_.reset();
    line_.stop();
    line_.wait();
  }

  static int HostRows() { return GetParam().rows - 1; }
  // Row n of the screen as captured (0 is the menu bar).
  static std::string Row(const std::string& screen, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
      at = screen.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return screen.substr(at, screen.find('\n', at) - at);
  }

  void Type(const std::string& text) {
    kestrel_->SendText(text);
    kestrel_->SendKeys({"Enter"});
  }
  // Waits until the screen ends with the prompt, "$ ", and nothing after it.
  bool WaitForPrompt(std::string* screen = nullptr) {
    return kestrel_->WaitFor(
        [](const std::string& s) {
          const std::size_t end = s.find_last_not_of(" \n");
          return end != std::string::npos && s[end] == '$';
        },
        15s, screen);
  }
  static bool ShowsRawEscapes(const std::string& screen) { return screen.find("\u2190[") != std::string::npos; }

  ScopedTempDir dir_;
  linesim::LineSimulator line_;
  std::unique_ptr<TmuxSession> kestrel_;
};

using AnsiShell = ShellEndToEnd;
using DumbShell = ShellEndToEnd;

TEST_P(AnsiShell, ColouredLsTopViAndArrowsLookAsOnAnAnsiTerminal) {
  std::string screen;
  Type("ls --color=always");
  ASSERT_TRUE(kestrel_->WaitForText("blue_dir", 10s, &screen)) << screen;
  ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
  const std::string escaped = kestrel_->CaptureWithAttributes();
  EXPECT_TRUE(ColouredAs(escaped, "blue_dir", "94")) << escaped;  // bold blue, shown bright
  EXPECT_TRUE(ColouredAs(escaped, "plain_file", "37")) << escaped;
  EXPECT_FALSE(ShowsRawEscapes(screen)) << screen;

  // The host's box drawing, in the terminal's line-drawing set where the
  // locale has no such characters; and 90 characters wrap at the 80th column,
  // however wide the window.
  Type("clear; printf '\\342\\225\\224\\342\\225\\220\\342\\225\\227\\n%090d\\n' 0");
  ASSERT_TRUE(kestrel_->WaitForText(std::string(10, '0') + "\n", 10s, &screen)) << screen;
  ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
  const std::string shown = kestrel_->CaptureAsShown();
  const bool cLocale = GetParam().locale != nullptr;
  EXPECT_NE(shown.find(cLocale ? "\n\u250c\u2500\u2510\n" : "\n\u2554\u2550\u2557\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n" + std::string(80, '0') + "\n" + std::string(10, '0') + "\n"), std::string::npos) << shown;
  Type("clear");
  ASSERT_TRUE(WaitForPrompt());

  if (HasProgram("top")) {
    Type("top -n 1");
    ASSERT_TRUE(kestrel_->WaitForText("PID USER", 15s, &screen)) << screen;
    ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
    EXPECT_NE(screen.find("%Cpu"), std::string::npos) << screen;
    EXPECT_FALSE(ShowsRawEscapes(screen)) << screen;
    // Its screen as a terminal of these rows shows it once the prompt has
    // come on the bottom row (which scrolled top's first line off): the
    // summary from the top row on, the header of its table in reverse video
    // (dark on light grey).
    EXPECT_EQ(Row(screen, 1).rfind("Tasks:", 0), 0u) << screen;
    EXPECT_EQ(Row(screen, HostRows()), "$") << screen;
    const std::string escapedTop = kestrel_->CaptureWithAttributes();
    EXPECT_TRUE(ColouredAs(escapedTop, "PID USER", "47")) << escapedTop;
    Type("clear");
    ASSERT_TRUE(WaitForPrompt());
  }

  if (HasProgram("vi")) {
    Type("vi three.txt");
    ASSERT_TRUE(kestrel_->WaitForText("third line", 10s, &screen)) << screen;
    // The empty lines of the screen show as vi's tildes, the file at the top.
    ASSERT_TRUE(
        kestrel_->WaitFor([](const std::string& s) { return s.find("\n~\n~\n") != std::string::npos; }, 5s, &screen))
        << screen;
    EXPECT_EQ(screen.substr(screen.find('\n') + 1, 11), "first line\n") << screen;
    // vi fills the rows the window has below the menu bar: the file's three
    // lines, a tilde for each row after them, and its own line at the bottom.
    EXPECT_EQ(Row(screen, 4), "~") << screen;
    EXPECT_EQ(Row(screen, HostRows() - 1), "~") << screen;
    EXPECT_NE(Row(screen, HostRows()).find("three.txt"), std::string::npos) << screen;
    // The arrows move vi's cursor: down two lines, right three, and an x there
    // deletes the r of "third".
    kestrel_->SendKeys({"Down", "Down", "Right", "Right", "Right"});
    std::this_thread::sleep_for(300ms);
    kestrel_->SendKeys({"x"});
    ASSERT_TRUE(kestrel_->WaitForText("thid line", 5s, &screen)) << screen;
    EXPECT_FALSE(ShowsRawEscapes(screen)) << screen;
    kestrel_->SendKeys({"Escape"});
    std::this_thread::sleep_for(300ms);
    kestrel_->SendText(":q!");
    kestrel_->SendKeys({"Enter"});
    ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
  }

  // The arrows in the shell's own line editing.
  Type("clear");
  ASSERT_TRUE(WaitForPrompt());
  kestrel_->SendText("echo abcdef");
  std::this_thread::sleep_for(200ms);
  kestrel_->SendKeys({"Left", "Left", "Left"});
  std::this_thread::sleep_for(200ms);
  kestrel_->SendText("X");
  kestrel_->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel_->WaitForText("\nabcXdef", 10s, &screen)) << screen;
}

// The screen follows the window: made taller and then shorter, the host's
// "the bottom row" is the window's last row each time, 80 columns wide.
TEST_P(AnsiShell, TheScreenFollowsTheWindowsSize) {
  std::string screen;
  for (const int rows : {GetParam().rows + 6, GetParam().rows - 6}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    kestrel_->Resize(GetParam().columns, rows);
    std::this_thread::sleep_for(300ms);
    Type("clear; printf '\\033[999;999H\\033[10Dbottom'");
    ASSERT_TRUE(kestrel_->WaitFor(
        [&](const std::string& s) { return Row(s, rows - 1).find("bottom$") != std::string::npos; }, 10s, &screen))
        << screen;
    EXPECT_EQ(Row(screen, rows - 1).find("bottom"), 69u) << screen;
  }
}

TEST_P(DumbShell, TheSameSessionShowsTheEscapesAsTheDumbTerminalAlwaysHas) {
  std::string screen;
  Type("ls --color=always");
  // The listing shows its escapes as they came, in the glyph of ESC.
  ASSERT_TRUE(kestrel_->WaitForText("\u2190[01;34mblue_dir\u2190[0m", 10s, &screen)) << screen;
  ASSERT_TRUE(WaitForPrompt(&screen)) << screen;
  const std::string escaped = kestrel_->CaptureWithAttributes();
  EXPECT_FALSE(ColouredAs(escaped, "blue_dir", "94")) << escaped;
  // The arrows send nothing: the shell's line stays as typed.
  kestrel_->SendText("echo abcdef");
  kestrel_->SendKeys({"Left", "Left", "Left"});
  kestrel_->SendText("X");
  kestrel_->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel_->WaitForText("\nabcdefX", 10s, &screen)) << screen;
}

TEST_P(ShellEndToEnd, ScrollbackReachesBackThreeThousandLinesAndAKeyReturns) {
  std::string screen;
  Type("seq 1 3000");
  ASSERT_TRUE(kestrel_->WaitForText("\n3000\n", 60s, &screen)) << screen;
  ASSERT_TRUE(WaitForPrompt(&screen));
  const std::string live = screen;
  // A page back, and then so many that the oldest line is in sight.
  kestrel_->SendKeys({"S-PPage"});
  // The page comes in as the terminal takes the redraw, row by row: a screen
  // caught half-way still shows the live rows below the first ones drawn.
  ASSERT_TRUE(kestrel_->WaitFor(
      [&](const std::string& s) { return s != live && s.find("\n3000\n") == std::string::npos; }, 5s, &screen))
      << screen;
  EXPECT_EQ(screen.find("\n3000\n"), std::string::npos) << screen;
  // The status line says how far back the view is.
  EXPECT_NE(screen.substr(0, screen.find('\n')).find("back "), std::string::npos) << screen;
  std::vector<std::string> pages(160, "S-PPage");
  kestrel_->SendKeys(pages);
  ASSERT_TRUE(kestrel_->WaitForText("\n1\n2\n3\n", 20s, &screen)) << screen;
  // A key that goes to the line brings the live screen back.
  kestrel_->SendText("e");
  ASSERT_TRUE(kestrel_->WaitForText("\n3000\n", 10s, &screen)) << screen;
  EXPECT_EQ(screen.substr(0, screen.find('\n')).find("back "), std::string::npos) << screen;
}

std::string SessionName(const ::testing::TestParamInfo<Session>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Ansi, AnsiShell,
                         ::testing::Values(Session{TerminalMode::kAnsi, 80, 24, nullptr, "At80x24"},
                                           Session{TerminalMode::kAnsi, 120, 40, nullptr, "At120x40"},
                                           Session{TerminalMode::kAnsi, 80, 24, "C", "At80x24InTheCLocale"}),
                         SessionName);
INSTANTIATE_TEST_SUITE_P(Dumb, DumbShell, ::testing::Values(Session{TerminalMode::kDumb, 80, 24, nullptr, "At80x24"}),
                         SessionName);
INSTANTIATE_TEST_SUITE_P(Modes, ShellEndToEnd,
                         ::testing::Values(Session{TerminalMode::kDumb, 80, 24, nullptr, "Dumb"},
                                           Session{TerminalMode::kAnsi, 80, 24, nullptr, "Ansi"}),
                         SessionName);

// File > Capture... in the real binary: what the far end sends, every byte
// value among it, in the file as it was sent.
TEST(CaptureEndToEnd, AKnownByteStreamArrivesInTheFileByteForByte) {
  linesim::Config config;
  config.baud = 115200;
  config.endpoint[0] = linesim::Endpoint::pty();
  config.endpoint[1] = linesim::Endpoint::socket();
  config.timeoutMs = 120000;
  linesim::LineSimulator line(config);
  line.start();
  ScopedTempDir dir;
  WriteConfiguration(dir.path(), TerminalMode::kAnsi, CharacterSet::kCp437);
  {
    TmuxSession kestrel({KESTREL_BINARY}, dir.path(),
                        {{"KESTREL_COM1", line.slavePath(linesim::Side::A)}, {"KESTREL_RUNTIME_DIR", dir.path()}});
    std::string screen;
    ASSERT_TRUE(kestrel.WaitForText("File", 10s, &screen)) << screen;
    kestrel.SendKeys({"M-f"});
    ASSERT_TRUE(kestrel.WaitForText("Capture...", 5s, &screen)) << screen;
    kestrel.SendKeys({"c"});
    ASSERT_TRUE(kestrel.WaitForText("Receive File Name As:", 5s, &screen)) << screen;
    kestrel.SendText("session.cap");
    kestrel.SendKeys({"Enter"});
    ASSERT_TRUE(kestrel.WaitFor([](const std::string& s) { return s.find("Receive File") == std::string::npos; }, 5s));

    std::string stream;
    for (int round = 0; round < 8; ++round)
      for (int b = 0; b < 256; ++b) stream += static_cast<char>(b);
    stream += "\x1b[2J\x1b[1;1Hthe end";
    ASSERT_TRUE(WriteAll(line.socketFd(linesim::Side::B), stream));
    ASSERT_TRUE(kestrel.WaitForText("the end", 20s, &screen)) << screen;
    kestrel.SendKeys({"M-f"});
    ASSERT_TRUE(kestrel.WaitForText("Capture...", 5s, &screen)) << screen;
    kestrel.SendKeys({"c"});
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(WriteAll(line.socketFd(linesim::Side::B), "not captured"));
    ASSERT_TRUE(kestrel.WaitForText("not captured", 10s, &screen)) << screen;
    EXPECT_EQ(ReadFileBytes(dir.path() + "/session.cap"), stream);
    Quit(kestrel);
  }
  line.stop();
  line.wait();
}

// Phone > Send Break in a telnet call of the built-in modem: the BBS sees IAC BRK.
TEST(BreakEndToEnd, ATelnetPeerSeesIacBrk) {
  telnetpeer::TelnetPeer peer(telnetpeer::PeerOptions{});
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ScopedTempDir dir;
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(), {{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  std::string screen;
  ASSERT_TRUE(kestrel.WaitForText("\nOK", 10s, &screen)) << screen;
  kestrel.SendText("ATDT127.0.0.1:" + std::to_string(peer.Port()));
  kestrel.SendKeys({"Enter"});
  ASSERT_TRUE(kestrel.WaitForText("CONNECT", 10s, &screen)) << screen;
  ASSERT_TRUE(peer.WaitForConnection(5s));
  const auto brk = telnetpeer::OptionCommand{243, 0};
  auto breaks = [&] {
    int n = 0;
    for (const auto& c : peer.OptionCommands()) n += c == brk;
    return n;
  };
  EXPECT_EQ(breaks(), 0);
  kestrel.SendKeys({"M-p"});
  ASSERT_TRUE(kestrel.WaitForText("Send Break", 5s, &screen)) << screen;
  kestrel.SendKeys({"b"});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (breaks() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(breaks(), 1);
  Quit(kestrel);
}

// Phone > Send Break on a serial line: the real binary holds its tty in the
// break state (TIOCSBRK) for 300 ms and then ends it (TIOCCBRK), as strace(1)
// sees its calls. A Linux pty has no break to carry to its other end (it
// takes both calls and does nothing), so the tty's own calls are what shows.
TEST(BreakEndToEnd, ASerialLineIsHeldInBreakFor300Ms) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace(1) is not installed";
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ScopedTempDir dir;
  WriteConfiguration(dir.path(), TerminalMode::kDumb);
  const std::string log = dir.path() + "/calls";
  std::string screen;
  {
    // LeakSanitizer cannot run under a tracer; the leak check is the other tests'.
    TmuxSession kestrel(
        {"strace", "-f", "-y", "-tt", "-e", "trace=ioctl", "-e", "signal=none", "-o", log, KESTREL_BINARY}, dir.path(),
        {{"KESTREL_COM1", slave},
         {"KESTREL_RUNTIME_DIR", dir.path()},
         {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}});
    if (!kestrel.WaitForText("online", 10s, &screen)) {
      if (ReadFileBytes(log).empty()) GTEST_SKIP() << "strace cannot trace here: " << screen;
      FAIL() << screen;
    }
    ASSERT_TRUE(WriteAll(master, "before the break\r\n"));
    ASSERT_TRUE(kestrel.WaitForText("before the break", 5s, &screen)) << screen;
    kestrel.SendKeys({"M-p"});
    ASSERT_TRUE(kestrel.WaitForText("Send Break", 5s, &screen)) << screen;
    kestrel.SendKeys({"b"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ReadFileBytes(log).find("TIOCCBRK") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // The terminal goes on after the break.
    ASSERT_TRUE(WriteAll(master, "after the break\r\n"));
    ASSERT_TRUE(kestrel.WaitForText("after the break", 5s, &screen)) << screen;
    Quit(kestrel);
  }
  close(master);

  // "12:34:56.789012 ioctl(5</dev/pts/3>, TIOCSBRK) = 0", after strace's pid.
  const std::regex call(R"((\d+):(\d+):(\d+\.\d+) ioctl\(\d+<([^>]*)>, (TIOCSBRK|TIOCCBRK)\) = 0)");
  std::istringstream lines(ReadFileBytes(log));
  std::vector<std::pair<std::string, double>> breaks;  // the call and its time in seconds
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, call)) continue;
    EXPECT_EQ(m[4].str(), slave) << text;
    breaks.emplace_back(m[5].str(), std::stoi(m[1].str()) * 3600 + std::stoi(m[2].str()) * 60 + std::stod(m[3].str()));
  }
  ASSERT_EQ(breaks.size(), 2u) << ReadFileBytes(log);
  EXPECT_EQ(breaks[0].first, "TIOCSBRK");
  EXPECT_EQ(breaks[1].first, "TIOCCBRK");
  double held = breaks[1].second - breaks[0].second;
  if (held < 0) held += 24 * 3600;  // across midnight
  // The program's clock moves in steps of 10 ms: its 300 ms are at least 290.
  EXPECT_GE(held, 0.289);
  EXPECT_LT(held, 1.0);
}

}  // namespace
}  // namespace kestrel
