// The files a batch receiver has been offered in one session, told apart by
// their descriptions (ZMODEM's ZFILE subpacket, YMODEM's block 0). A file
// offered more often than kMostTimes is the sender going round in circles:
// it is no progress, so a sender that never stops offering it cannot keep the
// session alive. A file sent twice in one batch is still an offer like any.
#pragma once

#include <cstdint>
#include <map>
#include <span>

namespace kestrel {

class RepeatedOffers {
 public:
  static constexpr int kMostTimes = 2;

  // Counts this offer; true when it has now been made more than kMostTimes.
  bool CountIsRepeat(std::span<const std::uint8_t> description);

 private:
  // By an FNV-1a hash of the description, so that a long batch does not
  // keep every description.
  std::map<std::uint64_t, int> times_;
};

}  // namespace kestrel
