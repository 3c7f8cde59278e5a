// What every wait of a transfer engine watches besides the byte it waits for.
// An engine waits only through its watch: a timed read of one byte, or a sleep
// until a deadline. The watch ends a wait early when the user has asked for
// the transfer to stop, and remembers it, so that the engine, which looks at
// Stopped() after every wait, ends the transfer at once instead of finishing
// a wait of many seconds first.
#pragma once

#include <cstdint>

#include "xfer/transfer_line.h"

namespace kestrel {

class LineWatch {
 public:
  enum class Stop {
    kNone,
    kCancelRequested,  // the user asked for the transfer to stop
  };

  explicit LineWatch(TransferLine& line) : line_(line) {}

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
  bool CancelRequested() const { return stopped_ == Stop::kCancelRequested; }

 private:
  TransferLine& line_;
  Stop stopped_ = Stop::kNone;
};

}  // namespace kestrel
