// A file from the line: the name rule alone, the temporary file and the two
// ways of keeping it, on real files in a fresh directory; and the rule as a
// property over many generated names.
#include "xfer/received_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/testing.h"
#include "support/temp_dir.h"
#include "xfer/received_name.h"
#include "xfer/received_name_check.h"

namespace kestrel {
namespace {

using testing::FilesIn;
using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::WriteFileBytes;
using Names = std::vector<std::string>;

// ---- The rule alone --------------------------------------------------------------

struct DiskNameCase {
  // Can hold any byte, NUL included, so a case with an embedded NUL has to build the string with
  // an explicit length.
  std::string announced;
  // Counted in bytes, not characters: with 16, a two-byte é that starts at byte 16 is dropped
  // whole and 15 bytes stay.
  std::size_t maxLength;
  std::string disk;
};

// The part after the last separator is chosen first and judged afterwards. An empty part, "." and
// ".." give an empty result, meaning no usable name, while "..." is an ordinary name whose first
// dot becomes '_'. Control bytes and DEL are replaced one for one, so the length does not change.
TEST(DiskNameFor, KeepsTheLastPartAndReplacesWhatWouldActOnIt) {
  const DiskNameCase cases[] = {
      {"FILE.TXT", 16, "FILE.TXT"},
      {"SUB\\FILE.TXT", 16, "FILE.TXT"},
      {"../../etc/passwd", 16, "passwd"},
      {"C:AUTOEXEC.BAT", 16, "AUTOEXEC.BAT"},
      {"/", 16, ""},
      {"", 16, ""},
      {".", 16, ""},
      {"..", 16, ""},
      {"SUB\\..", 16, ""},
      {"...", 16, "_.."},
      {".bashrc", 16, "_bashrc"},
      {"-rf", 16, "_rf"},
      {"a-b.c.d", 16, "a-b.c.d"},  // only a leading dot or dash is changed
      {std::string("A\x01\x1F\x7F"
                   "B",
                   5),
       16, "A___B"},
      {"\x1B]0;title\x07", 16, "_]0;title_"},
      {std::string("AB\0CD", 5), 16, "AB"},  // the text ends at a NUL
      {"ABCDEFGHIJKLMNOPQRS", 16, "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNO\xC3\xA9", 16, "ABCDEFGHIJKLMNO"},  // é is not cut in half
      {"\xC3\xA9t\xC3\xA9.txt", 16, "\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const DiskNameCase& c : cases) {
    SCOPED_TRACE(c.announced);
    EXPECT_EQ(DiskNameFor(c.announced, c.maxLength), c.disk);
  }
}

struct NumberedCase {
  std::string name;
  unsigned number;
  // A limit for the whole result, digits and extension included.
  std::size_t maxLength;
  std::string numbered;
};

// The base gives way to the digits and the extension stays: "ABCDEFGHIJKL.TXT" with 10 and a limit
// of 16 leaves 16 - 4 - 2 = 10 bytes of base. Six é and ".TX" are 15 bytes, so 2 still fits; 10
// would make 17, and a whole é goes, leaving 15 bytes.
TEST(NumberedName, PutsTheNumberBeforeTheExtensionWithinTheLength) {
  const NumberedCase cases[] = {
      {"FILE.TXT", 2, 16, "FILE2.TXT"},
      {"FILE", 2, 16, "FILE2"},
      {"_bashrc", 2, 16, "_bashrc2"},
      {"A.TAR.GZ", 3, 16, "A.TAR3.GZ"},
      {"ABCDEFGHIJKL.TXT", 2, 16, "ABCDEFGHIJK2.TXT"},
      {"ABCDEFGHIJKL.TXT", 10, 16, "ABCDEFGHIJ10.TXT"},
      {"ABCDEFGHIJKLMNOP", 2, 16, "ABCDEFGHIJKLMNO2"},
      // An extension that leaves no room keeps the base's first character.
      {"A.BCDEFGHIJKLMNO", 2, 16, "A2.BCDEFGHIJKLMN"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.TX", 2, 16,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "2.TX"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.TX", 10, 16,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "10.TX"},
      {"KESTREL.CFG", 2, 79, "KESTREL2.CFG"},
  };
  for (const NumberedCase& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.number));
    const std::string numbered = NumberedName(c.name, c.number, c.maxLength);
    EXPECT_EQ(numbered, c.numbered);
    EXPECT_LE(numbered.size(), c.maxLength);
  }
}

// The whole name must match, with only the case ignored. A numbered name such as KESTREL2.CFG is
// therefore free to be used for a received file.
TEST(IsProgramFileName, KnowsTheProgramsOwnFilesInAnyCase) {
  for (const char* own : {"KESTREL.CFG", "kestrel.cfg", "Kestrel.Dir", "KESTREL.DIR"}) {
    EXPECT_TRUE(IsProgramFileName(own)) << own;
  }
  for (const char* other : {"KESTREL.CF", "KESTREL.CFG.", "KESTREL2.CFG", "XKESTREL.DIR", ""}) {
    EXPECT_FALSE(IsProgramFileName(other)) << other;
  }
}

// ---- The temporary file and keeping it --------------------------------------------

bool IsTemporaryName(const std::string& name) { return name.size() == 8 && name.rfind("MR", 0) == 0; }

// Keeps the permission bits with set-id and sticky, and drops the file type. A path that cannot be
// read gives 0, which a comparison with a real mode then fails on.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ReceivedFile, IsWrittenBesideItsNameAndReplacesTheChosenFileOnlyWhenKept) {
  // Must come before any relative path is used, since the names below are all resolved in this
  // fresh directory.
  ScopedTempDir here;
  ASSERT_EQ(mkdir("down", 0755), 0);
  WriteFileBytes("down/GOT.BIN", "old");
  // chmod sets the mode exactly, whatever the umask, so the check after the replacement has a
  // known value to compare with.
  ASSERT_EQ(chmod("down/GOT.BIN", 0600), 0);
  {
    // The inner block ends the object's life before the checks, so they also show that its
    // destructor leaves a kept file alone.
    ReceivedFile file;
    ASSERT_TRUE(file.Create("down"));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(file.TemporaryName().rfind("down/MR", 0), 0u) << file.TemporaryName();
    ASSERT_TRUE(file.Write("new ", 4));
    ASSERT_TRUE(file.Write("data", 4));
    EXPECT_EQ(ReadFileBytes("down/GOT.BIN"), "old") << "the chosen file is not touched before the end";
    ASSERT_TRUE(file.KeepAs("down/GOT.BIN"));
  }
  EXPECT_EQ(ReadFileBytes("down/GOT.BIN"), "new data");
  EXPECT_EQ(ModeOf("down/GOT.BIN"), 0600u) << "the replaced file's permissions carry over";
  // Comparing the full listing proves that no temporary name is left beside the kept one.
  EXPECT_EQ(FilesIn("down"), Names{"GOT.BIN"});
  EXPECT_EQ(FilesIn("."), Names{"down"});
}

