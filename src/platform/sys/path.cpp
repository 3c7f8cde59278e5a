#include "platform/sys/path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform::detail {

namespace {

bool CurrentDirectory(std::string& dir) {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  dir = buffer.data();
  return true;
}

}  // namespace

bool QualifyLexically(std::string_view name, std::string& path) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string joined;
  if (name.front() != '/') {
    if (!CurrentDirectory(joined)) return false;
    joined += '/';
  }
  joined += name;

  // Invariant: `components` holds the resolved path so far, root excluded.
  std::vector<std::string_view> components;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(part);
  }

  std::string result;
  for (const std::string_view part : components) {
    result += '/';
    result += part;
  }
  if (result.empty()) result = "/";
  path = std::move(result);
  return true;
}

}  // namespace platform::detail
