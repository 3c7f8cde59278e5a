#include "platform/modem/modem_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock/time_source.h"
#include "platform/core/idle.h"

namespace platform::modem {
namespace {

constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kEncodeChunk = 1024;
// How soon the modem looks again at a connection being made (which completes
// without making its descriptor readable) or at data the connection would
// not take.
constexpr std::int64_t kLookAgainMicros = 10'000;

std::int64_t Now() { return CurrentTimeSource().NowMicros(); }

}  // namespace

ModemDevice::ModemDevice(Resolver resolver) : dialer_(std::move(resolver)) { lastWrite_ = Now(); }

ModemDevice::~ModemDevice() {
  if (socket_ >= 0) close(socket_);
}

std::int64_t ModemDevice::GuardMicros() const {
  return static_cast<std::int64_t>(commands_.Settings().s[kRegGuardTime]) * 20'000;
}

void ModemDevice::Answer() { toProgram_ += commands_.TakeOutput(); }

// ---- The call ----

void ModemDevice::Dial(const DialTarget& target) {
  dialTelnet_ = target.telnet;
  const unsigned wait = std::max<unsigned>(commands_.Settings().s[kRegConnectWait], 1);
  dialDeadline_ = Now() + static_cast<std::int64_t>(wait) * 1'000'000;
  state_ = State::Dialing;
  const DialStatus status = dialer_.Start(target.host, target.port, Now(), dialDeadline_);
  if (status != DialStatus::Connecting) FinishDial(status);
}

void ModemDevice::FinishDial(DialStatus status) {
  switch (status) {
    case DialStatus::Connecting: return;
    case DialStatus::Connected: Connected(); return;
    case DialStatus::Refused:
      state_ = State::Idle;
      commands_.Report(ResultCode::Busy);
      return;
    case DialStatus::Failed:
    case DialStatus::NoSuchHost:
      state_ = State::Idle;
      commands_.Report(ResultCode::NoCarrier);
      return;
  }
}

void ModemDevice::Connected() {
  socket_ = dialer_.Release();
  // Urgent data stays in the stream where it was sent, so that no byte is
  // taken out of it: a telnet server's Synch marks a byte of its own commands
  // urgent (telnetd its IAC), and a raw call's bytes are all data.
  const int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
  state_ = State::Online;
  escapeCount_ = 0;
  lastWrite_ = Now();
  if (dialTelnet_) {
    telnet_.emplace();
    wire_ += telnet_->Start();
  }
  commands_.ResetLine();
  commands_.Report(ResultCode::Connect);
  SendPending();
}

void ModemDevice::EndCall() {
  dialer_.Cancel();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  telnet_.reset();
  state_ = State::Idle;
  held_.clear();
  outgoing_.clear();
  wire_.clear();
  escapeCount_ = 0;
  heldByXoff_ = false;
}

void ModemDevice::LoseCall() {
  EndCall();
  commands_.ResetLine();
  commands_.Report(ResultCode::NoCarrier);
  Answer();
}

void ModemDevice::GoOnline() {
  state_ = State::Online;
  escapeCount_ = 0;
  lastWrite_ = Now();
  commands_.Report(ResultCode::Connect);
  Answer();
  toProgram_ += held_;
  held_.clear();
}

// ---- Moving bytes ----

void ModemDevice::SendPending() {
  if (socket_ < 0) return;
  for (;;) {
    if (wire_.empty()) {
      if (outgoing_.empty() || outputSuspended_ || heldByXoff_) return;
      const std::size_t n = std::min(outgoing_.size(), kEncodeChunk);
      const auto* raw = reinterpret_cast<const std::uint8_t*>(outgoing_.data());
      if (telnet_) {
        telnet_->Send(raw, n, wire_);
      } else {
        wire_.append(outgoing_, 0, n);
      }
      outgoing_.erase(0, n);
    }
    const ssize_t sent = send(socket_, wire_.data(), wire_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      LoseCall();
      return;
    }
    wire_.erase(0, static_cast<std::size_t>(sent));
    if (!wire_.empty()) return;
  }
}

std::size_t ModemDevice::ReceiveRoom() const {
  if (!telnet_) return kReceiveChunk;
  // Each answer is three bytes for a request of three: what is read adds at
  // most its own length to wire_, and two more for a request begun in the
  // read before.
  constexpr std::size_t kSplitRequest = 2;
  if (wire_.size() + kSplitRequest >= kWireLimit) return 0;
  return kWireLimit - wire_.size() - kSplitRequest;
}

void ModemDevice::Receive(std::size_t want, std::string& into) {
  want = std::min(want, ReceiveRoom());
  if (socket_ < 0 || want == 0) return;
  std::uint8_t buffer[kReceiveChunk];
  const ssize_t got = recv(socket_, buffer, std::min(want, sizeof buffer), MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    LoseCall();
    return;
  }
  if (got == 0) {
    LoseCall();
    return;
  }
  const std::size_t from = into.size();
  if (telnet_) {
    // A read never goes past the urgent byte's place in the stream: what was
    // read lies wholly before it, and urgent data is still pending then (the
    // Synch is in effect), or it starts at it, and the Data Mark follows.
    telnet_->SetUrgent(UrgentPending());
    telnet_->Receive(buffer, static_cast<std::size_t>(got), into, wire_);
  } else {
    into.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  if (line_.outX) ObeyFlowControl(into, from);
  SendPending();
}

bool ModemDevice::UrgentPending() const {
  pollfd p{socket_, POLLPRI, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLPRI) != 0;
}

void ModemDevice::ObeyFlowControl(std::string& into, std::size_t from) {
  std::size_t kept = from;
  for (std::size_t i = from; i < into.size(); ++i) {
    if (into[i] == line_.xoffChar) {
      heldByXoff_ = true;
    } else if (into[i] == line_.xonChar) {
      heldByXoff_ = false;
    } else {
      into[kept++] = into[i];
    }
  }
  into.resize(kept);
}

void ModemDevice::AskForService() const {
  const std::int64_t now = Now();
  std::int64_t by = kNoWakeRequest;
  switch (state_) {
    case State::Idle: return;
    case State::Dialing: by = std::min(dialDeadline_, now + kLookAgainMicros); break;
    case State::Online:
      if (escapeCount_ == 3) by = lastWrite_ + GuardMicros();
      [[fallthrough]];
    case State::Held:
      if (!wire_.empty() || (!outgoing_.empty() && !outputSuspended_ && !heldByXoff_)) {
        by = std::min(by, now + kLookAgainMicros);
      }
      break;
  }
  if (by != kNoWakeRequest) WakeWithin(by - now);
}

void ModemDevice::Service() {
  ServiceCall();
  AskForService();
}

void ModemDevice::ServiceCall() {
  switch (state_) {
    case State::Idle: return;
    case State::Dialing: {
      const DialStatus status = dialer_.Poll(Now());
      if (status == DialStatus::Connecting && Now() >= dialDeadline_) {
        dialer_.Cancel();
        state_ = State::Idle;
        commands_.Report(ResultCode::NoAnswer);
      } else {
        FinishDial(status);
      }
      Answer();
      return;
    }
    case State::Online:
      if (escapeCount_ == 3 && Now() - lastWrite_ >= GuardMicros()) {
        escapeCount_ = 0;
        state_ = State::Held;
        commands_.ResetLine();
        commands_.Report(ResultCode::Ok);
        Answer();
      }
      SendPending();
      return;
    case State::Held:
      SendPending();
      if (held_.size() < kHeldLimit) Receive(kHeldLimit - held_.size(), held_);
      return;
  }
}

void ModemDevice::NoteEscape(std::uint8_t byte, std::int64_t now) {
  const std::uint8_t escape = commands_.Settings().s[kRegEscapeChar];
  const std::int64_t since = now - lastWrite_;
  lastWrite_ = now;
  if (escape > 127 || byte != escape) {
    escapeCount_ = 0;
    return;
  }
  // The first escape character must follow a guard time of silence; the next two
  // must each come within a guard time of the one before.
  if (escapeCount_ == 0) {
    escapeCount_ = since >= GuardMicros() ? 1 : 0;
  } else if (escapeCount_ < 3 && since <= GuardMicros()) {
    ++escapeCount_;
  } else {
    escapeCount_ = 0;
  }
}

long ModemDevice::Read(std::uint8_t* buffer, std::size_t size) {
  Service();
  if (state_ == State::Online && toProgram_.size() < size) Receive(size - toProgram_.size(), toProgram_);
  const std::size_t n = std::min(size, toProgram_.size());
  std::memcpy(buffer, toProgram_.data(), n);
  toProgram_.erase(0, n);
  return static_cast<long>(n);
}

long ModemDevice::Write(const std::uint8_t* data, std::size_t size) {
  Service();
  switch (state_) {
    case State::Idle:
    case State::Held:
      for (std::size_t i = 0; i < size; ++i) {
        commands_.Type(data[i]);
        // A dial that ends at once, or ATO, changes what the next byte is.
        if (state_ == State::Dialing || state_ == State::Online) {
          Answer();
          return static_cast<long>(i + 1);
        }
      }
      Answer();
      return static_cast<long>(size);
    case State::Dialing:
      // The line feed of a CR LF line end is not a key pressed.
      if (size > 0 && data[0] == commands_.Settings().s[kRegLineFeed]) return 1;
      // A key pressed during a dial abandons it; the key itself goes nowhere.
      dialer_.Cancel();
      state_ = State::Idle;
      commands_.Report(ResultCode::NoCarrier);
      Answer();
      return size > 0 ? 1 : 0;
    case State::Online: {
      if (outgoing_.size() >= kOutgoingLimit) SendPending();
      // The call went as we tried to send: the bytes are for the modem now.
      if (state_ != State::Online) return Write(data, size);
      const std::size_t room = kOutgoingLimit - std::min(outgoing_.size(), kOutgoingLimit);
      const std::size_t n = std::min(size, room);
      const std::int64_t now = Now();
      for (std::size_t i = 0; i < n; ++i) NoteEscape(data[i], now);
      outgoing_.append(reinterpret_cast<const char*>(data), n);
      SendPending();
      AskForService();
      return static_cast<long>(n);
    }
  }
  return 0;
}

long ModemDevice::OutputPending() { return static_cast<long>(outgoing_.size() + wire_.size()); }

void ModemDevice::Flush(bool input, bool output) {
  if (input) {
    toProgram_.clear();
    held_.clear();
  }
  // What is on its way in wire_ may be half an escape pair: it always goes out whole.
  if (output) outgoing_.clear();
}

ApplyResult ModemDevice::Apply(const DeviceLineSettings& asked) {
  commands_.SetConnectRate(asked.baud);
  line_ = asked;
  if (!line_.outX && heldByXoff_) {
    heldByXoff_ = false;
    SendPending();
  }
  ApplyResult result;
  result.applied = asked;
  return result;
}

bool ModemDevice::SetBreak(bool on) {
  if (state_ != State::Online || socket_ < 0 || !telnet_) return false;
  if (!on) return true;
  // The data before the break goes onto the wire first, so the BRK follows it.
  if (!outgoing_.empty()) {
    telnet_->Send(reinterpret_cast<const std::uint8_t*>(outgoing_.data()), outgoing_.size(), wire_);
    outgoing_.clear();
  }
  wire_ += static_cast<char>(telnet::kIac);
  wire_ += static_cast<char>(telnet::kBreak);
  SendPending();
  return true;
}

bool ModemDevice::SetDtr(bool on) {
  const bool fell = dtr_ && !on;
  dtr_ = on;
  if (!fell) return true;
  switch (commands_.Settings().dtr) {
    case DtrMode::Ignore: break;
    case DtrMode::CommandMode:
      if (state_ == State::Online) {
        state_ = State::Held;
        escapeCount_ = 0;
        commands_.ResetLine();
        commands_.Report(ResultCode::Ok);
        Answer();
      }
      break;
    case DtrMode::HangUp:
      if (state_ != State::Idle) LoseCall();
      break;
  }
  return true;
}

bool ModemDevice::SetRts(bool) { return true; }

bool ModemDevice::SuspendOutput(bool suspend) {
  outputSuspended_ = suspend;
  if (!suspend) SendPending();
  return true;
}

BYTE ModemDevice::ModemStatus() {
  Service();
  BYTE status = kModemCts | kModemDsr;
  if (!commands_.Settings().carrierFollowsCall || InCall()) status |= kModemDcd;
  return status;
}

int ModemDevice::Fd() const {
  switch (state_) {
    case State::Idle: return -1;
    case State::Dialing: return dialer_.Fd();
    // A call that reads nothing now (its held data or its answers to the far
    // end are at their bound) must not wake every poll.
    case State::Online: return ReceiveRoom() > 0 ? socket_ : -1;
    case State::Held: return held_.size() < kHeldLimit && ReceiveRoom() > 0 ? socket_ : -1;
  }
  return -1;
}

OpenResult OpenBuiltInModem(const std::string&) {
  OpenResult result;
  result.device = std::make_unique<ModemDevice>();
  return result;
}

}  // namespace platform::modem
