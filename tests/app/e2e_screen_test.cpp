// What the real binary draws in a terminal (tmux) whatever the locale says the
// terminal takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux_session.h"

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
      std::map<std::string, std::string>{{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}},
      columns, rows);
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
    ASSERT_TRUE(kestrel->WaitFor([](const std::string& s) { return s.find("Communications Parameters") == std::string::npos; },
                                 5s, &screen))
        << screen;
    kestrel->SendKeys({"M-f"});
    ASSERT_TRUE(kestrel->WaitForText("Exit", 5s, &screen)) << screen;
    kestrel->SendKeys({"x"});
    ASSERT_TRUE(kestrel->WaitForExit(10s)) << kestrel->Capture();
    EXPECT_EQ(kestrel->ExitStatus(), 0);
  }
}

}  // namespace
}  // namespace kestrel