TEST(ReceivedFile, ThatIsNotKeptLeavesNothing) {
  ScopedTempDir here;
  WriteFileBytes("GOT.BIN", "old");
  {
    ReceivedFile discarded;
    // An empty directory name means the current directory, as "." does for the second object.
    ASSERT_TRUE(discarded.Create(""));
    ASSERT_TRUE(discarded.Write("x", 1));
    discarded.Discard();
    EXPECT_EQ(FilesIn("."), Names{"GOT.BIN"});
    // A failed keep must also leave the existing GOT.BIN alone; its contents are checked at the
    // end.
    EXPECT_FALSE(discarded.KeepAs("GOT.BIN")) << "nothing left to keep";

    ReceivedFile dropped;  // neither kept nor discarded: its end deletes it
    ASSERT_TRUE(dropped.Create("."));
    ASSERT_TRUE(dropped.Write("y", 1));
    // GOT.BIN and the temporary file of the second object; that of the first is already gone.
    EXPECT_EQ(FilesIn(".").size(), 2u);
  }
  EXPECT_EQ(FilesIn("."), Names{"GOT.BIN"});
  EXPECT_EQ(ReadFileBytes("GOT.BIN"), "old");
}

TEST(ReceivedFile, UnfinishedFilesAreDiscardedWhenTheProgramEndsAndKeptOnesStay) {
  ScopedTempDir here;
  // All three objects outlive the call under test, so the files that vanish are removed by that
  // call and not by a destructor.
  ReceivedFile kept;
  ASSERT_TRUE(kept.Create(""));
  ASSERT_TRUE(kept.Write("k", 1));
  ASSERT_TRUE(kept.KeepAs("KEPT.BIN"));
  ReceivedFile first;
  ASSERT_TRUE(first.Create(""));
  ASSERT_TRUE(first.Write("1", 1));
  ReceivedFile second;
  ASSERT_TRUE(second.Create(""));
  // KEPT.BIN and two temporary files. The second one was never written to, and an empty file
  // counts as unfinished too.
  ASSERT_EQ(FilesIn(".").size(), 3u);

  // Takes no object, so the unfinished files have to be known outside their objects, and keeping a
  // file has to end that; otherwise KEPT.BIN would go as well.
  DiscardUnfinishedReceivedFiles();

  EXPECT_EQ(FilesIn("."), Names{"KEPT.BIN"});
  EXPECT_EQ(ReadFileBytes("KEPT.BIN"), "k");
  EXPECT_FALSE(first.Write("more", 4)) << "a discarded file takes nothing more";
}

