// A fixed-size queue of bytes: a driver's input or output queue.
//
// The bytes always lie in one piece, so that a device is handed all that waits
// with one write and fills all the room there is with one read; the piece is
// moved to the front of the storage when the room behind it runs short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity) : bytes_(capacity) {}

  std::size_t Capacity() const { return bytes_.size(); }
  std::size_t Size() const { return size_; }
  std::size_t Room() const { return bytes_.size() - size_; }
  bool Empty() const { return size_ == 0; }

  // Appends what fits; returns how many.
  std::size_t Push(const std::uint8_t* data, std::size_t count) {
    count = std::min(count, Room());
    if (count == 0) return 0;
    std::memcpy(Tail(count), data, count);
    size_ += count;
    return count;
  }

  // Takes up to count bytes from the front; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t count) {
    count = std::min(count, size_);
    if (count == 0) return 0;
    std::memcpy(out, bytes_.data() + head_, count);
    Discard(count);
    return count;
  }

  // All the bytes, in one piece, for handing to a device.
  const std::uint8_t* Front(std::size_t* count) const {
    *count = size_;
    return bytes_.data() + head_;
  }

  void Discard(std::size_t count) {
    count = std::min(count, size_);
    size_ -= count;
    head_ = size_ == 0 ? 0 : head_ + count;
  }

  // All the room, in one piece behind the bytes, for a device to read into;
  // Commit(n) then appends the n bytes it put there.
  std::uint8_t* Space(std::size_t* count) {
    *count = Room();
    return Tail(*count);
  }
  void Commit(std::size_t count) { size_ += std::min(count, Room()); }

  void Clear() { head_ = size_ = 0; }

 private:
  // Where count more bytes go (count <= Room()), the bytes moved to the front
  // first when they would not fit behind the bytes.
  std::uint8_t* Tail(std::size_t count) {
    if (head_ + size_ + count > bytes_.size()) {
      std::memmove(bytes_.data(), bytes_.data() + head_, size_);
      head_ = 0;
    }
    return bytes_.data() + head_ + size_;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform
