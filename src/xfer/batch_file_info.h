// What a batch sender says of a file before its data: ZMODEM's ZFILE subpacket
// and YMODEM's block 0 carry the same text. The file's name, a NUL, then in
// ASCII, fields separated by one space, each optional from the right:
//   length      bytes, decimal
//   modified    seconds since 1970 (UTC), octal
//   mode        the Unix file mode, octal
//   serial      octal (0)
//   files left  decimal, this one included
//   bytes left  decimal, this file's included
// and a NUL. YMODEM's block 0 with an empty name ends the batch. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel {

struct BatchFileInfo {
  std::string name;
  std::optional<std::uint32_t> length;  // none: not given, or beyond 32 bits
  std::uint32_t modified = 0;           // 0: not given
  std::uint32_t mode = 0;               // 0: not given
  std::uint32_t filesLeft = 0;
  std::uint64_t bytesLeft = 0;
  bool operator==(const BatchFileInfo&) const = default;
};

// The bytes of the description: name, NUL, the fields that are given (a
// length always; the rest when modified is not 0), NUL.
std::vector<std::uint8_t> EncodeBatchFileInfo(const BatchFileInfo& info);

// Reads a description as the line gives it: the name ends at the first NUL
// (or with the bytes); each field is the run of digits where it should be,
// and the fields end at the first byte that is neither a digit nor a space.
// A number too large for its field is taken as not given.
BatchFileInfo DecodeBatchFileInfo(std::span<const std::uint8_t> bytes);

}  // namespace kestrel