TEST(ReceivedFile, FailuresCarryTheirCause) {
  ScopedTempDir here;
  {
    ReceivedFile nowhere;
    EXPECT_FALSE(nowhere.Create("no-such-directory"));
    EXPECT_EQ(nowhere.Error(), ENOENT);
    // Writing without a file must fail without replacing the cause that Create recorded.
    EXPECT_FALSE(nowhere.Write("x", 1));
    EXPECT_EQ(nowhere.Error(), ENOENT) << "the write tells why there is no file";
  }
  {
    ReceivedFile denied;
    ASSERT_TRUE(denied.Create(""));
    // Set after Create, right before the one write that is to fail.
    platform::testing::FailNextWrites(1, EACCES);
    EXPECT_FALSE(denied.Write("x", 1));
    // Clears a failure that was not used up, so that it cannot hit a later write.
    platform::testing::FailNextWrites(0);
    EXPECT_EQ(denied.Error(), EACCES);
  }
  {
    // A name that is no regular file is not replaced: the data stay under
    // the temporary name, and the FIFO as it was.
    ASSERT_EQ(mkfifo("PIPE", 0600), 0);
    ReceivedFile file;
    ASSERT_TRUE(file.Create(""));
    ASSERT_TRUE(file.Write("data", 4));
    EXPECT_FALSE(file.KeepAs("PIPE"));
    EXPECT_EQ(file.Error(), ENXIO);
    struct stat info {};
    // lstat looks at the name itself, so a link put in the FIFO's place would not pass for it.
    ASSERT_EQ(lstat("PIPE", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(ReadFileBytes(file.TemporaryName()), "data");
  }
  // Counted after the destructors ran: the file whose write failed is deleted, but the one whose
  // KeepAs failed stays, so received data are not lost with the object.
  EXPECT_EQ(FilesIn(".").size(), 2u);  // the FIFO and the data left for the user
}

struct AnnouncedCase {
  const char* name;
  // Files put in the directory beforehand; each holds "old " and its own name, so a replaced one
  // is noticed.
  Names before;
  std::string announced;
  // Empty when the file is to stay under its temporary name, which the test cannot know
  // beforehand.
  std::string keptAs;
  // With an empty keptAs this is only the start of the note; the test adds the temporary name and
  // the closing "\r".
  std::string note;
};

// The announced name is tried first, then numbers from 2 upwards: with NEW.TXT, NEW2.TXT and
// NEW3.TXT taken, NEW4.TXT is the first free one. A program file's name is passed over even in an
// empty directory, and its note then does not say "exists".
TEST(ReceivedFile, AnAnnouncedNameTakesTheFirstFreeNameInTheFilesDirectory) {
  const AnnouncedCase cases[] = {
      {"a free name is taken as it is", {}, "NEW.TXT", "NEW.TXT", ""},
      {"the directory part goes without a word", {}, "A/B/NEW.TXT", "NEW.TXT", ""},
      {"a taken name gets a number", {"NEW.TXT"}, "NEW.TXT", "NEW2.TXT", "\rNEW.TXT exists: received as NEW2.TXT\r"},
      {"so do the numbered ones",
       {"NEW.TXT", "NEW2.TXT", "NEW3.TXT"},
       "NEW.TXT",
       "NEW4.TXT",
       "\rNEW.TXT exists: received as NEW4.TXT\r"},
      {"the program's files are never taken",
       {},
       "kestrel.cfg",
       "kestrel2.cfg",
       "\rkestrel.cfg: received as kestrel2.cfg\r"},
      {"no name of its own: the temporary name stays", {}, "..", "", "\rNo usable file name: received as "},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir here;
    ASSERT_EQ(mkdir("in", 0755), 0);
    for (const std::string& name : c.before) WriteFileBytes("in/" + name, "old " + name);
    ReceivedFile file;
    // Given with its slash here and without one in an earlier test; both forms must work.
    ASSERT_TRUE(file.Create("in/"));
    ASSERT_TRUE(file.Write("payload", 7));
    const KeptFile kept = file.KeepAnnounced(c.announced, 16);
    EXPECT_TRUE(kept.kept);
    if (c.keptAs.empty()) {
      EXPECT_TRUE(IsTemporaryName(kept.name)) << kept.name;
      EXPECT_EQ(kept.note, c.note + kept.name + "\r");
    } else {
      EXPECT_EQ(kept.name, c.keptAs);
      EXPECT_EQ(kept.note, c.note);
    }
    // The returned name has no directory part, so the directory is put before it here.
    EXPECT_EQ(ReadFileBytes("in/" + kept.name), "payload");
    for (const std::string& name : c.before) EXPECT_EQ(ReadFileBytes("in/" + name), "old " + name);
    // One file more than before: the temporary name was given up, or is itself the kept name.
    EXPECT_EQ(FilesIn("in").size(), c.before.size() + 1);
    EXPECT_EQ(FilesIn("."), Names{"in"});
  }
}

TEST(ReceivedFile, AFileThatCouldNotBeMadeIsNotKeptAndSaysWhy) {
  ScopedTempDir here;
  ReceivedFile file;
  EXPECT_FALSE(file.Create("missing/"));
  // Keeping after a failed Create is allowed: it reports the recorded cause as text and makes no
  // file.
  const KeptFile kept = file.KeepAnnounced("EMPTY.TXT", 16);
  EXPECT_FALSE(kept.kept);
  EXPECT_EQ(kept.note, "\rWrite error (No such file or directory)\r");
  EXPECT_TRUE(FilesIn(".").empty());
}

// ---- The rule as a property ------------------------------------------------------

// Names of 17 bytes, as the header's field holds them, drawn mostly from the
// bytes the rule is about, so that most of them meet it somewhere.
std::vector<std::array<std::uint8_t, kHeaderNameSize>> GeneratedNames(unsigned count, unsigned seed) {
  // Holds separators, a leading dot or dash, control bytes and parts of UTF-8 characters, which in
  // random order are often malformed. The array's own terminator is cut off below and one NUL is
  // added on purpose.
  static constexpr char kMarks[] = "./\\:-_ \x01\x1B\x1F\x7F\x80\xC3\xA9\xFF";
  static const std::string kInteresting =
      std::string(kMarks, sizeof kMarks - 1) + std::string(1, '\0') + "KESTRELCFGDIkestrelcfgdi0123456789";
  // A fixed seed and plain remainders, without a library distribution, give the same names on
  // every platform, so a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<std::array<std::uint8_t, kHeaderNameSize>> names;
  for (unsigned i = 0; i < count; ++i) {
    std::array<std::uint8_t, kHeaderNameSize> field{};
    // From 0 to the full field: a name that fills it may have no NUL at all, while shorter ones
    // are followed by the zeros set above.
    const std::size_t length = random() % (kHeaderNameSize + 1);
    for (std::size_t k = 0; k < length; ++k) {
      // One byte in four may have any value; the others come from the list.
      const unsigned pick = random() % 4;
      field[k] = pick == 0 ? static_cast<std::uint8_t>(random() & 0xFF)
                           : static_cast<std::uint8_t>(kInteresting[random() % kInteresting.size()]);
    }
    names.push_back(field);
  }
  // And the names the rule is about, whole.
  for (const char* named : {"KESTREL.CFG", "kestrel.dir", ".bashrc", ".", "..", "-rf", "A/../../B", "\\\\server\\share",
                            "ABCDEFGHIJKL.TXT", "ABCDEFGHIJKLMNOP", "A.BCDEFGHIJKLMNO"}) {
    std::array<std::uint8_t, kHeaderNameSize> field{};
    std::memcpy(field.data(), named, std::min(std::strlen(named), field.size()));
    names.push_back(field);
  }
  return names;
}

TEST(ReceivedNameProperty, AnyNameFromTheLineLandsInTheDirectoryAsANewFileWithoutDotOrControlBytes) {
  ScopedTempDir sandbox;
  ASSERT_EQ(mkdir("download", 0755), 0);
  // The loop moves between the two directories, so both must be reachable from either.
  const std::string download = sandbox.path() + "/download";
  int checked = 0;
  for (const auto& field : GeneratedNames(3000, 15)) {
    ASSERT_EQ(chdir(download.c_str()), 0);
    std::uint8_t raw[kHeaderNameSize];
    std::memcpy(raw, field.data(), sizeof raw);
    // Works in the current directory and returns an empty text when nothing was broken.
    const std::string broken = testing::CheckReceivedName(raw);
    ASSERT_EQ(broken, "");
    // Back out before the directory is listed and removed; otherwise the process would stand in a
    // deleted directory.
    ASSERT_EQ(chdir(sandbox.path().c_str()), 0);
    ASSERT_EQ(FilesIn("."), Names{"download"}) << "a file landed outside the receiving directory";
    // Starts each name with an empty directory, so that files left by one cannot change the name
    // the next one gets.
    std::filesystem::remove_all(download);
    ASSERT_EQ(mkdir("download", 0755), 0);
    ++checked;
  }
  // The generator adds 11 fixed names to the 3000, so 3011 are expected; the bound guards against
  // a loop that checked next to nothing.
  EXPECT_GE(checked, 3000);
}

}  // namespace
}  // namespace kestrel
