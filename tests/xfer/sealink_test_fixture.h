// What every SEAlink engine test stands on: simulated time, a scripted peer on
// COM1 with the carrier up, the port open, a status window, a clean terminal
// and a fresh current directory; and readers for what a user would see.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "comm/port.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/resources.h"
#include "sealink_test_peers.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel::testing {

// On the shared application fixture (memory screen, simulated clock, scripted
// peer on COM1, the program started in a fresh directory), with a transfer
// begun: the status window is open and the line runs at 9600 baud.
template <typename Param = Delivery>
class SealinkEngineTest : public AppFixture, public ::testing::WithParamInterface<Param> {
 protected:
  void BeforeStartUp() override { peer().SetCarrier(true); }

  void SetUp() override {
    AppFixture::SetUp();
    clock_ = &platform::testing::TheSimulatedClock();
    CommSettings.line.baud = 9600;
    ResetTerminal();
    BeginTransfer(Instance, MainWindow);
    peer().ClearReceived();
    start_ = clock_->Now();
  }

  void TearDown() override {
    EndTransfer();
    AppFixture::TearDown();
  }

  platform::testing::ScriptedPeer& Peer() { return peer(); }
  platform::testing::SimTime Elapsed() const { return clock_->Now() - start_; }

  static std::string Field(std::int16_t id) {
    char text[128] = {};
    platform::GetDlgItemText(StatusDialog, id, text, sizeof text);
    return text;
  }

  // What the transfers wrote into the terminal: the finished lines in order,
  // then the line being built, each line ended by "|".
  static std::string TerminalText() {
    std::string text;
    for (int slot = 0; slot < Terminal.CurrentLine; ++slot) {
      text += Terminal.LineStore[slot];
      text += '|';
    }
    text.append(Terminal.LineBuffer, Terminal.CursorColumn);
    return text;
  }

  // Names in the current directory, sorted.
  static std::vector<std::string> Files() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(".")) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string DirPath() const { return dir_->path(); }

  platform::testing::SimulatedClock* clock_ = nullptr;
  platform::testing::SimTime start_{};
};

}  // namespace kestrel::testing
