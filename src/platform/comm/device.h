// The device behind a COM port. The driver (driver.cpp) keeps the queues and
// the Windows-style calls; a SerialDevice moves bytes and applies settings.
// Implementations: a tty (tty_device.h: real ports, USB adapters, ptys), the
// scripted peer of the tests (testing.h), and whatever a registry override
// supplies (registry.h).
//
// Every call returns at once: nothing here blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/comm/device_line_settings.h"
#include "platform/types.h"

namespace platform {

// Bits of the modem-status byte, as a UART's modem-status register holds them.
inline constexpr BYTE kModemCts = 0x10;
inline constexpr BYTE kModemDsr = 0x20;
inline constexpr BYTE kModemRi = 0x40;
inline constexpr BYTE kModemDcd = 0x80;

struct ApplyResult {
  // 0, or the IE_ error of api.h; on an error the device keeps its last settings.
  std::int16_t error = 0;
  // What the device now runs at (meaningful when error is 0).
  DeviceLineSettings applied;
  // For the user, when the device could not do exactly what was asked; else empty.
  std::string note;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;  // restores what was found at open, releases the device

  // The device as the user knows it ("/dev/ttyS0"), for notes.
  virtual const std::string& Name() const = 0;
  // The device as the status line names it: Name(), unless the user knows it by
  // a shorter name ("modem").
  virtual std::string StatusName() const { return Name(); }

  // At most size bytes of what has arrived. Returns the count (0: nothing), or -1
  // when the device failed. A line that has hung up has nothing to read.
  virtual long Read(std::uint8_t* buffer, std::size_t size) = 0;

  // Takes what it has room for. Returns the count taken (0: no room now), or -1
  // when the device failed and will take nothing more.
  virtual long Write(const std::uint8_t* data, std::size_t size) = 0;

  // Bytes taken by Write that are not yet on the line.
  virtual long OutputPending() = 0;

  // Discards what has arrived and not been read, and/or what is not yet sent.
  virtual void Flush(bool input, bool output) = 0;

  virtual ApplyResult Apply(const DeviceLineSettings& asked) = 0;

  // False when the device has no such line or refused.
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  // Holds or resumes the output as an Xoff or Xon from the other end would.
  virtual bool SuspendOutput(bool suspend) = 0;
  // Starts (on) or ends a break on the line: the line held at space, which
  // the other end sees as a break whatever its speed. A device that can only
  // signal one as an event (a telnet call's BRK) does so when it starts.
  // False when the device has no way to send one, now or ever.
  virtual bool SetBreak(bool) { return false; }

  // kModem* bits.
  virtual BYTE ModemStatus() = 0;
  // The same, for a display that takes its own readings at its own pace (the
  // status line).
  virtual BYTE ModemStatusForDisplay() { return ModemStatus(); }
  // True when a change of the carrier ends a wait by itself: a pty's hang-up
  // comes to poll() as POLLHUP. False when it comes as no news (a tty's modem
  // lines with CLOCAL set, a device without a descriptor): the driver then
  // has a program that reads the carrier looked at again within a second.
  virtual bool CarrierChangeIsNews() const { return false; }

  // A descriptor for poll() (readable when bytes arrive, writable when there is
  // room), or -1. A device without one is asked on every call of the driver.
  virtual int Fd() const = 0;

  // True when what Write takes leaves at the line's rate, as from a UART;
  // false when it goes on at once, as fast as the device's own channel takes
  // it (the built-in modem's connection): such a device is handed each byte
  // as it is written.
  virtual bool SendsAtLineRate() const { return true; }

  // A wait has just polled Fd() and poll() told of no hang-up (no POLLHUP,
  // POLLERR): the line was up then, as a read that worked would show.
  virtual void SeenUpByWait() {}

  // True when Read has bytes to give that poll() on Fd() does not tell of (a
  // modem's answers to what was just written to it).
  virtual bool HasInput() const { return false; }

  // Called before the program sleeps: a device with work of its own coming
  // due (a dial's time limit, an escape's closing silence) does what is due
  // and asks, with WakeWithin (core/idle.h), for the look it needs next.
  virtual void BeforeWait() {}

  // Empty while the device works; once it has gone away for good (a USB
  // adapter pulled out, the far end of a pty closed), why, for the user
  // ("hung up: Input/output error"). It takes and gives nothing from then on.
  virtual std::string Gone() const { return {}; }
};

}  // namespace platform
