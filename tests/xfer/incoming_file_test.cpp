// A file of a batch kept under the name its sender gave: what counts as a
// name already in use (so that the file is kept beside it, numbered), on real
// files in a fresh directory, and the same in a directory whose path is long.
#include "xfer/incoming_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using testing::FilesIn;
using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::WriteFileBytes;
using Names = std::vector<std::string>;

// Receives contents into a temporary file and keeps it as name.
std::string ReceiveAndKeep(const std::string& name, const std::string& contents) {
  IncomingFile file;
  EXPECT_TRUE(file.Create("YRXXXXXX"));
  EXPECT_TRUE(file.Write(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
  const std::string kept = file.Keep(name, false);
  EXPECT_EQ(file.error(), 0) << name;
  return kept;
}

enum class Existing { kNothing, kFile, kUnreadableFile, kDirectory, kFifo, kLinkToFile, kDanglingLink };

struct InUseCase {
  const char* what;
  Existing existing;
  std::string kept;  // the name the received file gets
};

void MakeExisting(Existing existing, const std::string& name) {
  switch (existing) {
    case Existing::kNothing: break;
    case Existing::kFile: WriteFileBytes(name, "old"); break;
    case Existing::kUnreadableFile:
      WriteFileBytes(name, "old");
      ASSERT_EQ(chmod(name.c_str(), 0), 0);
      break;
    case Existing::kDirectory: ASSERT_EQ(mkdir(name.c_str(), 0700), 0); break;
    case Existing::kFifo: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
    case Existing::kLinkToFile:
      WriteFileBytes("target", "old");
      ASSERT_EQ(symlink("target", name.c_str()), 0);
      break;
    case Existing::kDanglingLink: ASSERT_EQ(symlink("nowhere", name.c_str()), 0); break;
  }
}

const InUseCase kInUseCases[] = {
    {"nothing", Existing::kNothing, "GOT.DAT"},
    {"a file", Existing::kFile, "GOT2.DAT"},
    {"a file that cannot be read", Existing::kUnreadableFile, "GOT2.DAT"},
    {"a directory", Existing::kDirectory, "GOT2.DAT"},
    {"a FIFO", Existing::kFifo, "GOT2.DAT"},
    {"a link to a file", Existing::kLinkToFile, "GOT2.DAT"},
    // A link that leads nowhere holds no file: the received one takes its place.
    {"a link that leads nowhere", Existing::kDanglingLink, "GOT.DAT"},
};

void ExpectKeptBesideWhatIsThere(const InUseCase& c) {
  MakeExisting(c.existing, "GOT.DAT");
  EXPECT_EQ(ReceiveAndKeep("GOT.DAT", "new"), c.kept) << c.what;
  EXPECT_EQ(ReadFileBytes(c.kept), "new") << c.what;
  if (c.existing == Existing::kFile || c.existing == Existing::kLinkToFile) {
    EXPECT_EQ(ReadFileBytes("GOT.DAT"), "old") << c.what;
  }
  for (const std::string& name : FilesIn(".")) EXPECT_NE(name.rfind("YR", 0), 0u) << c.what << ": " << name;
}

TEST(IncomingFileKeep, KeepsTheFileBesideAnyNameInUse) {
  for (const InUseCase& c : kInUseCases) {
    ScopedTempDir dir;
    ExpectKeptBesideWhatIsThere(c);
  }
}

// The current directory's path may be longer than any path the program's file
// records hold: a name in it is still free or in use by what stands there.
TEST(IncomingFileKeep, KeepsTheFileInADirectoryWithALongPath) {
  for (const InUseCase& c : kInUseCases) {
    ScopedTempDir dir;
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e');
    std::filesystem::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    ASSERT_GT(std::filesystem::current_path().string().size(), 200u);
    ExpectKeptBesideWhatIsThere(c);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
}

TEST(IncomingFileKeep, NumbersBeforeTheExtensionPastEveryNameInUse) {
  ScopedTempDir dir;
  WriteFileBytes("LOG.TXT", "1");
  WriteFileBytes("LOG2.TXT", "2");
  ASSERT_EQ(mkdir("LOG3.TXT", 0700), 0);
  WriteFileBytes("README", "r");
  EXPECT_EQ(ReceiveAndKeep("LOG.TXT", "new"), "LOG4.TXT");
  EXPECT_EQ(ReceiveAndKeep("README", "new"), "README2");
  EXPECT_EQ(FilesIn("."), (Names{"LOG.TXT", "LOG2.TXT", "LOG3.TXT", "LOG4.TXT", "README", "README2"}));
}

}  // namespace
}  // namespace kestrel
