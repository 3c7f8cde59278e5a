// What the real binary draws in a terminal (tmux) whatever the locale says the
// terminal takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "line_simulator.h"
#include "support/fd_io.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "telnet_peer.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedTempDir;
using testing::TmuxSession;

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Kestrel under the given locale variables, with LANG unset, on the built-in
// modem (no device needed).
std::unique_ptr<TmuxSession> StartUnder(const ScopedTempDir& dir, const std::vector<std::string>& locale,
                                        int columns = 80, int rows = 24) {
  std::vector<std::string> argv{"env", "-u", "LANG", "-u", "LC_CTYPE"};
  argv.insert(argv.end(), locale.begin(), locale.end());
  argv.push_back(KESTREL_BINARY);
  return std::make_unique<TmuxSession>(
      argv, dir.path(),
      std::map<std::string, std::string>{{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}}, columns,
      rows);
}

// Under the C locale the terminal is taken to show ASCII only: frames come from
// its line-drawing set, the radio marks are ASCII, and no byte above 0x7F is
// written. Under a UTF-8 locale the same dialog is drawn in Unicode.
TEST(ScreenEndToEnd, TheCommunicationsDialogShowsItsFrameAndChoicesInEveryLocale) {
  struct Case {
    std::vector<std::string> locale;
    const char* chosen;
    const char* other;
    bool asciiOnly;
  };
  const Case cases[] = {
      {{"LC_ALL=C"}, "*", "o", true},
      {{"LC_ALL=POSIX"}, "*", "o", true},
      {{"LC_ALL=C.UTF-8"}, "●", "○", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale[0]);
    ScopedTempDir dir;
    auto kestrel = StartUnder(dir, c.locale);
    std::string screen;
    ASSERT_TRUE(kestrel->WaitForText("File", 10s, &screen)) << screen;
    kestrel->SendKeys({"M-s"});
    ASSERT_TRUE(kestrel->WaitForText("Communication", 5s, &screen)) << screen;
    kestrel->SendKeys({"c"});
    ASSERT_TRUE(kestrel->WaitForText("Communications Parameters", 5s, &screen)) << screen;
    const std::string shown = kestrel->CaptureAsShown();
    // The dialog's frame and a group box's corner, joined.
    EXPECT_NE(shown.find("┌────"), std::string::npos) << shown;
    EXPECT_NE(shown.find("─ Communications Parameters ─"), std::string::npos) << shown;
    EXPECT_NE(shown.find("┌ Baud Rate"), std::string::npos) << shown;
    EXPECT_NE(shown.find("└──"), std::string::npos) << shown;
    // The defaults: 1200 baud, 8 data bits, no parity.
    EXPECT_NE(shown.find(std::string(c.chosen) + " 1200"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.other) + " 9600"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.chosen) + " 8 Bits"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.chosen) + " None"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(c.other) + " Even"), std::string::npos) << shown;
    if (c.asciiOnly) {
      EXPECT_TRUE(IsAscii(kestrel->Capture())) << kestrel->Capture();
    }
    kestrel->SendKeys({"Escape"});
    ASSERT_TRUE(kestrel->WaitFor(
        [](const std::string& s) { return s.find("Communications Parameters") == std::string::npos; }, 5s, &screen))
        << screen;
    kestrel->SendKeys({"M-f"});
    ASSERT_TRUE(kestrel->WaitForText("Exit", 5s, &screen)) << screen;
    kestrel->SendKeys({"x"});
    ASSERT_TRUE(kestrel->WaitForExit(10s)) << kestrel->Capture();
    EXPECT_EQ(kestrel->ExitStatus(), 0);
  }
}

