// The file selection dialogs, driven by keys on the in-memory screen in a
// temporary directory tree of real files, and their character routines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/ids.h"
#include "res/resources.h"
#include "support/guarded_fifo.h"
#include "support/temp_dir.h"
#include "xfer/file_dialog_chars.h"
#include "xfer/file_dialogs.h"

namespace kestrel {
namespace {

using namespace platform;
using namespace platform::testing;
using kestrel::testing::GuardedFifo;
using kestrel::testing::ReadFileBytes;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::WriteFileBytes;
using Entries = std::vector<std::string>;

constexpr UINT kSendListAttributes = DDL_DIRECTORY | DDL_DRIVES;
constexpr std::int16_t kName = kestrel::kNameField;
constexpr std::int16_t kDirectory = kestrel::kDirectoryText;
constexpr std::int16_t kFiles = kestrel::kFileList;
constexpr std::int16_t kPicks = kestrel::kPickList;
constexpr std::int16_t kMultiSend = kestrel::kMultiSendButton;

// ---- Reading the open dialog from inside the script ------------------------------

// The running dialog: the focus is always on one of its controls.
HWND Dialog() { return GetParent(GetFocus()); }

std::string Text(std::int16_t id) {
  char text[256] = {};
  GetDlgItemText(Dialog(), id, text, sizeof text);
  return text;
}

Entries ListEntries(std::int16_t id) {
  Entries entries;
  const auto count = SendDlgItemMessage(Dialog(), id, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[256] = {};
    SendDlgItemMessage(Dialog(), id, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    entries.emplace_back(text);
  }
  return entries;
}

LRESULT Selected(std::int16_t id) { return SendDlgItemMessage(Dialog(), id, LB_GETCURSEL, 0, 0); }

bool Enabled(std::int16_t id) { return IsWindowEnabled(GetDlgItem(Dialog(), id)) != 0; }

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The directory static shows the current directory, cut from the left with
// an ellipsis when it does not fit.
bool ShowsDirectory(const std::string& directory) {
  const std::string shown = Text(kDirectory);
  const std::string ellipsis = "\u2026";
  if (shown.compare(0, ellipsis.size(), ellipsis) == 0) {
    return EndsWith(directory, shown.substr(ellipsis.size()));
  }
  return shown == directory;
}

// Root may write into any file. While this lives the process is held to the
// files' permission bits as any user is; it does nothing for other users.
class PermissionBitsHold {
 public:
  PermissionBitsHold() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~PermissionBitsHold() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  PermissionBitsHold(const PermissionBitsHold&) = delete;
  PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// ---- The directory tree -----------------------------------------------------------
//   a.txt "alpha", B.TXT, c.doc, notes (no extension), sub/inner.txt, sub/other.doc
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryScreen(80, 24);
    SetResourceTable(&res::Resources());
    root_ = std::filesystem::canonical(temp_.path()).string();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    WriteFileBytes("a.txt", "alpha");
    WriteFileBytes("B.TXT", "bravo");
    WriteFileBytes("c.doc", "charlie");
    WriteFileBytes("notes", "delta");
    std::filesystem::create_directory("sub");
    WriteFileBytes("sub/inner.txt", "echo");
    WriteFileBytes("sub/other.doc", "foxtrot");
    beepsBefore_ = Beeps();
  }
  void TearDown() override { EXPECT_EQ(StarvedLoops(), 0) << "the script ran out of keys"; }

  int NewBeeps() const { return Beeps() - beepsBefore_; }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  std::int16_t RunOpen(std::string* path, const char* defaultExtension = ".*") {
    char name[kFileNameSize] = {};
    OFSTRUCT info{};
    const std::int16_t result = RunFileOpenDialog(0, 0, "*.*", defaultExtension, kSendListAttributes, name, &info);
    *path = name;
    return result;
  }

  // The chain's paths, first to last; frees it.
  static Entries TakeChain(HGLOBAL head) {
    Entries paths;
    while (head != 0) {
      const auto* link = static_cast<const FileListBlock*>(GlobalLock(head));
      if (link == nullptr) {
        ADD_FAILURE() << "a chain block does not lock";
        break;
      }
      paths.emplace_back(link->path);
      const HGLOBAL next = link->next;
      GlobalUnlock(head);
      GlobalFree(head);
      head = next;
    }
    return paths;
  }

  std::int16_t RunMultiOpen(Entries* chain) {
    HGLOBAL head = 0xFFFF;
    OFSTRUCT info{};
    const std::int16_t result = RunFileMultiOpenDialog(0, 0, "*.*", ".*", kSendListAttributes, &head, &info);
    *chain = TakeChain(head);
    return result;
  }

  std::int16_t RunSave(std::string* path, std::int16_t* exists, const char* defaultExtension = "") {
    char name[kFileNameSize] = {};
    OFSTRUCT info{};
    *exists = -1;
    const std::int16_t result = RunFileSaveDialog(0, 0, "", defaultExtension, exists, name, &info);
    *path = name;
    return result;
  }

  ScopedTempDir temp_;
  std::string root_;
  int beepsBefore_ = 0;
};

// ---- Character routines ---------------------------------------------------------

struct SearchCase {
  const char* text;
  char ch;
  int first;  // offset of the first occurrence, -1 for none
  int last;   // offset of the last occurrence, -1 for none
};

TEST(FileDialogChars, FindCharAndFindLastCharGiveTheOccurrence) {
  const SearchCase cases[] = {
      {"", '/', -1, -1},
      {"abc", '/', -1, -1},
      {"/", '/', 0, 0},
      {"/tmp/a.txt", '/', 0, 4},
      {"dir/", '/', 3, 3},
      {"caf\xC3\xA9/n\xC3\xA9/", '/', 5, 9},           // two-byte characters before each
      {"\xE2\x82\xAC.\xF0\x9F\x98\x80.x", '.', 3, 8},  // three- and four-byte characters
      {"a\xC3/b", '/', 2, 2},                          // a lead byte without its continuation
      {"*.*", '*', 0, 2},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.text);
    const char* first = FindChar(c.text, c.ch);
    const char* last = FindLastChar(c.text, c.ch);
    EXPECT_EQ(first == nullptr ? -1 : first - c.text, c.first);
    EXPECT_EQ(last == nullptr ? -1 : last - c.text, c.last);
  }
}

TEST(FileDialogChars, LastCharIsTheWholeLastCharacter) {
  const struct {
    const char* text;
    int offset;  // -1: none
  } cases[] = {
      {"", -1},
      {"a", 0},
      {"sub/", 3},
      {"d\xC3\xA9", 1},          // é: its lead byte, not its continuation
      {"x\xE2\x82\xAC", 1},      // €
      {"x\xF0\x9F\x98\x80", 1},  // a four-byte character
      {"x\xC3", 1},              // a broken character is a character of its own
      {"\xC3\xA9\xA9", 2},       // a stray continuation byte likewise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* last = LastChar(c.text);
    EXPECT_EQ(last == nullptr ? -1 : last - c.text, c.offset);
  }
}

// ---- FILEOPEN ----------------------------------------------------------------------

const Entries kRootEntries = {"[..]", "[sub]", "a.txt", "B.TXT", "c.doc", "notes"};
const Entries kSubEntries = {"[..]", "inner.txt", "other.doc"};

TEST_F(FileDialogTest, FileOpenBrowsesIntoASubdirectoryAndBackThenPicksAFile) {
  Then([&] {
    EXPECT_EQ(Text(kName), "*.*");
    EXPECT_EQ(ListEntries(kFiles), kRootEntries);
    EXPECT_TRUE(ShowsDirectory(root_)) << Text(kDirectory);
  });
  PressKey(VK_TAB);  // to the file list
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "sub/*.*"); });
  PressKey(VK_RETURN);
  Then([&] {
    EXPECT_EQ(CurrentDirectory(), At("sub"));
    EXPECT_EQ(ListEntries(kFiles), kSubEntries);
    EXPECT_EQ(Text(kName), "*.*");
    EXPECT_TRUE(ShowsDirectory(At("sub"))) << Text(kDirectory);
  });
  PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "../*.*"); });
  PressKey(VK_RETURN);
  Then([&] {
    EXPECT_EQ(CurrentDirectory(), root_);
    EXPECT_EQ(ListEntries(kFiles), kRootEntries);
  });
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "a.txt"); });
  PressKey(VK_RETURN);

  std::string path;
  EXPECT_EQ(RunOpen(&path), 1);
  EXPECT_EQ(path, At("a.txt"));
  EXPECT_EQ(NewBeeps(), 0);
}

