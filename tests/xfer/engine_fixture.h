// What the engine tests stand on: an engine alone on its line seam, with no
// program around it. Simulated time from 0, a scripted peer behind COM1 with
// the carrier up, the engines' line on it (RecordingLine: the port opened on
// the driver, what the engine shows recorded) and a fresh current directory.
// Nothing of the program is started: no window, no settings, no StartUp.
//
//   EngineFixture f(Delivery::kByteByByte);
//   f.Peer().OnByte(...);                 // a scripted far end
//   EXPECT_TRUE(ReceiveXmodem(f.Line(), "FILE.BIN"));
//   EXPECT_EQ(f.Field(kFieldLastMessage), "First EOT Received");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/timing.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/testing.h"
#include "support/block_framing.h"
#include "support/temp_dir.h"
#include "xfer/block_format.h"
#include "xfer/cancel_sequence.h"
#include "xfer/recording_line.h"
#include "xfer/transfer_frame.h"

namespace kestrel::testing {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;
using platform::testing::SimTime;

// How the far end's bytes reach the engine: all of a burst at once, or one at
// a time, so that every read that spans bytes also finds them arriving one by
// one. (How a peer spaces them is the peer's own: the XMODEM tests model a
// 9600-baud line both ways, the SEAlink peers send each byte apart.)
enum class Delivery { kWhole, kByteByByte };

inline const char* DeliveryName(Delivery d) { return d == Delivery::kWhole ? "Whole" : "ByteByByte"; }

class EngineFixture {
 public:
  // kByteByByte with modelLineRate: the peer models a 9600-baud line, in both
  // directions.
  explicit EngineFixture(Delivery delivery = Delivery::kWhole, bool modelLineRate = true) {
    clock_ = &platform::testing::UseSimulatedClock();
    ResetClockOrigin();
    peer_ = std::make_unique<ScriptedPeer>("COM1");
    peer_->SetCarrier(true);
    if (delivery == Delivery::kByteByByte && modelLineRate) peer_->ModelLineRate(9600);
    line_ = std::make_unique<RecordingLine>("COM1");
    EXPECT_GE(line_->Port(), 0) << "COM1 on the scripted peer";
  }
  ~EngineFixture() {
    peer_->OnByte(nullptr);
    line_.reset();
    peer_.reset();
    platform::testing::UseRealClock();
  }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  ScriptedPeer& Peer() { return *peer_; }
  platform::testing::SimulatedClock& Clock() { return *clock_; }
  RecordingLine& Line() { return *line_; }
  std::string PathOf(const std::string& name) const { return dir_.path() + "/" + name; }
  const std::string& DirPath() const { return dir_.path(); }

  // A status field as the engine left it; empty when it never wrote it.
  std::string Field(std::int16_t id) const { return line_->Field(id); }
  // Every text the engine wrote into the terminal, as written.
  const std::string& TerminalText() const { return line_->Terminal(); }

 private:
  ScopedTempDir dir_;
  platform::testing::SimulatedClock* clock_ = nullptr;
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<RecordingLine> line_;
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

// Our side's cancel sequence as the far end receives it.
inline std::string CancelSequenceBytes() {
  return std::string(kCancelCanCount, static_cast<char>(CAN)) + std::string(kCancelBackspaceCount, '\x08');
}

// The last thing the engine sent was the cancel sequence, and it began within
// `within` of `from` (the moment the user asked, or the engine gave up).
inline void ExpectEndsWithCancelSequence(const ScriptedPeer& peer, SimTime from,
                                         SimTime within = std::chrono::milliseconds(200)) {
  const std::string sequence = CancelSequenceBytes();
  const auto& got = peer.Received();
  ASSERT_GE(got.size(), sequence.size()) << "no cancel sequence on the line";
  const std::size_t first = got.size() - sequence.size();
  std::string tail;
  for (std::size_t i = first; i < got.size(); ++i) tail += static_cast<char>(got[i].value);
  EXPECT_EQ(tail, sequence) << "the line does not end with the cancel sequence";
  EXPECT_GE(got[first].at, from);
  EXPECT_LT(got[first].at, from + within) << "the cancel sequence came late";
}

}  // namespace kestrel::testing