// The PC characters a BBS sends (code page 437 frames, accented letters) show
// under the C locale too: the frame in the line-drawing set, the letter
// without its accent, and the byte stream to the terminal stays ASCII.
TEST(ScreenEndToEnd, TheLinesPcCharactersShowUnderTheCLocale) {
  linesim::Config config;
  config.endpoint[0] = linesim::Endpoint::pty();
  config.endpoint[1] = linesim::Endpoint::socket();
  config.timeoutMs = 120000;
  linesim::LineSimulator line(config);
  line.start();
  ScopedTempDir dir;
  TmuxSession kestrel({"env", "-u", "LANG", "LC_ALL=C", KESTREL_BINARY}, dir.path(),
                      {{"KESTREL_COM1", line.slavePath(linesim::Side::A)}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  const int remote = line.socketFd(linesim::Side::B);
  std::string seen;
  ASSERT_TRUE(testing::ReadUntil(remote, "&D2\r", 10s, seen)) << seen;
  // ╔══╗ and ║caf\x82║ (café), then ╚══╝, each line ended by CR LF.
  ASSERT_TRUE(testing::WriteAll(remote,
                                "\xC9\xCD\xCD\xCD\xCD\xBB\r\n\xBA"
                                "caf\x82\xBA\r\n\xC8\xCD\xCD\xCD\xCD\xBC\r\n"));
  std::string screen;
  ASSERT_TRUE(kestrel.WaitFor(
      [&](const std::string&) { return kestrel.CaptureAsShown().find("└────┘") != std::string::npos; }, 10s, &screen))
      << kestrel.CaptureAsShown();
  const std::string shown = kestrel.CaptureAsShown();
  EXPECT_NE(shown.find("┌────┐\n│cafe│\n└────┘"), std::string::npos) << shown;
  EXPECT_TRUE(IsAscii(kestrel.Capture()));
  kestrel.SendKeys({"C-\\"});
  ASSERT_TRUE(kestrel.WaitForExit(10s)) << kestrel.Capture();
  line.stop();
  line.wait();
}

// The first row of a screen capture.
std::string TopRow(const std::string& screen) { return screen.substr(0, screen.find('\n')); }

// True when the top row's call timer ("online HH:MM:SS") has reached at least
// seconds. A capture can miss a second that shows for only a second on a busy
// machine, so the test waits for the count to reach it, not for its face.
bool OnlineForAtLeast(const std::string& screen, int seconds) {
  const std::string row = TopRow(screen);
  const std::size_t at = row.find("online ");
  if (at == std::string::npos || row.size() < at + 15) return false;
  const std::string t = row.substr(at + 7, 8);
  if (t[2] != ':' || t[5] != ':') return false;
  return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::stoi(t.substr(6, 2)) >= seconds;
}

std::unique_ptr<TmuxSession> StartOn(const ScopedTempDir& dir, const std::string& device, int columns = 80,
                                     int rows = 24) {
  return std::make_unique<TmuxSession>(
      std::vector<std::string>{KESTREL_BINARY}, dir.path(),
      std::map<std::string, std::string>{{"KESTREL_COM1", device}, {"KESTREL_RUNTIME_DIR", dir.path()}}, columns, rows);
}

// A pty line: the status names the port and its device, the rate and format
// applied, and the carrier (a pty has it while its other end is open) with a
// clock that moves. At 80 columns the device loses its /dev/; wider, it shows
// in full.
TEST(ScreenEndToEnd, TheStatusLineShowsDeviceRateFormatAndCarrierOfAPtyLine) {
  linesim::Config config;
  config.endpoint[0] = linesim::Endpoint::pty();
  config.endpoint[1] = linesim::Endpoint::socket();
  config.timeoutMs = 120000;
  linesim::LineSimulator line(config);
  line.start();
  const std::string pty = line.slavePath(linesim::Side::A);
  ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << pty;
  struct Case {
    int columns;
    std::string shown;
  };
  const Case cases[] = {
      {80, "COM1 " + pty.substr(5) + " 1200 8N1 online 00:00:0"},
      {132, "COM1 " + pty + "  1200 8N1  online 00:00:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    ScopedTempDir dir;
    auto kestrel = StartOn(dir, pty, c.columns);
    std::string screen;
    ASSERT_TRUE(kestrel->WaitFor([&](const std::string& s) { return TopRow(s).find(c.shown) != std::string::npos; },
                                 10s, &screen))
        << screen;
    // The titles stay where they are; the status ends a blank before the edge.
    EXPECT_EQ(TopRow(screen).rfind(" File  Settings  Phone  Download  Upload ", 0), 0u) << TopRow(screen);
    EXPECT_EQ(TopRow(screen).size(), static_cast<std::size_t>(c.columns) - 1) << TopRow(screen);
    ASSERT_TRUE(kestrel->WaitFor([](const std::string& s) { return OnlineForAtLeast(s, 3); }, 10s, &screen)) << screen;
    kestrel->SendKeys({"C-\\"});
    ASSERT_TRUE(kestrel->WaitForExit(10s)) << kestrel->Capture();
    EXPECT_EQ(kestrel->ExitStatus(), 0);
  }
  line.stop();
  line.wait();
}

// The built-in modem: offline until the call is up, then online with its
// time, and offline again after the hang-up.
TEST(ScreenEndToEnd, TheStatusLineFollowsTheBuiltInModemThroughACall) {
  telnetpeer::PeerOptions options;
  options.banner = "Welcome to the test BBS\r\n";
  telnetpeer::TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ScopedTempDir dir;
  auto kestrel = StartOn(dir, "modem");
  std::string screen;
  ASSERT_TRUE(kestrel->WaitForText("\nOK", 10s, &screen)) << screen;
  EXPECT_NE(TopRow(screen).find("COM1 modem  1200 8N1  offline"), std::string::npos) << TopRow(screen);

  kestrel->SendText("ATDT127.0.0.1:" + std::to_string(peer.Port()));
  kestrel->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel->WaitForText("Welcome to the test BBS", 10s, &screen)) << screen;
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) {
        return TopRow(s).find("COM1 modem  1200 8N1  online 00:00:") != std::string::npos && OnlineForAtLeast(s, 2);
      },
      10s, &screen))
      << screen;

  kestrel->SendKeys({"M-p"});
  ASSERT_TRUE(kestrel->WaitForText("Hangup Phone", 5s, &screen)) << screen;
  kestrel->SendKeys({"Down", "Enter"});
  ASSERT_TRUE(kestrel->WaitForText("NO CARRIER", 10s, &screen)) << screen;
  ASSERT_TRUE(kestrel->WaitFor(
      [](const std::string& s) { return TopRow(s).find("COM1 modem  1200 8N1  offline") != std::string::npos; }, 5s,
      &screen))
      << screen;
}

