// The transfer engines' line in the program: the open port (PortId) with the
// program's timed read and carrier test, the message pump, the status window's
// fields and the terminal. Nothing more: BeginTransfer and EndTransfer
// (transfer_frame.h) stay with the menu commands.
#pragma once

#include "xfer/transfer_line.h"

namespace kestrel {

class ProgramLine final : public TransferLine {
 public:
  void PutByte(std::uint8_t byte) override;
  std::int16_t GetByte(std::uint16_t ms) override;
  bool BytesWaiting() override;
  void FlushInput() override;
  void FlushOutput() override;
  bool CarrierPresent() override;
  void Pump() override;
  void WaitUntil(std::int32_t deadline) override;
  void ShowStatus(std::int16_t field, const char* text) override;
  void ShowInTerminal(const char* text, std::size_t length) override;
  std::uint32_t Baud() override;
  using TransferLine::ShowInTerminal;
};

}  // namespace kestrel
