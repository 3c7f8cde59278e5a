// The user's choices for ZMODEM: whether a sender's ZRQINIT in the terminal
// starts a download by itself, and whether partial files are resumed (our
// sender offers ZCRESUM, our receiver honours it).
#pragma once

namespace kestrel {

struct ZmodemSettings {
  bool autoStart = true;
  bool resume = false;
};

// The live choices; the defaults until the settings file gives others.
extern ZmodemSettings ZmodemPreferences;

}  // namespace kestrel
