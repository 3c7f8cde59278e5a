// ZMODEM auto-start in the terminal: the whole program on the memory screen,
// a scripted ZMODEM sender behind COM1 in simulated time. A sender's ZRQINIT
// starts a download without a key, none of its bytes are shown, text around
// it is; the setting turns it off.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/main_window.h"
#include "comm/timing.h"
#include "core/program.h"
#include "core/zmodem_settings.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/zmodem_wire.h"
#include "xfer/zmodem_frame.h"
#include "xfer/zmodem_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using namespace platform::testing;

const std::string kStart = "rz\r" + testing::zwire::HexHeader(zmodem::ZRQINIT, testing::zwire::Pos(0));

class ZmodemAutoStartTest : public testing::AppFixture {
 protected:
  void TearDown() override {
    ZmodemPreferences = ZmodemSettings{};
    AppFixture::TearDown();
  }
  // The terminal's rows as shown, the menu bar's left out.
  static std::string TerminalRows() {
    std::string all;
    for (int y = 1; y < 24; ++y) all += Row(y) + "\n";
    return all;
  }
};

TEST_F(ZmodemAutoStartTest, ASendersStartBeginsADownloadWithoutAKeyAndIsNotShown) {
  peer().ClearReceived();
  bool transferRan = false;
  testing::ScriptedZmodemSender sender(peer(), {{"auto.txt", "hello from the far end", ""}});
  peer().Send("$ sz auto.txt\r\n" + kStart);
  // The download runs inside the main loop's turn that read the start; the
  // steps run in its waits too. The loop ends once the status window has
  // come and gone.
  std::function<void()> watch = [&] {
    if (StatusDialog != 0) transferRan = true;
    if (transferRan && StatusDialog == 0) {
      platform::PostQuitMessage(0);
    } else {
      Then(watch);
    }
  };
  Then(watch);
  RunMainLoop();
  EXPECT_TRUE(transferRan);
  EXPECT_EQ(sender.Trace(), "ZRINIT ZRPOS:0 ZRINIT ZFIN");
  EXPECT_TRUE(sender.SawOverAndOut());
  EXPECT_EQ(testing::ReadFileBytes("auto.txt"), "hello from the far end");
  const std::string shown = TerminalRows();
  EXPECT_NE(shown.find("$ sz auto.txt"), std::string::npos) << shown;
  EXPECT_NE(shown.find("rz"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("**"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("B00"), std::string::npos) << shown;
}

TEST_F(ZmodemAutoStartTest, TurnedOffTheStartIsShownAndNothingAnswersIt) {
  ZmodemPreferences.autoStart = false;
  peer().ClearReceived();
  peer().Send(kStart);
  Then([] {});
  Then([] { platform::PostQuitMessage(0); });
  RunMainLoop();
  EXPECT_EQ(peer().ReceivedText(), "");
  const std::string shown = TerminalRows();
  EXPECT_NE(shown.find("**"), std::string::npos) << shown;
  EXPECT_NE(shown.find("B00000000000000"), std::string::npos) << shown;
}

TEST_F(ZmodemAutoStartTest, WhatLooksLikeAStartButIsNotIsShownOnceTheLineIsQuiet) {
  peer().ClearReceived();
  peer().Send("price: 5**");
  std::string held;
  std::string later;
  // Right after the slice the stars are held back; a moment of quiet later
  // they are shown.
  Then([] {});  // the slice is read after this step
  Then([&] { held = TerminalRows(); });
  Then([&] { TheSimulatedClock().Advance(300ms); });
  Then([] {});
  Then([&] { later = TerminalRows(); });
  Then([] { platform::PostQuitMessage(0); });
  RunMainLoop();
  EXPECT_NE(held.find("price: 5"), std::string::npos) << held;
  EXPECT_EQ(held.find("price: 5*"), std::string::npos) << held;
  EXPECT_NE(later.find("price: 5**"), std::string::npos) << later;
  EXPECT_EQ(peer().ReceivedText(), "");
}

}  // namespace
}  // namespace kestrel
