// What the menu bar shows of the serial line, right of the menu titles: the
// port and its device, the rate and format in force, and the carrier with the
// time it has been up. The serial driver keeps it up to date; the window
// system draws it and redraws when the version moves.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace platform {

struct LineStatus {
  std::string port;     // "COM1"; empty while the program has opened no port
  std::string device;   // "/dev/ttyUSB0", "modem"
  std::string format;   // "9600 8N1"; empty until settings have been applied
  std::string carrier;  // "online 00:12:34", "offline", "not open", "closed"

  bool operator==(const LineStatus&) const = default;
};

// Replaces the status; the version moves only when something shown changed.
void SetLineStatus(const LineStatus& status);
const LineStatus& CurrentLineStatus();
unsigned LineStatusVersion();

// Marks of the session, shown before the line status while they are set:
// that the user is looking back through the scrollback, that a capture is on.
enum class StatusMark : std::uint8_t { kScrollback, kCapture };
inline constexpr int kStatusMarkCount = 2;
// Sets one mark's text; an empty text takes it away. The version moves when
// what is shown changes.
void SetStatusMark(StatusMark mark, const std::string& text);
// The marks that are set, in the order of StatusMark, two blanks apart.
std::string StatusMarks();

// When (in the time source's microseconds) the shown status next changes by
// itself: the next second of the time online. Waits that would sleep past it
// end there, so that the clock moves once a second while online and costs no
// wake-up at all while offline.
inline constexpr std::int64_t kNoStatusDue = std::numeric_limits<std::int64_t>::max();
void SetLineStatusDue(std::int64_t micros);
std::int64_t LineStatusDueMicros();

// Whether a screen shows the status (the window system says so as it draws
// the menu bar line). Only then do the waits end for the clock: a program
// without a screen (a tool on the driver) does not wake for it.
void SetLineStatusShown(bool shown);
bool LineStatusShown();

}  // namespace platform
