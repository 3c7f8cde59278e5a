// A fixed-size queue of bytes: a driver's input or output queue.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
    for (std::size_t i = 0; i < count; ++i) bytes_[(head_ + size_ + i) % bytes_.size()] = data[i];
    size_ += count;
    return count;
  }

  // Takes up to count bytes from the front; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t count) {
    count = std::min(count, size_);
    for (std::size_t i = 0; i < count; ++i) out[i] = bytes_[(head_ + i) % bytes_.size()];
    Discard(count);
    return count;
  }

  // The front bytes that lie in one piece, for handing to a device.
  const std::uint8_t* Front(std::size_t* count) const {
    *count = std::min(size_, bytes_.size() - head_);
    return bytes_.data() + head_;
  }

  void Discard(std::size_t count) {
    count = std::min(count, size_);
    head_ = size_ == count ? 0 : (head_ + count) % bytes_.size();
    size_ -= count;
  }

  void Clear() { head_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform
