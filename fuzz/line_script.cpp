#include "line_script.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_program.h"

namespace kestrel::fuzz {

using platform::testing::ScriptedPeer;
using platform::testing::SimTime;

LineScript::LineScript(const std::uint8_t* data, std::size_t size, SimTime bound)
    : bound_(bound), self_(std::make_shared<LineScript*>(this)) {
  steps_.emplace_back();
  std::size_t repeatedBytes = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b != kCommand) {
      steps_.back().bytes.push_back(b);
      if (repeatFrom_) ++repeatedBytes;
      continue;
    }
    if (++i == size) break;
    const std::uint8_t command = data[i];
    if (command == kCommand) {
      steps_.back().bytes.push_back(kCommand);
      if (repeatFrom_) ++repeatedBytes;
    } else if (command == kAwaitReply) {
      steps_.emplace_back().awaitsReply = true;
    } else if (command <= kLastPause) {
      steps_.emplace_back().pauseMs = command * kPauseUnitMs;
    } else if (command == kCarrierDrop || command == kCarrierBack) {
      steps_.emplace_back().carrier = command == kCarrierBack ? 1 : 0;
    } else if (command == kRepeatRest && !repeatFrom_) {
      repeatFrom_ = steps_.size();
      steps_.emplace_back();
    }
  }
  repetitionFloor_ = std::max(kShortestRepetition, kRepeatedByteTime * static_cast<SimTime::rep>(repeatedBytes));
}

LineScript::~LineScript() {
  if (peer_ != nullptr) peer_->OnByte(nullptr);
}

void LineScript::Play(ScriptedPeer& peer) {
  peer_ = &peer;
  ownEnd_ = peer.Now();
  Release(peer);
  Later(peer, ownEnd_ + bound_, &LineScript::WatchBound);
}

void LineScript::Await(ScriptedPeer& peer) {
  // The script listens to the program's bytes only while a reply waits for
  // one: a sender may write megabytes, and the rest of the time no handler
  // is called for them. The script takes the handler away when it goes
  // (~LineScript), so the handler holds it by a plain pointer.
  awaiting_ = true;
  peer.OnByte([this](ScriptedPeer& p, std::uint8_t) {
    if (!awaiting_) return;
    awaiting_ = false;
    replied_ = true;
    p.OnByte(nullptr);
    Release(p);
  });
}

void LineScript::Later(ScriptedPeer& peer, SimTime at, void (LineScript::*action)(ScriptedPeer&)) {
  peer.At(at, [weak = std::weak_ptr<LineScript*>(self_), action](ScriptedPeer& p) {
    if (const std::shared_ptr<LineScript*> self = weak.lock()) ((*self)->*action)(p);
  });
}

void LineScript::WatchBound(ScriptedPeer& peer) {
  const SimTime bound = ownEnd_ + bound_;
  if (peer.Now() < bound) {
    // A reply the script waited for came, and its own end moved on.
    Later(peer, bound, &LineScript::WatchBound);
    return;
  }
  const std::string what = "the program ran on " +
                           std::to_string(std::chrono::duration_cast<std::chrono::minutes>(bound_).count()) +
                           " simulated minutes past the far end's script";
  Fail(what.c_str(),
       std::string(repeatFrom_ ? "the script repeats a pattern" : "the script had ended") + "; " +
           std::to_string(peer.ReceivedCount()) + " bytes written by the program");
}

void LineScript::Release(ScriptedPeer& peer) {
  // Called at the start, when a reply came (the step at next_ waits no
  // more) and when a repetition is due.
  SimTime at = peer.Now();
  bool replied = replied_;
  replied_ = false;
  for (;;) {
    if (next_ == steps_.size()) {
      if (!repeatFrom_) return;
      // The next repetition; none before the floor after the last began, and
      // none scheduled ahead of time, so that a pattern is played only as
      // long as the program is there to hear it.
      // A repetition never overlaps the one before, whose pauses may have
      // put its last bytes later than where a reply let this one go on.
      const SimTime start =
          repeating_ ? std::max({at, repetitionStart_ + repetitionFloor_, lastScheduled_}) : std::max(at, lastScheduled_);
      repeating_ = true;
      repetitionStart_ = start;
      next_ = *repeatFrom_;
      if (start > peer.Now()) {
        Later(peer, start, &LineScript::Release);
        return;
      }
      at = start;
      replied = false;
      continue;
    }
    Step& step = steps_[next_];
    if (step.awaitsReply && !replied) {
      Await(peer);
      return;
    }
    replied = false;
    at += std::chrono::milliseconds(step.pauseMs);
    if (step.carrier >= 0) {
      const bool present = step.carrier == 1;
      peer.At(at, [present](ScriptedPeer& p) { p.SetCarrier(present); });
    }
    if (!step.bytes.empty()) {
      peer.SendAt(at, std::string_view(reinterpret_cast<const char*>(step.bytes.data()), step.bytes.size()));
    }
    lastScheduled_ = std::max(lastScheduled_, at);
    if (!repeatFrom_ || next_ < *repeatFrom_) ownEnd_ = std::max(ownEnd_, at);
    ++next_;
  }
}

}  // namespace kestrel::fuzz
