/*
 * Runs the directory list box calls (DlgDirList, DlgDirSelect) and the pattern and listing
 * functions beneath them against a real directory tree. The pattern test needs no window; the
 * others share a fixture that builds the tree under /tmp, makes it the current directory and opens
 * a dialog with a list box (212) and a static (211). The current directory is both input and
 * result, as a path in the file spec moves the whole process there. Tests therefore read back the
 * list, the rewritten spec buffer and getcwd together.
 */
#include "platform/win/dirlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "test_support.h"

namespace {

using namespace wintest;
using namespace platform;
namespace t = platform::testing;

// Case is ignored both ways, and a name without a dot counts as having an empty extension: "*.*"
// takes "noext" and "READ.*" takes "read".
TEST(DirPatterns, MatchLikeMsDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "noext", true},       {"*.*", "a.b.c", true}, {"*.TXT", "read.txt", true}, {"*.txt", "READ.TXT", true},
      {"*.txt", "read.doc", false}, {"?.c", "a.c", true},   {"?.c", "ab.c", false},      {"READ.*", "read", true},
      {"read.*", "reader", false},  {"a*z", "abcz", true},  {"a*z", "abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  EXPECT_FALSE(win::IsValidPattern(""));
  EXPECT_FALSE(win::IsValidPattern("a\tb"));
  EXPECT_TRUE(win::IsValidPattern("*.*"));
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Sizes are in dialog units, four to a cell across, so the static's 60 units make 15 cells.
// LBS_SORT gives the list a fixed order, which the tests rely on when they compare whole lists or
// select by index.
constexpr DialogItemTemplate kItems[] = {
    {"STATIC", "", 211, kChild | SS_LEFT, 4, 4, 60, 8},
    {"LISTBOX", "", 212, kChild | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY | WS_TABSTOP, 4, 16, 100, 90},
};
constexpr DialogTemplate kDialogs[] = {{"FILES", WS_POPUP | WS_DLGFRAME, 0, 0, 160, 120, nullptr, kItems}};
const ResourceTable kTable{{}, kDialogs, {}};

class DirList : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestrel-dirlist-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdir below makes one level only, so "sub/inner.txt" has to come before "sub/deeper/x". Its
    // failure on a directory that already exists is expected and ignored.
    for (const char* f : {"a.txt", "B.TXT", "noext", ".hidden", "sub/inner.txt", "sub/deeper/x"}) {
      const std::string path = root_ + "/" + f;
      const std::string dir = path.substr(0, path.rfind('/'));
      mkdir(dir.c_str(), 0700);
      std::ofstream(path) << "x";
    }
    mkdir((root_ + "/Zdir").c_str(), 0700);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // CreateDialog finds "FILES" through this table, so it must be set first.
    SetResourceTable(&kTable);
    main_ = MakeMainWindow();
    dialog_ = CreateDialog(0, "FILES", main_, nullptr);
    ASSERT_NE(dialog_, 0);
  }
  void TearDown() override {
    // Tests may end in a subdirectory, so go back before the tree is removed and the next test
    // starts.
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendDlgItemMessage(dialog_, 212, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      char text[256];
      SendDlgItemMessage(dialog_, 212, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  std::string Cwd() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
  }
  std::string saved_, root_;
  HWND main_ = 0, dialog_ = 0;
};

TEST_F(DirList, ListsFilesAndDirectoriesAndShowsTheDirectory) {
  char filespec[96] = "*.*";
  ASSERT_EQ(DlgDirList(dialog_, filespec, 212, 211, DDL_DIRECTORY | DDL_DRIVES), 1);
  EXPECT_STREQ(filespec, "*.*");
  // No drive entries appear although DDL_DRIVES is given, and ".hidden" stays out without
  // DDL_HIDDEN. The order ignores case: "[sub]" precedes "[Zdir]".
  EXPECT_EQ(Entries(), (std::vector<std::string>{"[..]", "[sub]", "[Zdir]", "a.txt", "B.TXT", "noext"}));
  char shown[128];
  GetDlgItemText(dialog_, 211, shown, sizeof shown);
  // The static is 15 cells wide: the directory is cut from the left.
  const std::string tail = root_.substr(root_.size() - 14);
  // The ellipsis takes one cell and leaves 14, so a root of 27 characters shows as "…dirlist-" and
  // its six random ones.
  EXPECT_EQ(std::string(shown), "…" + tail);

  char pattern[96] = "*.TXT";
  ASSERT_EQ(DlgDirList(dialog_, pattern, 212, 211, 0), 1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "B.TXT"}));
}

