// The communications driver: ports by id, their queues, and the moving of
// bytes between the queues and the devices. No call waits for input: the
// program's waits sleep in IdleUntil (clock/idle_until.h), on the descriptors
// this driver gives it, and this driver takes in what they brought when a wait
// ends.
//
// What it costs. A transfer writes and reads one byte at a time, and a look at
// the port comes with every byte it waits for; a system call for each would be
// most of the program's work. So:
//   - WriteComm appends to the transmit queue. The queue is handed to the
//     device in one write when the device has sent what it was given (as far
//     as the line's rate tells: the byte goes out as soon as it would have),
//     at a look at the port when the device is about to run dry, before every
//     wait, before anything else is done to the device, and when the queue is
//     full. A byte thus reaches the device no later than the line would have
//     sent it, and the device gets blocks, not bytes.
//   - The device is read with one read of all the room in the receive queue:
//     after a wait in which poll() said it had something, or at a look at an
//     empty queue, but then at most once in the time a byte takes on the line
//     (nothing more than a byte can have come since). A look may thus see a
//     byte up to a byte's time late; a wait never does.
//   - When the program says how many bytes it is about to read back to back
//     (ExpectCommBytes), the waits until they can have come leave the device
//     out of poll() altogether: a tty wakes a poller for every byte that
//     arrives, whatever the poller asked for, and at 9600 baud that was most
//     of a receiver's work. The bytes are read in one go once their time on
//     the line (a little less, as for sending) has passed. A device that
//     brings them faster than that (a pty with nothing pacing it) is read as
//     they come, from then until its settings change.
//   - A frame the program writes at once (HoldCommOutput: a block) goes to an
//     idle device in one write when it is whole, rather than its first byte
//     at once and the rest at the next look: the device gets it a few
//     microseconds later, and one write a block is what a write costs.
//   - How much the device still holds to send is asked of it at most every
//     kPendingAskMicros, and estimated from the line's rate in between.
// A device without a descriptor (the scripted peer of the tests, the built-in
// modem in command mode) answers at once and costs no system call: it is
// handed every byte at once and looked at on every call, as a device it
// answers in the same call that wrote to it. A device that does not send at
// the line's rate (the built-in modem's connection) is handed every byte at
// once too: nothing tells when it would run dry.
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
constexpr std::int64_t kPendingAskMicros = 1'000'000;
// How soon a wait looks again at a carrier the program watches, when its
// change would bring no news.
constexpr std::int64_t kCarrierLookMicros = 1'000'000;
// Reads of a queue that has more between two updates of the line status.
constexpr int kReadsPerStatus = 64;
// The longest a wait leaves the line out of poll() for bytes the program
// expects: a hang-up, which poll() tells of, is seen within it.
constexpr std::int64_t kLongestExpectMicros = 1'000'000;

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
  // A byte's time on the line at the applied settings.
  std::int64_t byteMicros = 10'000'000 / 9600;
  // Until when the device is busy sending what it was handed, as the line's
  // rate tells (flow control may hold it longer).
  std::int64_t busyUntil = 0;
  // The device took less than it was handed: more goes once poll() says it has
  // room, or when a look finds a byte's time has passed since the last try.
  bool deviceFull = false;
  std::int64_t lastHandOver = 0;
  // The last wait for room woke with room said and the device took nothing
  // (it holds its output itself): the next sleeps without asking for room.
  bool roomSaidInVain = false;
  // When the device was last read (or a wait found it had nothing).
  std::int64_t lastRead = 0;
  // ReadComm calls since the line status was last brought up to date.
  int readsSinceStatus = 0;
  // The last read stopped for want of room in the input queue, so the device
  // may hold bytes that have arrived.
  bool deviceMayHoldInput = false;
  // The device was handed bytes it may still hold; what it said it held, and when.
  bool deviceMayHoldOutput = false;
  long pendingSaid = 0;
  std::int64_t pendingSaidAt = 0;
  // Until when the bytes the program expects (ExpectCommBytes) cannot all
  // have come: the waits until then do not poll the device.
  std::int64_t expectedBy = 0;
  // How many of them have not been read yet. A tty gives at most a few dozen
  // bytes a read: while some are missing, a read that brought some is
  // followed by another before the program waits again.
  std::size_t expectedCount = 0;
  // When the program said it expected them, and how many were missing then.
  std::int64_t expectedFrom = 0;
  std::size_t expectedMissing = 0;
  // The device has brought expected bytes faster than the line's rate would
  // (a pty with nothing pacing it): its waits are not held for them again
  // until the port's settings change.
  bool outpacesRate = false;
  // The program is writing a frame (HoldCommOutput): an idle device gets its
  // bytes when the frame ends, in one write.
  bool holdingFrame = false;
  // The program's input can wait while the device sends (LetInputWaitForOutput):
  // until when the waits leave the device alone, set with each hand-over.
  bool inputWaitsForOutput = false;
  std::int64_t outputHoldsInputUntil = 0;
  // The user has been told that the device went away (once is enough).
  bool goneNoted = false;
  DeviceLineSettings asked;
  DeviceLineSettings applied;
  // The applied settings as the status line shows them ("9600 8N1"), made
  // when they are applied rather than at each of the status's updates.
  std::string formatText;
};

