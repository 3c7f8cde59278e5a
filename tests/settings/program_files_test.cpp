// KESTREL.CFG and KESTREL.DIR as real files in a scratch directory: a save
// that fails keeps what was there and says why, a save through a link keeps
// the link, and a name that is no file is neither waited on nor read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/comm_settings.h"
#include "platform/core/notes.h"
#include "platform/sys/testing.h"
#include "settings/dial_directory.h"
#include "settings/settings_file.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using testing::GuardedFifo;
using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::WriteFileBytes;

// One of the program's two files, with what reads and writes it.
struct OwnFile {
  const char* name;
  std::size_t size;
  std::function<void()> makeChange;    // changes the live record, so a save differs
  std::function<std::string()> image;  // the live record as the file holds it
  std::function<void()> load;
  std::function<SaveOutcome()> save;
  std::function<bool()> atDefaults;  // the live record is as before any file was read
  const char* instead;               // what the note says happens without the file
};

std::string AsText(const std::uint8_t* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

const OwnFile kFiles[] = {
    {"KESTREL.CFG", cfg::kFileSize, [] { std::strcpy(CommSettings.macros[0], "changed"); },
     [] {
       const SettingsImage image = EncodeSettings(CommSettings);
       return AsText(image.data(), image.size());
     },
     [] { LoadSettings(); }, [] { return SaveSettings(); },
     [] { return EncodeSettings(CommSettings) == EncodeSettings(DefaultSettings()); },
     "the default settings are in use"},
    {"KESTREL.DIR", kDirectoryFileSize, [] { std::strcpy(DialDirectory[3].service, "changed"); },
     [] {
       const DirectoryImage image = EncodeDirectory();
       return AsText(image.data(), image.size());
     },
     [] { ReadDirectoryFile(); }, [] { return WriteDirectoryFile(); },
     [] {
       for (int i = 1; i < kDirectoryEntries; ++i) {
         if (DialDirectory[i].service[0] != '\0') return false;
       }
       return std::strcmp(DialDirectory[0].service, PresetEntry().service) == 0;
     },
     "the directory is shown as without a file"},
};

class ProgramFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { platform::testing::FailNextWrites(0); }
  static void Reset() {
    CommSettings = DefaultSettings();
    for (DialEntry& e : DialDirectory) e = DialEntry{};
    DialDirectory[0] = PresetEntry();
    platform::SetMenuBarNote("");
  }
  // The names in the current directory.
  static std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  ScopedTempDir dir_;
};

TEST_F(ProgramFilesTest, ASaveThatFailsLeavesWhatWasThereAndSaysWhy) {
  struct Failure {
    const char* label;
    std::function<void(const OwnFile&)> setUp;
    const char* cause;  // the message's middle line
    std::function<void(const OwnFile&)> stillThere;
  };
  const Failure failures[] = {
      {"a full disk",
       [](const OwnFile& f) {
         WriteFileBytes(f.name, std::string(f.size, 'o'));
         platform::testing::FailNextWrites(1);
       },
       "Writing failed: No space left on device.",
       [](const OwnFile& f) { EXPECT_EQ(ReadFileBytes(f.name), std::string(f.size, 'o')); }},
      {"a FIFO under the name", [](const OwnFile& f) { ASSERT_EQ(mkfifo(f.name, 0644), 0); },
       "Replacing it failed: not a regular file.",
       [](const OwnFile& f) { EXPECT_TRUE(std::filesystem::is_fifo(f.name)); }},
      {"a directory under the name", [](const OwnFile& f) { std::filesystem::create_directory(f.name); },
       "Replacing it failed: Is a directory.",
       [](const OwnFile& f) { EXPECT_TRUE(std::filesystem::is_empty(f.name)); }},
  };
  for (const OwnFile& file : kFiles) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(file.name) + ", " + failure.label);
      std::filesystem::remove_all(file.name);
      failure.setUp(file);
      file.makeChange();
      const SaveOutcome outcome = file.save();
      platform::testing::FailNextWrites(0);
      EXPECT_FALSE(outcome.saved);
      EXPECT_EQ(outcome.message,
                std::string(file.name) + " was not saved.\n" + failure.cause + "\nNothing on the disk was changed.");
      failure.stillThere(file);
      EXPECT_EQ(Names(), std::set<std::string>{file.name}) << "no temporary file is left";
    }
    std::filesystem::remove_all(file.name);
  }
}

TEST_F(ProgramFilesTest, ASaveThroughALinkReplacesTheLinkedFileAndKeepsTheLink) {
  for (const OwnFile& file : kFiles) {
    SCOPED_TRACE(file.name);
    std::filesystem::create_directories("dotfiles");
    WriteFileBytes(std::string("dotfiles/") + file.name, "old");
    ASSERT_EQ(symlink((std::string("dotfiles/") + file.name).c_str(), file.name), 0);
    file.makeChange();
    const SaveOutcome outcome = file.save();
    EXPECT_TRUE(outcome.saved) << outcome.message;
    EXPECT_TRUE(outcome.message.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(file.name));
    EXPECT_EQ(ReadFileBytes(std::string("dotfiles/") + file.name), file.image());
    EXPECT_EQ(std::filesystem::directory_iterator("dotfiles")->path().filename(), file.name);
    std::filesystem::remove(file.name);
    std::filesystem::remove_all("dotfiles");
  }
}

// Reading a FIFO would wait for a writer, at start-up before the screen is
// drawn; a device would give its bytes as settings. Neither is read.
TEST_F(ProgramFilesTest, ANameThatIsNoFileIsNeitherWaitedOnNorReadAndANoteSaysSo) {
  for (const OwnFile& file : kFiles) {
    struct Case {
      const char* label;
      std::function<void()> setUp;
      const char* cause;
    };
    std::unique_ptr<GuardedFifo> fifo;
    const Case cases[] = {
        {"a FIFO", [&] { fifo = std::make_unique<GuardedFifo>(file.name); }, "not a regular file"},
        {"a link to a device", [&] { ASSERT_EQ(symlink("/dev/zero", file.name), 0); }, "not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(file.name); }, "Is a directory"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file.name) + ", " + c.label);
      Reset();
      c.setUp();
      file.load();
      EXPECT_TRUE(file.atDefaults());
      EXPECT_EQ(platform::MenuBarNote(), std::string(file.name) + " cannot be read (" + c.cause + "): " + file.instead);
      if (fifo) {
        EXPECT_FALSE(fifo->Rescued()) << "the program waited on the FIFO";
      }
      fifo.reset();
      std::filesystem::remove_all(file.name);
    }
    // A missing file is the usual first start: nothing is said.
    Reset();
    file.load();
    EXPECT_TRUE(file.atDefaults());
    EXPECT_EQ(platform::MenuBarNote(), "");
  }
}

}  // namespace
}  // namespace kestrel
