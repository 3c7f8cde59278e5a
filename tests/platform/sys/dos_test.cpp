/*
 * Tests the DOS-style file calls against a real file system: packed date and time stamps, delete
 * and rename, creation of unique names, and path splitting. The tests that touch files work in a
 * ScratchDir under relative names and check the outcome through POSIX calls or by reading the
 * files back. The time tests also hold a LocalTimeZone, since the stamps are in local time. Errors
 * come back in two ways: the file time calls return the error code itself, while delete, rename
 * and create return -1 or HFILE_ERROR and leave the cause in errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/sys/api.h"
#include "platform/sys/testing.h"
#include "scratch_dir.h"

namespace {

using namespace platform;
using sys_test::Exists;
using sys_test::ReadFile;
using sys_test::ScratchDir;
using sys_test::WriteFile;

// Packs years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4. 15
// January 2024 gives 44, 1 and 15, which is 0x582F. Nothing is range-checked, which lets the tests
// build dates such as month 13.
constexpr WORD DosDate(int year, int month, int day) {
  return static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs the hour from bit 11, the minute from bit 5 and half the seconds below that, so odd
// seconds are rounded down. 13:45:30 gives 13, 45 and 15, which is 0x6DAF.
constexpr WORD DosTime(int hour, int minute, int second) {
  return static_cast<WORD>((hour << 11) | (minute << 5) | (second / 2));
}

// Central European time, spelled out so that no time zone files are needed:
// one hour ahead of UTC in winter, two from the last Sunday of March to the
// last Sunday of October.
class LocalTimeZone {
 public:
  LocalTimeZone() {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) previous_ = tz, hadPrevious_ = true;
    // POSIX counts offsets westward, so -1 means one hour ahead of UTC. M3.5.0 is the last Sunday
    // of March, and /3 sets the autumn change at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  ~LocalTimeZone() {
    if (hadPrevious_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string previous_;
  // Tells a TZ that was set but empty from one that was not set at all; previous_ is empty in both
  // cases.
  bool hadPrevious_ = false;
};

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says, so expected times do not rest on the local
  // conversion under test.
  return timegm(&t);
}

time_t ModificationTime(HFILE file) {
  struct stat status {};
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(fstat(file, &status), 0);
  return status.st_mtim.tv_sec;
}

struct TimeCase {
  const char* label;
  int year, month, day, hour, minute, second;
  int utcOffsetHours;  // of the local time zone on that date
};

TEST(DosFileTime, SetThenGetInLocalTimeAcrossBothHalvesOfTheYear) {
  LocalTimeZone zone;
  ScratchDir scratch;
  scratch.Enter("");
  const HFILE file = _lcreat("dated", 0);
  ASSERT_GE(file, 0);
  // The first date, at local midnight, is 23:00 on 31 December 1979 in UTC, so the 1980 limit has
  // to be applied to local time. The last one lies beyond what 32 bits of seconds can hold, even
  // unsigned.
  const std::vector<TimeCase> cases = {
      {"winter", 2024, 1, 15, 13, 45, 30, 1},
      {"summer, last second of the day", 2024, 7, 4, 23, 59, 58, 2},
      {"day after summer time begins", 2023, 3, 27, 1, 30, 0, 2},
      {"leap day", 2000, 2, 29, 12, 0, 2, 1},
      {"first MS-DOS date", 1980, 1, 1, 0, 0, 0, 1},
      {"last MS-DOS date", 2107, 12, 31, 23, 59, 58, 1},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const WORD date = DosDate(c.year, c.month, c.day);
    const WORD time = DosTime(c.hour, c.minute, c.second);
    ASSERT_EQ(DosSetFileTime(file, date, time), 0);
    // The stored time is UTC: 13:45:30 in winter becomes 12:45:30, and 23:59:58 in summer becomes
    // 21:59:58.
    EXPECT_EQ(ModificationTime(file),
              Utc(c.year, c.month, c.day, c.hour, c.minute, c.second) - c.utcOffsetHours * 3600);
    WORD gotDate = 0;
    WORD gotTime = 0;
    ASSERT_EQ(DosGetFileTime(file, &gotDate, &gotTime), 0);
    EXPECT_EQ(gotDate, date);
    EXPECT_EQ(gotTime, time);
  }
  _lclose(file);
}

TEST(DosFileTime, OddSecondsAndTimesTheFormatCannotHold) {
  LocalTimeZone zone;
  ScratchDir scratch;
  scratch.Enter("");
  const HFILE file = _lcreat("dated", 0);
  ASSERT_GE(file, 0);
  WORD date = 0;
  WORD time = 0;

  // 22:58:31 UTC is 23:58:31 local time, which the packed format holds as 23:58:30. UTIME_OMIT
  // leaves the access time alone.
  const struct timespec odd[2] = {{0, UTIME_OMIT}, {Utc(1999, 12, 31, 22, 58, 31), 0}};
  ASSERT_EQ(futimens(file, odd), 0);
  ASSERT_EQ(DosGetFileTime(file, &date, &time), 0);
  EXPECT_EQ(date, DosDate(1999, 12, 31));
  EXPECT_EQ(time, DosTime(23, 58, 30));  // seconds are kept in 2-second steps

  // An hour's offset still leaves this in 1979, before the first year the format can express.
  const struct timespec early[2] = {{0, UTIME_OMIT}, {Utc(1979, 12, 31, 12, 0, 0), 0}};
  ASSERT_EQ(futimens(file, early), 0);
  EXPECT_EQ(DosGetFileTime(file, &date, &time), EOVERFLOW);

  struct BadCase {
    const char* label;
    WORD date;
    WORD time;
  };
  // These values all fit their bit fields, so only a check of their meaning can reject them.
  // February 30 even has a day and a month that are each in range. For second 60 the low field is
  // set to 30 two-second steps.
  const std::vector<BadCase> bad = {
      {"month 0", static_cast<WORD>(DosDate(2001, 1, 1) & ~(0xF << 5)), DosTime(1, 0, 0)},
      {"month 13", DosDate(2001, 13, 1), DosTime(1, 0, 0)},
      {"day 0", DosDate(2001, 5, 0), DosTime(1, 0, 0)},
      {"February 30", DosDate(2001, 2, 30), DosTime(1, 0, 0)},
      {"hour 24", DosDate(2001, 5, 5), DosTime(24, 0, 0)},
      {"minute 60", DosDate(2001, 5, 5), DosTime(1, 60, 0)},
      {"second 60", DosDate(2001, 5, 5), static_cast<WORD>(DosTime(1, 0, 0) | 30)},
  };
  // A refused stamp must leave the file's time as it was, not set it to some normalized date.
  const time_t before = ModificationTime(file);
  for (const BadCase& c : bad) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DosSetFileTime(file, c.date, c.time), EINVAL);
    EXPECT_EQ(ModificationTime(file), before);
  }
  _lclose(file);
  // The descriptor is closed by now, so both calls must report it as bad.
  EXPECT_EQ(DosGetFileTime(file, &date, &time), EBADF);
  EXPECT_EQ(DosSetFileTime(file, DosDate(2001, 1, 1), 0), EBADF);
}

TEST(DosFiles, DeleteAndRenameReplacingTheTarget) {
  ScratchDir scratch;
  scratch.Enter("");
  WriteFile("MR123456", "received");
  WriteFile("REPORT.TXT", "old");
  EXPECT_EQ(DosRename("MR123456", "REPORT.TXT"), 0);
  EXPECT_FALSE(Exists("MR123456"));
  EXPECT_EQ(ReadFile("REPORT.TXT"), "received");
  EXPECT_EQ(DosRename("MR123456", "OTHER"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(DosDelete("REPORT.TXT"), 0);
  EXPECT_FALSE(Exists("REPORT.TXT"));
  EXPECT_EQ(DosDelete("REPORT.TXT"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A rename that must not replace: whatever has the name (a file, a directory,
// a link, dangling or not) stays as it was, and so does the file to rename.
TEST(DosFiles, RenameToANewNameNeverReplacesOrFollows) {
  ScratchDir scratch;
  scratch.Enter("");
  WriteFile("FILE", "theirs");
  WriteFile("target", "linked");
  ASSERT_EQ(symlink("target", "LINK"), 0);
  ASSERT_EQ(symlink("nowhere", "DANGLING"), 0);
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  WriteFile("MR000001", "received");
  for (const char* taken : {"FILE", "LINK", "DANGLING", "DIR"}) {
    SCOPED_TRACE(taken);
    // Cleared so that the EEXIST of the previous round cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(DosRenameNew("MR000001", taken), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile("MR000001"), "received");
  }
  EXPECT_EQ(ReadFile("FILE"), "theirs");
  EXPECT_EQ(ReadFile("target"), "linked");
  EXPECT_FALSE(Exists("nowhere")) << "the dangling link was followed";
  EXPECT_TRUE(std::filesystem::is_directory("DIR"));

  EXPECT_EQ(DosRenameNew("MR000001", "NEW"), 0);
  EXPECT_FALSE(Exists("MR000001"));
  EXPECT_EQ(ReadFile("NEW"), "received");
  // A file that is not there is not renamed, and leaves no claim behind.
  EXPECT_EQ(DosRenameNew("MR000001", "OTHER"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Exists("OTHER"));
}

TEST(UniqueName, ManyNamesAllNewAllDifferent) {
  ScratchDir scratch;
  scratch.Enter("");
  // "MR" and six capitals or digits. (Checked by hand: std::regex draws a
  // false maybe-uninitialized warning from GCC 12 under the sanitizers.)
  const auto shaped = [](const std::string& n) {
    // The length is checked first, which makes begin() + 2 valid. rfind with position 0 only
    // matches at the start.
    return n.size() == 8 && n.rfind("MR", 0) == 0 &&
           std::all_of(n.begin() + 2, n.end(), [](unsigned char c) { return std::isupper(c) || std::isdigit(c); });
  };
  std::set<std::string> names;
  std::vector<HFILE> handles;
  for (int i = 0; i < 300; ++i) {
    // The template is made anew in each round because DosCreateUnique writes the chosen name over
    // the X's.
    char name[] = "MRXXXXXX";
    const HFILE file = DosCreateUnique(name);
    ASSERT_GE(file, 0);
    EXPECT_TRUE(shaped(name)) << name;
    EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
    // The name is written into its own file, so that a file handed out twice would show up when
    // they are read back.
    EXPECT_EQ(_lwrite(file, name, 8), 8);
    handles.push_back(file);
  }
  for (HFILE file : handles) _lclose(file);
  // Each file holds its own name: none was opened twice.
  for (const std::string& name : names) EXPECT_EQ(ReadFile(name), name);
}

// The names tried first are taken by a file, a link to a file and a link to
// nothing: none of them is opened, followed or changed.
TEST(UniqueName, NeverOpensOrFollowsWhatIsAlreadyThere) {
  ScratchDir scratch;
  scratch.Enter("");
  WriteFile("MRAAAAAA", "keep");
  WriteFile("victim", "victim");
  ASSERT_EQ(symlink("victim", "MRBBBBBB"), 0);
  ASSERT_EQ(symlink("wouldbe", "MRCCCCCC"), 0);
  // Fixes the suffixes to be tried, in this order: the first three names are taken, so the call
  // has to move on to DDDDDD.
  platform::testing::SetUniqueNameSuffixes({"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"});

  char name[] = "MRXXXXXX";
  const HFILE file = DosCreateUnique(name);
  ASSERT_GE(file, 0);
  EXPECT_STREQ(name, "MRDDDDDD");
  EXPECT_EQ(_lwrite(file, "new", 3), 3);
  _lclose(file);

  EXPECT_EQ(ReadFile("MRAAAAAA"), "keep");
  EXPECT_EQ(ReadFile("victim"), "victim");
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(Exists("wouldbe"));
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it and miss that the link had been
  // replaced.
  ASSERT_EQ(lstat("MRBBBBBB", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(lstat("MRCCCCCC", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadFile("MRDDDDDD"), "new");
}

TEST(UniqueName, DirectoryOfTheTemplateAndBadTemplates) {
  ScratchDir scratch;
  scratch.Enter("sub");
  scratch.Enter("");
  // A fixed umask makes the expected mode certain: 0666 without the 022 bits is 0644. It is put
  // back before the next ASSERT, which could leave the test early.
  const mode_t previous = umask(022);
  char inSub[] = "sub/MRXXXXXX";
  const HFILE file = DosCreateUnique(inSub);
  umask(previous);
  ASSERT_GE(file, 0);
  _lclose(file);
  EXPECT_EQ(std::string(inSub).substr(0, 6), "sub/MR");
  struct stat status {};
  ASSERT_EQ(stat(inSub, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  struct BadCase {
    std::string name;
    int error;
  };
  // The X's must be six and must end the name: five of them, or a Y after them, is a bad template.
  // A missing directory is reported as such instead.
  const std::vector<BadCase> bad = {
      {"MRXXXXX", EINVAL}, {"MRXXXXXXY", EINVAL}, {"", EINVAL}, {"nodir/MRXXXXXX", ENOENT}};
  for (const BadCase& c : bad) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    errno = 0;
    EXPECT_EQ(DosCreateUnique(name.data()), HFILE_ERROR);
    EXPECT_EQ(errno, c.error);
  }
}

struct SplitCase {
  std::string path;
  std::string dir;
  std::string fname;
  std::string ext;
};

TEST(SplitPath, Parts) {
  const std::string longName(300, 'n');
  // 254 bytes and a two-byte character: the cut falls before the character.
  const std::string cutInside = std::string(254, 'c') + "\xC3\xA9";
  // The last slash stays with the directory, and the extension runs from the last dot of the name,
  // dot included. Dots that begin the name do not start an extension, so .profile and .. are all
  // name, while ..x.y splits at its second run. A name is cut to 255 bytes, and earlier if that
  // would split a character.
  const std::vector<SplitCase> cases = {
      {"/home/user/file.txt", "/home/user/", "file", ".txt"},
      {"file.txt", "", "file", ".txt"},
      {"archive.tar.gz", "", "archive.tar", ".gz"},
      {".profile", "", ".profile", ""},
      {"dir/.profile", "dir/", ".profile", ""},
      {"..x.y", "", "..x", ".y"},
      {"dir.d/name", "dir.d/", "name", ""},
      {"name.", "", "name", "."},
      {"..", "", "..", ""},
      {"/", "/", "", ""},
      {"dir/", "dir/", "", ""},
      {"", "", "", ""},
      {"/tmp/r\xC3\xA9sum\xC3\xA9.d\xC3\xB6"
       "c",
       "/tmp/", "r\xC3\xA9sum\xC3\xA9",
       ".d\xC3\xB6"
       "c"},
      {longName, "", std::string(255, 'n'), ""},
      {cutInside, "", std::string(254, 'c'), ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    // Starts non-empty, so the check below shows that the call really writes an empty drive.
    char drive[MAX_DRIVE] = "?";
    char dir[MAX_DIR];
    char fname[MAX_FNAME];
    char ext[MAX_EXT];
    DosSplitPath(c.path.c_str(), drive, dir, fname, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_EQ(std::string(dir), c.dir);
    EXPECT_EQ(std::string(fname), c.fname);
    EXPECT_EQ(std::string(ext), c.ext);
  }
  // Parts not asked for are not written.
  char ext[MAX_EXT];
  DosSplitPath("a/b.c", nullptr, nullptr, nullptr, ext);
  EXPECT_STREQ(ext, ".c");
}

}  // namespace
