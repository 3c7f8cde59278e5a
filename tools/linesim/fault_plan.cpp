/*
 * Decides a byte's fate by hashing: fate() asks hits() about each kind of fault, and hits() holds
 * a draw() against the rate. No generator state advances between calls, so bytes may be asked
 * about in any order.
 */
#include "fault_plan.h"

namespace linesim {
namespace {

// SplitMix64's finaliser: a bijection that spreads every input bit over the output.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// These values feed the hash, so renumbering them changes which faults a seed gives.
enum Draw : int { kDrop = 1, kCorrupt, kCorruptValue, kInsert, kInsertValue };

}  // namespace

FaultPlan::FaultPlan(std::uint64_t seed, Dir dir, const DirectionFaults& faults)
    : key_(mix(mix(seed) ^ static_cast<std::uint64_t>(index(dir) + 1))), faults_(faults) {}

std::uint64_t FaultPlan::draw(int kind, std::uint64_t index) const {
  return mix(mix(key_ ^ static_cast<std::uint64_t>(kind)) ^ index);
}

bool FaultPlan::hits(const Rate& rate, int kind, std::uint64_t index) const {
  if (!rate.active()) return false;
  // At 1/2000 only a remainder of 0 hits; at 3/4, remainders 0 to 2 do.
  return draw(kind, index) % rate.per < rate.hits;
}

ByteFate FaultPlan::fate(std::uint64_t index, std::uint8_t value) const {
  ByteFate f;
  if (hits(faults_.drop, kDrop, index)) {
    f.dropped = true;
  } else if (hits(faults_.corrupt, kCorrupt, index)) {
    // XOR with a non-zero mask, so the byte always changes.
    const auto mask = static_cast<std::uint8_t>(1 + draw(kCorruptValue, index) % 255);
    f.corruptTo = static_cast<std::uint8_t>(value ^ mask);
  }
  // Independent of the drop above, so noise can follow even a lost byte.
  if (hits(faults_.insert, kInsert, index)) {
    f.inserted = static_cast<std::uint8_t>(draw(kInsertValue, index) & 0xff);
  }
  return f;
}

}  // namespace linesim
