// Directory listings for the file dialogs. There are no drives; '/' separates
// the parts of a path. Subdirectories show as "[name]" and the parent as
// "[..]". Patterns match as they do on MS-DOS: without regard to case, and
// "*.*" matches every name, also one without a dot.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/dirlist.h"
#include "platform/win/internal.h"

namespace platform::win {
namespace {

// Lists the current directory for file dialogs and matches names against wildcards. DlgDirList
// splits its path at the last slash, makes the first part the working directory, fills the list
// box from ListDirectory and shows the directory in a label. DlgDirSelect turns the selected line
// back into a name, with a slash after a subdirectory, so that its result can go to DlgDirList to
// move there. The names are relative to the working directory, which both depend on.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Glob(const char* p, const char* n) {
  for (; *p; ++p, ++n) {
    // A star tries the rest of the pattern at each later place in the name: for "a*b" and "axb" it
    // tries "xb", then "b", which matches. A run of stars is cut to one, as each more would
    // multiply the tries.
    if (*p == '*') {
      while (p[1] == '*') ++p;
      if (p[1] == '\0') return true;
      for (const char* rest = n; *rest; ++rest)
        if (Glob(p + 1, rest)) return true;
      return Glob(p + 1, n + std::strlen(n));
    }
    if (*n == '\0') return false;
    if (*p != '?' && Lower(*p) != Lower(*n)) return false;
  }
  // The name must be used up too, so "ab" does not match "abc".
  return *n == '\0';
}

}  // namespace

bool IsValidPattern(const std::string& pattern) {
  if (pattern.empty() || pattern.size() > NAME_MAX) return false;
  // The cast matters where char is signed: bytes of UTF-8 names would be negative and be refused
  // as control characters.
  for (char c : pattern)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (Glob(pattern.c_str(), name.c_str())) return true;
  // "NAME.*" also matches NAME without an extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return Glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

std::vector<std::string> ListDirectory(const std::string& pattern, UINT attributes) {
  std::vector<std::string> out;
  DIR* dir = opendir(".");
  if (dir == nullptr) return out;
  const bool exclusive = (attributes & DDL_EXCLUSIVE) != 0;
  const bool wantDirs = (attributes & DDL_DIRECTORY) != 0;
  const bool wantHidden = (attributes & DDL_HIDDEN) != 0;
  const bool wantReadOnly = (attributes & DDL_READONLY) != 0;
  char cwd[PATH_MAX];
  const bool atRoot = getcwd(cwd, sizeof cwd) != nullptr && std::strcmp(cwd, "/") == 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == ".") continue;
    struct stat st;
    // Follows symbolic links, so a link to a directory is listed as one and a broken link is left
    // out.
    if (stat(name.c_str(), &st) != 0) continue;
    // Subdirectories skip the pattern, so "*.txt" still leaves the user a way to other
    // directories.
    if (S_ISDIR(st.st_mode)) {
      if (!wantDirs) continue;
      if (name == ".." && atRoot) continue;
      if (name != ".." && name[0] == '.' && !wantHidden) continue;
      out.push_back("[" + name + "]");
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Exclusive without a file attribute asks for directories alone.
    if (exclusive && !(attributes & (DDL_READONLY | DDL_HIDDEN | DDL_ARCHIVE | DDL_SYSTEM))) continue;
    if (name[0] == '.' && !wantHidden) continue;
    // Read-only is the file's mode (no write bit at all), as the attribute was
    // on MS-DOS, not whether this user may write it.
    const bool readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // Without exclusive, read-only files are added to the normal ones on request; with exclusive
    // and DDL_READONLY, the next line keeps only them.
    if (readOnly && !wantReadOnly && !(attributes & DDL_EXCLUSIVE)) continue;
    if (exclusive && (attributes & DDL_READONLY) && !readOnly) continue;
    if (MatchesPattern(pattern, name)) out.push_back(name);
  }
  closedir(dir);
  return out;
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

std::int16_t DlgDirList(HWND dialog, char* pathSpec, std::int16_t listId, std::int16_t staticId, UINT attributes) {
  std::string filespec = pathSpec ? pathSpec : "";
  std::string directory, pattern = filespec;
  const std::size_t slash = filespec.rfind('/');
  if (slash != std::string::npos) {
    directory = filespec.substr(0, slash + 1);
    pattern = filespec.substr(slash + 1);
  }
  if (pattern.empty()) pattern = "*.*";
  // Checked before chdir, so a refused pattern leaves the working directory as it was.
  if (!IsValidPattern(pattern)) return 0;
  if (!directory.empty()) {
    struct stat st;
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // Changes the directory of the whole process, so later relative paths start from here.
    if (chdir(directory.c_str()) != 0) return 0;
  }
  if (listId != 0) {
    const HWND list = GetDlgItem(dialog, listId);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& entry : ListDirectory(pattern, attributes))
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
  }
  if (staticId != 0) {
    if (const HWND label = GetDlgItem(dialog, staticId)) {
      char cwd[PATH_MAX];
      // Decoded so that the cut below counts characters and cannot split one. With 10 columns and
      // 15 characters, the last 9 stay behind the ellipsis.
      std::u32string shown = DecodeUtf8(getcwd(cwd, sizeof cwd) ? cwd : "?");
      RECT r;
      GetClientRect(label, &r);
      // The directory is cut from the left: its last parts matter most.
      if (r.right > 1 && static_cast<int>(shown.size()) > r.right)
        shown = U"…" + shown.substr(shown.size() - static_cast<std::size_t>(r.right - 1));
      const std::string text = EncodeUtf8(shown);
      SetWindowText(label, text.c_str());
    }
  }
  // Only the pattern goes back. The directory is already current, and a relative one would be
  // entered again on the next call.
  if (pathSpec) std::memcpy(pathSpec, pattern.c_str(), pattern.size() + 1);
  return 1;
}

BOOL DlgDirSelect(HWND dialog, char* out, std::int16_t listId) {
  const HWND list = GetDlgItem(dialog, listId);
  const auto index = static_cast<WPARAM>(SendMessage(list, LB_GETCURSEL, 0, 0));
  if (out) out[0] = '\0';
  // No selection comes back as a negative index; out is already empty by then.
  if (list == 0 || static_cast<std::int16_t>(index) < 0) return FALSE;
  const LRESULT length = SendMessage(list, LB_GETTEXTLEN, index, 0);
  if (length < 0) return FALSE;
  // One byte more than the length, for the terminator LB_GETTEXT writes; the resize below drops
  // it.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  SendMessage(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  // "[src]" becomes "src/" and "[..]" becomes "../", with TRUE for a directory. A file name is
  // copied as it is and gives FALSE.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    const std::string name = text.substr(1, text.size() - 2) + "/";
    if (out) std::memcpy(out, name.c_str(), name.size() + 1);
    return TRUE;
  }
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return FALSE;
}

}  // namespace platform
