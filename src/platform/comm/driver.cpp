// The communications driver: ports by id, their queues, and the pumping that
// moves bytes between the queues and the devices on every call. No call waits
// for input: the program's waits sleep in IdleUntil (clock/idle_until.h), on
// the descriptors this driver gives it, and this driver takes in what they
// brought when a wait ends.
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/clock/idle_until.h"
#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/comm/byte_queue.h"
#include "platform/comm/line_status_report.h"
#include "platform/comm/mode_string.h"
#include "platform/comm/port_record.h"
#include "platform/comm/registry.h"
#include "platform/core/idle.h"
#include "platform/core/line_status.h"
#include "platform/core/notes.h"

namespace platform {
namespace {

constexpr int kPortCount = 2;

struct Port {
  Port(std::string com, std::unique_ptr<SerialDevice> dev, UINT inSize, UINT outSize)
      : comName(std::move(com)), device(std::move(dev)), in(inSize), out(outSize) {}

  std::string comName;
  std::unique_ptr<SerialDevice> device;
  ByteQueue in;
  ByteQueue out;
  std::int16_t errors = 0;
  UINT eventMask = 0;
  UINT events = 0;
  DCB dcb{};
  bool settingsApplied = false;
  bool deviceMayHoldOutput = false;
  // The last pump stopped for want of room in the input queue, so the device
  // may hold bytes that have arrived.
  bool deviceMayHoldInput = false;
  // The user has been told that the device went away (once is enough).
  bool goneNoted = false;
  DeviceLineSettings asked;
  DeviceLineSettings applied;
};

std::array<std::unique_ptr<Port>, kPortCount>& Ports() {
  static std::array<std::unique_ptr<Port>, kPortCount> ports;
  return ports;
}

Port* Find(std::int16_t id) {
  if (id < 0 || id >= kPortCount) return nullptr;
  return Ports()[static_cast<std::size_t>(id)].get();
}

// The note this driver last put on the menu bar, so that a port that opens
// later can take away a complaint that no longer holds.
std::string& OurNote() {
  static std::string note;
  return note;
}

void Note(const std::string& text) {
  OurNote() = text;
  SetMenuBarNote(text);
}

// ---- The menu bar's line status -----------------------------------------------
// It tells of the port opened last (the program has one open at a time). The
// carrier is read when something may have changed it: the port opened, its
// settings or DTR changed, bytes moved (CONNECT and NO CARRIER come with
// bytes), and once a second while online, when the clock moves anyway. A
// quiet line offline is never read, so the status line costs no wake-up
// then; a carrier that rises on a line that brings no byte shows with the
// next activity. Readings after bytes are at most kCarrierReadingMicros
// apart, so that a transfer's byte-by-byte calls do not each cost a system
// call.
constexpr std::int64_t kCarrierReadingMicros = 250'000;

struct StatusWatch {
  int index = -1;  // the port the status tells of, or -1
  std::int64_t lastReading = 0;
  bool ioSinceReading = false;
  CarrierWatch carrier;
};

StatusWatch& Watch() {
  static StatusWatch watch;
  return watch;
}

// The device's carrier as the status line reads it: at the status line's own
// pace (the reasons above), not as a program watching it closely.
bool ReadCarrierForStatus(Port& port) { return (port.device->ModemStatusForDisplay() & kModemDcd) != 0; }

void PublishStatus(const Port& port, std::int64_t now) {
  StatusWatch& watch = Watch();
  LineStatus status;
  status.port = port.comName;
  status.device = port.device->StatusName();
  if (port.settingsApplied) status.format = RateAndFormat(port.applied);
  status.carrier = watch.carrier.Text(now);
  SetLineStatus(status);
  std::int64_t due = watch.carrier.DueMicros(now);
  if (watch.ioSinceReading) due = std::min(due, watch.lastReading + kCarrierReadingMicros);
  SetLineStatusDue(due);
}

// force: read the carrier now. Otherwise it is read when bytes moved since
// the last reading (not sooner than kCarrierReadingMicros after it) or when
// the clock online moves on; the status is published when either happened.
void ReportStatus(Port& port, std::int16_t id, bool force) {
  StatusWatch& watch = Watch();
  if (watch.index != id) return;
  const std::int64_t now = CurrentTimeSource().NowMicros();
  const bool readingOld = now - watch.lastReading >= kCarrierReadingMicros || now < watch.lastReading;
  const bool due = now >= LineStatusDueMicros();
  if (!force && !due && !(watch.ioSinceReading && readingOld)) return;
  if (force || readingOld || watch.carrier.Carrier()) {
    watch.lastReading = now;
    watch.ioSinceReading = false;
    watch.carrier.Observe(ReadCarrierForStatus(port), now);
  }
  PublishStatus(port, now);
}

// Runs before every wait, also in the loops of modal dialogs, which poll no
// port: the clock online moves on, and, while a screen shows it, the wait
// ends when it next must.
void StatusClockHook() {
  const int index = Watch().index;
  Port* port = Find(static_cast<std::int16_t>(index));
  if (port == nullptr) return;
  ReportStatus(*port, static_cast<std::int16_t>(index), false);
  const std::int64_t due = LineStatusDueMicros();
  if (due != kNoStatusDue && LineStatusShown())
    WakeWithin(std::max<std::int64_t>(due - CurrentTimeSource().NowMicros(), 0));
}

void ReportPortGone(const std::string& comName, const std::string& device, const char* state) {
  UnregisterIdleHook(StatusClockHook);
  Watch() = StatusWatch{};
  SetLineStatus(LineStatus{comName, device, "", state});
  SetLineStatusDue(kNoStatusDue);
}

// A device that has gone away (a USB adapter pulled out, a pty whose other end
// closed) is said once on the menu bar, with what typing does from then on;
// the program goes on without it.
void NoteIfGone(Port& port) {
  if (port.goneNoted) return;
  const std::string why = port.device->Gone();
  if (why.empty()) return;
  port.goneNoted = true;
  Note(port.comName + " (" + port.device->Name() + ") is gone (" + why +
       "): what you type is not sent, and beeps; restart Kestrel once the device is back");
  // Its carrier has gone with it: the status line says so at once.
  const auto index = static_cast<std::int16_t>(Watch().index);
  if (Find(index) == &port) ReportStatus(port, index, true);
}

// The device is read in chunks: only into an empty input queue or one with a
// quarter of its room free. Refilling a queue a byte at a time as the program
// reads it would cost a system call per byte received.
bool WantsInput(const Port& port) {
  return port.in.Empty() || port.in.Room() >= std::max<std::size_t>(port.in.Capacity() / 4, 1);
}

// Moves what the device has into the input queue (as far as there is room:
// the rest waits in the device, nothing is lost) and as much of the output
// queue into the device as it takes without blocking. Returns whether any
// byte moved.
bool Pump(Port& port) {
  bool moved = false;
  while (!port.out.Empty()) {
    std::size_t count = 0;
    const std::uint8_t* front = port.out.Front(&count);
    const long taken = port.device->Write(front, count);
    if (taken < 0) {
      // The device will take nothing more (the line hung up): what is queued
      // cannot be sent, and the caller is told so.
      port.errors |= CE_IOE;
      port.out.Clear();
      break;
    }
    if (taken == 0) break;
    port.out.Discard(static_cast<std::size_t>(taken));
    port.deviceMayHoldOutput = true;
    moved = true;
    if (port.out.Empty() && (port.eventMask & EV_TXEMPTY)) port.events |= EV_TXEMPTY;
  }
  std::uint8_t buffer[4096];
  if (!WantsInput(port)) {
    port.deviceMayHoldInput = true;
  } else {
    port.deviceMayHoldInput = false;
    while (port.in.Room() > 0) {
      const std::size_t want = std::min(port.in.Room(), sizeof buffer);
      const long got = port.device->Read(buffer, want);
      if (got < 0) {
        port.errors |= CE_IOE;
        break;
      }
      if (got == 0) break;
      port.in.Push(buffer, static_cast<std::size_t>(got));
      moved = true;
      if (port.eventMask & EV_RXCHAR) port.events |= EV_RXCHAR;
      if (static_cast<std::size_t>(got) < want) break;
      if (port.in.Room() == 0) port.deviceMayHoldInput = true;
    }
  }
  NoteIfGone(port);
  if (moved) Watch().ioSinceReading = true;
  return moved;
}

int OpenPortWaitFds(pollfd* out, int max) {
  int n = 0;
  for (auto& port : Ports()) {
    if (!port || n >= max) continue;
    const int fd = port->device->Fd();
    if (fd < 0) continue;
    out[n].fd = fd;
    // Input the queue will not take would keep poll() from ever sleeping.
    out[n].events = static_cast<short>((WantsInput(*port) ? POLLIN : 0) | (port->out.Empty() ? 0 : POLLOUT));
    out[n].revents = 0;
    ++n;
  }
  return n;
}

void TakeInFromDevices() {
  for (auto& port : Ports()) {
    if (port) Pump(*port);
  }
}

std::int64_t SendBoundMicros(const Port& port) {
  // Time to send a full output queue at the applied rate, doubled, and a second
  // more: a line that takes nothing for that long is stuck, not slow.
  const unsigned baud = port.settingsApplied ? port.applied.baud : 9600;
  const std::int64_t queueMicros =
      static_cast<std::int64_t>(port.out.Capacity()) * 10 * 1'000'000 / std::max(baud, 1u);
  return 2 * queueMicros + 1'000'000;
}

// Waits (up to the bound from start) until the device can take more or has
// taken all; returns false once the bound has passed.
bool WaitForRoom(Port& port, std::int64_t deadline) {
  TimeSource& time = CurrentTimeSource();
  const std::int64_t now = time.NowMicros();
  if (now >= deadline) return false;
  pollfd p{port.device->Fd(), POLLOUT, 0};
  const int count = p.fd >= 0 ? 1 : 0;
  time.Wait(&p, count, std::min<std::int64_t>(deadline - now, 10'000));
  Pump(port);
  return true;
}

int ComIndex(const char* name) {
  if (!name) return -1;
  if (std::strlen(name) != 4) return -1;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
    return -1;
  }
  if (name[3] == '1') return 0;
  if (name[3] == '2') return 1;
  return -1;
}

}  // namespace

std::int16_t OpenComm(const char* name, UINT inQueueSize, UINT outQueueSize) {
  const int index = ComIndex(name);
  if (index < 0) {
    // A settings file written elsewhere can name a port this program lacks.
    Note(std::string(name ? name : "") + ": no such port; Kestrel has COM1 and COM2 (Settings > Modem)");
    ReportPortGone(name ? name : "", "", "not open");
    return IE_BADID;
  }
  auto& slot = Ports()[static_cast<std::size_t>(index)];
  if (slot) return IE_OPEN;
  if (inQueueSize == 0 || outQueueSize == 0) return IE_MEMORY;
  const std::string comName = index == 0 ? "COM1" : "COM2";
  OpenResult opened = OpenDevice(comName);
  if (opened.error != 0 || !opened.device) {
    Note(opened.note.empty() ? comName + " cannot be opened" : opened.note);
    ReportPortGone(comName, DevicePathFor(comName), "not open");
    return opened.error != 0 ? opened.error : IE_HARDWARE;
  }
  slot = std::make_unique<Port>(comName, std::move(opened.device), inQueueSize, outQueueSize);
  slot->dcb.Id = static_cast<BYTE>(index);
  if (!OurNote().empty() && MenuBarNote() == OurNote() && OurNote().rfind(comName, 0) == 0) Note("");
  SetDeviceWaits({OpenPortWaitFds, TakeInFromDevices});
  Watch() = StatusWatch{};
  Watch().index = index;
  RegisterIdleHook(StatusClockHook);
  ReportStatus(*slot, static_cast<std::int16_t>(index), true);
  return static_cast<std::int16_t>(index);
}

std::int16_t BuildCommDCB(const char* definition, DCB* dcb) {
  if (!definition || !dcb) return -1;
  ModeSettings m{};
  if (!ParseModeString(definition, &m)) return -1;
  dcb->Id = m.portIndex;
  dcb->BaudRate = static_cast<DWORD>(m.baud);
  dcb->ByteSize = m.byteSize;
  dcb->Parity = m.parity;
  dcb->StopBits = m.stopBits;
  return 0;
}

std::int16_t SetCommState(const DCB* dcb) {
  if (!dcb) return IE_DEFAULT;
  Port* port = Find(dcb->Id);
  if (!port) return IE_NOPEN;
  if (!IsStandardBaud(dcb->BaudRate)) return IE_BAUDRATE;
  if (dcb->ByteSize < 4 || dcb->ByteSize > 8) return IE_BYTESIZE;
  if (dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS) return IE_DEFAULT;
  DeviceLineSettings asked;
  asked.baud = dcb->BaudRate;
  asked.dataBits = dcb->ByteSize;
  asked.parity = static_cast<Parity>(dcb->Parity);
  asked.stopBits = dcb->StopBits == ONESTOPBIT     ? StopBits::One
                   : dcb->StopBits == ONE5STOPBITS ? StopBits::OneAndHalf
                                                   : StopBits::Two;
  asked.outX = dcb->fOutX;
  asked.inX = dcb->fInX;
  asked.xonChar = dcb->XonChar;
  asked.xoffChar = dcb->XoffChar;
  // The same character cannot both stop and start the flow.
  if ((asked.outX || asked.inX) && asked.xonChar == asked.xoffChar) return IE_DEFAULT;

  Pump(*port);
  ApplyResult result = port->device->Apply(asked);
  if (result.error != 0) {
    if (!result.note.empty()) Note(port->comName + " (" + port->device->Name() + "): " + result.note);
    return result.error;
  }
  port->asked = asked;
  port->applied = result.applied;
  port->settingsApplied = true;
  port->dcb = *dcb;
  if (!result.note.empty()) Note(port->comName + " (" + port->device->Name() + "): " + result.note);
  ReportStatus(*port, dcb->Id, true);
  return 0;
}

std::int16_t GetCommState(std::int16_t id, DCB* dcb) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  if (dcb) *dcb = port->dcb;
  return 0;
}

std::int16_t GetCommError(std::int16_t id, COMSTAT* stat) {
  Port* port = Find(id);
  if (!port) {
    if (stat) *stat = COMSTAT{};
    return IE_NOPEN;
  }
  Pump(*port);
  if (stat) {
    // The kernel holds bytes only after the driver handed it some; asking it
    // costs a system call on every poll otherwise.
    long pending = 0;
    if (port->deviceMayHoldOutput) {
      pending = port->device->OutputPending();
      if (pending <= 0) port->deviceMayHoldOutput = false;
    }
    const std::size_t out = port->out.Size() + static_cast<std::size_t>(std::max(pending, 0L));
    stat->status = 0;
    stat->cbInQue = static_cast<UINT>(port->in.Size());
    stat->cbOutQue = static_cast<UINT>(std::min<std::size_t>(out, 0xFFFF));
  }
  ReportStatus(*port, id, false);
  const std::int16_t errors = port->errors;
  port->errors = 0;
  return errors;
}

std::int16_t ReadComm(std::int16_t id, void* buffer, std::int16_t size) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  if (!buffer || size <= 0) return 0;
  const std::int16_t errorsBefore = port->errors;
  // What is queued is read first; the device is asked only when the queue is
  // empty, or when it was full and so may have left bytes behind.
  if (port->in.Empty()) Pump(*port);
  const auto got = static_cast<std::int16_t>(
      port->in.Pop(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)));
  if (port->deviceMayHoldInput && WantsInput(*port)) Pump(*port);
  ReportStatus(*port, id, false);
  const bool failed = (port->errors & CE_IOE) && !(errorsBefore & CE_IOE);
  return failed ? static_cast<std::int16_t>(-got) : got;
}

