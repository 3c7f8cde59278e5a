// Splitting a path into drive, directory, base name and extension.
#include <cstring>
#include <string_view>

#include "platform/sys/api.h"

namespace platform {

namespace {

// Copies `part` into `out` (when there is one), cut on a character boundary to
// fit `size` bytes with the terminator.
void CopyPart(std::string_view part, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  std::size_t length = 0;
  // Step whole characters so that a cut never leaves half of one behind. The
  // part is a view into a NUL-terminated path, so stepping stops at its end.
  const char* const begin = part.data();
  while (length < part.size()) {
    const std::size_t next = static_cast<std::size_t>(AnsiNext(begin + length) - begin);
    if (next > part.size() || next >= size) break;
    length = next;
  }
  if (length > 0) std::memcpy(out, begin, length);
  out[length] = '\0';
}

}  // namespace

void DosSplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  const std::string_view whole = path == nullptr ? std::string_view{} : std::string_view{path};
  const std::size_t slash = whole.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view directory = whole.substr(0, nameStart);
  const std::string_view name = whole.substr(nameStart);

  // Leading dots belong to the name (".profile" has no extension); the
  // extension runs from the last dot after them.
  const std::size_t firstOther = name.find_first_not_of('.');
  std::size_t dot = std::string_view::npos;
  if (firstOther != std::string_view::npos) dot = name.rfind('.');
  if (dot != std::string_view::npos && dot < firstOther) dot = std::string_view::npos;
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);

  CopyPart({}, drive, MAX_DRIVE);
  CopyPart(directory, dir, MAX_DIR);
  CopyPart(base, fname, MAX_FNAME);
  CopyPart(extension, ext, MAX_EXT);
}

}  // namespace platform
