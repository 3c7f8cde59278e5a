#include "term/scrollback.h"

#include <algorithm>

namespace kestrel {

Scrollback::Scrollback(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void Scrollback::Push(std::span<const ScreenCell> line) {
  if (Slots() < capacity_) cells_.resize(cells_.size() + kColumns);
  ScreenCell* slot = &cells_[next_ * kColumns];
  const std::size_t n = std::min<std::size_t>(line.size(), kColumns);
  std::copy_n(line.begin(), n, slot);
  std::fill(slot + n, slot + kColumns, ScreenCell{});
  next_ = (next_ + 1) % capacity_;
  size_ = std::min(size_ + 1, capacity_);
  ++pushed_;
}

bool Scrollback::PopNewest(std::span<ScreenCell> out) {
  if (size_ == 0) return false;
  const bool growing = Slots() < capacity_;
  next_ = (next_ + capacity_ - 1) % capacity_;
  const ScreenCell* slot = &cells_[next_ * kColumns];
  const std::size_t n = std::min<std::size_t>(out.size(), kColumns);
  std::copy_n(slot, n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), ScreenCell{});
  --size_;
  // While growing, the line taken was in the last slot: it goes, so that
  // next_ == Slots() still holds.
  if (growing) cells_.resize(cells_.size() - kColumns);
  return true;
}

std::span<const ScreenCell> Scrollback::Line(std::size_t age) const {
  const std::size_t slot = (next_ + capacity_ - 1 - age) % capacity_;
  return std::span<const ScreenCell>(&cells_[slot * kColumns], kColumns);
}

void Scrollback::Clear() {
  cells_.clear();
  cells_.shrink_to_fit();
  next_ = 0;
  size_ = 0;
}

}  // namespace kestrel
