// The user's choices for ZMODEM: whether a sender's ZRQINIT in the terminal
// starts a download by itself, and whether partial files are resumed (our
// sender offers ZCRESUM, our receiver honours it).
#pragma once

namespace kestrel {

struct ZmodemSettings {
  bool autoStart = true;
  bool resume = false;
};

// The live choices, for this session: KESTREL.CFG keeps its fixed layout, so
// they are not saved with the configuration and start at the defaults.
extern ZmodemSettings ZmodemPreferences;

}  // namespace kestrel
