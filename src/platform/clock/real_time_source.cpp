#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/clock/time_source.h"
#include "platform/core/wait_signals.h"

namespace platform {
namespace {

std::int64_t ReadMicros(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The calendar time is read once, when the source is first used; from then on
// the time moves with CLOCK_MONOTONIC, so that it runs on steadily across
// midnight and does not jump when someone sets the system clock. A jump would
// stretch or cut short every wait in progress.
class RealTimeSource final : public TimeSource {
 public:
  RealTimeSource() : wallAtOrigin_(ReadMicros(CLOCK_REALTIME)), monoAtOrigin_(ReadMicros(CLOCK_MONOTONIC)) {}

  std::int64_t NowMicros() override { return Micros(); }

  bool Wait(pollfd* fds, int count, std::int64_t maxMicros) override {
    if (maxMicros < 0) maxMicros = 0;
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(maxMicros / 1'000'000);
    limit.tv_nsec = static_cast<long>((maxMicros % 1'000'000) * 1000);
    // EINTR and errors end the wait early, which callers allow for.
    return ppoll(fds, static_cast<nfds_t>(count), maxMicros == kForever ? nullptr : &limit, WaitSignalMask()) != 0;
  }

 private:
  std::int64_t Micros() const { return wallAtOrigin_ + (ReadMicros(CLOCK_MONOTONIC) - monoAtOrigin_); }

  std::int64_t wallAtOrigin_;
  std::int64_t monoAtOrigin_;
};

TimeSource*& Installed() {
  static TimeSource* installed = nullptr;
  return installed;
}

}  // namespace

TimeSource& CurrentTimeSource() {
  if (TimeSource* source = Installed()) return *source;
  static RealTimeSource real;
  return real;
}

void SetTimeSource(TimeSource* source) { Installed() = source; }

}  // namespace platform
