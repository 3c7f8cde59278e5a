#include "xfer/line_watch.h"

#include <algorithm>

#include "comm/timing.h"
#include "xfer/block_format.h"

namespace kestrel {

namespace {

constexpr std::uint8_t kBackspace = 0x08;

// A CRC block, ten bits a byte, at baud; in whole milliseconds.
std::uint16_t QuietFor(std::uint32_t baud) {
  if (baud == 0) return LineWatch::kShortestQuietMs;
  const std::uint32_t blockMs = (CRC_BLOCK_LENGTH * 10 * 1000 + baud - 1) / baud;
  return static_cast<std::uint16_t>(
      std::clamp<std::uint32_t>(blockMs, LineWatch::kShortestQuietMs, LineWatch::kCarrierLookMs));
}

}  // namespace

LineWatch::LineWatch(TransferLine& line) : line_(line), quietMs_(QuietFor(line.Baud())) {}

LineWatch::Stop LineWatch::Check() { return CheckAt(std::nullopt); }

LineWatch::Stop LineWatch::CheckAt(std::optional<std::int32_t> now) {
  if (stopped_ != Stop::kNone) return stopped_;
  if (line_.CancelRequested()) {
    stopped_ = Stop::kCancelRequested;
  } else if (!line_.CarrierPresent()) {
    stopped_ = Stop::kCarrierLost;
  } else if (progressDeadline_ && (now ? *now : ElapsedMs()) >= *progressDeadline_) {
    stopped_ = Stop::kNoProgress;
  }
  return stopped_;
}

void LineWatch::StartProgressBound(std::uint32_t graceMs) {
  const std::uint32_t ms = std::min<std::uint32_t>(kProgressBoundMs + graceMs, 0x3FFFFFFF);
  progressDeadline_ = ElapsedMs() + static_cast<std::int32_t>(ms);
}

void LineWatch::Note(std::uint8_t byte) {
  if (byte == CAN) {
    // A CAN after backspaces begins a new run.
    trailingCans_ = backspacesAfter_ ? 1 : trailingCans_ + 1;
    backspacesAfter_ = false;
  } else if (byte == kBackspace && trailingCans_ > 0) {
    backspacesAfter_ = true;
  } else {
    trailingCans_ = 0;
    backspacesAfter_ = false;
  }
}

std::int16_t LineWatch::ReadByte(std::uint16_t ms) {
  // The clock is read once for the deadline and the first look: a read of
  // a byte that waits costs one reading, not two.
  std::optional<std::int32_t> now = ElapsedMs();
  const std::int32_t deadline = *now + static_cast<std::int32_t>(ms);
  for (;;) {
    // A byte that waits after the user asked to stop belongs to a transfer
    // that is over.
    if (CheckAt(now) != Stop::kNone) return -1;
    now.reset();
    const std::int16_t c = line_.GetByte(0);
    if (c >= 0) {
      Note(static_cast<std::uint8_t>(c));
      return c;
    }
    // A byte that arrives in the last try is returned even past the deadline.
    if (DeadlinePassed(deadline) != 0) return -1;
    WaitUntil(deadline);
  }
}

void LineWatch::WaitUntil(std::int32_t deadline) {
  if (Check() != Stop::kNone) return;
  // Never past the progress bound, nor past the next look at the carrier
  // where the line's wait would sleep over its loss.
  std::int32_t until = deadline;
  if (!line_.WaitEndsForCarrierAndCancel()) {
    until = std::min(until, ElapsedMs() + static_cast<std::int32_t>(kCarrierLookMs));
  }
  if (progressDeadline_) until = std::min(until, *progressDeadline_);
  line_.WaitUntil(until);
  Check();
}

int LineWatch::DiscardUntilQuiet(std::optional<std::uint16_t> limitMs) {
  const std::optional<std::int32_t> limit =
      limitMs ? std::optional<std::int32_t>(DeadlineAfter(*limitMs)) : std::nullopt;
  for (int dropped = 0;; ++dropped) {
    std::uint16_t wait = quietMs_;
    if (limit) wait = std::min(wait, MsUntil(*limit));
    if (ReadByte(wait) < 0) {
      // Quiet for the whole quiet time; otherwise stopped, or the limit ran out.
      return !Stopping() && wait == quietMs_ ? dropped : -1;
    }
  }
}

}  // namespace kestrel