TEST_F(FileDialogTest, FileOpenListsTypedDirectoriesAndPatternsAndBeepsAtWhatItCannotUse) {
  const struct {
    const char* typed;
    const char* directory;  // where the listing is afterwards, relative to the root
    const char* field;      // the name field afterwards
    Entries entries;
    int beeps;
  } cases[] = {
      {"sub/", "sub", "*.*", kSubEntries, 0},
      {"sub", "sub", "*.*", kSubEntries, 0},
      {"*.TXT", "", "*.TXT", {"[..]", "[sub]", "a.txt", "B.TXT"}, 0},
      {"sub/*.doc", "sub", "*.doc", {"[..]", "other.doc"}, 0},
      {"nosuch", "", "nosuch", kRootEntries, 1},
      {"nosuch/", "", "nosuch/", kRootEntries, 1},
      {"a.txt/", "", "a.txt/", kRootEntries, 1},
      // The pattern field holds 15 characters; a longer pattern is not taken.
      {"abcdefghijklmnop*.txt", "", "abcdefghijklmnop*.txt", kRootEntries, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const int beeps = Beeps();
    TypeText(c.typed);  // the field's text is selected on opening: typing replaces it
    PressKey(VK_RETURN);
    Then([&] {
      const std::string expected = *c.directory != '\0' ? At(c.directory) : root_;
      EXPECT_EQ(CurrentDirectory(), expected);
      EXPECT_EQ(Text(kName), c.field);
      EXPECT_EQ(ListEntries(kFiles), c.entries);
      EXPECT_EQ(Beeps() - beeps, c.beeps);
    });
    PressKey(VK_ESCAPE);
    std::string path;
    EXPECT_EQ(RunOpen(&path), 0);
  }
}

TEST_F(FileDialogTest, FileOpenKeepsATypedPatternForLaterListings) {
  WriteFileBytes("sub/other.txt", "golf");
  TypeText("*.TXT");
  PressKey(VK_RETURN);
  PressKey(VK_TAB);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "sub/*.TXT"); });
  PressKey(VK_RETURN);
  Then([&] {
    EXPECT_EQ(CurrentDirectory(), At("sub"));
    EXPECT_EQ(ListEntries(kFiles), (Entries{"[..]", "inner.txt", "other.txt"}));
    EXPECT_EQ(Text(kName), "*.TXT");
  });
  PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "../*.TXT"); });
  PressKey(VK_RETURN);
  Then([&] { EXPECT_EQ(ListEntries(kFiles), (Entries{"[..]", "[sub]", "a.txt", "B.TXT"})); });
  PressKey(VK_ESCAPE);
  std::string path;
  EXPECT_EQ(RunOpen(&path), 0);
  EXPECT_EQ(NewBeeps(), 0);
}

