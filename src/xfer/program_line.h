// The transfer engines' line in the program: the open port (PortId) with the
// program's timed read and carrier test, the message pump, the status window's
// fields and the terminal, and the user's Escape. Nothing more: BeginTransfer
// and EndTransfer (transfer_frame.h) stay with the menu commands.
//
// The line also keeps what the engine told the user (the last text of each
// status field, the texts written into the terminal) and when the far end's
// first byte came, so that the menu command can tell the outcome of the
// transfer once the engine has returned (transfer_outcome.h).
//
// Its waits (GetByte, WaitUntil) are where a signal that asks the program to
// end is honoured while an engine waits: at once, by EndIfSignalled
// (core/program.h), which runs the transfer's abandon step and ends the
// process.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "xfer/transfer_frame.h"
#include "xfer/transfer_line.h"

namespace kestrel {

class ProgramLine final : public TransferLine {
 public:
  void PutByte(std::uint8_t byte) override;
  std::int16_t GetByte(std::uint16_t ms) override;
  void ExpectBytes(std::uint16_t count) override;
  void BeginFrame() override;
  void EndFrame() override;
  void RepliesCanWaitForOutput(bool on) override;
  bool BytesWaiting() override;
  void FlushInput() override;
  void FlushOutput() override;
  bool CarrierPresent() override;
  void Pump() override;
  void WaitUntil(std::int32_t deadline) override;
  bool WaitEndsForCarrierAndCancel() override;
  // True once Escape was pressed since BeginTransfer, in a wait or between
  // blocks (the frame sets it as the transfer's interrupt key).
  bool CancelRequested() override;
  void ShowStatus(std::int16_t field, const char* text) override;
  void ShowInTerminal(const char* text, std::size_t length) override;
  std::uint32_t Baud() override;
  using TransferLine::ShowInTerminal;

  // ---- What the engine told the user, since the line was made or the last
  // StartFile ----
  // The last text the engine showed in a status field; empty when none.
  const std::string& Shown(std::int16_t field) const;
  // Every text the engine wrote into the terminal, in order.
  const std::vector<std::string>& TerminalTexts() const { return terminalTexts_; }
  // ElapsedMs when the first byte from the far end was read; -1 before.
  std::int32_t FirstByteMs() const { return firstByteMs_; }
  // Forgets all of it: the next file of a batch begins.
  void StartFile();

 private:
  static constexpr std::size_t kFields = kLastStatusField - kFirstStatusField + 1;
  std::array<std::string, kFields> shown_;
  // What this line last wrote into each field of the status window
  // onScreenIn_ (only this line writes them while a transfer runs).
  platform::HWND onScreenIn_ = 0;
  std::array<std::string, kFields> onScreen_;
  std::array<bool, kFields> onScreenKnown_{};
  std::vector<std::string> terminalTexts_;
  std::int32_t firstByteMs_ = -1;
};

}  // namespace kestrel
