// MS-DOS file services: a file's date and time of last change in MS-DOS form,
// delete and rename (with or without replacing what has the new name).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/sys/api.h"

namespace platform {

namespace {

// MS-DOS dates count years from 1980 in seven bits.
constexpr int DOS_FIRST_YEAR = 1980;
constexpr int DOS_LAST_YEAR = 1980 + 127;

}  // namespace

std::int16_t DosGetFileTime(HFILE file, WORD* date, WORD* time) {
  struct stat info {};
  if (fstat(file, &info) != 0) return static_cast<std::int16_t>(errno);
  struct tm local {};
  if (localtime_r(&info.st_mtim.tv_sec, &local) == nullptr) return EOVERFLOW;
  const int year = local.tm_year + 1900;
  // A time the format cannot hold is reported as not to be had, rather than
  // as some other time.
  if (year < DOS_FIRST_YEAR || year > DOS_LAST_YEAR) return EOVERFLOW;
  if (date != nullptr) {
    *date = static_cast<WORD>(((year - DOS_FIRST_YEAR) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  }
  if (time != nullptr) {
    // A leap second (60) is kept within the field as 58.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    *time = static_cast<WORD>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  }
  return 0;
}

std::int16_t DosSetFileTime(HFILE file, WORD date, WORD time) {
  struct tm local {};
  local.tm_year = ((date >> 9) & 0x7F) + DOS_FIRST_YEAR - 1900;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;  // whichever half of the year the date falls in
  const struct tm asked = local;
  if (asked.tm_mon < 0 || asked.tm_mon > 11 || asked.tm_mday < 1 || asked.tm_hour > 23 || asked.tm_min > 59 ||
      asked.tm_sec > 59) {
    return EINVAL;
  }
  const time_t when = mktime(&local);
  // mktime carries an impossible day (February 30) into the next month; such a
  // date is refused rather than set as another one.
  if (when == static_cast<time_t>(-1) || local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon) {
    return EINVAL;
  }
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(file, times) != 0) return static_cast<std::int16_t>(errno);
  return 0;
}

std::int16_t DosDelete(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return unlink(path) == 0 ? 0 : -1;
}

std::int16_t DosRename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // An existing file named `to` is replaced in the same step.
  return std::rename(from, to) == 0 ? 0 : -1;
}

std::int16_t DosRenameNew(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The claim is made with O_EXCL, which every file system keeps, where a
  // rename that refuses to replace is not to be had on all of them.
  const int claim = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0) return -1;
  close(claim);
  if (std::rename(from, to) != 0) {
    const int error = errno;
    unlink(to);
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace platform
