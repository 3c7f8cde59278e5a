#include "xfer/program_line.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/program.h"
#include "platform/comm/api.h"
#include "platform/windows.h"
#include "term/terminal.h"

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
  // device has not failed, for at most kStuckLineMs after the driver first
  // gave it up. The clock is read only then: every byte of a block comes
  // this way.
  if (platform::WriteComm(PortId, &byte, 1) == 1) return;
  const std::int32_t deadline = DeadlineAfter(kStuckLineMs);
  do {
    if ((platform::GetCommError(PortId, nullptr) & platform::CE_IOE) != 0 || DeadlinePassed(deadline) != 0) return;
  } while (platform::WriteComm(PortId, &byte, 1) != 1);
}

std::int16_t ProgramLine::GetByte(std::uint16_t ms) {
  // A single try (0 ms) needs no clock.
  const std::int32_t deadline = ms == 0 ? 0 : ElapsedMs() + static_cast<std::int32_t>(ms);
  for (;;) {
    // One try, before the time is looked at: a byte that came in the last
    // sleep is returned even past the deadline. A byte the driver holds is
    // taken without a query first (the driver looks at the device itself
    // when its queue is empty): this comes with every byte of a block.
    unsigned char byte = 0;
    const std::int16_t c = platform::ReadComm(PortId, &byte, 1) > 0 ? static_cast<std::int16_t>(byte) : -1;
    if (c >= 0 && firstByteMs_ < 0) firstByteMs_ = ElapsedMs();
    if (c >= 0 || ms == 0 || DeadlinePassed(deadline) != 0) return c;
    WaitUntil(deadline);
  }
}

void ProgramLine::ExpectBytes(std::uint16_t count) { platform::ExpectCommBytes(PortId, count); }

void ProgramLine::BeginFrame() { platform::HoldCommOutput(PortId, true); }

void ProgramLine::EndFrame() { platform::HoldCommOutput(PortId, false); }

void ProgramLine::RepliesCanWaitForOutput(bool on) { platform::LetInputWaitForOutput(PortId, on); }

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
  // A signal asking the program to end ends it here, with the transfer's
  // abandon step (core/program.h): the engine needs to know nothing of it.
  // A signal ends the sleep the moment it comes, also one that came just
  // before it (platform/core/wait_signals.h), so the sleep runs to its
  // deadline.
  EndIfSignalled();
  // Bytes the driver holds already bring no news to the wait.
  if (!BytesWaiting()) kestrel::WaitUntil(deadline);
  EndIfSignalled();
}

// The driver has a wait end for a change of the carrier the engine reads
// (platform ReadIoPort), and the window system's wait for Escape.
bool ProgramLine::WaitEndsForCarrierAndCancel() { return true; }

bool ProgramLine::CancelRequested() { return platform::InterruptKeyPressed() != 0; }

void ProgramLine::ShowStatus(std::int16_t field, const char* text) {
  if (field < kFirstStatusField || field > kLastStatusField) {
    SetStatusText(field, text);
    return;
  }
  const auto index = static_cast<std::size_t>(field - kFirstStatusField);
  shown_[index] = text;
  // An engine sets its counts with every block, most of them as they were
  // (the error count, the bytes of a file whose blocks are acknowledged as
  // they go): a field that already holds the text in this status window is
  // left alone, and the window has nothing to redraw.
  if (StatusDialog != onScreenIn_) {
    onScreenKnown_.fill(false);
    onScreenIn_ = StatusDialog;
  }
  if (StatusDialog != 0 && onScreenKnown_[index] && onScreen_[index] == text) return;
  SetStatusText(field, text);
  onScreen_[index] = text;
  onScreenKnown_[index] = StatusDialog != 0;
}

void ProgramLine::ShowInTerminal(const char* text, std::size_t length) {
  terminalTexts_.emplace_back(text, length);
  // The terminal takes a 16-bit count; the engines' texts are short.
  DisplayReceived(text, static_cast<std::int16_t>(std::min<std::size_t>(length, 0x7FFF)));
}

std::uint32_t ProgramLine::Baud() { return TransferBaud(); }

const std::string& ProgramLine::Shown(std::int16_t field) const {
  static const std::string kNothing;
  if (field < kFirstStatusField || field > kLastStatusField) return kNothing;
  return shown_[static_cast<std::size_t>(field - kFirstStatusField)];
}

void ProgramLine::StartFile() {
  for (std::string& text : shown_) text.clear();
  terminalTexts_.clear();
  firstByteMs_ = -1;
}

}  // namespace kestrel
