// What a transfer engine needs of the world, and nothing more: the line (a
// byte out, a byte in within a time limit, its two queues, the carrier), the
// program around it (a chance to handle its messages, and a wait that lets it
// sleep until a deadline) and the user (the status window's fields and the
// terminal). Time itself is the program's clock (comm/timing.h): deadlines are
// ElapsedMs values.
//
// The program's implementation is ProgramLine (program_line.h), on the open
// port and the program's windows; tests and fuzz targets run the engines on
// RecordingLine (recording_line.h), on a port of their own with no program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrel {

class TransferLine {
 public:
  virtual ~TransferLine() = default;

  // ---- The line ----
  // Writes one byte (each byte of a block goes with a write of its own).
  virtual void PutByte(std::uint8_t byte) = 0;
  // The next byte as 0 to 255, or -1 when none came within ms. The read is
  // tried before the time is tested, so 0 ms is a single poll and a byte that
  // is already waiting is always returned.
  virtual std::int16_t GetByte(std::uint16_t ms) = 0;
  // The engine is about to read count bytes that the far end sends back to
  // back (the rest of a block): the line may take them in together rather
  // than wake for each. What is read, and when each read's time runs out,
  // stays as it is.
  virtual void ExpectBytes(std::uint16_t /*count*/) {}
  // The engine writes the bytes from BeginFrame to EndFrame at once, with no
  // slow work in between (a block): the line may hand them to the device
  // together rather than the first at once. A wait in between still sends
  // what was written. A reply that must go out before slow work (an ACK
  // before the file is written) is not written inside a frame.
  virtual void BeginFrame() {}
  virtual void EndFrame() {}
  // The engine's replies can wait while the line is busy sending what it
  // wrote: a windowed sender whose next block would only queue behind the
  // blocks still going out, and that discards none of them. The line may then
  // look at replies only when most of its output has gone. Off until asked.
  virtual void RepliesCanWaitForOutput(bool /*on*/) {}
  // True when bytes wait in the receive queue.
  virtual bool BytesWaiting() = 0;
  // Discards what waits in the receive queue.
  virtual void FlushInput() = 0;
  // Discards what waits to be sent.
  virtual void FlushOutput() = 0;
  virtual bool CarrierPresent() = 0;

  // ---- The program ----
  // Lets the program handle the messages that wait (the windows stay alive);
  // a quit seen there ends the process. Never waits.
  virtual void Pump() = 0;
  // Sleeps until ElapsedMs() reaches deadline or until something comes that
  // the caller may be waiting for (a byte on the line, a key, a change of the
  // carrier), whichever is first; returns at once when the deadline has
  // passed or bytes already wait in the receive queue, where a byte that came
  // is left. It may return early for no reason, so a caller looks again at
  // what it waits for.
  virtual void WaitUntil(std::int32_t deadline) = 0;

  // True when WaitUntil ends by itself within a second of a loss of the
  // carrier and at once for the user's cancel (the program's line: the driver
  // watches the carrier, a key ends a wait), so that the caller need not wake
  // to look for them. False for a line on which they come as no news.
  virtual bool WaitEndsForCarrierAndCancel() { return false; }

  // True once the user has asked for the transfer to stop. An engine that sees
  // it ends as it ends for a cancel from the far end: the cancel sequence on
  // the line and, for a receive, no file kept. A line with no user never asks.
  virtual bool CancelRequested() { return false; }

  // ---- The user ----
  // Writes text into one of the status window's fields (xfer/transfer_frame.h).
  virtual void ShowStatus(std::int16_t field, const char* text) = 0;
  // Writes text into the terminal, as the terminal writes received bytes.
  virtual void ShowInTerminal(const char* text, std::size_t length) = 0;
  // The line's rate in baud, for the transfer-time estimate.
  virtual std::uint32_t Baud() = 0;

  // A number in a status field, as unsigned decimal.
  void ShowNumber(std::int16_t field, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    ShowStatus(field, text);
  }
  // A transfer time in a status field, as "%u Minutes".
  void ShowMinutes(std::int16_t field, std::uint32_t minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "%u Minutes", static_cast<unsigned>(minutes));
    ShowStatus(field, text);
  }
  void ShowInTerminal(const char* text) { ShowInTerminal(text, std::strlen(text)); }
};

}  // namespace kestrel
