/*
 * Counts offers by description hash: the first two alike return false, the third true.
 */
#include "xfer/repeated_offers.h"

namespace kestrel {

bool RepeatedOffers::CountIsRepeat(std::span<const std::uint8_t> description) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (std::uint8_t b : description) hash = (hash ^ b) * 0x100000001B3u;
  return ++times_[hash] > kMostTimes;
}

}  // namespace kestrel
