// The lines that have scrolled off the terminal's screen, newest last, so that
// the user can page back through them. Memory is bounded: once the store holds
// its capacity, each new line pushes out the oldest. Space is taken as lines
// arrive, not all at once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "term/screen_cell.h"

namespace kestrel {

class Scrollback {
 public:
  static constexpr int kColumns = 80;
  static constexpr std::size_t kDefaultLines = 4000;

  // Pre: capacity >= 1.
  explicit Scrollback(std::size_t capacity = kDefaultLines);

  // Keeps a copy of line: its first kColumns cells, a shorter line padded with
  // blanks.
  void Push(std::span<const ScreenCell> line);
  // Takes the newest line back out (a screen that grows pulls its lines back
  // down); false when the store is empty.
  bool PopNewest(std::span<ScreenCell> out);
  // Pre: age < Size(). Age 0 is the newest line.
  std::span<const ScreenCell> Line(std::size_t age) const;
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  // Lines pushed since the store was made, also those pushed out since: a view
  // of the store stays on the same lines by how far this moved.
  std::size_t Pushed() const { return pushed_; }
  void Clear();

 private:
  std::size_t Slots() const { return cells_.size() / kColumns; }

  // A ring of lines; slot next_ is where the next line goes. While the ring is
  // still growing, next_ == Slots() == size_.
  std::vector<ScreenCell> cells_;
  std::size_t capacity_;
  std::size_t next_ = 0;
  std::size_t size_ = 0;
  std::size_t pushed_ = 0;
};

}  // namespace kestrel
