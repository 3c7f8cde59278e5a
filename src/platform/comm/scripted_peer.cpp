#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "platform/clock/time_source.h"
#include "platform/comm/api.h"
#include "platform/comm/device.h"
#include "platform/comm/registry.h"
#include "platform/comm/testing.h"

namespace platform::testing {

namespace {

// A first-in first-out queue in one vector: the bytes of a transfer pass
// through the peer one at a time, and a deque would take and give back a
// block of memory every few dozen of them. The room of what was taken is
// used again once the queue runs empty, or once it is most of the vector.
template <typename T>
class Fifo {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  const T& front() const { return items_[head_]; }
  const T& back() const { return items_.back(); }
  void push_back(const T& item) { items_.push_back(item); }
  void pop_front() {
    if (++head_ == items_.size()) {
      clear();
    } else if (head_ >= 1024 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }
  using iterator = typename std::vector<T>::iterator;
  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  // Adds a run of items in order of less, each after the items already
  // queued that it is not less than: a stable merge of the run into the tail
  // it belongs in, in one pass however long the run.
  template <typename Less>
  void merge(const std::vector<T>& run, Less less) {
    if (run.empty()) return;
    const std::ptrdiff_t from = std::upper_bound(begin(), end(), run.front(), less) - items_.begin();
    const std::ptrdiff_t middle = static_cast<std::ptrdiff_t>(items_.size());
    items_.insert(items_.end(), run.begin(), run.end());
    std::inplace_merge(items_.begin() + from, items_.begin() + middle, items_.end(), less);
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;
};

}  // namespace

// Shared by the peer and the device the driver holds, so that either may go first.
struct ScriptedPeer::State final : SimulatedEvents {
  std::string comName;
  ScriptedPeer* owner = nullptr;  // null once the peer is gone
  std::int64_t originMicros = 0;  // real-time origin, when no simulated clock is in use

  SimTime byteTime{0};
  std::size_t deviceBuffer = 0;  // 0: the device takes every write whole
  Fifo<Byte> departures;  // written by the program, not yet at the peer
  SimTime lastDeparture{0};
  Fifo<Byte> incoming;  // sent by the peer, not yet at the program's device
  SimTime lastIncoming{0};
  Fifo<std::uint8_t> arrived;  // at the device, not yet taken by the driver
  std::multimap<SimTime, Action> actions;

  std::vector<Byte> received;
  std::size_t receivedCount = 0;
  bool keepReceived = true;
  std::shared_ptr<const ByteHandler> handler;  // null when there is none
  // A handler replaced while it runs (it may replace itself, and a handler
  // may run inside another's call) stays alive here until the outermost
  // call returns.
  int handlerDepth = 0;
  std::vector<std::shared_ptr<const ByteHandler>> retiredHandlers;

  bool carrier = true;
  bool dtr = false;
  bool rts = false;
  std::vector<LineChange> changes;
  bool open = false;
  int opens = 0;
  std::vector<Applied> applied;
  int inputFlushes = 0;
  int outputFlushes = 0;

  SimTime Now() const {
    if (SimulatedClockInUse()) return TheSimulatedClock().Now();
    return SimTime{CurrentTimeSource().NowMicros() - originMicros};
  }

  std::optional<SimTime> NextEvent() const override {
    std::optional<SimTime> next;
    auto consider = [&next](SimTime t) {
      if (!next || t < *next) next = t;
    };
    if (!departures.empty()) consider(departures.front().at);
    if (!incoming.empty()) consider(incoming.front().at);
    if (!actions.empty()) consider(actions.begin()->first);
    return next;
  }

  void RunDue(SimTime now) override {
    for (;;) {
      // In time order; at equal times the program's bytes reach the peer before
      // the peer's scheduled actions run, and those before its bytes arrive.
      const SimTime tDeparture = departures.empty() ? SimTime::max() : departures.front().at;
      const SimTime tAction = actions.empty() ? SimTime::max() : actions.begin()->first;
      const SimTime tArrival = incoming.empty() ? SimTime::max() : incoming.front().at;
      if (tDeparture > now && tAction > now && tArrival > now) return;
      if (tDeparture <= now && tDeparture <= tAction && tDeparture <= tArrival) {
        const Byte b = departures.front();
        departures.pop_front();
        ++receivedCount;
        if (keepReceived) received.push_back(b);
        if (handler && owner) {
          const ByteHandler& h = *handler;
          ++handlerDepth;
          h(*owner, b.value);
          if (--handlerDepth == 0) retiredHandlers.clear();
        }
      } else if (tAction <= now && tAction <= tArrival) {
        Action a = std::move(actions.begin()->second);
        actions.erase(actions.begin());
        if (owner) a(*owner);
      } else {
        // Arrivals run no code of the peer's, so every one due before the
        // next departure or action moves in one go.
        const SimTime before = std::min({now + SimTime{1}, tDeparture, tAction});
        while (!incoming.empty() && incoming.front().at < before) {
          arrived.push_back(incoming.front().value);
          incoming.pop_front();
        }
      }
    }
  }

