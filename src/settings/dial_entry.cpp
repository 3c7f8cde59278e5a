#include "settings/dial_entry.h"

#include <algorithm>

#include "core/text_field.h"

namespace kestrel {

DialEntry CurrentEntry{};

DialEntryImage EncodeDialEntry(const DialEntry& entry) {
  DialEntryImage image{};
  WriteTextField(&image[dir::kService], entry.service);
  WriteTextField(&image[dir::kPhone], entry.phone);
  const LineSettingsImage line = EncodeLineSettings(entry.line);
  std::copy(line.begin(), line.end(), image.begin() + dir::kLine);
  return image;
}

DialEntry DecodeDialEntry(const std::uint8_t* image) {
  DialEntry entry{};
  ReadTextField(entry.service, &image[dir::kService]);
  ReadTextField(entry.phone, &image[dir::kPhone]);
  entry.line = DecodeLineSettings(&image[dir::kLine]);
  return entry;
}

}  // namespace kestrel
