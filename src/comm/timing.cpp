#include "comm/timing.h"

#include <algorithm>

#include "comm/port.h"
#include "platform/clock/clock.h"
#include "platform/clock/idle_until.h"
#include "platform/comm/api.h"

namespace kestrel {

namespace {

struct StartTimeRecord {
  std::int32_t seconds;
  std::uint16_t milliseconds;
};

StartTimeRecord TakeStartTime() {
  const platform::DosTime now = platform::DosTimeOfDay();
  return {now.seconds, now.milliseconds};
}

// Taken during static initialisation, before the entry function runs.
StartTimeRecord StartTime = TakeStartTime();

// The moment, on the platform's clock, at which ElapsedMs reaches deadline.
// The time of day counts in hundredths, so ElapsedMs moves only at the
// hundredths: a deadline between two of them is reached at the next one, and
// a wait that ended before it would only be repeated.
std::int64_t DeadlineMicros(std::int32_t deadline) {
  const std::int64_t hundredths = deadline >= 0 ? (deadline + 9) / 10 : -((-static_cast<std::int64_t>(deadline)) / 10);
  const std::int64_t origin = static_cast<std::int64_t>(StartTime.seconds) * 1000 + StartTime.milliseconds;
  return (origin + hundredths * 10) * 1000;
}

}  // namespace

void ResetClockOrigin() { StartTime = TakeStartTime(); }

std::int32_t ElapsedMs() {
  const platform::DosTime now = platform::DosTimeOfDay();
  const auto msDiff = static_cast<std::int16_t>(now.milliseconds - StartTime.milliseconds);
  return static_cast<std::int32_t>((now.seconds - StartTime.seconds) * 1000 + msDiff);
}

void DelayMs(std::uint16_t ms) {
  const auto target = static_cast<std::uint32_t>(ElapsedMs() + ms);
  while (static_cast<std::uint32_t>(ElapsedMs()) < target) WaitUntil(static_cast<std::int32_t>(target));
}

std::int32_t DeadlineAfter(std::uint16_t ms) { return ElapsedMs() + static_cast<std::int32_t>(ms); }

std::int16_t DeadlinePassed(std::int32_t deadline) { return ElapsedMs() >= deadline ? 1 : 0; }

std::uint16_t MsUntil(std::int32_t deadline) {
  const std::int32_t left = deadline - ElapsedMs();
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(left, 0, 0xFFFF));
}

void WaitUntil(std::int32_t deadline) { platform::IdleUntil(DeadlineMicros(deadline)); }

void WaitForNews() { platform::IdleUntil(platform::kNoDeadline); }

std::int16_t ReadByteTimed(std::uint16_t ms) { return ReadByteTimed(PortId, ms); }

std::int16_t ReadByteTimed(std::int16_t port, std::uint16_t ms) {
  const std::int32_t deadline = ElapsedMs() + static_cast<std::int32_t>(ms);
  for (;;) {
    // A read error counts as a read that found nothing; the next query clears it.
    platform::COMSTAT stat{};
    platform::GetCommError(port, &stat);
    unsigned char byte = 0;
    if (stat.cbInQue != 0 && platform::ReadComm(port, &byte, 1) > 0) return static_cast<std::int16_t>(byte);
    // A byte that arrives in the last try is returned even past the deadline.
    if (ElapsedMs() >= deadline) return -1;
    WaitUntil(deadline);
  }
}

}  // namespace kestrel
