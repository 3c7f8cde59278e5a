#include "settings/dial_directory.h"

#include <algorithm>
#include <cstdio>

#include "core/text_field.h"
#include "platform/comm/parity.h"
#include "platform/sys/api.h"

namespace kestrel {

using namespace platform;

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
  std::snprintf(line, sizeof line, "%-2i) %-24.24s %18.18s %5u %u%c%u", number, entry.service,
                entry.phone, static_cast<unsigned>(entry.line.baud),
                static_cast<unsigned>(entry.line.dataBits), ParityLetter(entry.line.parity),
                entry.line.stopBits == 0 ? 1u : 2u);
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
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.DIR", &info, OF_READ);
  if (file < 0) return false;
  // The file's bytes go over the table's own image, so what a short file does
  // not cover keeps what the table held.
  DirectoryImage image = EncodeDirectory();
  std::size_t have = 0;
  while (have < image.size()) {
    const UINT got = _lread(file, image.data() + have, static_cast<UINT>(image.size() - have));
    if (got == 0 || got == static_cast<UINT>(-1)) break;
    have += got;
  }
  _lclose(file);
  DecodeDirectory(image);
  return true;
}

void WriteDirectoryFile() {
  OFSTRUCT info{};
  const HFILE file = OpenFile("KESTREL.DIR", &info, OF_CREATE);
  if (file < 0) return;
  const DirectoryImage image = EncodeDirectory();
  _lwrite(file, image.data(), static_cast<UINT>(image.size()));
  _lclose(file);
}

}  // namespace kestrel
