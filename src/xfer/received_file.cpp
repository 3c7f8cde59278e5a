#include "xfer/received_file.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/sys/api.h"
#include "platform/sys/replace_file.h"

namespace kestrel {

using namespace platform;

namespace {

constexpr char kTemporaryName[] = "MRXXXXXX";
// Numbers tried after a taken name. A directory that holds every one of them
// is not worth a longer search; the file then stays under its temporary name.
constexpr unsigned kLastNumber = 9999;

// Every ReceivedFile alive, so that an end of the program in the middle of a
// receive can delete what the receive made. One thread: no lock.
std::vector<ReceivedFile*>& LiveFiles() {
  static std::vector<ReceivedFile*> files;
  return files;
}

// A name as the terminal may show it: a control byte would act on the screen.
std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

// The part of an announced name after its directory, which is dropped without
// a word: only the rest is the file's own name.
std::string_view LastPart(std::string_view announced) {
  announced = announced.substr(0, announced.find('\0'));
  const std::size_t separator = announced.find_last_of("/\\:");
  return separator == std::string_view::npos ? announced : announced.substr(separator + 1);
}

std::string BareName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReceivedFile::ReceivedFile() { LiveFiles().push_back(this); }

ReceivedFile::~ReceivedFile() {
  Discard();
  auto& files = LiveFiles();
  files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

bool ReceivedFile::Create(std::string_view directory) {
  Discard();
  directory_ = directory;
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
  temporary_ = directory_ + kTemporaryName;
  handle_ = DosCreateUnique(temporary_.data());
  if (handle_ == HFILE_ERROR) {
    error_ = errno;
    return false;
  }
  error_ = 0;
  unfinished_ = true;
  return true;
}

bool ReceivedFile::Write(const void* data, std::size_t count) {
  if (handle_ == HFILE_ERROR) {
    // The cause is the creation's, or else the file was already closed.
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const auto chunk = static_cast<UINT>(std::min<std::size_t>(count, 0x7FFF));
    if (_lwrite(handle_, bytes, chunk) != chunk) {
      error_ = errno;
      return false;
    }
    bytes += chunk;
    count -= chunk;
  }
  return true;
}

bool ReceivedFile::SetTime(std::uint16_t date, std::uint16_t time) {
  if (handle_ == HFILE_ERROR) return false;
  if (const std::int16_t error = DosSetFileTime(handle_, date, time); error != 0) {
    error_ = error;
    return false;
  }
  return true;
}

bool ReceivedFile::Close() {
  if (handle_ == HFILE_ERROR) return true;
  const bool closed = _lclose(handle_) == 0;
  if (!closed) error_ = errno;
  handle_ = HFILE_ERROR;
  return closed;
}

bool ReceivedFile::KeepAs(const char* path) {
  if (!unfinished_) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  const ReplaceResult result = ReplaceWithFile(handle_, temporary_.c_str(), path);
  handle_ = HFILE_ERROR;
  // Either way the data are no longer ours to delete: under the chosen name,
  // or left under the temporary one for the user, who is told.
  unfinished_ = false;
  if (result.error != 0) {
    error_ = result.error;
    return false;
  }
  return true;
}

KeptFile ReceivedFile::KeepAnnounced(std::string_view announced, std::size_t maxLength) {
  KeptFile kept;
  kept.name = BareName(temporary_);
  // A file that could not be created, or whose last writes the close reports
  // as failed, holds nothing the sender sent.
  if (!unfinished_ || !Close()) {
    if (error_ == 0) error_ = EBADF;
    kept.note = "\rWrite error (" + FileErrorText(error_) + ")\r";
    Discard();
    return kept;
  }
  // From here on the data are whole: whatever happens they are not deleted.
  unfinished_ = false;
  kept.kept = true;
  const std::string_view ownName = LastPart(announced);
  const std::string disk = DiskNameFor(announced, maxLength);
  if (disk.empty()) {
    kept.note = "\rNo usable file name: received as " + kept.name + "\r";
    return kept;
  }
  const bool ownFile = IsProgramFileName(disk);
  bool taken = false;
  for (unsigned number = ownFile ? 2 : 1; number <= kLastNumber; ++number) {
    const std::string candidate = number == 1 ? disk : NumberedName(disk, number, maxLength);
    if (IsProgramFileName(candidate)) continue;
    if (DosRenameNew(temporary_.c_str(), (directory_ + candidate).c_str()) == 0) {
      kept.name = candidate;
      if (taken) {
        kept.note = "\r" + Shown(disk) + " exists: received as " + candidate + "\r";
      } else if (candidate != ownName) {
        kept.note = "\r" + Shown(ownName) + ": received as " + candidate + "\r";
      }
      return kept;
    }
    if (errno != EEXIST) {
      error_ = errno;
      kept.note = "\rCan't rename " + kept.name + " to " + candidate + ": " + FileErrorText(error_) + "\r";
      return kept;
    }
    if (number == 1) taken = true;
  }
  error_ = EEXIST;
  kept.note = "\rNo free name for " + Shown(disk) + ": received as " + kept.name + "\r";
  return kept;
}

void ReceivedFile::Discard() {
  Close();
  if (unfinished_) DosDelete(temporary_.c_str());
  unfinished_ = false;
}

void DiscardUnfinishedReceivedFiles() {
  for (ReceivedFile* file : LiveFiles()) file->Discard();
}

}  // namespace kestrel
