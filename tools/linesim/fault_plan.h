// Which bytes a fault hits. Every decision is a pure function of the seed, the
// direction, the kind of fault and the byte's index, so that a run repeats the
// same faults at the same bytes however the two programs happen to be timed.
#pragma once

#include <cstdint>
#include <optional>

#include "line_simulator.h"

namespace linesim {

struct ByteFate {
  bool dropped = false;
  std::optional<std::uint8_t> corruptTo;  // the value delivered instead
  std::optional<std::uint8_t> inserted;   // a byte added after this one
};

class FaultPlan {
 public:
  FaultPlan(std::uint64_t seed, Dir dir, const DirectionFaults& faults);
  // The fate of the byte with the given index whose value is `value`.
  ByteFate fate(std::uint64_t index, std::uint8_t value) const;

 private:
  std::uint64_t draw(int kind, std::uint64_t index) const;
  bool hits(const Rate& rate, int kind, std::uint64_t index) const;

  std::uint64_t key_;
  DirectionFaults faults_;
};

}  // namespace linesim
