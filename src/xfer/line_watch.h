// What every wait of a transfer engine watches besides the byte it waits for.
// An engine waits only through its watch: a timed read of one byte, or a sleep
// until a deadline. The watch ends a wait early, and remembers why, when
//   - the user has asked for the transfer to stop;
//   - the carrier has gone (seen within a second, not only at the end of a
//     wait of many seconds: on a line whose waits do not end for it by
//     themselves, the watch wakes once a second to look);
//   - the transfer has made no progress for 60 s: no new block accepted or
//     acknowledged since the bound was started or last renewed, whatever the
//     far end has been sending meanwhile.
// The engine looks at Stopped() after every wait and ends the transfer.
//
// The watch also knows how long the line must stay quiet before our side may
// take it that the far end has finished sending, and it keeps how the bytes
// it read end (a run of CAN, then backspaces), so that an engine can tell a
// peer's cancel from a run of CAN inside its data: the cancel is followed by
// silence.
#pragma once

#include <cstdint>
#include <optional>

#include "xfer/transfer_line.h"

namespace kestrel {

class LineWatch {
 public:
  enum class Stop {
    kNone,
    kCancelRequested,  // the user asked for the transfer to stop
    kCarrierLost,
    kNoProgress,  // 60 s without a new block accepted or acknowledged
  };

  static constexpr std::uint16_t kProgressBoundMs = 60000;
  // The longest a wait sleeps before it looks at the carrier again, on a
  // line whose waits do not end for the carrier or the cancel.
  static constexpr std::uint16_t kCarrierLookMs = 1000;
  // The shortest quiet that counts, however fast the line: bytes that are
  // still on their way are never that far apart.
  static constexpr std::uint16_t kShortestQuietMs = 100;

  explicit LineWatch(TransferLine& line);

  // The next byte as 0 to 255, or -1 when none came within ms or when the
  // watch stopped the wait (Stopped() then says why). Once stopped, every
  // read gives -1 at once. As with TransferLine::GetByte, 0 ms is one poll.
  std::int16_t ReadByte(std::uint16_t ms);
  // Sleeps until deadline, until bytes wait, or until the watch stops the
  // wait, whichever is first. It may return early, like TransferLine's.
  void WaitUntil(std::int32_t deadline);
  // Looks now; the first reason found is kept.
  Stop Check();
  Stop Stopped() const { return stopped_; }
  bool Stopping() const { return stopped_ != Stop::kNone; }
  bool CancelRequested() const { return stopped_ == Stop::kCancelRequested; }

  // The progress bound runs from now on (StartProgressBound), starts afresh
  // after a new block (Progressed), or is off (the start of a transfer,
  // whose own time limits hold there). graceMs lengthens the bound by the
  // time the line needs to carry what may still be on its way (a streaming
  // sender's backlog on a slow line).
  void StartProgressBound(std::uint32_t graceMs = 0);
  void Progressed(std::uint32_t graceMs = 0) { StartProgressBound(graceMs); }

  // How long the line must be silent before the far end is taken to have
  // finished what it was sending: the time of one block at the line's rate,
  // and never less than kShortestQuietMs.
  std::uint16_t QuietMs() const { return quietMs_; }
  // Reads and drops bytes until the line has been quiet for QuietMs(); at
  // most for limitMs when that is given. The count of bytes dropped, or -1
  // when the watch stopped it or the limit ran out before the line went quiet.
  int DiscardUntilQuiet(std::optional<std::uint16_t> limitMs = std::nullopt);

  // The bytes read since the last ForgetTail end with at least `cans` CAN,
  // followed by nothing but backspaces (a peer's cancel sequence).
  bool EndsWithCans(int cans) const { return trailingCans_ >= cans; }
  // What was read before now no longer counts for EndsWithCans (our reply
  // came after it).
  void ForgetTail() {
    trailingCans_ = 0;
    backspacesAfter_ = false;
  }

 private:
  void Note(std::uint8_t byte);
  // Check, with the progress bound tested against now (an ElapsedMs just
  // read) when it is given.
  Stop CheckAt(std::optional<std::int32_t> now);

  TransferLine& line_;
  Stop stopped_ = Stop::kNone;
  std::optional<std::int32_t> progressDeadline_;
  std::uint16_t quietMs_;
  int trailingCans_ = 0;  // CANs at the end of what was read (backspaces after them aside)
  bool backspacesAfter_ = false;
};

}  // namespace kestrel