// The file the user chose is the one handed on, with its full path, however it
// was named and wherever the listing stands.
TEST_F(FileDialogTest, FileOpenReturnsTheFullPathOfTheFileTyped) {
  WriteFileBytes("sub/caf\xC3\xA9.txt", "juliett");
  std::filesystem::create_directory("sub/\xC3\xA9t\xC3\xA9");
  WriteFileBytes("sub/\xC3\xA9t\xC3\xA9/x.txt", "kilo");
  const struct {
    std::string typed;
    const char* defaultExtension;
    const char* from;  // the current directory, relative to the root
    const char* file;  // the file expected, relative to the root
  } cases[] = {
      {"a.txt", ".*", "", "a.txt"},
      {"sub/inner.txt", ".*", "", "sub/inner.txt"},
      {"../a.txt", ".*", "sub", "a.txt"},
      {At("sub/other.doc"), ".*", "", "sub/other.doc"},
      {"notes", ".*", "", "notes"},
      {"a", ".txt", "", "a.txt"},
      {"sub/inner", ".txt", "", "sub/inner.txt"},
      {"caf\xC3\xA9", ".txt", "sub", "sub/caf\xC3\xA9.txt"},
      {"sub/\xC3\xA9t\xC3\xA9/x.txt", ".*", "", "sub/\xC3\xA9t\xC3\xA9/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string from = *c.from != '\0' ? At(c.from) : root_;
    ASSERT_EQ(chdir(from.c_str()), 0);
    TypeText(c.typed);
    PressKey(VK_RETURN);
    std::string path;
    EXPECT_EQ(RunOpen(&path, c.defaultExtension), 1);
    EXPECT_EQ(path, At(c.file));
    EXPECT_EQ(CurrentDirectory(), from);
  }
  EXPECT_EQ(NewBeeps(), 0);
}

// ---- All three: names that are no files ---------------------------------------------

// A FIFO under a typed name would make the dialog wait for its other end (to
// test it for reading, or for writing), and a device would be sent or written
// over. Each dialog refuses both at once, with a beep and a note that says why.
TEST_F(FileDialogTest, EachDialogRefusesAFifoOrADeviceAtOnceWithANote) {
  GuardedFifo fifo(At("fifo"));
  ASSERT_TRUE(fifo.Made());
  ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
  enum class Which { Open, MultiOpen, Save };
  for (const Which which : {Which::Open, Which::MultiOpen, Which::Save}) {
    for (const char* typed : {"fifo", "zero"}) {
      SCOPED_TRACE(std::string(typed) + " in dialog " + std::to_string(static_cast<int>(which)));
      SetMenuBarNote("");
      const int beeps = Beeps();
      TypeText(typed);
      PressKey(VK_RETURN);
      Then([&] {
        EXPECT_EQ(Beeps() - beeps, 1);
        EXPECT_EQ(Text(kName), typed);
        if (which == Which::MultiOpen) {
          EXPECT_EQ(ListEntries(kPicks), Entries{});
        }
      });
      PressKey(VK_ESCAPE);
      std::string path;
      std::int16_t exists = -1;
      Entries chain;
      const std::int16_t result = which == Which::Open        ? RunOpen(&path)
                                  : which == Which::MultiOpen ? RunMultiOpen(&chain)
                                                              : RunSave(&path, &exists);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(MenuBarNote(), std::string(typed) +
                                   ": not a regular file (a FIFO, a device or a socket); "
                                   "transfers take only files");
    }
  }
  EXPECT_FALSE(fifo.Rescued()) << "a dialog waited on the FIFO";
  EXPECT_TRUE(std::filesystem::is_fifo(At("fifo")));
}

// ---- All three: the action button -------------------------------------------------

TEST_F(FileDialogTest, TheActionButtonIsEnabledExactlyWhileTheNameFieldHoldsText) {
  const struct {
    const char* dialog;
    std::int16_t button;
    const char* startText;
  } cases[] = {
      {"FileOpen", IDOK, "*.*"},
      {"FileMOpen", kMultiSend, "*.*"},
      {"FileSave", IDOK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    const int beeps = Beeps();
    Then([&] {
      EXPECT_EQ(Text(kName), c.startText);
      EXPECT_EQ(Enabled(c.button), *c.startText != '\0');
    });
    TypeChar(U'x');
    Then([&] { EXPECT_TRUE(Enabled(c.button)); });
    PressKey(VK_BACK);
    Then([&] {
      EXPECT_EQ(Text(kName), "");
      EXPECT_FALSE(Enabled(c.button));
    });
    // Enter with nothing typed is refused and the dialog stays.
    PressKey(VK_RETURN);
    Then([&] {
      EXPECT_EQ(Beeps() - beeps, 1);
      EXPECT_NE(Dialog(), 0);
    });
    TypeText("a.");
    Then([&] { EXPECT_TRUE(Enabled(c.button)); });
    PressKey(VK_ESCAPE);
    std::string path;
    std::int16_t exists = 0;
    Entries chain;
    const std::string dialog = c.dialog;
    const std::int16_t result = dialog == "FileOpen"    ? RunOpen(&path)
                                : dialog == "FileMOpen" ? RunMultiOpen(&chain)
                                                        : RunSave(&path, &exists);
    EXPECT_EQ(result, 0);
  }
}

// A path must fit the 96-byte name buffer and chain block with its terminator:
// 95 characters are handed on, 96 are refused with a beep before anything is
// added, returned or created.
TEST_F(FileDialogTest, APathLongerThan95CharactersIsRefusedWithABeep) {
  for (const std::size_t length : {std::size_t{95}, std::size_t{96}}) {
    SCOPED_TRACE(length);
    const bool fits = length <= 95;
    // root/<directory>/f.txt, and g.txt to be created there
    const std::size_t directoryLength = length - root_.size() - std::strlen("//f.txt");
    const std::string directory = At(std::string(directoryLength, fits ? 'd' : 'e'));
    std::filesystem::create_directory(directory);
    WriteFileBytes(directory + "/f.txt", "hotel");
    ASSERT_EQ((directory + "/f.txt").size(), length);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    const int beeps = Beeps();

    TypeText("f.txt");
    PressKey(VK_RETURN);
    if (!fits) PressKey(VK_ESCAPE);
    std::string path;
    EXPECT_EQ(RunOpen(&path), fits ? 1 : 0);
    if (fits) {
      EXPECT_EQ(path, directory + "/f.txt");
    }

    TypeText("f.txt");
    PressKey(VK_RETURN);
    Then([&] { EXPECT_EQ(ListEntries(kPicks), fits ? Entries{directory + "/f.txt"} : Entries{}); });
    PressAlt(U's');
    Entries chain;
    EXPECT_EQ(RunMultiOpen(&chain), 1);
    EXPECT_EQ(chain, fits ? Entries{directory + "/f.txt"} : Entries{});

    TypeText("g.txt");
    PressKey(VK_RETURN);
    if (!fits) PressKey(VK_ESCAPE);
    std::int16_t exists = -1;
    EXPECT_EQ(RunSave(&path, &exists), fits ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(directory + "/g.txt"), fits);
    if (fits) {
      EXPECT_EQ(path, directory + "/g.txt");
    }

    EXPECT_EQ(Beeps() - beeps, fits ? 0 : 3);
  }
}

// ---- FILEMOPEN ---------------------------------------------------------------------

TEST_F(FileDialogTest, FileMultiOpenCollectsFullPathsAndRemovesFromThePickList) {
  const std::size_t blocksBefore = LiveGlobalBlocks();
  TypeText("a.txt");
  PressKey(VK_RETURN);  // Enter in the name field takes the typed name
  Then([&] {
    EXPECT_EQ(ListEntries(kPicks), Entries{At("a.txt")});
    EXPECT_EQ(Text(kName), "a.txt");
  });
  PressKey(VK_RETURN);  // the same file twice
  PressKey(VK_TAB);     // to the file list: [..] [sub] a.txt B.TXT c.doc notes
  for (int i = 0; i < 4; ++i) PressKey(VK_DOWN);
  Then([&] { EXPECT_EQ(Text(kName), "B.TXT"); });
  PressKey(VK_RETURN);  // Enter on a file in the list adds it
  PressKey(VK_DOWN);
  PressKey(VK_RETURN);
  for (int i = 0; i < 3; ++i) PressKey(VK_UP);
  PressKey(VK_RETURN);  // Enter on [sub] opens it
  Then([&] {
    EXPECT_EQ(CurrentDirectory(), At("sub"));
    EXPECT_EQ(ListEntries(kPicks), (Entries{At("a.txt"), At("a.txt"), At("B.TXT"), At("c.doc")}));
  });
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  PressKey(VK_RETURN);  // inner.txt, with its full path
  PressKey(VK_TAB);     // to the pick list
  PressKey(VK_END);
  PressKey(VK_RETURN);  // removing the last entry selects the new last one
  Then([&] {
    EXPECT_EQ(ListEntries(kPicks), (Entries{At("a.txt"), At("a.txt"), At("B.TXT"), At("c.doc")}));
    EXPECT_EQ(Selected(kPicks), 3);
  });
  PressKey(VK_RETURN);
  Then([&] { EXPECT_EQ(Selected(kPicks), 2); });
  PressKey(VK_HOME);
  PressKey(VK_RETURN);  // removing another entry selects nothing new
  Then([&] {
    EXPECT_EQ(ListEntries(kPicks), (Entries{At("a.txt"), At("B.TXT")}));
    EXPECT_EQ(Selected(kPicks), -1);
  });
  PressAlt(U's');

  Entries chain;
  EXPECT_EQ(RunMultiOpen(&chain), 1);
  EXPECT_EQ(chain, (Entries{At("a.txt"), At("B.TXT")}));
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore);
  EXPECT_EQ(NewBeeps(), 0);
}

// Enter in the name field acts on the file list: a directory selected there
// is opened rather than the typed name taken.
TEST_F(FileDialogTest, FileMultiOpenEnterInTheNameFieldOpensADirectorySelectedInTheList) {
  PressKey(VK_TAB);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);  // [sub]
  PressAlt(U'n');
  Then([&] { EXPECT_EQ(Text(kName), "sub/*.*"); });
  PressKey(VK_RETURN);
  Then([&] {
    EXPECT_EQ(CurrentDirectory(), At("sub"));
    EXPECT_EQ(ListEntries(kFiles), kSubEntries);
    EXPECT_EQ(ListEntries(kPicks), Entries{});
  });
  PressKey(VK_ESCAPE);
  Entries chain;
  EXPECT_EQ(RunMultiOpen(&chain), 0);
  EXPECT_EQ(NewBeeps(), 0);
}