std::int16_t WriteComm(std::int16_t id, const void* buffer, std::int16_t size) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  if (!buffer || size <= 0) return 0;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  const auto total = static_cast<std::size_t>(size);
  const std::int16_t errorsBefore = port->errors;
  Pump(*port);
  std::size_t taken = port->out.Push(data, total);
  Pump(*port);
  if (taken < total) {
    const std::int64_t deadline = CurrentTimeSource().NowMicros() + SendBoundMicros(*port);
    while (taken < total && !(port->errors & CE_IOE)) {
      taken += port->out.Push(data + taken, total - taken);
      if (taken == total) break;
      if (!WaitForRoom(*port, deadline)) break;
    }
    Pump(*port);
  }
  const bool lineFailed = (port->errors & CE_IOE) && !(errorsBefore & CE_IOE);
  if (taken < total && !lineFailed) port->errors |= CE_TXFULL;
  if (taken < total || lineFailed) return static_cast<std::int16_t>(-static_cast<std::int16_t>(taken));
  return static_cast<std::int16_t>(taken);
}

std::int16_t FlushComm(std::int16_t id, std::int16_t queue) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  if (queue == 0) {
    port->out.Clear();
    port->device->Flush(false, true);
  } else if (queue == 1) {
    port->in.Clear();
    port->device->Flush(true, false);
  } else {
    return -1;
  }
  return 0;
}

