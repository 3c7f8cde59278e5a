#include "comm/timing.h"

#include "comm/port.h"
#include "platform/clock/clock.h"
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

}  // namespace

void ResetClockOrigin() { StartTime = TakeStartTime(); }

std::int32_t ElapsedMs() {
  const platform::DosTime now = platform::DosTimeOfDay();
  const auto msDiff = static_cast<std::int16_t>(now.milliseconds - StartTime.milliseconds);
  return static_cast<std::int32_t>((now.seconds - StartTime.seconds) * 1000 + msDiff);
}

void DelayMs(std::uint16_t ms) {
  const auto target = static_cast<std::uint32_t>(ElapsedMs() + ms);
  while (static_cast<std::uint32_t>(ElapsedMs()) < target) {
  }
}

std::int32_t DeadlineAfter(std::uint16_t ms) { return ElapsedMs() + static_cast<std::int32_t>(ms); }

std::int16_t DeadlinePassed(std::int32_t deadline) { return ElapsedMs() >= deadline ? 1 : 0; }

std::int16_t ReadByteTimed(std::uint16_t ms) { return ReadByteTimed(PortId, ms); }

std::int16_t ReadByteTimed(std::int16_t port, std::uint16_t ms) {
  const std::int32_t deadline = ElapsedMs() + static_cast<std::int32_t>(ms);
  std::int16_t count = 0;
  unsigned char byte = 0;
  for (;;) {
    platform::COMSTAT stat{};
    platform::GetCommError(port, &stat);
    if (stat.cbInQue != 0) count = platform::ReadComm(port, &byte, 1);
    if (ElapsedMs() >= deadline || count > 0) break;
  }
  return count > 0 ? static_cast<std::int16_t>(byte) : static_cast<std::int16_t>(-1);
}

}  // namespace kestrel