TEST_F(FileDialogTest, FileMultiOpenEndsWithAnEmptyChainOnEmptySendAndOnCancel) {
  const std::size_t blocksBefore = LiveGlobalBlocks();
  const struct {
    const char* what;
    bool addFirst;
    bool cancel;
    std::int16_t result;
  } cases[] = {
      {"Send with an empty pick list", false, false, 1},
      {"Cancel with a file picked", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.addFirst) {
      TypeText("a.txt");
      PressKey(VK_RETURN);
    }
    if (c.cancel) {
      PressKey(VK_ESCAPE);
    } else {
      PressAlt(U's');
    }
    Entries chain;
    EXPECT_EQ(RunMultiOpen(&chain), c.result);
    EXPECT_EQ(chain, Entries{});
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore);
  }
}

// A block that cannot be had: the blocks already made are freed, the user
// hears a beep and may send again.
TEST_F(FileDialogTest, FileMultiOpenBeepsAndStaysWhenAChainBlockCannotBeHad) {
  const std::size_t blocksBefore = LiveGlobalBlocks();
  TypeText("a.txt");
  PressKey(VK_RETURN);
  PressAlt(U'n');  // back into the name field, its text selected
  TypeText("c.doc");
  PressKey(VK_RETURN);
  Then([] { FailNextGlobalAllocs(1); });
  PressAlt(U's');
  Then([&] {
    FailNextGlobalAllocs(0);
    EXPECT_EQ(NewBeeps(), 1);
    EXPECT_EQ(ListEntries(kPicks), (Entries{At("a.txt"), At("c.doc")}));
    EXPECT_EQ(LiveGlobalBlocks(), blocksBefore);
  });
  PressAlt(U's');
  Entries chain;
  EXPECT_EQ(RunMultiOpen(&chain), 1);
  EXPECT_EQ(chain, (Entries{At("a.txt"), At("c.doc")}));
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore);
}

