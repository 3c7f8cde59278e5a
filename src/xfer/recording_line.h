// A transfer engine's line with no program around it, for tests and fuzz
// targets: a port opened on the serial driver directly (in tests the scripted
// peer stands behind it), with no window, no settings and no start-up. What the
// engine shows the user is recorded: each status field as the status window
// would hold it, and every text written into the terminal, as it was written.
// The message pump does nothing but count its calls. The user's cancel can be
// asked for at a given time, as a key pressed then.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xfer/transfer_line.h"

namespace kestrel::testing {

class RecordingLine final : public TransferLine {
 public:
  // Opens comName ("COM1" or "COM2") with the program's queue sizes.
  explicit RecordingLine(const char* comName = "COM1");
  // Closes the port.
  ~RecordingLine() override;
  RecordingLine(const RecordingLine&) = delete;
  RecordingLine& operator=(const RecordingLine&) = delete;

  // The driver's id of the port; negative when it could not be opened.
  std::int16_t Port() const { return port_; }
  // The rate Baud() reports (9600 unless set).
  void SetBaud(std::uint32_t baud) { baud_ = baud; }

  // A status field's text; empty until an engine writes it.
  std::string Field(std::int16_t id) const;
  // Every text written into the terminal, in order, as written.
  const std::string& Terminal() const { return terminal_; }
  void ClearTerminal() { terminal_.clear(); }
  int Pumps() const { return pumps_; }
  // Each ExpectBytes the engine made, with the bytes it then read before it
  // next wrote (its reply to the block).
  struct Expectation {
    std::uint16_t count = 0;
    std::size_t readBeforeReply = 0;
  };
  const std::vector<Expectation>& Expectations() const { return expectations_; }
  // From ElapsedMs() == ms on, CancelRequested() is true, and a wait that
  // would sleep past that moment wakes then, as the program's wait wakes for
  // a key.
  void CancelAt(std::int32_t ms) { cancelAtMs_ = ms; }

  // TransferLine
  void PutByte(std::uint8_t byte) override;
  std::int16_t GetByte(std::uint16_t ms) override;
  void ExpectBytes(std::uint16_t count) override;
  bool BytesWaiting() override;
  void FlushInput() override;
  void FlushOutput() override;
  bool CarrierPresent() override;
  void Pump() override;
  void WaitUntil(std::int32_t deadline) override;
  // As the program's: the driver has a wait end for the carrier, and the
  // cancel asked for ends a wait at its moment.
  bool WaitEndsForCarrierAndCancel() override { return true; }
  bool CancelRequested() override;
  void ShowStatus(std::int16_t field, const char* text) override;
  void ShowInTerminal(const char* text, std::size_t length) override;
  std::uint32_t Baud() override { return baud_; }
  using TransferLine::ShowInTerminal;

 private:
  std::int16_t port_;
  std::uint16_t modemStatusPort_;
  std::uint32_t baud_ = 9600;
  std::map<std::int16_t, std::string> fields_;
  std::string terminal_;
  int pumps_ = 0;
  std::vector<Expectation> expectations_;
  bool expecting_ = false;  // no write since the last ExpectBytes
  std::optional<std::int32_t> cancelAtMs_;
  // The carrier as last read in simulated time, when, and after how many
  // writes (CarrierPresent).
  std::uint64_t writes_ = 0;
  std::optional<bool> carrierReading_;
  std::chrono::microseconds carrierReadAt_{0};
  std::uint64_t carrierReadWrites_ = 0;
};

}  // namespace kestrel::testing
