#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>

#include "platform/sys/api.h"
#include "platform/sys/testing.h"
#include "scratch_dir.h"
#include "support/guarded_fifo.h"

namespace {

using namespace platform;
using kestrel::testing::GuardedFifo;
using sys_test::Exists;
using sys_test::ReadFile;
using sys_test::ScratchDir;
using sys_test::WriteFile;

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

constexpr int GONE = -1;  // the file must not exist afterwards

struct OpenCase {
  const char* label;
  std::string name;
  UINT mode;
  int error;            // 0 when the call succeeds, else the errno it reports
  std::string path;     // what szPathName must hold
  std::string checked;  // a file to look at afterwards
  int checkedSize;      // its size then, or GONE
};

// Layout: <root>/up, <root>/cwd (current) with existing (5 bytes), doomed,
// sub/, and nothing else.
TEST(OpenFile, ModesAndQualifiedPaths) {
  ScratchDir scratch;
  const std::string& root = scratch.Root();
  scratch.Enter("cwd/sub");
  scratch.Enter("cwd");
  const std::string cwd = root + "/cwd";
  WriteFile(cwd + "/existing", "hello");
  WriteFile(root + "/up", "above");
  WriteFile(cwd + "/doomed", "x");

  // The longest name whose qualified path still fits: 127 bytes and the NUL.
  const std::string fitting(127 - cwd.size() - 1, 'f');
  const std::string tooLong(fitting.size() + 1, 'g');

  const std::vector<OpenCase> cases = {
      {"bare name, read", "existing", OF_READ, 0, cwd + "/existing", "existing", 5},
      {"dot slash, exist", "./existing", OF_EXIST, 0, cwd + "/existing", "existing", 5},
      {"dot dot", "../up", OF_EXIST, 0, root + "/up", root + "/up", 5},
      {"sub and back", "sub/../existing", OF_EXIST, 0, cwd + "/existing", "existing", 5},
      {"absolute", cwd + "//sub/./../existing", OF_READ, 0, cwd + "/existing", "existing", 5},
      {"missing, read", "missing", OF_READ, ENOENT, cwd + "/missing", "missing", GONE},
      {"missing, exist", "sub/../missing", OF_EXIST, ENOENT, cwd + "/missing", "missing", GONE},
      {"missing, exist for writing", "missing", OF_EXIST | OF_WRITE, ENOENT, cwd + "/missing", "missing", GONE},
      {"exist for writing keeps the data", "existing", OF_EXIST | OF_WRITE, 0, cwd + "/existing", "existing", 5},
      {"exist and create makes it empty", "new", OF_EXIST | OF_CREATE, 0, cwd + "/new", "new", 0},
      {"create empties an existing file", "existing", OF_CREATE, 0, cwd + "/existing", "existing", 0},
      {"create in a subdirectory", "sub/made", OF_CREATE | OF_WRITE, 0, cwd + "/sub/made", "sub/made", 0},
      {"parse touches nothing", "parsed", OF_PARSE, 0, cwd + "/parsed", "parsed", GONE},
      {"parse of a name in no directory", "nodir/../../cwd/./nodir/x", OF_PARSE, 0, cwd + "/nodir/x", "nodir", GONE},
      {"a directory is no file", "sub", OF_EXIST, EISDIR, cwd + "/sub", "", 0},
      {"path of 127 bytes fits", fitting, OF_CREATE, 0, cwd + "/" + fitting, fitting, 0},
      {"path of 128 bytes fails", tooLong, OF_CREATE, ENAMETOOLONG, "", tooLong, GONE},
      {"delete", "./doomed", OF_DELETE, 0, cwd + "/doomed", "doomed", GONE},
      {"delete of a missing file", "doomed", OF_DELETE, ENOENT, cwd + "/doomed", "doomed", GONE},
      {"empty name", "", OF_EXIST, ENOENT, "", "", 0},
  };

  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.label);
    OFSTRUCT info;
    std::memset(&info, 0x55, sizeof info);
    const int descriptorsBefore = OpenDescriptorCount();
    const HFILE handle = OpenFile(c.name.c_str(), &info, c.mode);
    if (c.error == 0) {
      ASSERT_GE(handle, 0);
      EXPECT_EQ(info.nErrCode, 0);
      const bool staysOpen = (c.mode & (OF_EXIST | OF_PARSE | OF_DELETE)) == 0;
      EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + (staysOpen ? 1 : 0));
      if (staysOpen) {
        EXPECT_EQ(fcntl(handle, F_GETFD), FD_CLOEXEC);
        EXPECT_EQ(_lclose(handle), 0);
      }
    } else {
      EXPECT_EQ(handle, HFILE_ERROR);
      EXPECT_EQ(info.nErrCode, c.error);
      EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    }
    EXPECT_STREQ(info.szPathName, c.path.c_str());
    if (!c.checked.empty()) {
      if (c.checkedSize == GONE) {
        EXPECT_FALSE(Exists(c.checked));
      } else {
        EXPECT_EQ(ReadFile(c.checked).size(), static_cast<std::size_t>(c.checkedSize));
      }
    }
  }
}

