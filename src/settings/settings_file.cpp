#include "settings/settings_file.h"

#include "core/comm_settings.h"
#include "core/run_settings.h"

namespace kestrel {

void LoadSettings() {
  CommSettings = DefaultSettings();
  // The file's bytes replace the defaults' image from offset 0 on, as far as
  // the file goes, also part of a field; what it does not cover stays default.
  SettingsImage image = EncodeSettings(CommSettings);
  if (ReadProgramFile(kSettingsFileName, image.data(), image.size(),
                      "the default settings are in use") != ReadOutcome::Read) {
    return;
  }
  DecodeSettings(image, CommSettings);
}

SaveOutcome SaveSettings() {
  // The line group and the rest, the two blocks the file is made of, go out
  // as one image, so that no reader ever sees the one without the other.
  const SettingsImage image = EncodeSettings(SettingsToSave());
  return SaveProgramFile(kSettingsFileName, image.data(), image.size());
}

}  // namespace kestrel
