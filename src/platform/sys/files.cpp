// Files: OpenFile and the _l* calls on POSIX descriptors. A handle is the
// descriptor itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/sys/api.h"
#include "platform/sys/hooks.h"
#include "platform/sys/path.h"

namespace platform {

int (*hooks::failWrite)() = nullptr;

namespace {

// What may stand under a name that is opened.
enum class Accept { AnyFile, RegularOnly };

// Why a file of this type is no file for OpenFile: 0 when it is one.
int RefusalFor(mode_t mode, Accept accept) {
  if (S_ISDIR(mode)) return EISDIR;
  if (accept == Accept::RegularOnly && !S_ISREG(mode)) return ENXIO;
  return 0;
}

// Opens `path` with `flags` (O_CLOEXEC and O_NOCTTY added); new files get 0666
// less the umask. Directories are refused with EISDIR, as MS-DOS refuses them,
// so that a directory's name never passes for a file; with RegularOnly so is
// anything else that is no regular file (a FIFO, a device, a socket), with
// ENXIO, and such a name is not even opened: opening a FIFO waits for its other
// end, a serial line may wait for its carrier, and some devices act on being
// opened. The open itself never waits (O_NONBLOCK, taken off again once the
// file is open), so a FIFO put in place between the look and the open is
// refused as well. Returns the descriptor, or -1 with errno set.
HFILE OpenDescriptor(const char* path, int flags, mode_t createMode = 0666, Accept accept = Accept::AnyFile) {
  struct stat before {};
  if (accept == Accept::RegularOnly && stat(path, &before) == 0) {
    if (const int refusal = RefusalFor(before.st_mode, accept); refusal != 0) {
      errno = refusal;
      return HFILE_ERROR;
    }
  }
  const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, createMode);
  if (fd < 0) return HFILE_ERROR;
  struct stat info {};
  int failure = 0;
  if (fstat(fd, &info) != 0) {
    failure = errno;
  } else if (const int refusal = RefusalFor(info.st_mode, accept); refusal != 0) {
    failure = refusal;
  } else if (fd > std::numeric_limits<HFILE>::max()) {
    failure = EMFILE;
  } else if (const int status = fcntl(fd, F_GETFL); status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    close(fd);
    errno = failure;
    return HFILE_ERROR;
  }
  return static_cast<HFILE>(fd);
}

int AccessFlags(UINT mode) {
  switch (mode & 0x0003) {
    case OF_WRITE: return O_WRONLY;
    case OF_READWRITE: return O_RDWR;
    default: return O_RDONLY;
  }
}

// Replaces the lexical path with the one the kernel holds for the open file,
// which differs when a directory on the way is a symbolic link; keeps the
// lexical one when the kernel's does not fit or cannot be had.
void ReportOpenedPath(HFILE fd, OFSTRUCT& info) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char real[sizeof info.szPathName];
  const ssize_t length = readlink(link, real, sizeof real);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real || real[0] != '/') return;
  std::memcpy(info.szPathName, real, static_cast<std::size_t>(length));
  info.szPathName[length] = '\0';
}

HFILE Fail(OFSTRUCT& info, int error) {
  info.nErrCode = static_cast<UINT>(error);
  errno = error;
  return HFILE_ERROR;
}

}  // namespace

HFILE OpenFile(const char* name, OFSTRUCT* info, UINT mode) {
  if (info == nullptr) {
    errno = EINVAL;
    return HFILE_ERROR;
  }
  info->cBytes = static_cast<BYTE>(sizeof(OFSTRUCT));
  info->fFixedDisk = 1;
  info->nErrCode = 0;
  info->szPathName[0] = '\0';
  if (name == nullptr || (mode & 0x0003) == 0x0003) return Fail(*info, EINVAL);

  std::string qualified;
  if (!detail::QualifyLexically(name, qualified)) return Fail(*info, errno);
  if (qualified.size() >= sizeof info->szPathName) return Fail(*info, ENAMETOOLONG);
  std::memcpy(info->szPathName, qualified.c_str(), qualified.size() + 1);

  if ((mode & OF_PARSE) != 0) return 0;
  if ((mode & OF_DELETE) != 0) {
    if (unlink(name) != 0) return Fail(*info, errno);
    return 1;
  }

  int flags = AccessFlags(mode);
  if ((mode & OF_CREATE) != 0) {
    // A created file is always writable through its handle: the caller
    // creates it to write into it.
    if (flags == O_RDONLY) flags = O_RDWR;
    flags |= O_CREAT | O_TRUNC;
  }
  const HFILE fd = OpenDescriptor(name, flags, 0666, Accept::RegularOnly);
  if (fd == HFILE_ERROR) return Fail(*info, errno);
  ReportOpenedPath(fd, *info);
  if ((mode & OF_EXIST) != 0) close(fd);
  return fd;
}

bool DosNameInUse(const char* path) {
  // Whatever stops the look (no permission on the way, a part that is no
  // directory, a loop of links) leaves the name unusable too.
  struct stat info {};
  return stat(path, &info) == 0 || errno != ENOENT;
}

std::string FileErrorText(int error) {
  if (error == ENXIO) return "not a regular file";
  return std::strerror(error);
}

HFILE _lopen(const char* path, std::int16_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return HFILE_ERROR;
  }
  switch (mode & 0x0003) {
    case READ: return OpenDescriptor(path, O_RDONLY);
    case WRITE: return OpenDescriptor(path, O_WRONLY);
    case READ_WRITE: return OpenDescriptor(path, O_RDWR);
    default: errno = EINVAL; return HFILE_ERROR;
  }
}

HFILE _lcreat(const char* path, std::int16_t attributes) {
  if (path == nullptr) {
    errno = EINVAL;
    return HFILE_ERROR;
  }
  // Attribute bit 0 makes the file read-only; the handle still writes.
  const mode_t createMode = (attributes & 0x0001) != 0 ? 0444 : 0666;
  return OpenDescriptor(path, O_RDWR | O_CREAT | O_TRUNC, createMode);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  UINT done = 0;
  while (done < count) {
    const ssize_t got = read(file, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return static_cast<UINT>(-1);
    }
    if (got == 0) break;
    done = static_cast<UINT>(done + got);
  }
  return done;
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
  if (hooks::failWrite != nullptr) {
    if (const int error = hooks::failWrite(); error != 0) {
      errno = error;
      return static_cast<UINT>(-1);
    }
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  UINT done = 0;
  // A short write means the disk is full or the file may grow no more; the
  // caller learns it as a failure, never as a smaller count.
  while (done < count) {
    const ssize_t put = write(file, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return static_cast<UINT>(-1);
    }
    if (put == 0) {
      errno = ENOSPC;
      return static_cast<UINT>(-1);
    }
    done = static_cast<UINT>(done + put);
  }
  return done;
}

LONG _llseek(HFILE file, LONG offset, std::int16_t origin) {
  int whence;
  switch (origin) {
    case SEEK_FROM_START: whence = SEEK_SET; break;
    case SEEK_FROM_CURRENT: whence = SEEK_CUR; break;
    case SEEK_FROM_END: whence = SEEK_END; break;
    default: errno = EINVAL; return -1;
  }
  const off_t position = lseek(file, offset, whence);
  if (position < 0) return -1;
  if (position > std::numeric_limits<LONG>::max()) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<LONG>(position);
}

HFILE _lclose(HFILE file) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  return close(file) == 0 ? 0 : HFILE_ERROR;
}

}  // namespace platform
