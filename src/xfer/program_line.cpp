#include "xfer/program_line.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/program.h"
#include "platform/comm/api.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel {

void ProgramLine::PutByte(std::uint8_t byte) { platform::WriteComm(PortId, &byte, 1); }

std::int16_t ProgramLine::GetByte(std::uint16_t ms) { return ReadByteTimed(ms); }

bool ProgramLine::BytesWaiting() {
  platform::COMSTAT stat{};
  platform::GetCommError(PortId, &stat);
  return stat.cbInQue != 0;
}

void ProgramLine::FlushInput() { platform::FlushComm(PortId, 1); }

void ProgramLine::FlushOutput() { platform::FlushComm(PortId, 0); }

bool ProgramLine::CarrierPresent() { return kestrel::CarrierPresent() != 0; }

void ProgramLine::Pump() { PumpMessages(); }

void ProgramLine::WaitUntil(std::int32_t deadline) {
  // Bytes the driver holds already bring no news to the wait.
  if (!BytesWaiting()) kestrel::WaitUntil(deadline);
}

void ProgramLine::ShowStatus(std::int16_t field, const char* text) { SetStatusText(field, text); }

void ProgramLine::ShowInTerminal(const char* text, std::size_t length) {
  // The terminal takes a 16-bit count; the engines' texts are short.
  DisplayReceived(text, static_cast<std::int16_t>(std::min<std::size_t>(length, 0x7FFF)));
}

std::uint32_t ProgramLine::Baud() { return TransferBaud(); }

}  // namespace kestrel