LONG EscapeCommFunction(std::int16_t id, std::int16_t function) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  bool ok = false;
  switch (function) {
    case SETDTR: ok = port->device->SetDtr(true); break;
    case CLRDTR: ok = port->device->SetDtr(false); break;
    case SETRTS: ok = port->device->SetRts(true); break;
    case CLRRTS: ok = port->device->SetRts(false); break;
    case SETXOFF: ok = port->device->SuspendOutput(true); break;
    case SETXON: ok = port->device->SuspendOutput(false); break;
    case RESETDEV: ok = true; break;  // a printer reset; a serial line has nothing to reset
    default: return -1;
  }
  ReportStatus(*port, id, true);
  return ok ? 0 : -1;
}

std::int16_t SetCommBreak(std::int16_t id) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  // The break comes after what the program wrote before it.
  Pump(*port);
  return port->device->SetBreak(true) ? 0 : -1;
}

std::int16_t ClearCommBreak(std::int16_t id) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  return port->device->SetBreak(false) ? 0 : -1;
}

UINT* SetCommEventMask(std::int16_t id, UINT mask) {
  Port* port = Find(id);
  if (!port) return nullptr;
  port->eventMask = mask;
  port->events = 0;
  return &port->events;
}

std::int16_t CloseComm(std::int16_t id) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  // What the program wrote goes out before the port closes, unless the line
  // takes nothing for longer than a full queue would need.
  Pump(*port);
  if (!port->out.Empty()) {
    const std::int64_t deadline = CurrentTimeSource().NowMicros() + SendBoundMicros(*port);
    while (!port->out.Empty() && !(port->errors & CE_IOE)) {
      if (!WaitForRoom(*port, deadline)) break;
    }
  }
  if (Watch().index == id) ReportPortGone(port->comName, port->device->StatusName(), "closed");
  Ports()[static_cast<std::size_t>(id)].reset();
  return 0;
}

BYTE ReadIoPort(WORD ioPort) {
  std::int16_t id = -1;
  if (ioPort == 0x3FE) id = 0;
  if (ioPort == 0x2FE) id = 1;
  Port* port = Find(id);
  if (!port) return 0;
  const BYTE status = port->device->ModemStatus();
  NoteIfGone(*port);
  // The program's own reading of the carrier is one for the status line too.
  if (Watch().index == id && ((status & kModemDcd) != 0) != Watch().carrier.Carrier()) {
    const std::int64_t now = CurrentTimeSource().NowMicros();
    Watch().lastReading = now;
    Watch().ioSinceReading = false;
    Watch().carrier.Observe((status & kModemDcd) != 0, now);
    PublishStatus(*port, now);
  }
  return status;
}

bool GetPortRecord(std::int16_t id, PortRecord* out) {
  Port* port = Find(id);
  if (!port || !out) return false;
  out->comName = port->comName;
  out->device = port->device->Name();
  out->settingsApplied = port->settingsApplied;
  out->asked = port->asked;
  out->applied = port->applied;
  return true;
}

}  // namespace platform
