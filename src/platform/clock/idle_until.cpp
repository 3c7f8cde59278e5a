#include "platform/clock/idle_until.h"

#include <poll.h>

#include <algorithm>

#include "platform/clock/time_source.h"
#include "platform/core/idle.h"
#include "platform/core/notes.h"

namespace platform {
namespace {

constexpr int kMaxWaitFds = 16;

struct WaitState {
  DeviceWaits devices;
  bool inHooks = false;
  // The last wait ended with news from the line: bytes are streaming in.
  bool lineNewsLastWait = false;
};

WaitState& State() {
  static WaitState state;
  return state;
}

}  // namespace

void SetDeviceWaits(DeviceWaits waits) { State().devices = waits; }

namespace {

// One sleep of a wait: the hooks, then the poll until the deadline, news, a
// signal or a look asked for. Returns true when it ended for the hooks' own
// wake and nothing else: no descriptor, signal or other request had a say,
// and the deadline is still to come.
bool SleepOnce(WaitState& state, std::int64_t deadlineMicros) {
  state.inHooks = true;
  RunIdleHooks();
  state.inHooks = false;

  pollfd fds[kMaxWaitFds];
  int count = 0;
  if (state.devices.descriptors) count = state.devices.descriptors(fds, kMaxWaitFds);
  const int deviceCount = count;
  int registered[kMaxWaitFds];
  const int others = WaitFds(registered, kMaxWaitFds - count);
  for (int i = 0; i < others; ++i) {
    fds[count].fd = registered[i];
    fds[count].events = POLLIN;
    fds[count].revents = 0;
    ++count;
  }

  // The main loop's sleep right after a screen update looks at the line when
  // the hold is over (core/idle.h); then it takes in whatever came meanwhile.
  // Only an update that showed bytes from the line is followed by more of
  // them: one that showed the clock ticking has no hold, which would be a
  // wake-up of its own every second.
  // Nor is an update that showed a flood of them (core/idle.h).
  const std::int64_t hold = TakeLineNewsHold();
  const std::size_t lineBytes = TakeLineBytesIn();
  bool held[kMaxWaitFds] = {};
  if (deadlineMicros == kNoDeadline && hold > 0 && deviceCount > 0 && state.lineNewsLastWait &&
      lineBytes < kHoldBelowLineBytes) {
    for (int i = 0; i < deviceCount; ++i) {
      held[i] = (fds[i].events & POLLIN) != 0;
      fds[i].events = static_cast<short>(fds[i].events & ~POLLIN);
    }
    WakeWithin(hold);
  }

  TimeSource& time = CurrentTimeSource();
  const std::int64_t now = time.NowMicros();
  const std::int64_t look = TakeWakeWithin();
  const std::int64_t hooksLook = TakeHooksWakeWithin();
  std::int64_t until = look == kNoWakeRequest ? deadlineMicros : std::min(deadlineMicros, now + look);
  // Only a wait that nothing else asked to end early sleeps on past the
  // hooks' wake; the others end at it, as at any look.
  const bool forHooksAlone = look == kNoWakeRequest && hooksLook != kNoWakeRequest && now + hooksLook < until;
  if (hooksLook != kNoWakeRequest) until = std::min(until, now + hooksLook);
  if (until <= now) return false;
  const bool news = time.Wait(fds, count, until == kNoDeadline ? TimeSource::kForever : until - now);
  bool ready[kMaxWaitFds];
  for (int i = 0; i < others; ++i) ready[i] = (fds[deviceCount + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  NoteWaitFdsSeen(registered, ready, others);
  state.lineNewsLastWait = false;
  for (int i = 0; i < deviceCount; ++i) {
    if (held[i]) fds[i].revents = static_cast<short>(fds[i].revents | POLLIN);
    if (fds[i].revents & POLLIN) state.lineNewsLastWait = true;
  }
  // What the driver found without news, in a device it does not poll (bytes,
  // or the device gone, which it notes), is the caller's to see.
  const std::size_t inBefore = LineBytesInSoFar();
  const unsigned notesBefore = MenuBarNoteVersion();
  if (state.devices.takeIn) state.devices.takeIn(fds, deviceCount);
  return forHooksAlone && !news && LineBytesInSoFar() == inBefore && MenuBarNoteVersion() == notesBefore &&
         time.NowMicros() < deadlineMicros;
}

}  // namespace

void IdleUntil(std::int64_t deadlineMicros) {
  WaitState& state = State();
  // A hook (the screen flush) must not wait in turn.
  if (state.inHooks) return;
  // A sleep that ends for the hooks alone (core/idle.h) runs them and sleeps
  // on: the caller is not woken for the clock on the status line.
  while (SleepOnce(state, deadlineMicros)) {
  }
}

}  // namespace platform
