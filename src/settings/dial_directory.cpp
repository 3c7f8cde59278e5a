#include "settings/dial_directory.h"

#include <algorithm>
#include <cstdio>

#include "core/text_field.h"
#include "platform/comm/parity.h"
#include "settings/program_file.h"

namespace kestrel {

using platform::ParityLetter;

DialEntry PresetEntry() {
  DialEntry entry{};
  // A public system that works well on an 80-column dumb terminal, reached
  // through a modem that dials "host:port" over the Internet.
  SetTextField(entry.service, "Telehack (telnet)");
  SetTextField(entry.phone, "telehack.com:23");
  entry.line = LineSettings{1200, 8, 0, 0, 1, 0};
  return entry;
}

DialEntry DialDirectory[kDirectoryEntries] = {PresetEntry()};
std::uint16_t SelectedIndex = 0;

void FormatDirectoryLine(int number, const DialEntry& entry, char (&line)[kDirectoryLineSize]) {
  // The precisions keep the reading inside the fields whatever they hold.
  std::snprintf(line, sizeof line, "%-2i) %-24.24s %18.18s %5u %u%c%u", number, entry.service, entry.phone,
                static_cast<unsigned>(BaudRate(entry.line.baud)), static_cast<unsigned>(entry.line.dataBits),
                ParityLetter(entry.line.parity), entry.line.stopBits == 0 ? 1u : 2u);
}

DirectoryImage EncodeDirectory() {
  DirectoryImage image{};
  for (int i = 0; i < kDirectoryEntries; ++i) {
    const DialEntryImage record = EncodeDialEntry(DialDirectory[i]);
    std::copy(record.begin(), record.end(), image.begin() + i * dir::kEntrySize);
  }
  return image;
}

void DecodeDirectory(const DirectoryImage& image) {
  for (int i = 0; i < kDirectoryEntries; ++i) {
    DialDirectory[i] = DecodeDialEntry(image.data() + i * dir::kEntrySize);
  }
}

bool ReadDirectoryFile() {
  // The file's bytes go over the table's own image, so what a short file does
  // not cover keeps what the table held.
  DirectoryImage image = EncodeDirectory();
  if (ReadProgramFile(kDirectoryFileName, image.data(), image.size(), "the directory is shown as without a file") !=
      ReadOutcome::Read) {
    return false;
  }
  DecodeDirectory(image);
  return true;
}

SaveOutcome WriteDirectoryFile() {
  const DirectoryImage image = EncodeDirectory();
  return SaveProgramFile(kDirectoryFileName, image.data(), image.size());
}

}  // namespace kestrel
