// The program's one way to wait. Whatever waits (a delay, a timed read of the
// port, a transfer engine waiting for a reply, the main loop with nothing to
// do) says until when, and sleeps here: nothing else in the program sleeps,
// and nothing is decided by counting how often the clock or the port was read.
//
// IdleUntil(deadline), deadline in CurrentTimeSource().NowMicros() terms:
//   1. runs the idle hooks (core/idle.h): the window system's paints every
//      window that has something to paint and shows the screen, so that what
//      changed (a status field of a transfer) is on the screen before the
//      program sleeps; while a long operation has set an interrupt key it
//      also takes in the keyboard, so that the key is seen within a wait
//      (platform/win/api.h: SetInterruptKey). No other message is handled;
//   2. sleeps in poll() on the open ports' devices and the registered wait
//      descriptors (the terminal) until the deadline, until one of them has
//      news, until a signal arrives, or until the soonest look asked for
//      with WakeWithin (core/idle.h), whichever is first; when the deadline
//      has passed it does not sleep at all;
//   3. lets the serial driver take in what its devices brought (and hand
//      over what waits to be sent where a device said it has room), so that
//      a caller that does not read the port (a delay) is not woken by the
//      same bytes again and again.
// kNoDeadline sleeps until news alone: the main loop with nothing to do.
// It may return before the deadline, for news or for no reason: a caller looks
// again at what it waits for and, if that has not come, calls it again.
//
// In simulated time (simulated_clock.h) the sleep moves the clock straight to
// the earliest of the deadline, the look asked for and the next scheduled
// event, so that a wait of minutes costs one step.
#pragma once

#include <cstdint>

struct pollfd;

namespace platform {

inline constexpr std::int64_t kNoDeadline = INT64_MAX;
void IdleUntil(std::int64_t deadlineMicros);

// The serial driver's part in every wait: the descriptors of its open devices
// with the events it waits for (returns how many it wrote into out, at most
// max; it may ask with WakeWithin not to sleep at all), and taking in what
// they brought, told what poll() said of each descriptor.
struct DeviceWaits {
  int (*descriptors)(pollfd* out, int max) = nullptr;
  void (*takeIn)(const pollfd* fds, int count) = nullptr;
};
void SetDeviceWaits(DeviceWaits waits);

}  // namespace platform
