// The user's choices for ZMODEM: whether a sender's ZRQINIT in the terminal
// starts a download by itself, and whether partial files are resumed (our
// sender offers ZCRESUM, our receiver honours it).
#pragma once

namespace kestrel {

struct ZmodemSettings {
  bool autoStart = true;
  bool resume = false;
  bool operator==(const ZmodemSettings&) const = default;
};

// The live choices: those of the extended settings (core/extended_settings.h),
// saved with the configuration in the block after KESTREL.CFG's record.
extern ZmodemSettings& ZmodemPreferences;

}  // namespace kestrel