TEST_F(FileDialogTest, FreeFileChainFreesEveryBlockOfAChain) {
  const std::size_t blocksBefore = LiveGlobalBlocks();
  for (const char* name : {"a.txt", "B.TXT", "c.doc"}) {
    PressAlt(U'n');
    TypeText(name);
    PressKey(VK_RETURN);
  }
  PressAlt(U's');
  HGLOBAL head = 0;
  OFSTRUCT info{};
  ASSERT_EQ(RunFileMultiOpenDialog(0, 0, "*.*", ".*", kSendListAttributes, &head, &info), 1);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore + 3);
  FreeFileChain(head);
  EXPECT_EQ(LiveGlobalBlocks(), blocksBefore);
  FreeFileChain(0);
}

// ---- FILESAVE ----------------------------------------------------------------------

TEST_F(FileDialogTest, FileSaveCreatesANewFileKeepsAnExistingOneAndRefusesWhatCannotBeWritten) {
  WriteFileBytes("locked.txt", "india");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  PermissionBitsHold held;
  ASSERT_LT(open("locked.txt", O_WRONLY), 0) << "the test cannot make an unwritable file";

  const struct {
    const char* typed;
    const char* defaultExtension;
    const char* file;  // the file named by the result, relative to the root; null: refused
    std::int16_t exists;
    const char* content;  // of that file afterwards (for a refusal: of the typed name)
  } cases[] = {
      {"new.dat", "", "new.dat", 0, ""},
      {"a.txt", "", "a.txt", 1, "alpha"},
      {"sub/made.bin", "", "sub/made.bin", 0, ""},
      {"report", ".dat", "report.dat", 0, ""},
      {"report.txt", ".dat", "report.txt", 0, ""},
      {"locked.txt", "", nullptr, 0, "india"},
      {"sub", "", nullptr, 0, nullptr},
      {"nodir/x.dat", "", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int beeps = Beeps();
    TypeText(c.typed);
    PressKey(VK_RETURN);
    if (c.file == nullptr) {
      Then([&] {
        EXPECT_EQ(Beeps() - beeps, 1);
        EXPECT_EQ(Text(kName), c.typed);
      });
      PressKey(VK_ESCAPE);
    }
    std::string path;
    std::int16_t exists = -1;
    const std::int16_t result = RunSave(&path, &exists, c.defaultExtension);
    EXPECT_EQ(CurrentDirectory(), root_);
    if (c.file != nullptr) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(path, At(c.file));
      EXPECT_EQ(exists, c.exists);
      EXPECT_EQ(ReadFileBytes(At(c.file)), c.content);
      EXPECT_TRUE(std::filesystem::is_regular_file(At(c.file)));
      EXPECT_EQ(Beeps(), beeps);
    } else {
      EXPECT_EQ(result, 0);
      if (c.content != nullptr) {
        EXPECT_EQ(ReadFileBytes(At(c.typed)), c.content);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(At("nodir")));
}

}  // namespace
}  // namespace kestrel
