// The one spelling of parity: the letter of each DCB parity code (NOPARITY to
// SPACEPARITY, the codes the settings record and the directory keep too), as a
// mode string, the dialing directory's list and the driver's notes write it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/comm/api.h"

namespace platform {

inline constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
static_assert(sizeof kParityLetters == SPACEPARITY + 1 && kParityLetters[NOPARITY] == 'N' &&
              kParityLetters[ODDPARITY] == 'O' && kParityLetters[EVENPARITY] == 'E' &&
              kParityLetters[MARKPARITY] == 'M' && kParityLetters[SPACEPARITY] == 'S');

// The letter of a code. A code beyond SPACEPARITY (from a damaged settings or
// directory file) is written 'N', as the port then runs without parity.
constexpr char ParityLetter(std::uint8_t code) {
  return code < sizeof kParityLetters ? kParityLetters[code] : kParityLetters[NOPARITY];
}

// The code of a letter in either case, or -1 when it spells none.
constexpr int ParityFromLetter(char letter) {
  const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  for (std::size_t code = 0; code < sizeof kParityLetters; ++code) {
    if (kParityLetters[code] == upper) return static_cast<int>(code);
  }
  return -1;
}

}  // namespace platform
