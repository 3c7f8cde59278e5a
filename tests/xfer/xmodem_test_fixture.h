// What the XMODEM engine tests stand on: a started program with its status
// window open, a scripted peer on COM1 and simulated time; and the helpers to
// read what the engine showed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "comm/timing.h"
#include "comm/port.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/testing.h"
#include "platform/windows.h"
#include "platform/win/testing.h"
#include "res/resources.h"
#include "support/block_framing.h"
#include "support/temp_dir.h"
#include "term/terminal.h"
#include "xfer/block_format.h"
#include "xfer/transfer_frame.h"

namespace kestrel::testing {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;
using platform::testing::SimTime;

// How the peer's bytes reach the program: all of a burst at once, or one at a
// time at the pace of a 9600-baud line, so that every read that spans bytes
// also finds them arriving one by one.
enum class Delivery { kWhole, kByteByByte };

inline const char* DeliveryName(Delivery d) { return d == Delivery::kWhole ? "Whole" : "ByteByByte"; }

// The program started in a fresh temporary directory (so KESTREL.CFG is absent
// and the settings are the defaults) on a memory screen, with the port open on
// the scripted peer and the status window of a transfer open. What the start
// typed to the modem is cleared from the peer's record.
class XmodemFixture {
 public:
  explicit XmodemFixture(Delivery delivery) {
    platform::testing::UseMemoryScreen(80, 25);
    platform::SetResourceTable(&res::Resources());
    clock_ = &platform::testing::UseSimulatedClock();
    ResetClockOrigin();
    peer_ = std::make_unique<ScriptedPeer>("COM1");
    EXPECT_TRUE(StartUp(1, platform::SW_SHOWNORMAL));
    if (delivery == Delivery::kByteByByte) peer_->ModelLineRate(9600);
    BeginTransfer(Instance, MainWindow);
    peer_->ClearReceived();
  }
  ~XmodemFixture() {
    if (StatusDialog != 0) EndTransfer();
    ClosePort();
    peer_.reset();
    platform::testing::UseRealClock();
  }
  XmodemFixture(const XmodemFixture&) = delete;
  XmodemFixture& operator=(const XmodemFixture&) = delete;

  ScriptedPeer& Peer() { return *peer_; }
  platform::testing::SimulatedClock& Clock() { return *clock_; }
  std::string PathOf(const std::string& name) const { return dir_.path() + "/" + name; }

  std::string Field(std::int16_t id) const {
    char text[128] = {};
    platform::GetDlgItemText(StatusDialog, id, text, sizeof text);
    return text;
  }

  // The lines the terminal holds, oldest first, joined by newlines; the line
  // being built comes last.
  std::string TerminalText() const {
    std::string text;
    const int first = Terminal.StoreWrapped ? (Terminal.CurrentLine + 1) % kStoredLines : 0;
    for (int i = first;; i = (i + 1) % kStoredLines) {
      text += Terminal.LineStore[i];
      if (i == Terminal.CurrentLine) break;
      text += '\n';
    }
    return text;
  }

 private:
  ScopedTempDir dir_;
  platform::testing::SimulatedClock* clock_ = nullptr;
  std::unique_ptr<ScriptedPeer> peer_;
};

// A file's bytes as XMODEM delivers them: padded with SUB to whole blocks.
inline std::string Padded(const std::string& bytes) {
  std::string padded = bytes;
  while (padded.size() % BLOCK_SIZE != 0) padded.push_back(static_cast<char>(SUB));
  return padded;
}

// Bytes that no test pattern repeats by chance, with the four WXmodem escapes
// and the control characters among them.
inline std::string PatternBytes(std::size_t count, unsigned seed = 1) {
  std::string bytes(count, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>((x >> 16) & 0xFF);
  }
  return bytes;
}

inline double Seconds(SimTime t) { return std::chrono::duration<double>(t).count(); }

}  // namespace kestrel::testing
