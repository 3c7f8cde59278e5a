// Turning the program's busy polling into short sleeps.
//
// The program never blocks: its main loop asks the driver again and again
// whether bytes came, and its waits spin on the clock. The driver and the clock
// report each such poll here. A poll that follows I/O returns at once, so that
// sending at full speed is never slowed; once several polls in a row have found
// nothing, each further one waits in poll() on the serial devices and the
// registered wait descriptors (core/idle.h), waking at once when something
// arrives, and otherwise at the latest when the time of day next moves (its
// next hundredth of a second). While the program spins, the idle hooks run
// about every 10 ms.
#pragma once

struct pollfd;

namespace platform {

// Bytes moved through a port: the polls that follow must not sleep.
void NoteIo();

// The program polled a port and found nothing waiting. May wait; returns true
// when it waited and something may have become ready meanwhile.
bool NotePoll();

// The program read the clock. Reads in a row with no I/O wait as polls do, but
// only after more of them: an engine reads the clock several times on its way
// from one byte to the next (a deadline set, a deadline checked), and those
// reads must not each sleep until the next hundredth while a reply that has
// come waits to be answered.
bool NoteClockRead();

// The serial driver's descriptors to wait on, with the events it waits for.
// Returns how many it wrote into out (at most max).
using DeviceWaitFds = int (*)(pollfd* out, int max);
void SetDeviceWaitFds(DeviceWaitFds provider);

// Polls in a row with no I/O after which a poll waits.
inline constexpr int kPollsBeforeWaiting = 3;
// Clock reads in a row with no I/O after which a clock read waits.
inline constexpr int kClockReadsBeforeWaiting = 16;

}  // namespace platform
