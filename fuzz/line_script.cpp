#include "line_script.h"

#include <chrono>
#include <span>

namespace kestrel::fuzz {

LineScript::LineScript(const std::uint8_t* data, std::size_t size) {
  steps_.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b != kCommand) {
      steps_.back().bytes.push_back(b);
      continue;
    }
    if (++i == size) break;
    const std::uint8_t command = data[i];
    if (command == kCommand) {
      steps_.back().bytes.push_back(kCommand);
    } else if (command == kAwaitReply) {
      steps_.emplace_back().awaitsReply = true;
    } else if (command <= kLastPause) {
      steps_.emplace_back().pauseMs = command * kPauseUnitMs;
    } else if (command == kCarrierDrop || command == kCarrierBack) {
      steps_.emplace_back().carrier = command == kCarrierBack ? 1 : 0;
    }
  }
}

void LineScript::Play(platform::testing::ScriptedPeer& peer) {
  peer.OnByte([this](platform::testing::ScriptedPeer& p, std::uint8_t) {
    if (next_ < steps_.size() && steps_[next_].awaitsReply) {
      steps_[next_].awaitsReply = false;
      Release(p);
    }
  });
  Release(peer);
}

void LineScript::Release(platform::testing::ScriptedPeer& peer) {
  platform::testing::SimTime at = peer.Now();
  for (; next_ < steps_.size() && !steps_[next_].awaitsReply; ++next_) {
    Step& step = steps_[next_];
    at += std::chrono::milliseconds(step.pauseMs);
    if (step.carrier >= 0) {
      const bool present = step.carrier == 1;
      peer.At(at, [present](platform::testing::ScriptedPeer& p) { p.SetCarrier(present); });
    }
    if (!step.bytes.empty()) {
      peer.SendAt(at, std::string_view(reinterpret_cast<const char*>(step.bytes.data()), step.bytes.size()));
    }
  }
}

}  // namespace kestrel::fuzz
