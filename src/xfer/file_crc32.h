// The CRC-32 of the head of a file, as a ZMODEM sender answers a ZCRC request
// and a receiver checks the part of a file it is asked to resume.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace kestrel {

// The CRC-32 of the first length bytes of the open file, read from its start;
// the file's position is left after them. None when they cannot all be read.
std::optional<std::uint32_t> FileCrc32(platform::HFILE file, std::uint32_t length);

}  // namespace kestrel