TEST_F(DirList, PathPartChangesDirectoryAndLeavesThePattern) {
  char filespec[96] = "sub/*.*";
  ASSERT_EQ(DlgDirList(dialog_, filespec, 212, 211, DDL_DIRECTORY), 1);
  EXPECT_STREQ(filespec, "*.*");
  EXPECT_EQ(Cwd(), root_ + "/sub");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"[..]", "[deeper]", "inner.txt"}));
  char up[96] = "../*.txt";
  // DDL_EXCLUSIVE drops plain files, even a.txt, which fits the pattern. Directories are listed
  // whatever the pattern: "[sub]" does not fit "*.txt".
  ASSERT_EQ(DlgDirList(dialog_, up, 212, 211, DDL_DIRECTORY | DDL_EXCLUSIVE), 1);
  EXPECT_EQ(Cwd(), root_);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"[..]", "[sub]", "[Zdir]"}));
}

TEST_F(DirList, FailsAndChangesNothingForAMissingDirectoryOrBadPattern) {
  char first[96] = "*.*";
  ASSERT_EQ(DlgDirList(dialog_, first, 212, 211, DDL_DIRECTORY), 1);
  const std::vector<std::string> before = Entries();
  // In turn: a directory that does not exist, a file used as one, and a control character in the
  // pattern.
  for (const char* bad : {"nope/*.*", "a.txt/*.*", "bad\x01pattern"}) {
    char filespec[96];
    std::snprintf(filespec, sizeof filespec, "%s", bad);
    EXPECT_EQ(DlgDirList(dialog_, filespec, 212, 211, DDL_DIRECTORY), 0) << bad;
    EXPECT_STREQ(filespec, bad);
    EXPECT_EQ(Cwd(), root_);
    EXPECT_EQ(Entries(), before);
  }
}

TEST_F(DirList, SelectTellsDirectoriesFromFiles) {
  char filespec[96] = "*.*";
  DlgDirList(dialog_, filespec, 212, 0, DDL_DIRECTORY);
  char out[96];
  // FALSE means either a file or no selection; only the text in out tells them apart.
  EXPECT_FALSE(DlgDirSelect(dialog_, out, 212));  // nothing selected
  EXPECT_STREQ(out, "");
  SendDlgItemMessage(dialog_, 212, LB_SETCURSEL, 1, 0);
  EXPECT_TRUE(DlgDirSelect(dialog_, out, 212));
  // The brackets go and a slash is added, so a pattern can be appended directly: "sub/" and "*.*"
  // make a spec DlgDirList accepts.
  EXPECT_STREQ(out, "sub/");
  SendDlgItemMessage(dialog_, 212, LB_SETCURSEL, 0, 0);
  EXPECT_TRUE(DlgDirSelect(dialog_, out, 212));
  EXPECT_STREQ(out, "../");
  // Indexes follow the sorted list: [..], [sub], [Zdir], a.txt, B.TXT, so 4 is B.TXT.
  SendDlgItemMessage(dialog_, 212, LB_SETCURSEL, 4, 0);
  EXPECT_FALSE(DlgDirSelect(dialog_, out, 212));
  EXPECT_STREQ(out, "B.TXT");
}

TEST_F(DirList, ReadOnlyFilesNeedTheirAttribute) {
  chmod("noext", 0400);
  // Sorts by byte value, unlike the list box: '.' comes before 'B', and 'B' before 'a'.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(win::ListDirectory("*.*", 0)), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(sorted(win::ListDirectory("*.*", DDL_READONLY)), (std::vector<std::string>{"B.TXT", "a.txt", "noext"}));
  // With DDL_EXCLUSIVE only entries that have the named attribute remain; without it they are
  // added to the ordinary files.
  EXPECT_EQ(sorted(win::ListDirectory("*.*", DDL_READONLY | DDL_EXCLUSIVE)), (std::vector<std::string>{"noext"}));
  EXPECT_EQ(sorted(win::ListDirectory("*.*", DDL_HIDDEN)), (std::vector<std::string>{".hidden", "B.TXT", "a.txt"}));
}

}  // namespace