std::array<std::unique_ptr<Port>, kPortCount>& Ports() {
  static std::array<std::unique_ptr<Port>, kPortCount> ports;
  return ports;
}

Port* Find(std::int16_t id) {
  if (id < 0 || id >= kPortCount) return nullptr;
  return Ports()[static_cast<std::size_t>(id)].get();
}

std::int64_t Now() { return CurrentTimeSource().NowMicros(); }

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
// call; offline they have a wake-up of their own (a CONNECT shows at once),
// online they wait for the clock's, which comes within a second anyway: a
// transfer's every block would otherwise wake the program once more.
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
  status.format = port.formatText;
  status.carrier = watch.carrier.Text(now);
  SetLineStatus(status);
  std::int64_t due = watch.carrier.DueMicros(now);
  if (watch.ioSinceReading && !watch.carrier.Carrier()) due = std::min(due, watch.lastReading + kCarrierReadingMicros);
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
// wakes when it next must, for the hooks alone: this one and the window
// system's, which draws it.
void StatusClockHook() {
  const int index = Watch().index;
  Port* port = Find(static_cast<std::int16_t>(index));
  if (port == nullptr) return;
  ReportStatus(*port, static_cast<std::int16_t>(index), false);
  const std::int64_t due = LineStatusDueMicros();
  if (due != kNoStatusDue && LineStatusShown())
    WakeHooksWithin(std::max<std::int64_t>(due - CurrentTimeSource().NowMicros(), 0));
}

void ReportPortGone(const std::string& comName, const std::string& device, const char* state) {
  UnregisterIdleHook(StatusClockHook);
  Watch() = StatusWatch{};
  SetLineStatus(LineStatus{comName, device, "", state});
  SetLineStatusDue(kNoStatusDue);
}

