#include "settings/settings_file.h"

#include <algorithm>
#include <vector>

#include "core/comm_settings.h"
#include "core/extended_settings.h"
#include "core/run_settings.h"

namespace kestrel {

void LoadSettings() {
  CommSettings = DefaultSettings();
  ExtendedSettings = ExtendedSettingsRecord{};
  // The file's bytes replace the defaults' image from offset 0 on, as far as
  // the file goes, also part of a field; what it does not cover stays default.
  // After the record's image, room for our block of the settings it has no
  // field for; zeros there are no block, and leave those settings default.
  const SettingsImage defaults = EncodeSettings(CommSettings);
  std::vector<std::uint8_t> image(defaults.size() + cfgext::kMaxBlockSize, 0);
  std::copy(defaults.begin(), defaults.end(), image.begin());
  if (ReadProgramFile(kSettingsFileName, image.data(), image.size(), "the default settings are in use") !=
      ReadOutcome::Read) {
    return;
  }
  SettingsImage record;
  std::copy_n(image.begin(), record.size(), record.begin());
  DecodeSettings(record, CommSettings);
  const auto after = std::span<const std::uint8_t>(image).subspan(record.size());
  if (const auto extended = DecodeExtendedSettings(after)) ExtendedSettings = *extended;
}

SaveOutcome SaveSettings() {
  // The line group and the rest, the two blocks the file is made of, go out
  // as one image, so that no reader ever sees the one without the other.
  const SettingsImage record = EncodeSettings(SettingsToSave());
  std::vector<std::uint8_t> image(record.begin(), record.end());
  // The block after the record only when a setting of it differs from its
  // default: a user who never sets one keeps a file of the record alone.
  const ExtendedSettingsRecord extended = ExtendedSettingsToSave();
  if (!(extended == ExtendedSettingsRecord{})) {
    const std::vector<std::uint8_t> block = EncodeExtendedSettings(extended);
    image.insert(image.end(), block.begin(), block.end());
  }
  return SaveProgramFile(kSettingsFileName, image.data(), image.size());
}

}  // namespace kestrel
