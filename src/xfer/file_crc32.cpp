#include "xfer/file_crc32.h"

#include "platform/windows.h"
#include "xfer/crc32.h"

namespace kestrel {

using namespace platform;

std::optional<std::uint32_t> FileCrc32(HFILE file, std::uint32_t length) {
  if (_llseek(file, 0, SEEK_FROM_START) != 0) return std::nullopt;
  std::uint8_t buffer[8192];
  std::uint32_t crc = CRC32_INITIAL;
  std::uint32_t left = length;
  while (left > 0) {
    const UINT want = left < sizeof buffer ? left : static_cast<UINT>(sizeof buffer);
    const UINT got = _lread(file, buffer, want);
    if (got != want) return std::nullopt;
    for (UINT i = 0; i < got; ++i) crc = UpdateCrc32(crc, buffer[i]);
    left -= got;
  }
  return FinishCrc32(crc);
}

}  // namespace kestrel