// A note longer than the room on the bar is shown whole in a box at 80
// columns, and F12 shows it again after the box is closed.
TEST(ScreenEndToEnd, ALongNoteIsReadableInFullAt80Columns) {
  ScopedTempDir dir;
  const std::string device = dir.path() + "/no-such-serial-device";
  auto kestrel = StartOn(dir, device);
  const std::string note = "COM1 (" + device + ") does not exist \u2014 set KESTREL_COM1 to your device";
  // The box's text, its lines joined: the note whole.
  auto boxShowsTheNote = [&](const std::string& s) {
    std::string joined;
    std::size_t at = 0;
    while (at < s.size()) {
      std::size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      std::string row = s.substr(at, end - at);
      at = end + 1;
      const std::size_t left = row.find("│");
      const std::size_t right = row.rfind("│");
      if (left == std::string::npos || right == left) continue;
      row = row.substr(left + 3, right - left - 3);
      row.erase(0, row.find_first_not_of(' '));
      row.erase(row.find_last_not_of(' ') + 1);
      if (!row.empty()) joined += (joined.empty() ? "" : " ") + row;
    }
    return joined.find(note) != std::string::npos;
  };
  std::string screen;
  ASSERT_TRUE(kestrel->WaitFor(boxShowsTheNote, 10s, &screen)) << screen;
  EXPECT_NE(screen.find("F12 shows the recent notes again."), std::string::npos) << screen;
  kestrel->SendKeys({"Enter"});
  ASSERT_TRUE(
      kestrel->WaitFor([](const std::string& s) { return s.find("does not exist") == std::string::npos; }, 5s, &screen))
      << screen;
  EXPECT_NE(TopRow(screen).find("COM1 not open"), std::string::npos) << TopRow(screen);
  kestrel->SendKeys({"F12"});
  ASSERT_TRUE(kestrel->WaitFor(boxShowsTheNote, 5s, &screen)) << screen;
  EXPECT_NE(screen.find("Recent notes"), std::string::npos) << screen;
  kestrel->SendKeys({"Enter"});
  ASSERT_TRUE(
      kestrel->WaitFor([](const std::string& s) { return s.find("does not exist") == std::string::npos; }, 5s, &screen))
      << screen;
  kestrel->SendKeys({"C-\\"});
  ASSERT_TRUE(kestrel->WaitForExit(10s)) << kestrel->Capture();
}

}  // namespace
}  // namespace kestrel
