#include "xfer/line_watch.h"

#include "comm/timing.h"

namespace kestrel {

LineWatch::Stop LineWatch::Check() {
  if (stopped_ != Stop::kNone) return stopped_;
  if (line_.CancelRequested()) stopped_ = Stop::kCancelRequested;
  return stopped_;
}

std::int16_t LineWatch::ReadByte(std::uint16_t ms) {
  const std::int32_t deadline = DeadlineAfter(ms);
  for (;;) {
    // A byte that waits after the user asked to stop belongs to a transfer
    // that is over.
    if (Check() != Stop::kNone) return -1;
    const std::int16_t c = line_.GetByte(0);
    if (c >= 0) return c;
    // A byte that arrives in the last try is returned even past the deadline.
    if (DeadlinePassed(deadline) != 0) return -1;
    line_.WaitUntil(deadline);
  }
}

void LineWatch::WaitUntil(std::int32_t deadline) {
  if (Check() != Stop::kNone) return;
  line_.WaitUntil(deadline);
  Check();
}

}  // namespace kestrel
