// The mode string of the MS-DOS MODE command as BuildCommDCB takes it:
// "COM1:96,N,8,1" is the port, the baud field, the parity letter (N O E M S),
// the data bits (4 to 8) and the stop bits (1, 1.5 or 2).
#pragma once

#include <string_view>

#include "platform/types.h"

namespace platform {

struct ModeSettings {
  BYTE portIndex;  // 0 for COM1
  unsigned baud;
  BYTE byteSize;
  BYTE parity;    // NOPARITY ... SPACEPARITY of api.h
  BYTE stopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
};

// The rate a baud field stands for, or 0 when it stands for none. The two-digit
// forms come first (96 is 9600, 11 is 110, 19 is 19200); then a field that is a
// rate divided by 100 (192, 384, 576, 1152, 2304: how a program writes the
// rates above 9600); then a field that is itself a rate.
unsigned BaudFromModeField(unsigned long field);

// False, leaving out as it was, when text is not a valid mode string.
bool ParseModeString(std::string_view text, ModeSettings* out);

}  // namespace platform
