#include "xfer/zmodem_autostart.h"

#include <cstring>

namespace kestrel {

bool ZmodemAutoStart::Feed(std::uint8_t byte, std::string& show) {
  if (byte == kSequence[held_]) {
    if (++held_ < kSequence.size()) return false;
    held_ = 0;
    return true;
  }
  // The held bytes and this one are not the sequence; but their end may be
  // its beginning ("***" holds on to the last two). Everything before the
  // longest such end is shown.
  std::array<std::uint8_t, kSequence.size()> tail{};
  for (std::size_t i = 0; i < held_; ++i) tail[i] = kSequence[i];
  tail[held_] = byte;
  const std::size_t count = held_ + 1;
  std::size_t keep = 0;
  for (std::size_t start = 1; start < count; ++start) {
    bool prefix = true;
    for (std::size_t i = start; i < count && prefix; ++i) prefix = tail[i] == kSequence[i - start];
    if (prefix) {
      keep = count - start;
      break;
    }
  }
  show.append(reinterpret_cast<const char*>(tail.data()), count - keep);
  held_ = keep;
  return false;
}

bool ZmodemAutoStart::Feed(const std::uint8_t* bytes, std::size_t count, std::string& show) {
  const std::uint8_t* const end = bytes + count;
  show.reserve(show.size() + held_ + count);
  while (bytes < end) {
    if (held_ == 0) {
      // Nothing held: everything up to the next '*' is shown as it is.
      const auto* star = static_cast<const std::uint8_t*>(std::memchr(bytes, kSequence[0], static_cast<std::size_t>(end - bytes)));
      const std::uint8_t* runEnd = star != nullptr ? star : end;
      show.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(runEnd - bytes));
      bytes = runEnd;
      if (bytes == end) break;
    }
    if (Feed(*bytes++, show)) return true;
  }
  return false;
}

void ZmodemAutoStart::Release(std::string& show) {
  show.append(reinterpret_cast<const char*>(kSequence.data()), held_);
  held_ = 0;
}

}  // namespace kestrel
