// Replacing a file whole: real files, links, a FIFO and a full disk in a
// scratch directory.
#include "platform/sys/replace_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/sys/api.h"
#include "platform/sys/testing.h"
#include "scratch_dir.h"
#include "support/guarded_fifo.h"

namespace {

using namespace platform;
using kestrel::testing::GuardedFifo;
using sys_test::ReadFile;
using sys_test::ScratchDir;
using sys_test::WriteFile;

const std::string kNew = "the new contents";

// Every name under the scratch root, directories and links included, so that
// a temporary file left behind shows. Links are listed, never followed.
void AddTree(const std::string& root, const std::string& relative, std::set<std::string>& names) {
  DIR* dir = opendir((relative.empty() ? root : root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    names.insert(path);
    struct stat status {};
    if (lstat((root + "/" + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      AddTree(root, path, names);
    }
  }
  closedir(dir);
}

std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> names;
  AddTree(root, "", names);
  return names;
}

std::string LinkText(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

mode_t Permissions(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct ReplaceCase {
  const char* label;
  std::function<void(const std::string& root)> setUp;
  const char* name;                                    // what is replaced, relative to the root (the current directory)
  int error;                                           // 0: replaced
  const char* file;                                    // the file that must hold the new contents afterwards (error 0)
  std::set<std::string> tree;                          // every name under the root afterwards
  std::function<void(const std::string& root)> check;  // more to look at, or null
};

TEST(ReplaceFile, WritesTheFileALinkLeadsToAndRefusesWhatIsNoFile) {
  const ReplaceCase cases[] = {
      {"a new file", [](const std::string&) {}, "KESTREL.CFG", 0, "KESTREL.CFG", {"KESTREL.CFG"}, nullptr},
      {"an old file keeps its permission bits",
       [](const std::string&) {
         WriteFile("KESTREL.CFG", "old");
         chmod("KESTREL.CFG", 0604);
       },
       "KESTREL.CFG",
       0,
       "KESTREL.CFG",
       {"KESTREL.CFG"},
       [](const std::string&) { EXPECT_EQ(Permissions("KESTREL.CFG"), 0604u); }},
      {"a relative link stays and its target is replaced",
       [](const std::string&) {
         std::filesystem::create_directory("dotfiles");
         WriteFile("dotfiles/KESTREL.CFG", "old");
         symlink("dotfiles/KESTREL.CFG", "KESTREL.CFG");
       },
       "KESTREL.CFG",
       0,
       "dotfiles/KESTREL.CFG",
       {"KESTREL.CFG", "dotfiles", "dotfiles/KESTREL.CFG"},
       [](const std::string&) { EXPECT_EQ(LinkText("KESTREL.CFG"), "dotfiles/KESTREL.CFG"); }},
      {"links in a chain, one absolute, one relative to its own directory",
       [](const std::string& root) {
         std::filesystem::create_directories("a/b");
         WriteFile("a/b/real", "old");
         symlink("b/real", "a/second");
         symlink((root + "/a/second").c_str(), "KESTREL.DIR");
       },
       "KESTREL.DIR",
       0,
       "a/b/real",
       {"KESTREL.DIR", "a", "a/b", "a/b/real", "a/second"},
       [](const std::string& root) {
         EXPECT_EQ(LinkText("KESTREL.DIR"), root + "/a/second");
         EXPECT_EQ(LinkText("a/second"), "b/real");
       }},
      {"a link to no file yet makes that file",
       [](const std::string&) {
         std::filesystem::create_directory("kept");
         symlink("kept/KESTREL.CFG", "KESTREL.CFG");
       },
       "KESTREL.CFG",
       0,
       "kept/KESTREL.CFG",
       {"KESTREL.CFG", "kept", "kept/KESTREL.CFG"},
       nullptr},
      {"links in a loop",
       [](const std::string&) {
         symlink("two", "one");
         symlink("one", "two");
       },
       "one",
       ELOOP,
       nullptr,
       {"one", "two"},
       nullptr},
      {"a directory",
       [](const std::string&) { std::filesystem::create_directory("KESTREL.CFG"); },
       "KESTREL.CFG",
       EISDIR,
       nullptr,
       {"KESTREL.CFG"},
       [](const std::string&) { EXPECT_TRUE(std::filesystem::is_directory("KESTREL.CFG")); }},
      {"a link to a device",
       [](const std::string&) { symlink("/dev/null", "KESTREL.CFG"); },
       "KESTREL.CFG",
       ENXIO,
       nullptr,
       {"KESTREL.CFG"},
       [](const std::string&) { EXPECT_EQ(LinkText("KESTREL.CFG"), "/dev/null"); }},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir scratch;
    scratch.Enter("");
    c.setUp(scratch.Root());
    const ReplaceResult result = ReplaceFile(c.name, kNew.data(), kNew.size());
    EXPECT_EQ(result.error, c.error) << result.step;
    if (c.error == 0) {
      EXPECT_STREQ(result.step, "");
      EXPECT_EQ(ReadFile(c.file), kNew);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.file)));
    } else {
      EXPECT_STRNE(result.step, "");
    }
    EXPECT_EQ(Tree(scratch.Root()), c.tree);
    if (c.check) c.check(scratch.Root());
  }
}

// A FIFO under the name is refused without being opened: a save must not wait
// for a reader that never comes, nor put a file in the FIFO's place.
TEST(ReplaceFile, AFifoIsRefusedWithoutWaiting) {
  ScratchDir scratch;
  scratch.Enter("");
  GuardedFifo fifo("KESTREL.DIR");
  ASSERT_TRUE(fifo.Made());
  const ReplaceResult result = ReplaceFile("KESTREL.DIR", kNew.data(), kNew.size());
  EXPECT_EQ(result.error, ENXIO);
  EXPECT_FALSE(fifo.Rescued());
  EXPECT_TRUE(std::filesystem::is_fifo("KESTREL.DIR"));
  EXPECT_EQ(Tree(scratch.Root()), std::set<std::string>{"KESTREL.DIR"});
}

// A file written whole elsewhere takes an old one's place in one step, with
// its permissions (never its set-id bits); a name that is no file is refused,
// and a link there is replaced, not followed.
TEST(ReplaceWithFile, PutsAWholeFileInThePlaceOfTheOldOne) {
  struct Case {
    const char* label;
    std::function<void()> setUp;
    int error;
    mode_t mode;         // of GOT afterwards, when replaced
    const char* target;  // what the link led to, which must be as it was
  };
  const Case cases[] = {
      {"a new name", [] {}, 0, 0, nullptr},
      {"an old file, private",
       [] {
         WriteFile("GOT", "old");
         chmod("GOT", 0600);
       },
       0, 0600, nullptr},
      {"an old file, set-id",
       [] {
         WriteFile("GOT", "old");
         chmod("GOT", 06755);
       },
       0, 0755, nullptr},
      {"a link",
       [] {
         WriteFile("other", "linked");
         symlink("other", "GOT");
       },
       0, 0, "other"},
      {"a directory", [] { mkdir("GOT", 0755); }, EISDIR, 0, nullptr},
      {"a FIFO", [] { mkfifo("GOT", 0600); }, ENXIO, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir scratch;
    scratch.Enter("");
    c.setUp();
    char temporary[] = "MRXXXXXX";
    const HFILE file = DosCreateUnique(temporary);
    ASSERT_GE(file, 0);
    ASSERT_EQ(_lwrite(file, kNew.data(), static_cast<UINT>(kNew.size())), kNew.size());
    const ReplaceResult result = ReplaceWithFile(file, temporary, "GOT");
    EXPECT_EQ(result.error, c.error) << result.step;
    EXPECT_NE(close(file), 0) << "the handle is closed in every case";
    if (c.error == 0) {
      EXPECT_EQ(ReadFile("GOT"), kNew);
      EXPECT_FALSE(sys_test::Exists(temporary));
      struct stat status {};
      ASSERT_EQ(lstat("GOT", &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      if (c.mode != 0) {
        EXPECT_EQ(status.st_mode & 07777, c.mode);
      }
    } else {
      EXPECT_EQ(ReadFile(temporary), kNew) << "the data stay where they were";
    }
    if (c.target != nullptr) {
      EXPECT_EQ(ReadFile(c.target), "linked");
    }
  }
}

TEST(ReplaceFile, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir scratch;
  scratch.Enter("");
  const std::string old(1470, 'o');
  WriteFile("KESTREL.CFG", old);
  platform::testing::FailNextWrites(1);
  const ReplaceResult result = ReplaceFile("KESTREL.CFG", kNew.data(), kNew.size());
  platform::testing::FailNextWrites(0);
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_STREQ(result.step, "writing");
  EXPECT_EQ(ReadFile("KESTREL.CFG"), old);
  EXPECT_EQ(Tree(scratch.Root()), std::set<std::string>{"KESTREL.CFG"});
}

// A directory the user may not write into takes no temporary file; the old
// file stays. Root may write anywhere, so as root this runs in a child that
// has given up its privileges.
TEST(ReplaceFile, ADirectoryThatTakesNoNewFileLeavesTheOldOne) {
  ScratchDir scratch;
  scratch.Enter("locked");
  WriteFile("KESTREL.CFG", "old");
  chmod("KESTREL.CFG", 0666);
  ASSERT_EQ(chmod(".", 0555), 0);
  auto attempt = []() -> int {
    const ReplaceResult result = ReplaceFile("KESTREL.CFG", kNew.data(), kNew.size());
    if (result.error != EACCES) return 10;
    if (std::string(result.step) != "creating a temporary file beside it") return 11;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  chmod(".", 0755);
  EXPECT_EQ(ReadFile("KESTREL.CFG"), "old");
  EXPECT_EQ(Tree(scratch.Root() + "/locked"), std::set<std::string>{"KESTREL.CFG"});
}

}  // namespace
