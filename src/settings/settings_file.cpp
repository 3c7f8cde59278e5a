#include "settings/settings_file.h"

#include <vector>

#include "core/comm_settings.h"
#include "core/extended_settings.h"
#include "platform/windows.h"

namespace kestrel {

using namespace platform;

void LoadSettings() {
  CommSettings = DefaultSettings();
  ExtendedSettings = ExtendedSettingsRecord{};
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
  // What follows the record: our block of the settings it has no field for.
  std::vector<std::uint8_t> after(cfgext::kMaxBlockSize);
  std::size_t afterHave = 0;
  while (have == image.size() && afterHave < after.size()) {
    const UINT got = _lread(file, after.data() + afterHave, static_cast<UINT>(after.size() - afterHave));
    if (got == 0 || got == static_cast<UINT>(-1)) break;
    afterHave += got;
  }
  _lclose(file);
  DecodeSettings(image, CommSettings);
  after.resize(afterHave);
  if (const auto extended = DecodeExtendedSettings(after)) ExtendedSettings = *extended;
}

void SaveSettings() {
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.CFG", &info, OF_CREATE);
  if (file < 0) return;
  const SettingsImage image = EncodeSettings(CommSettings);
  // The line group and the rest go out as the two blocks the file is made of.
  _lwrite(file, image.data(), static_cast<UINT>(kLineSettingsSize));
  _lwrite(file, image.data() + kLineSettingsSize,
          static_cast<UINT>(image.size() - kLineSettingsSize));
  // The block after the record only when a setting of it differs from its
  // default: a user who never sets one keeps a file of the record alone.
  if (!(ExtendedSettings == ExtendedSettingsRecord{})) {
    const std::vector<std::uint8_t> block = EncodeExtendedSettings(ExtendedSettings);
    _lwrite(file, block.data(), static_cast<UINT>(block.size()));
  }
  _lclose(file);
}

}  // namespace kestrel
