#include "platform/sys/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sys/api.h"

namespace platform {
namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMostLinks = 40;

// The directory part of path with its trailing '/', or "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows path through symbolic links to the name they end at, which need not
// exist yet. False with error set when a link cannot be read or they go round.
bool FollowLinks(std::string& path, int& error) {
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return true;
      error = errno;
      return false;
    }
    if (!S_ISLNK(status.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0) {
      error = errno;
      return false;
    }
    if (static_cast<std::size_t>(length) >= sizeof target) {
      error = ENAMETOOLONG;
      return false;
    }
    const std::string link(target, static_cast<std::size_t>(length));
    // A relative link is taken from the directory the link is in.
    path = link.front() == '/' ? link : DirectoryOf(path) + link;
  }
  error = ELOOP;
  return false;
}

// The rename is in the directory's own data; without this a crash soon after
// could bring back the old file. Nothing is lost if it fails: the new file is
// in place, and the kernel writes the directory out in its own time.
void FlushDirectory(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

ReplaceResult ReplaceFile(const char* name, const void* data, std::size_t size) {
  if (name == nullptr || (data == nullptr && size > 0)) return {EINVAL, "naming the file"};
  std::string path = name;
  int error = 0;
  if (!FollowLinks(path, error)) return {error, "following its link"};

  struct stat old {};
  const bool hadOld = stat(path.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) return {EISDIR, "replacing it"};
  if (hadOld && !S_ISREG(old.st_mode)) return {ENXIO, "replacing it"};

  std::vector<char> temporary(path.begin(), path.end());
  const std::string suffix = ".XXXXXX";
  temporary.insert(temporary.end(), suffix.begin(), suffix.end());
  temporary.push_back('\0');
  const HFILE file = DosCreateUnique(temporary.data());
  if (file == HFILE_ERROR) return {errno, "creating a temporary file beside it"};

  auto abandon = [&](int cause, const char* step, bool open) -> ReplaceResult {
    if (open) close(file);
    unlink(temporary.data());
    return {cause, step};
  };
  // The owner cannot be kept by anyone but root; the permissions can.
  if (hadOld && fchmod(file, old.st_mode & 07777) != 0) {
    return abandon(errno, "giving it the old file's permissions", true);
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    const auto chunk = static_cast<UINT>(std::min<std::size_t>(size - done, 0x7FFF));
    if (_lwrite(file, bytes + done, chunk) != chunk) return abandon(errno, "writing", true);
    done += chunk;
  }
  if (fsync(file) != 0) return abandon(errno, "flushing it to the disk", true);
  // Some file systems report a failed write only at the close.
  if (_lclose(file) != 0) return abandon(errno, "writing", false);
  if (rename(temporary.data(), path.c_str()) != 0) {
    return abandon(errno, "putting it in place of the old file", false);
  }
  FlushDirectory(path);
  return {0, ""};
}

ReplaceResult ReplaceWithFile(HFILE file, const char* temporary, const char* name) {
  if (temporary == nullptr || name == nullptr) {
    if (file != HFILE_ERROR) close(file);
    return {EINVAL, "naming the file"};
  }
  auto fail = [&](int cause, const char* step) -> ReplaceResult {
    close(file);
    return {cause, step};
  };
  struct stat old {};
  if (lstat(name, &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail(EISDIR, "replacing it");
    if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return fail(ENXIO, "replacing it");
    if (S_ISREG(old.st_mode) && fchmod(file, old.st_mode & 0777) != 0) {
      return fail(errno, "giving it the old file's permissions");
    }
  }
  if (fsync(file) != 0) return fail(errno, "flushing it to the disk");
  // Some file systems report a failed write only at the close.
  if (_lclose(file) != 0) return {errno, "writing"};
  if (rename(temporary, name) != 0) return {errno, "putting it in place of the old file"};
  FlushDirectory(name);
  return {0, ""};
}

}  // namespace platform
