#include "core/extended_settings.h"

#include <algorithm>

namespace kestrel {

ExtendedSettingsRecord ExtendedSettings{};

std::vector<std::uint8_t> EncodeExtendedSettings(const ExtendedSettingsRecord& settings) {
  std::vector<std::uint8_t> block(std::begin(cfgext::kTag), std::end(cfgext::kTag));
  block.push_back(static_cast<std::uint8_t>(cfgext::kFieldsSize & 0xFF));
  block.push_back(static_cast<std::uint8_t>(cfgext::kFieldsSize >> 8));
  std::uint8_t fields[cfgext::kFieldsSize] = {};
  fields[cfgext::kTerminalMode] = static_cast<std::uint8_t>(settings.terminalMode);
  fields[cfgext::kCharacterSet] = static_cast<std::uint8_t>(settings.characterSet);
  fields[cfgext::kZmodemAutoStart] = settings.zmodem.autoStart ? 1 : 0;
  fields[cfgext::kZmodemResume] = settings.zmodem.resume ? 1 : 0;
  block.insert(block.end(), std::begin(fields), std::end(fields));
  return block;
}

std::optional<ExtendedSettingsRecord> DecodeExtendedSettings(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < cfgext::kHeaderSize ||
      !std::equal(std::begin(cfgext::kTag), std::end(cfgext::kTag), bytes.begin()))
    return std::nullopt;
  const std::size_t length = bytes[4] | (bytes[5] << 8);
  // A block cut short by the end of the file gives what it holds.
  const std::span<const std::uint8_t> fields =
      bytes.subspan(cfgext::kHeaderSize, std::min(length, bytes.size() - cfgext::kHeaderSize));
  ExtendedSettingsRecord settings;
  if (fields.size() > cfgext::kTerminalMode && fields[cfgext::kTerminalMode] <= 1)
    settings.terminalMode = static_cast<TerminalMode>(fields[cfgext::kTerminalMode]);
  if (fields.size() > cfgext::kCharacterSet && fields[cfgext::kCharacterSet] <= 1)
    settings.characterSet = static_cast<CharacterSet>(fields[cfgext::kCharacterSet]);
  if (fields.size() > cfgext::kZmodemAutoStart && fields[cfgext::kZmodemAutoStart] <= 1)
    settings.zmodem.autoStart = fields[cfgext::kZmodemAutoStart] == 1;
  if (fields.size() > cfgext::kZmodemResume && fields[cfgext::kZmodemResume] <= 1)
    settings.zmodem.resume = fields[cfgext::kZmodemResume] == 1;
  return settings;
}

}  // namespace kestrel
