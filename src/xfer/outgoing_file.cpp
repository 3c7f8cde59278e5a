#include "xfer/outgoing_file.h"

#include <cerrno>
#include <ctime>

#include "platform/windows.h"
#include "xfer/file_crc32.h"

namespace kestrel {

using namespace platform;

namespace {

// Seconds since 1970 of an MS-DOS local date and time; 0 for none.
std::uint32_t UnixSeconds(WORD date, WORD time) {
  if (date == 0) return 0;
  std::tm t{};
  t.tm_year = (date >> 9) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&t);
  return seconds <= 0 ? 0u : static_cast<std::uint32_t>(seconds);
}

}  // namespace

bool OutgoingFile::Open(const char* path) {
  Close();
  OFSTRUCT info{};
  // OF_EXIST refuses what is no regular file (a FIFO would hold the open).
  if (OpenFile(path, &info, OF_EXIST) == HFILE_ERROR) {
    error_ = static_cast<int>(info.nErrCode);
    return false;
  }
  file_ = _lopen(path, READ);
  if (file_ == HFILE_ERROR) {
    error_ = errno;
    return false;
  }
  const LONG end = _llseek(file_, 0, SEEK_FROM_END);
  _llseek(file_, 0, SEEK_FROM_START);
  length_ = end < 0 ? 0u : static_cast<std::uint32_t>(end);
  position_ = 0;
  WORD date = 0;
  WORD time = 0;
  modified_ = DosGetFileTime(file_, &date, &time) == 0 ? UnixSeconds(date, time) : 0;
  char base[MAX_FNAME];
  char extension[MAX_EXT];
  DosSplitPath(path, nullptr, nullptr, base, extension);
  name_ = std::string(base) + extension;
  return true;
}

void OutgoingFile::Close() {
  if (file_ != HFILE_ERROR) _lclose(file_);
  file_ = HFILE_ERROR;
}

BatchFileInfo OutgoingFile::Describe(std::uint32_t filesLeft, std::uint64_t bytesLeft) const {
  BatchFileInfo info;
  info.name = name_;
  info.length = length_;
  info.modified = modified_;
  // A plain file readable by all: the mode is not known here, and a receiver
  // that applies it should make nothing executable or private of it.
  info.mode = 0100644;
  info.filesLeft = filesLeft;
  info.bytesLeft = bytesLeft;
  return info;
}

std::optional<std::size_t> OutgoingFile::ReadAt(std::uint32_t position, std::uint8_t* buffer, std::size_t size) {
  if (file_ == HFILE_ERROR) return std::nullopt;
  if (position != position_ && _llseek(file_, static_cast<LONG>(position), SEEK_FROM_START) < 0) {
    error_ = errno;
    return std::nullopt;
  }
  const UINT got = _lread(file_, buffer, static_cast<UINT>(size));
  if (got == static_cast<UINT>(-1)) {
    error_ = errno;
    position_ = static_cast<std::uint32_t>(-1);
    return std::nullopt;
  }
  position_ = position + got;
  return got;
}

std::optional<std::uint32_t> OutgoingFile::Crc32Of(std::uint32_t length) {
  if (file_ == HFILE_ERROR) return std::nullopt;
  // The reading moves the file's position: the next ReadAt seeks.
  position_ = static_cast<std::uint32_t>(-1);
  return FileCrc32(file_, length);
}

std::optional<std::uint32_t> LengthOfFile(const char* path) {
  OutgoingFile file;
  if (!file.Open(path)) return std::nullopt;
  return file.Length();
}

}  // namespace kestrel
