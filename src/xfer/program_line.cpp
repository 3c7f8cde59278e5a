#include "xfer/program_line.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/program.h"
#include "platform/comm/api.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel {

namespace {

// How long a byte the driver could not queue is offered again.
constexpr std::uint16_t kStuckLineMs = 30000;

}  // namespace

void ProgramLine::PutByte(std::uint8_t byte) {
  // The driver gives a byte up when the device has taken nothing for its
  // bound (twice a full queue's time, and a second). A pty can hold a writer
  // off for longer while its far end drains the pty's own buffer at the
  // line's rate (seen: 1.4 s at 57600 baud, behind a sender that streams), and
  // a byte dropped there breaks a frame. So it is offered again while the
  // device has not failed, for at most kStuckLineMs.
  const std::int32_t deadline = DeadlineAfter(kStuckLineMs);
  while (platform::WriteComm(PortId, &byte, 1) != 1) {
    if ((platform::GetCommError(PortId, nullptr) & platform::CE_IOE) != 0 || DeadlinePassed(deadline) != 0) return;
  }
}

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