  void Sync() { RunDue(Now()); }

  void Queue(SimTime first, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const SimTime last = first + byteTime * static_cast<SimTime::rep>(bytes.size() - 1);
    // Bytes mostly come in time order and go to the end of the queue. Those
    // sent for a time before bytes already queued (a script's reply, due now,
    // while its later steps wait in the queue) are merged in as one run: one
    // insertion each would move the queue's tail once a byte.
    if (incoming.empty() || incoming.back().at <= first) {
      SimTime at = first;
      for (std::uint8_t value : bytes) {
        incoming.push_back({value, at});
        at += byteTime;
      }
    } else {
      std::vector<Byte>& run = queueRun;
      run.clear();
      SimTime at = first;
      for (std::uint8_t value : bytes) {
        run.push_back({value, at});
        at += byteTime;
      }
      incoming.merge(run, [](const Byte& x, const Byte& y) { return x.at < y.at; });
    }
    lastIncoming = std::max(lastIncoming, last);
  }
  std::vector<Byte> queueRun;  // Queue's scratch, kept for its room


  void SetLine(Line line, bool on) {
    if (line == Line::Dtr) dtr = on;
    if (line == Line::Rts) rts = on;
    changes.push_back({line, on, Now()});
  }
};

namespace {

class ScriptedDevice final : public SerialDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<ScriptedPeer::State> state)
      : state_(std::move(state)), name_("scripted peer on " + state_->comName) {
    state_->open = true;
    ++state_->opens;
    state_->SetLine(ScriptedPeer::Line::Dtr, true);
    state_->SetLine(ScriptedPeer::Line::Rts, true);
  }

  ~ScriptedDevice() override {
    state_->SetLine(ScriptedPeer::Line::Dtr, false);
    state_->SetLine(ScriptedPeer::Line::Rts, false);
    state_->open = false;
  }

  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  const std::string& Name() const override { return name_; }
  int Fd() const override { return -1; }

  long Read(std::uint8_t* buffer, std::size_t size) override {
    if (!state_->owner) return 0;
    state_->Sync();
    std::size_t n = 0;
    while (n < size && !state_->arrived.empty()) {
      buffer[n++] = state_->arrived.front();
      state_->arrived.pop_front();
    }
    return static_cast<long>(n);
  }

  long Write(const std::uint8_t* data, std::size_t size) override {
    if (!state_->owner) return -1;
    const SimTime now = state_->Now();
    if (state_->deviceBuffer != 0) {
      state_->RunDue(now);
      // A device with a buffer of its own takes only what fits, as a tty does.
      const std::size_t room = state_->deviceBuffer - std::min(state_->deviceBuffer, state_->departures.size());
      size = std::min(size, room);
    }
    for (std::size_t i = 0; i < size; ++i) {
      const SimTime at = std::max(now, state_->lastDeparture) + state_->byteTime;
      state_->lastDeparture = at;
      state_->departures.push_back({data[i], at});
    }
    state_->RunDue(now);
    return static_cast<long>(size);
  }

  long OutputPending() override {
    state_->Sync();
    return static_cast<long>(state_->departures.size());
  }

  void Flush(bool input, bool output) override {
    state_->Sync();
    if (input) {
      state_->arrived.clear();
      ++state_->inputFlushes;
    }
    if (output) {
      // What has not yet reached the peer never will.
      state_->departures.clear();
      state_->lastDeparture = state_->Now();
      ++state_->outputFlushes;
    }
  }

  ApplyResult Apply(const DeviceLineSettings& asked) override {
    state_->applied.push_back({asked, state_->Now()});
    ApplyResult result;
    result.applied = asked;
    return result;
  }

  bool SetDtr(bool on) override {
    state_->SetLine(ScriptedPeer::Line::Dtr, on);
    return true;
  }
  bool SetRts(bool on) override {
    state_->SetLine(ScriptedPeer::Line::Rts, on);
    return true;
  }
  bool SuspendOutput(bool) override { return true; }
  bool SetBreak(bool on) override {
    state_->SetLine(ScriptedPeer::Line::Break, on);
    return true;
  }

