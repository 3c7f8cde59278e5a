#include "comm/modem.h"

#include <cstring>

#include "comm/timing.h"
#include "core/comm_settings.h"
#include "core/program.h"
#include "platform/win/api.h"

namespace kestrel {

using namespace platform;

void SendModemString(const char* text) {
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == kCarriageReturnEscape) {
      SendMessage(MainWindow, WM_CHAR, 0x0D, 0);
    } else if (c == kPauseEscape) {
      DelayMs(1000);
    } else {
      SendMessage(MainWindow, WM_CHAR, c, 0);
    }
  }
}

void DialNumber(const char* number) {
  SendModemString(CommSettings.dialCommand);
  SendModemString(number);
  SendModemString(CommSettings.dialSuffix);
}

}  // namespace kestrel