// A FIFO, a device or a socket is no file: whatever the mode, OpenFile refuses
// it at once, never waiting for the FIFO's other end, and creating never puts
// a file in its place. _lopen still opens what it is given, without waiting.
TEST(OpenFile, SpecialFilesAreRefusedWithoutWaiting) {
  ScratchDir scratch;
  scratch.Enter("");
  GuardedFifo fifo("fifo");
  ASSERT_TRUE(fifo.Made());
  ASSERT_EQ(symlink("fifo", "to-fifo"), 0);
  ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto started = std::chrono::steady_clock::now();
  for (const char* name : {"fifo", "to-fifo", "zero", "socket"}) {
    const UINT modes[] = {OF_READ,   OF_READWRITE,        OF_EXIST, OF_EXIST | OF_WRITE, OF_EXIST | OF_CREATE,
                          OF_CREATE, OF_CREATE | OF_WRITE};
    for (const UINT mode : modes) {
      SCOPED_TRACE(std::string(name) + ", mode " + std::to_string(mode));
      OFSTRUCT info{};
      EXPECT_EQ(OpenFile(name, &info, mode), HFILE_ERROR);
      EXPECT_EQ(info.nErrCode, static_cast<UINT>(ENXIO));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(fifo.Rescued());
  EXPECT_TRUE(std::filesystem::is_fifo("fifo"));
  EXPECT_TRUE(std::filesystem::is_socket("socket"));
  EXPECT_EQ(FileErrorText(ENXIO), "not a regular file");
  EXPECT_EQ(FileErrorText(ENOSPC), std::strerror(ENOSPC));

  // Without a reader a FIFO does not open for writing; for reading it opens
  // at once.
  EXPECT_EQ(_lopen("fifo", WRITE), HFILE_ERROR);
  EXPECT_EQ(errno, ENXIO);
  const HFILE reader = _lopen("fifo", READ);
  EXPECT_GE(reader, 0);
  _lclose(reader);
  EXPECT_FALSE(fifo.Rescued());
  close(listener);
}

TEST(OpenFile, CreatesWithTheUmaskApplied) {
  ScratchDir scratch;
  scratch.Enter("");
  const mode_t previous = umask(027);
  OFSTRUCT info;
  const HFILE handle = OpenFile("KESTREL.CFG", &info, OF_CREATE);
  umask(previous);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(_lwrite(handle, "x", 1), 1);  // a created file is writable
  _lclose(handle);
  struct stat status {};
  ASSERT_EQ(stat("KESTREL.CFG", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Names are taken as they are: another case is another file.
  EXPECT_EQ(OpenFile("kestrel.cfg", &info, OF_EXIST), HFILE_ERROR);
}

// The reported path is the one the kernel reached, so reopening it later
// (as the multiple-file pick list does) finds the same file.
TEST(OpenFile, ReportsTheRealPathThroughALinkedDirectory) {
  ScratchDir scratch;
  scratch.Enter("real/inner");
  scratch.Enter("");
  WriteFile(scratch.Root() + "/real/target", "t");
  ASSERT_EQ(symlink("real/inner", "link"), 0);
  OFSTRUCT info;
  ASSERT_GE(OpenFile("link/../target", &info, OF_EXIST), 0);
  EXPECT_EQ(std::string(info.szPathName), scratch.Root() + "/real/target");
}

// Opening an existing read-only file for writing must fail and leave it as it
// was. Root may write anything, so as root the check runs in a child that has
// given up its privileges.
TEST(OpenFile, ReadOnlyFileDoesNotOpenForWriting) {
  ScratchDir scratch;
  scratch.Enter("");
  WriteFile("locked", "keep me");
  ASSERT_EQ(chmod("locked", 0444), 0);

  auto check = []() -> int {
    OFSTRUCT info;
    if (OpenFile("locked", &info, OF_EXIST) < 0) return 10;  // readable
    if (OpenFile("locked", &info, OF_EXIST | OF_WRITE) != HFILE_ERROR) return 11;
    if (info.nErrCode != EACCES) return 12;
    if (OpenFile("locked", &info, OF_EXIST | OF_CREATE) != HFILE_ERROR) return 13;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(check(), 0);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
      _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(ReadFile("locked"), "keep me");
}

TEST(LowLevelFiles, WriteSeekReadRoundTrip) {
  ScratchDir scratch;
  scratch.Enter("");
  std::vector<unsigned char> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);

  const HFILE out = _lcreat("data", 0);
  ASSERT_GE(out, 0);
  EXPECT_EQ(_lwrite(out, data.data(), 300), 300);
  EXPECT_EQ(_llseek(out, 0, SEEK_FROM_END), 300);
  EXPECT_EQ(_llseek(out, -200, SEEK_FROM_CURRENT), 100);
  EXPECT_EQ(_lwrite(out, "AB", 2), 2);
  EXPECT_EQ(_lclose(out), 0);
  EXPECT_EQ(_lclose(out), HFILE_ERROR);
  data[100] = 'A';
  data[101] = 'B';

  const HFILE in = _lopen("data", READ);
  ASSERT_GE(in, 0);
  unsigned char buffer[128];
  EXPECT_EQ(_llseek(in, 90, SEEK_FROM_START), 90);
  ASSERT_EQ(_lread(in, buffer, 20), 20);
  EXPECT_EQ(std::memcmp(buffer, &data[90], 20), 0);
  EXPECT_EQ(_llseek(in, 256, SEEK_FROM_START), 256);
  EXPECT_EQ(_lread(in, buffer, 128), 44);  // what is left
  EXPECT_EQ(std::memcmp(buffer, &data[256], 44), 0);
  EXPECT_EQ(_lread(in, buffer, 128), 0);  // at the end
  EXPECT_EQ(_llseek(in, -1, SEEK_FROM_START), -1);
  EXPECT_EQ(_lwrite(in, "x", 1), static_cast<UINT>(-1));  // opened for reading
  _lclose(in);

  const HFILE writeOnly = _lopen("data", WRITE);
  ASSERT_GE(writeOnly, 0);
  EXPECT_EQ(_lread(writeOnly, buffer, 1), static_cast<UINT>(-1));
  _lclose(writeOnly);
  EXPECT_EQ(_lopen("absent", READ_WRITE), HFILE_ERROR);
  EXPECT_EQ(errno, ENOENT);

  // _lcreat empties an existing file.
  const HFILE again = _lcreat("data", 0);
  ASSERT_GE(again, 0);
  EXPECT_EQ(_llseek(again, 0, SEEK_FROM_END), 0);
  _lclose(again);
}

TEST(LowLevelFiles, FullDiskIsAWriteFailure) {
  const HFILE full = _lopen("/dev/full", WRITE);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_EQ(_lwrite(full, "abc", 3), static_cast<UINT>(-1));
  EXPECT_EQ(errno, ENOSPC);
  _lclose(full);
}

// A write that the kernel takes only in part (here: the file size limit is
// reached in the middle) is a failure, never a smaller count.
TEST(LowLevelFiles, PartialWriteIsAFailure) {
  ScratchDir scratch;
  scratch.Enter("");
  const HFILE out = _lcreat("limited", 0);
  ASSERT_GE(out, 0);
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previousAction);
  rlimit previousLimit{};
  getrlimit(RLIMIT_FSIZE, &previousLimit);
  rlimit limit = previousLimit;
  limit.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  const std::vector<char> block(150, 'z');
  const UINT written = _lwrite(out, block.data(), 150);
  const int error = errno;

  setrlimit(RLIMIT_FSIZE, &previousLimit);
  sigaction(SIGXFSZ, &previousAction, nullptr);
  _lclose(out);
  EXPECT_EQ(written, static_cast<UINT>(-1));
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFile("limited").size(), 100u);
}

TEST(LowLevelFiles, WriteFailureHookFailsTheNextWrites) {
  ScratchDir scratch;
  scratch.Enter("");
  const HFILE out = _lcreat("hooked", 0);
  ASSERT_GE(out, 0);
  platform::testing::FailNextWrites(2);
  for (int i = 0; i < 2; ++i) {
    errno = 0;
    EXPECT_EQ(_lwrite(out, "abc", 3), static_cast<UINT>(-1));
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_EQ(_lwrite(out, "abc", 3), 3);
  platform::testing::FailNextWrites(5);
  platform::testing::FailNextWrites(0);
  EXPECT_EQ(_lwrite(out, "de", 2), 2);
  // Any cause can be asked for, not only a full disk.
  platform::testing::FailNextWrites(1, EACCES);
  errno = 0;
  EXPECT_EQ(_lwrite(out, "x", 1), static_cast<UINT>(-1));
  EXPECT_EQ(errno, EACCES);
  _lclose(out);
  EXPECT_EQ(ReadFile("hooked"), "abcde");
}

}  // namespace
