// The terminal's screen after a random mix of updates in a real terminal
// (tmux): it shows what the window system holds, cell for cell, and the
// cursor where the window system put it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedTempDir;
using testing::TmuxSession;

struct MixCase {
  const char* name;
  int columns;
  int rows;
  const char* locale;
  unsigned seed;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

// The lines of text, each without the spaces at its end.
std::string Trimmed(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

bool ReadPhase(const std::string& path, std::string* text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      *text = all.str();
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ScreenMixEndToEnd : public ::testing::TestWithParam<MixCase> {};

TEST_P(ScreenMixEndToEnd, TheTerminalShowsWhatTheWindowSystemHolds) {
  const MixCase& c = GetParam();
  constexpr int kPhases = 6;
  constexpr int kSteps = 150;
  ScopedTempDir dir;
  TmuxSession probe({"env", "-u", "LANG", "-u", "LC_CTYPE", std::string("LC_ALL=") + c.locale, SCREEN_MIX_PROBE,
                     std::to_string(c.seed), std::to_string(kPhases), std::to_string(kSteps), dir.path()},
                    dir.path(), std::map<std::string, std::string>{}, c.columns, c.rows);
  const bool utf8 = std::string(c.locale).find("UTF-8") != std::string::npos;
  for (int phase = 0; phase < kPhases; ++phase) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    std::string held;
    ASSERT_TRUE(ReadPhase(dir.path() + "/phase." + std::to_string(phase), &held, 20s)) << probe.Capture();
    // The probe writes its file after its last update has gone out; tmux
    // may still be reading it.
    std::this_thread::sleep_for(100ms);
    const std::string cursorLine = held.substr(held.rfind("cursor "));
    const std::string heldText = held.substr(0, held.size() - cursorLine.size());
    std::string shown;
    for (int attempt = 0; attempt < 20; ++attempt) {
      shown = Trimmed(probe.Capture());
      if (!utf8 || shown == heldText) break;
      std::this_thread::sleep_for(50ms);
    }
    // Under the C locale the terminal shows stand-ins for what it cannot
    // take, so only the run's end and the cursor are compared there.
    if (utf8) {
      EXPECT_EQ(shown, heldText);
    }
    int visible = 0, x = 0, y = 0;
    std::istringstream(cursorLine.substr(7)) >> visible >> x >> y;
    if (visible) {
      EXPECT_EQ(probe.Display("#{cursor_x},#{cursor_y}"), std::to_string(x) + "," + std::to_string(y));
    }
    EXPECT_EQ(probe.Display("#{cursor_flag}"), std::to_string(visible));
    probe.SendText("n");
  }
  EXPECT_TRUE(probe.WaitForExit(10s));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenMixEndToEnd,
                         ::testing::Values(MixCase{"At80x24", 80, 24, "C.UTF-8", 17},
                                           MixCase{"At132x43", 132, 43, "C.UTF-8", 4242},
                                           MixCase{"At80x24InTheCLocale", 80, 24, "C", 99}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrel
