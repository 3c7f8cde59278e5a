#include "settings/settings_file.h"

#include "core/comm_settings.h"
#include "core/run_settings.h"
#include "platform/windows.h"

namespace kestrel {

using namespace platform;

void LoadSettings() {
  CommSettings = DefaultSettings();
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.CFG", &info, OF_READ);
  if (file < 0) return;
  // The file's bytes replace the defaults' image from offset 0 on, as far as
  // the file goes, also part of a field; what it does not cover stays default.
  SettingsImage image = EncodeSettings(CommSettings);
  std::size_t have = 0;
  while (have < image.size()) {
    const UINT got = _lread(file, image.data() + have, static_cast<UINT>(image.size() - have));
    if (got == 0 || got == static_cast<UINT>(-1)) break;
    have += got;
  }
  _lclose(file);
  DecodeSettings(image, CommSettings);
}

void SaveSettings() {
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.CFG", &info, OF_CREATE);
  if (file < 0) return;
  const SettingsImage image = EncodeSettings(SettingsToSave());
  // The line group and the rest go out as the two blocks the file is made of.
  _lwrite(file, image.data(), static_cast<UINT>(kLineSettingsSize));
  _lwrite(file, image.data() + kLineSettingsSize,
          static_cast<UINT>(image.size() - kLineSettingsSize));
  _lclose(file);
}

}  // namespace kestrel
