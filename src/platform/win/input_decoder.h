// Turns the bytes a terminal sends for keys and mouse clicks into input events.
// Time is passed in: a lone ESC is only known to be the Escape key once no
// further byte has followed it for kEscapeDelayMs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/backend.h"

namespace platform::win {

class InputDecoder {
 public:
  static constexpr std::int64_t kEscapeDelayMs = 25;
  static constexpr std::int64_t kDoubleClickMs = 400;
  // The most bytes held back between calls. No key or click a terminal sends is
  // this long, so a longer sequence is none: it is dropped to its end.
  static constexpr std::size_t kMaxPendingBytes = 32;
  // Mouse reports name cells 0 to kMaxMouseCell across and down; a report of
  // any other cell names none and is dropped.
  static constexpr int kMaxMouseCell = 9998;

  // Decodes bytes received at nowMs; complete events are appended to out.
  void Feed(const char* bytes, std::size_t count, std::int64_t nowMs, std::vector<InputEvent>& out);
  // Lets time pass: a pending lone ESC (or incomplete sequence) becomes keys.
  void Tick(std::int64_t nowMs, std::vector<InputEvent>& out);
  // True while bytes are held back waiting for the rest of a sequence (or the
  // rest of an over-long one is being dropped).
  bool Pending() const { return !pending_.empty() || dropping_; }
  // How many bytes are held back; never more than kMaxPendingBytes.
  std::size_t PendingBytes() const { return pending_.size(); }

 private:
  // Pre: pending_ holds bytes from its start that may begin an event.
  // Returns the number of bytes used (0: incomplete, need more).
  std::size_t DecodeOne(bool final, std::vector<InputEvent>& out);
  std::size_t DecodeEscape(bool final, std::vector<InputEvent>& out);
  std::size_t DecodeCsi(bool final, std::vector<InputEvent>& out);
  // Pre: dropping_. Returns how many bytes of pending_ belong to the
  // over-long sequence being dropped; clears dropping_ at its end.
  std::size_t DropOverlong();
  void Click(int x, int y, std::vector<InputEvent>& out);

  std::string pending_;
  bool dropping_ = false;  // the rest of an over-long sequence is still to come
  std::int64_t pendingSince_ = 0;
  std::int64_t now_ = 0;
  std::int64_t lastClickAt_ = -1000000;
  int lastClickX_ = -1;
  int lastClickY_ = -1;
};

}  // namespace platform::win