// Bytes moved: the carrier is read again for the status line (CONNECT and NO
// CARRIER come with bytes), at the status line's pace, also when nothing
// else happens after them.
void NoteBytesMoved() {
  StatusWatch& watch = Watch();
  if (watch.index < 0 || watch.ioSinceReading) return;
  watch.ioSinceReading = true;
  if (!watch.carrier.Carrier())
    SetLineStatusDue(std::min(LineStatusDueMicros(), watch.lastReading + kCarrierReadingMicros));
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

// No descriptor: the device answers in the call that wrote to it and costs
// no system call.
bool AnswersAtOnce(const Port& port) { return port.device->Fd() < 0; }

// Handed each byte as it is written.
bool TakesEachByte(const Port& port) { return AnswersAtOnce(port) || !port.device->SendsAtLineRate(); }

// The device is read in chunks: only into an empty input queue or one with a
// quarter of its room free. Refilling a queue a byte at a time as the program
// reads it would cost a system call per byte received.
bool WantsInput(const Port& port) {
  return port.in.Empty() || port.in.Room() >= std::max<std::size_t>(port.in.Capacity() / 4, 1);
}

// Fills the input queue's room with one read of the device.
void TakeIn(Port& port, std::int64_t now) {
  if (!WantsInput(port)) {
    port.deviceMayHoldInput = true;
    return;
  }
  std::size_t room = 0;
  std::uint8_t* space = port.in.Space(&room);
  const long got = port.device->Read(space, room);
  port.lastRead = now;
  port.deviceMayHoldInput = false;
  if (got < 0) {
    port.errors |= CE_IOE;
  } else if (got > 0) {
    port.in.Commit(static_cast<std::size_t>(got));
    NoteLineBytesIn(static_cast<std::size_t>(got));
    NoteBytesMoved();
    if (port.eventMask & EV_RXCHAR) port.events |= EV_RXCHAR;
    // The rest waits in the device, nothing is lost.
    port.deviceMayHoldInput = static_cast<std::size_t>(got) == room;
    if (port.expectedCount > 0) {
      port.expectedCount -= std::min(port.expectedCount, static_cast<std::size_t>(got));
      if (port.expectedCount > 0 && now >= port.expectedBy) port.deviceMayHoldInput = true;
      // All of them in less than seven eighths of their time on the line: a
      // line that fast is not paced by its rate, and a wait held for its
      // bytes would only hold them up. (Being slow to read never looks fast.)
      const auto lineMicros = static_cast<std::int64_t>(port.expectedMissing) * port.byteMicros;
      if (port.expectedCount == 0 && (now - port.expectedFrom) * 8 < lineMicros * 7) port.outpacesRate = true;
    }
  }
  NoteIfGone(port);
}

// Hands the whole transmit queue to the device in one write.
void HandOver(Port& port, std::int64_t now) {
  if (port.out.Empty()) return;
  std::size_t count = 0;
  const std::uint8_t* front = port.out.Front(&count);
  const long taken = port.device->Write(front, count);
  port.lastHandOver = now;
  if (taken < 0) {
    // The device will take nothing more (the line hung up): what is queued
    // cannot be sent, and the caller is told so.
    port.errors |= CE_IOE;
    port.out.Clear();
    port.deviceFull = false;
    NoteIfGone(port);
    return;
  }
  port.out.Discard(static_cast<std::size_t>(taken));
  port.deviceFull = !port.out.Empty();
  if (taken > 0) {
    NoteBytesMoved();
    port.roomSaidInVain = false;
    // A line may run a little fast: the estimate errs on the early side, so
    // that the next bytes are never handed over after the device ran dry.
    port.busyUntil = std::max(now, port.busyUntil) + taken * port.byteMicros * 15 / 16;
    // A quarter of what the device holds is left to send when the program
    // looks at its replies again: time to queue what they let it send.
    port.outputHoldsInputUntil = port.busyUntil - (port.busyUntil - now) / 4;
    if (!port.deviceMayHoldOutput) {
      port.pendingSaid = 0;
      port.pendingSaidAt = now;
    }
    port.deviceMayHoldOutput = true;
    port.pendingSaid += taken;
  }
  if (port.out.Empty() && (port.eventMask & EV_TXEMPTY)) port.events |= EV_TXEMPTY;
  // A device that answers what it was written (a modem's result codes) has
  // the answer now, and poll() may never tell of it.
  if (port.device->HasInput()) TakeIn(port, now);
}

// What the program's look at the port (a query, a read) does to the device:
// hands over the queue when the device is about to run dry, and reads it when
// the queue is empty and something may have come.
void Look(Port& port) {
  const std::int64_t now = Now();
  if (AnswersAtOnce(port)) {
    HandOver(port, now);
    TakeIn(port, now);
    return;
  }
  // A full device has room again a byte's time after it last took nothing.
  const bool due =
      port.deviceFull ? now - port.lastHandOver >= port.byteMicros : now + port.byteMicros >= port.busyUntil;
  // A frame being written is handed over when it is whole, microseconds from
  // now (the WXmodem sender looks for replies between a block's bytes).
  if (!port.out.Empty() && ((due && !port.holdingFrame) || TakesEachByte(port))) HandOver(port, now);
  const bool wanted = port.in.Empty() || (port.deviceMayHoldInput && WantsInput(port));
  if (wanted && (port.deviceMayHoldInput || port.device->HasInput() || now - port.lastRead >= port.byteMicros)) {
    TakeIn(port, now);
  }
}

// Bytes handed to the device and not yet on the line.
long DevicePending(Port& port, std::int64_t now) {
  if (!port.deviceMayHoldOutput) return 0;
  if (AnswersAtOnce(port) || now - port.pendingSaidAt >= kPendingAskMicros) {
    port.pendingSaid = std::max(port.device->OutputPending(), 0L);
    port.pendingSaidAt = now;
    if (port.pendingSaid == 0) port.deviceMayHoldOutput = false;
    return port.pendingSaid;
  }
  const std::int64_t sent = (now - port.pendingSaidAt) / std::max<std::int64_t>(port.byteMicros, 1);
  return static_cast<long>(std::max<std::int64_t>(port.pendingSaid - sent, 0));
}

// Before the program sleeps, every queued byte goes to its device: nothing
// else would send it meanwhile.
void HandOverAll() {
  const std::int64_t now = Now();
  for (auto& port : Ports()) {
    if (port && !port->deviceFull) HandOver(*port, now);
  }
}

int OpenPortWaitFds(pollfd* out, int max) {
  int n = 0;
  for (auto& port : Ports()) {
    if (!port) continue;
    port->device->BeforeWait();
    // Bytes the device has already, that poll() would not tell of, go into
    // the queue now, and the caller looks at them before it sleeps. What the
    // queue has no room for waits in the device: a caller that does not read
    // (a delay) must not be woken by it again and again.
    if ((port->device->HasInput() || port->deviceMayHoldInput) && WantsInput(*port)) {
      const std::size_t before = port->in.Size();
      TakeIn(*port, Now());
      if (port->in.Size() > before) WakeWithin(0);
    }
    const int fd = port->device->Fd();
    if (fd < 0 || n >= max) continue;
    // Left out while the bytes expected are still on their way, unless there
    // is something to send; the wait ends when they can all have come, and
    // takes them in (TakeInFromDevices: a device not polled is read). The
    // first such wait reads once before: bytes that are all here by then
    // came faster than the line's pace, and end the expectation.
    std::int64_t now = Now();
    if (port->expectedCount > 0 && port->lastRead < port->expectedFrom && port->expectedBy > now &&
        WantsInput(*port)) {
      const std::size_t before = port->in.Size();
      TakeIn(*port, now);
      if (port->in.Size() > before) WakeWithin(0);
      now = Now();
    }
    if (port->expectedCount > 0 && port->expectedBy > now && port->out.Empty() && WantsInput(*port)) {
      WakeWithin(port->expectedBy - now);
      continue;
    }
    port->expectedBy = 0;
    port->expectedCount = 0;
    // Replies that can wait for the device's output wait while it sends.
    if (port->inputWaitsForOutput && port->out.Empty() && !port->deviceFull && WantsInput(*port) &&
        port->outputHoldsInputUntil > now) {
      WakeWithin(std::min(port->outputHoldsInputUntil - now, kLongestExpectMicros));
      continue;
    }
    out[n].fd = fd;
    // Input the queue will not take would keep poll() from ever sleeping.
    const bool room = !port->out.Empty() && !port->roomSaidInVain;
    out[n].events = static_cast<short>((WantsInput(*port) ? POLLIN : 0) | (room ? POLLOUT : 0));
    out[n].revents = 0;
    ++n;
  }
  return n;
}

void TakeInFromDevices(const pollfd* fds, int count) {
  const std::int64_t now = Now();
  for (auto& port : Ports()) {
    if (!port) continue;
    const int fd = port->device->Fd();
    short revents = 0;
    bool polled = false;
    int polledAt = 0;
    for (int i = 0; i < count; ++i) {
      if (fds[i].fd == fd) {
        revents = fds[i].revents;
        polled = true;
        polledAt = i;
      }
    }
    if (fd < 0 || !polled) {
      // Nothing to poll: the device is simply asked.
      HandOver(*port, now);
      TakeIn(*port, now);
      continue;
    }
    if (!(revents & (POLLERR | POLLHUP | POLLNVAL))) port->device->SeenUpByWait();
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) && !port->out.Empty()) {
      const std::size_t before = port->out.Size();
      HandOver(*port, now);
      port->roomSaidInVain = (revents & POLLOUT) && port->out.Size() == before;
    }
    if (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
      TakeIn(*port, now);
    } else if (fds[polledAt].events & POLLIN) {
      // poll() has just said that nothing came: as good as a read that found
      // nothing, and the look that follows the wait need not make one.
      port->lastRead = now;
    }
  }
}

