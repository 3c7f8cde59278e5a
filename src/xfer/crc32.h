// CRC-32 as ZMODEM's 32-bit frames carry it: the polynomial of IEEE 802.3
// (0x04C11DB7, taken bit-reversed as 0xEDB88320 so that bits go least
// significant first), the register starting at all ones and complemented at
// the end. Pure code: no port, no clock, no files.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestrel {

inline constexpr std::uint32_t CRC32_POLYNOMIAL_REVERSED = 0xEDB88320u;
inline constexpr std::uint32_t CRC32_INITIAL = 0xFFFFFFFFu;

// Entry i: i in the low byte of a zero register, shifted right eight times,
// XORed with the reversed polynomial whenever a 1 is shifted out.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1u) != 0 ? (reg >> 1) ^ CRC32_POLYNOMIAL_REVERSED : reg >> 1;
    }
    table[i] = reg;
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();
static_assert(Crc32Table[0] == 0x00000000u && Crc32Table[1] == 0x77073096u && Crc32Table[2] == 0xEE0E612Cu &&
              Crc32Table[128] == 0xEDB88320u && Crc32Table[255] == 0x2D02EF8Du);

// One byte into the register. A frame's CRC starts from CRC32_INITIAL and is
// complemented after its last byte (FinishCrc32).
constexpr std::uint32_t UpdateCrc32(std::uint32_t crc, std::uint8_t byte) {
  return Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

constexpr std::uint32_t FinishCrc32(std::uint32_t crc) { return ~crc; }

constexpr std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = CRC32_INITIAL;
  for (const std::uint8_t byte : bytes) crc = UpdateCrc32(crc, byte);
  return FinishCrc32(crc);
}

namespace detail {
inline constexpr std::array<std::uint8_t, 9> CRC32_CHECK_INPUT = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
static_assert(Crc32(detail::CRC32_CHECK_INPUT) == 0xCBF43926u, "CRC-32 check value");

}  // namespace kestrel