  BYTE ModemStatus() override {
    if (!state_->owner) return 0;
    state_->Sync();
    return static_cast<BYTE>((state_->carrier ? kModemDcd : 0) | kModemDsr | kModemCts);
  }
  // In simulated time the carrier changes at a scripted moment, which a wait
  // moves to and ends at, or in a call the program made; in real time the
  // peer's changes come to no wait.
  bool CarrierChangeIsNews() const override { return SimulatedClockInUse(); }

 private:
  std::shared_ptr<ScriptedPeer::State> state_;
  std::string name_;
};

}  // namespace

ScriptedPeer::ScriptedPeer(const std::string& comName) : state_(std::make_shared<State>()) {
  state_->comName = comName;
  state_->owner = this;
  state_->originMicros = CurrentTimeSource().NowMicros();
  TheSimulatedClock().Attach(state_.get());
  std::weak_ptr<State> weak = state_;
  OverrideDevice(comName, [weak](const std::string& com) {
    OpenResult result;
    std::shared_ptr<State> state = weak.lock();
    if (!state || !state->owner) {
      result.error = IE_BADID;
      result.note = com + ": the scripted peer is gone";
    } else if (state->open) {
      result.error = IE_HARDWARE;
      result.note = com + " (scripted peer) is in use by another program";
    } else {
      result.device = std::make_unique<ScriptedDevice>(state);
    }
    return result;
  });
}

ScriptedPeer::~ScriptedPeer() {
  OverrideDevice(state_->comName, {});
  TheSimulatedClock().Detach(state_.get());
  state_->owner = nullptr;
  if (state_->handlerDepth > 0 && state_->handler) state_->retiredHandlers.push_back(std::move(state_->handler));
  state_->handler = nullptr;
  state_->actions.clear();
}

SimTime ScriptedPeer::Now() const { return state_->Now(); }

const std::vector<ScriptedPeer::Byte>& ScriptedPeer::Received() const {
  state_->Sync();
  return state_->received;
}

std::string ScriptedPeer::ReceivedText() const {
  std::string text;
  for (const Byte& b : Received()) text += static_cast<char>(b.value);
  return text;
}

void ScriptedPeer::ClearReceived() {
  state_->Sync();
  state_->received.clear();
}

std::size_t ScriptedPeer::ReceivedCount() const {
  state_->Sync();
  return state_->receivedCount;
}

void ScriptedPeer::KeepReceived(bool keep) { state_->keepReceived = keep; }

void ScriptedPeer::OnByte(ByteHandler handler) {
  if (state_->handlerDepth > 0 && state_->handler) state_->retiredHandlers.push_back(std::move(state_->handler));
  state_->handler = handler ? std::make_shared<const ByteHandler>(std::move(handler)) : nullptr;
}

void ScriptedPeer::Send(std::string_view bytes) {
  Send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void ScriptedPeer::Send(std::span<const std::uint8_t> bytes) {
  const SimTime now = state_->Now();
  state_->Queue(std::max(now, state_->lastIncoming) + state_->byteTime, bytes);
  state_->Sync();
}

void ScriptedPeer::SendAt(SimTime at, std::string_view bytes) {
  state_->Queue(std::max(at, state_->Now()),
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  state_->Sync();
}

std::size_t ScriptedPeer::PendingToProgram() const {
  state_->Sync();
  return state_->incoming.size() + state_->arrived.size();
}

void ScriptedPeer::At(SimTime at, Action action) {
  state_->actions.emplace(std::max(at, state_->Now()), std::move(action));
  state_->Sync();
}

void ScriptedPeer::ModelDeviceBuffer(std::size_t bytes) { state_->deviceBuffer = bytes; }

void ScriptedPeer::ModelLineRate(unsigned baud) {
  state_->byteTime = baud == 0 ? SimTime{0} : SimTime{10'000'000 / baud};
}

void ScriptedPeer::SetCarrier(bool present) { state_->carrier = present; }
bool ScriptedPeer::Carrier() const { return state_->carrier; }
bool ScriptedPeer::Dtr() const { return state_->dtr; }
bool ScriptedPeer::Rts() const { return state_->rts; }
const std::vector<ScriptedPeer::LineChange>& ScriptedPeer::LineChanges() const { return state_->changes; }
bool ScriptedPeer::IsOpen() const { return state_->open; }
int ScriptedPeer::Opens() const { return state_->opens; }
const std::vector<ScriptedPeer::Applied>& ScriptedPeer::AppliedSettings() const { return state_->applied; }
int ScriptedPeer::InputFlushes() const { return state_->inputFlushes; }
int ScriptedPeer::OutputFlushes() const { return state_->outputFlushes; }

}  // namespace platform::testing
