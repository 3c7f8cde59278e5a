#include "xfer/incoming_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/windows.h"

namespace kestrel {

using namespace platform;

namespace {

// True when something stands under name: a file that cannot be opened for
// reading still exists, and only ENOENT says that nothing does. Not through
// OpenFile, whose record holds no path longer than 127 bytes: in a deeper
// directory every name would look taken.
bool NameTaken(const std::string& name) { return DosNameInUse(name.c_str()); }

// The MS-DOS date and time, local time, of a moment in seconds since 1970.
bool DosDateTime(std::uint32_t seconds, WORD* date, WORD* time) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&moment);
  if (local == nullptr || local->tm_year < 80 || local->tm_year > 207) return false;
  *date = static_cast<WORD>((local->tm_year - 80) << 9 | (local->tm_mon + 1) << 5 | local->tm_mday);
  *time = static_cast<WORD>(local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2);
  return true;
}

}  // namespace

std::string IncomingFile::UsableName(std::string_view announced) {
  const std::size_t separator = announced.find_last_of("\\/:");
  if (separator != std::string_view::npos) announced.remove_prefix(separator + 1);
  // Cut on a character boundary, so that no half of a character ends a name.
  const std::string whole(announced);
  std::size_t length = 0;
  while (length < whole.size()) {
    const auto next = static_cast<std::size_t>(AnsiNext(whole.c_str() + length) - whole.c_str());
    if (next > kMaxNameLength || next <= length) break;
    length = next;
  }
  std::string name = whole.substr(0, length);
  if (name == "." || name == "..") return {};
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (!name.empty() && (name[0] == '.' || name[0] == '-')) name[0] = '_';
  return name;
}

std::int64_t IncomingFile::ExistingLength(const std::string& name) {
  OFSTRUCT info{};
  // OF_EXIST refuses what is no regular file; only then is it opened.
  if (OpenFile(name.c_str(), &info, OF_EXIST) == HFILE_ERROR) return -1;
  const HFILE file = _lopen(name.c_str(), READ);
  if (file == HFILE_ERROR) return -1;
  const LONG end = _llseek(file, 0, SEEK_FROM_END);
  _lclose(file);
  return end < 0 ? -1 : end;
}

bool IncomingFile::Create(const char* nameTemplate) {
  Discard();
  std::strncpy(tempName_, nameTemplate, sizeof tempName_ - 1);
  file_ = DosCreateUnique(tempName_);
  length_ = 0;
  modified_ = 0;
  error_ = file_ == HFILE_ERROR ? errno : 0;
  return file_ != HFILE_ERROR;
}

bool IncomingFile::CreateFrom(const char* nameTemplate, const std::string& name, std::uint32_t length) {
  if (!Create(nameTemplate)) return false;
  const HFILE source = _lopen(name.c_str(), READ);
  if (source == HFILE_ERROR) {
    error_ = errno;
    Discard();
    return false;
  }
  std::uint8_t buffer[8192];
  std::uint32_t left = length;
  bool good = true;
  while (good && left > 0) {
    const UINT want = left < sizeof buffer ? left : static_cast<UINT>(sizeof buffer);
    const UINT got = _lread(source, buffer, want);
    if (got == static_cast<UINT>(-1) || got != want) {
      // A file that shrank since it was measured is not the one to resume.
      error_ = got == static_cast<UINT>(-1) ? errno : EIO;
      good = false;
    } else {
      good = Write(buffer, got);
      left -= got;
    }
  }
  _lclose(source);
  if (!good) Discard();
  return good;
}

bool IncomingFile::Write(const std::uint8_t* data, std::size_t size) {
  if (file_ == HFILE_ERROR) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  if (size == 0) return true;
  if (_lwrite(file_, data, static_cast<UINT>(size)) != size) {
    error_ = errno;
    return false;
  }
  length_ += static_cast<std::uint32_t>(size);
  return true;
}

std::string IncomingFile::Keep(const std::string& name, bool replace) {
  if (file_ == HFILE_ERROR) {
    if (error_ == 0) error_ = EBADF;
    return {};
  }
  WORD date = 0;
  WORD time = 0;
  if (modified_ != 0 && DosDateTime(modified_, &date, &time)) DosSetFileTime(file_, date, time);
  _lclose(file_);
  file_ = HFILE_ERROR;
  std::string given = name;
  if (!replace && NameTaken(given)) {
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    given.clear();
    for (int number = 2; number < 10000; ++number) {
      const std::string candidate = base + std::to_string(number) + extension;
      if (!NameTaken(candidate)) {
        given = candidate;
        break;
      }
    }
    if (given.empty()) {
      error_ = EEXIST;
      return {};
    }
  }
  if (DosRename(tempName_, given.c_str()) != 0) {
    error_ = errno;
    return {};
  }
  tempName_[0] = '\0';
  return given;
}

void IncomingFile::Discard() {
  if (file_ == HFILE_ERROR) return;
  _lclose(file_);
  file_ = HFILE_ERROR;
  DosDelete(tempName_);
  tempName_[0] = '\0';
}

}  // namespace kestrel
