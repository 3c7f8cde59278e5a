#include "xfer/received_name.h"

#include <algorithm>
#include <cctype>

#include "platform/sys/api.h"
#include "settings/program_file.h"

namespace kestrel {

namespace {

// The length of the longest head of text, at most maxBytes long, that ends on
// a character boundary.
std::size_t CutOnCharacter(const std::string& text, std::size_t maxBytes) {
  std::size_t length = 0;
  while (length < text.size()) {
    const auto next = static_cast<std::size_t>(platform::AnsiNext(text.c_str() + length) - text.c_str());
    if (next > maxBytes || next <= length) break;
    length = next;
  }
  return length;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string DiskNameFor(std::string_view announced, std::size_t maxLength) {
  announced = announced.substr(0, announced.find('\0'));
  const std::size_t separator = announced.find_last_of("/\\:");
  if (separator != std::string_view::npos) announced.remove_prefix(separator + 1);
  if (announced.empty() || announced == "." || announced == "..") return {};

  std::string name(announced);
  name.resize(CutOnCharacter(name, maxLength));
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // A control byte in a name is a terminal command waiting for a listing
    // to print it.
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  // A leading '.' hides the file (and names a shell's start-up files); a
  // leading '-' makes the name an option to every command it is given to.
  if (!name.empty() && (name.front() == '.' || name.front() == '-')) name.front() = '_';
  return name;
}

bool IsProgramFileName(std::string_view name) {
  return SameIgnoringCase(name, kSettingsFileName) || SameIgnoringCase(name, kDirectoryFileName);
}

std::string NumberedName(std::string_view name, unsigned number, std::size_t maxLength) {
  const std::string digits = std::to_string(number);
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  std::string base(hasExtension ? name.substr(0, dot) : name);
  std::string extension(hasExtension ? name.substr(dot) : std::string_view());
  const std::size_t room = maxLength > digits.size() ? maxLength - digits.size() : 0;
  // The base keeps its first character at least, so that the name still
  // begins as the disk name did, never with a dot.
  const std::size_t baseFloor =
      base.empty() ? 0 : static_cast<std::size_t>(platform::AnsiNext(base.c_str()) - base.c_str());
  if (extension.size() + baseFloor > room) {
    extension.resize(CutOnCharacter(extension, room > baseFloor ? room - baseFloor : 0));
  }
  base.resize(std::max(CutOnCharacter(base, room - extension.size()), baseFloor));
  return base + digits + extension;
}

}  // namespace kestrel
