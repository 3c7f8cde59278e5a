// The heap in use as the sanitizers' allocator counts it. A target reads it
// around a parser that lives for the whole input, to show that no amount of
// outside bytes grows what the parser keeps.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>

namespace kestrel::fuzz {

class HeapMeter {
 public:
  HeapMeter() : start_(__sanitizer_get_current_allocated_bytes()) {}
  // Bytes in use now beyond those in use when the meter was made.
  std::size_t Grown() const {
    const std::size_t now = __sanitizer_get_current_allocated_bytes();
    return now > start_ ? now - start_ : 0;
  }

 private:
  std::size_t start_;
};

}  // namespace kestrel::fuzz
