// A unique file from a template ending in six X, created exclusively so that
// no file or link already under the name is ever opened, emptied or followed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "platform/sys/api.h"
#include "platform/sys/hooks.h"

namespace platform {

bool (*hooks::plantUniqueSuffix)(char* suffix) = nullptr;

namespace {

constexpr std::size_t SUFFIX_LENGTH = hooks::kUniqueSuffixLength;
// Upper-case letters and digits: names any MS-DOS file system could hold.
constexpr char SUFFIX_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t SUFFIX_CHAR_COUNT = sizeof SUFFIX_CHARS - 1;
// 36^6 names: hitting a used one this many times in a row means the directory
// refuses every name, not bad luck.
constexpr int MAX_ATTEMPTS = 1000;

void RandomSuffix(char* out) {
  static std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, SUFFIX_CHAR_COUNT - 1);
  for (std::size_t i = 0; i < SUFFIX_LENGTH; ++i) out[i] = SUFFIX_CHARS[pick(source)];
}

void NextSuffix(char* out) {
  if (hooks::plantUniqueSuffix != nullptr && hooks::plantUniqueSuffix(out)) return;
  RandomSuffix(out);
}

}  // namespace

HFILE DosCreateUnique(char* nameTemplate) {
  if (nameTemplate == nullptr) {
    errno = EINVAL;
    return HFILE_ERROR;
  }
  const std::size_t length = std::strlen(nameTemplate);
  if (length < SUFFIX_LENGTH || std::strcmp(nameTemplate + length - SUFFIX_LENGTH, "XXXXXX") != 0) {
    errno = EINVAL;
    return HFILE_ERROR;
  }
  char* suffix = nameTemplate + length - SUFFIX_LENGTH;
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    NextSuffix(suffix);
    // O_EXCL fails on any existing name, a dangling link included; O_NOFOLLOW
    // keeps that so on file systems that would otherwise look through a link.
    const int fd = open(nameTemplate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (fd > std::numeric_limits<HFILE>::max()) {
        close(fd);
        unlink(nameTemplate);
        errno = EMFILE;
        return HFILE_ERROR;
      }
      return static_cast<HFILE>(fd);
    }
    if (errno != EEXIST) return HFILE_ERROR;
  }
  errno = EEXIST;
  return HFILE_ERROR;
}

}  // namespace platform
