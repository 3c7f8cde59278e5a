// The test side of the serial line: a scripted peer that stands behind a COM
// port in place of a device.
//
// The peer receives every byte the program writes, each stamped with the
// simulated time it arrived; it sends bytes to the program at the times a test
// gives; it holds the carrier up or drops it; it records every change of DTR
// and RTS with its time. A peer written as a small state machine is a handler
// called for each byte received:
//
//   auto& clock = platform::testing::UseSimulatedClock();
//   platform::testing::ScriptedPeer peer("COM1");
//   peer.OnByte([](ScriptedPeer& p, std::uint8_t b) { if (b == NAK) p.Send(block); });
//
// With the simulated clock in use (clock/simulated_clock.h), the program's idle
// polls move time on to the peer's next event, so a scenario of minutes of line
// time runs at once and identically every run. Without it the peer runs in real
// time, its times counted from its construction.
//
// Optionally the peer models the line's speed: at a given baud rate each byte
// takes ten bits' time in either direction, so writes take simulated time and a
// reply arrives byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/simulated_clock.h"
#include "platform/comm/device_line_settings.h"

namespace platform::testing {

class ScriptedPeer {
 public:
  struct Byte {
    std::uint8_t value;
    SimTime at;  // when it reached the peer
  };
  enum class Line { Dtr, Rts, Break };
  struct LineChange {
    Line line;
    bool on;
    SimTime at;
  };
  struct Applied {
    DeviceLineSettings settings;
    SimTime at;
  };
  using ByteHandler = std::function<void(ScriptedPeer&, std::uint8_t)>;
  using Action = std::function<void(ScriptedPeer&)>;

  // Stands behind comName ("COM1" or "COM2") from now on, until destroyed. The
  // port, if the program still has it open then, sees a dead line.
  explicit ScriptedPeer(const std::string& comName = "COM1");
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The peer's time: the simulated clock's, or real time since construction.
  SimTime Now() const;

  // ---- What the program sent ----
  const std::vector<Byte>& Received() const;
  std::string ReceivedText() const;
  void ClearReceived();
  // Called for each byte as it reaches the peer; replaces any earlier handler.
  void OnByte(ByteHandler handler);
  // How many bytes have reached the peer since it was made, whether or not
  // they are kept.
  std::size_t ReceivedCount() const;
  // Off: the bytes are counted, passed to the handler and then forgotten,
  // for a peer that may hear megabytes and looks at each byte only once.
  void KeepReceived(bool keep);

  // ---- What the peer sends ----
  // Queues bytes to reach the program after everything already queued, starting
  // now at the earliest.
  void Send(std::string_view bytes);
  void Send(std::span<const std::uint8_t> bytes);
  // Queues bytes to reach the program from the given time on.
  void SendAt(SimTime at, std::string_view bytes);
  // Bytes queued or arrived that the program has not yet taken into its driver.
  std::size_t PendingToProgram() const;

  // Runs action at the given time (now, if that has passed).
  void At(SimTime at, Action action);

  // 0 (the default): bytes pass at once. Otherwise each takes 10 bits at baud.
  void ModelLineRate(unsigned baud);
  // 0 (the default): the device takes every write whole, however many bytes
  // are still on their way. Otherwise it holds at most bytes on their way and
  // takes a write only as far as they fit, as a tty's buffer does, so that a
  // writer that streams waits for the line.
  void ModelDeviceBuffer(std::size_t bytes);

  // ---- The lines ----
  void SetCarrier(bool present);
  bool Carrier() const;
  bool Dtr() const;
  bool Rts() const;
  // Every change of DTR and RTS, including the rise at open and the fall at
  // close, and every start and end of a break.
  const std::vector<LineChange>& LineChanges() const;

  // ---- The port ----
  bool IsOpen() const;
  int Opens() const;
  const std::vector<Applied>& AppliedSettings() const;
  int InputFlushes() const;
  int OutputFlushes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::testing
