#include "platform/clock/idle_wait.h"

#include <poll.h>

#include <cstdint>

#include "platform/clock/time_source.h"
#include "platform/core/idle.h"

namespace platform {
namespace {

constexpr std::int64_t kHookIntervalMicros = 10'000;
constexpr int kMaxWaitFds = 16;

struct IdleState {
  int quietPolls = 0;
  int quietClockReads = 0;
  std::int64_t lastHooksMicros = 0;
  bool inHooks = false;
  DeviceWaitFds deviceFds = nullptr;
};

IdleState& State() {
  static IdleState state;
  return state;
}

}  // namespace

void NoteIo() {
  State().quietPolls = 0;
  State().quietClockReads = 0;
}

void SetDeviceWaitFds(DeviceWaitFds provider) { State().deviceFds = provider; }

namespace {

// Counts one quiet poll or clock read against its limit; past it, waits.
bool QuietStep(int* quiet, int limit) {
  IdleState& state = State();
  // A hook (the screen flush) may itself read the clock; that read must neither
  // run the hooks again nor sleep.
  if (state.inHooks) return false;
  TimeSource& time = CurrentTimeSource();

  const std::int64_t now = time.NowMicros();
  if (now - state.lastHooksMicros >= kHookIntervalMicros || now < state.lastHooksMicros) {
    state.lastHooksMicros = now;
    state.inHooks = true;
    RunIdleHooks();
    state.inHooks = false;
  }

  if (*quiet < limit) ++*quiet;
  if (*quiet < limit) return false;

  pollfd fds[kMaxWaitFds];
  int registered[kMaxWaitFds];
  int count = 0;
  if (state.deviceFds) count = state.deviceFds(fds, kMaxWaitFds);
  const int others = WaitFds(registered, kMaxWaitFds - count);
  for (int i = 0; i < others; ++i) {
    fds[count].fd = registered[i];
    fds[count].events = POLLIN;
    fds[count].revents = 0;
    ++count;
  }
  return time.Wait(fds, count, time.IdleWaitMicros());
}

}  // namespace

bool NotePoll() { return QuietStep(&State().quietPolls, kPollsBeforeWaiting); }

bool NoteClockRead() { return QuietStep(&State().quietClockReads, kClockReadsBeforeWaiting); }

}  // namespace platform