std::int64_t SendBoundMicros(const Port& port) {
  // Time to send a full output queue at the applied rate, doubled, and a second
  // more: a line that takes nothing for that long is stuck, not slow.
  const unsigned baud = port.settingsApplied ? port.applied.baud : 9600;
  const std::int64_t queueMicros = static_cast<std::int64_t>(port.out.Capacity()) * 10 * 1'000'000 / std::max(baud, 1u);
  return 2 * queueMicros + 1'000'000;
}

// Waits (up to the bound from start) until the device can take more or has
// taken all; returns false once the bound has passed.
bool WaitForRoom(Port& port, std::int64_t deadline) {
  TimeSource& time = CurrentTimeSource();
  const std::int64_t now = time.NowMicros();
  if (now >= deadline) return false;
  pollfd p{port.device->Fd(), POLLOUT, 0};
  // Without a descriptor, or one that said room in vain, there is no news to
  // wait for: look again soon.
  const bool news = p.fd >= 0 && !port.roomSaidInVain;
  time.Wait(&p, news ? 1 : 0, news ? deadline - now : std::min<std::int64_t>(deadline - now, 10'000));
  const std::size_t before = port.out.Size();
  HandOver(port, time.NowMicros());
  port.roomSaidInVain = news && (p.revents & POLLOUT) && port.out.Size() == before;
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
  RegisterIdleHook(HandOverAll);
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

  HandOver(*port, Now());
  ApplyResult result = port->device->Apply(asked);
  if (result.error != 0) {
    if (!result.note.empty()) Note(port->comName + " (" + port->device->Name() + "): " + result.note);
    return result.error;
  }
  port->asked = asked;
  port->applied = result.applied;
  port->formatText = RateAndFormat(result.applied);
  port->settingsApplied = true;
  port->outpacesRate = false;
  // Start bit, data, parity and stop bits.
  const int frameBits = 1 + result.applied.dataBits + (result.applied.parity == Parity::None ? 0 : 1) +
                        (result.applied.stopBits == StopBits::One ? 1 : 2);
  port->byteMicros = static_cast<std::int64_t>(frameBits) * 1'000'000 / std::max(result.applied.baud, 1u);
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
  Look(*port);
  if (stat) {
    const std::size_t out = port->out.Size() + static_cast<std::size_t>(DevicePending(*port, Now()));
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
  if (port->in.Empty()) Look(*port);
  const auto got =
      static_cast<std::int16_t>(port->in.Pop(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)));
  if (port->deviceMayHoldInput && WantsInput(*port)) TakeIn(*port, Now());
  // The status is brought up to date before every wait (StatusClockHook). A
  // caller that reads a full queue byte by byte does not wait between its
  // reads: it need not read the clock for each of them, only when it has
  // emptied the queue, and now and then on a queue that never empties.
  if (port->in.Empty() || ++port->readsSinceStatus >= kReadsPerStatus) {
    port->readsSinceStatus = 0;
    ReportStatus(*port, id, false);
  }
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
  // Bytes already held were held because the device was busy: these join
  // them, and the clock need not be read for each byte of a block.
  const bool startsBurst = port->out.Empty();
  std::size_t taken = port->out.Push(data, total);
  // A device that has sent all it was given would fall idle: it gets the
  // bytes now. A busy one gets them before it runs dry (Look, IdleUntil).
  std::int64_t now = startsBurst || taken < total ? Now() : 0;
  if (TakesEachByte(*port) || (startsBurst && !port->holdingFrame && !port->deviceFull && now >= port->busyUntil) ||
      taken < total) {
    HandOver(*port, now != 0 ? now : Now());
  }
  if (taken < total) {
    const std::int64_t deadline = now + SendBoundMicros(*port);
    while (taken < total && !(port->errors & CE_IOE)) {
      taken += port->out.Push(data + taken, total - taken);
      if (taken == total) break;
      if (!WaitForRoom(*port, deadline)) break;
    }
    now = Now();
    if (!port->deviceFull && now >= port->busyUntil) HandOver(*port, now);
  }
  const bool lineFailed = (port->errors & CE_IOE) && !(errorsBefore & CE_IOE);
  if (taken < total && !lineFailed) port->errors |= CE_TXFULL;
  if (taken < total || lineFailed) return static_cast<std::int16_t>(-static_cast<std::int16_t>(taken));
  return static_cast<std::int16_t>(taken);
}

void ExpectCommBytes(std::int16_t id, UINT count) {
  Port* port = Find(id);
  if (!port || AnswersAtOnce(*port) || !port->device->SendsAtLineRate()) return;
  port->expectedBy = 0;
  port->expectedCount = 0;
  const std::size_t held = port->in.Size();
  if (port->outpacesRate || count <= held) return;
  // What comes at the line's rate may come a little fast: the estimate errs
  // on the early side, so the wait never ends after the last of them came.
  const auto missing = static_cast<std::int64_t>(count - held);
  const std::int64_t now = Now();
  port->expectedBy = now + std::min(missing * port->byteMicros * 15 / 16, kLongestExpectMicros);
  port->expectedCount = static_cast<std::size_t>(missing);
  port->expectedFrom = now;
  port->expectedMissing = port->expectedCount;
}

void LetInputWaitForOutput(std::int16_t id, bool on) {
  Port* port = Find(id);
  if (!port || TakesEachByte(*port)) return;
  port->inputWaitsForOutput = on;
}

void HoldCommOutput(std::int16_t id, bool hold) {
  Port* port = Find(id);
  if (!port || TakesEachByte(*port)) return;
  port->holdingFrame = hold;
  if (hold) return;
  // The frame is whole: a device that has sent all it was given gets it now.
  // A busy one gets it as it would have (Look, the next wait).
  const std::int64_t now = Now();
  if (!port->out.Empty() && !port->deviceFull && now >= port->busyUntil) HandOver(*port, now);
}

std::int16_t FlushComm(std::int16_t id, std::int16_t queue) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  if (queue == 0) {
    port->out.Clear();
    port->deviceFull = false;
    port->busyUntil = 0;
    port->outputHoldsInputUntil = 0;
    port->device->Flush(false, true);
  } else if (queue == 1) {
    port->in.Clear();
    port->expectedBy = 0;
    port->expectedCount = 0;
    port->device->Flush(true, false);
  } else {
    return -1;
  }
  return 0;
}

LONG EscapeCommFunction(std::int16_t id, std::int16_t function) {
  Port* port = Find(id);
  if (!port) return IE_NOPEN;
  // What was written before goes before the lines change.
  HandOver(*port, Now());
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
  HandOver(*port, Now());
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
  HandOver(*port, Now());
  if (!port->out.Empty()) {
    const std::int64_t deadline = CurrentTimeSource().NowMicros() + SendBoundMicros(*port);
    while (!port->out.Empty() && !(port->errors & CE_IOE)) {
      if (!WaitForRoom(*port, deadline)) break;
    }
  }
  if (Watch().index == id) ReportPortGone(port->comName, port->device->StatusName(), "closed");
  Ports()[static_cast<std::size_t>(id)].reset();
  bool anyOpen = false;
  for (auto& other : Ports()) anyOpen = anyOpen || other != nullptr;
  if (!anyOpen) UnregisterIdleHook(HandOverAll);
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
  if (!port->device->CarrierChangeIsNews()) WakeWithin(kCarrierLookMicros);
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
