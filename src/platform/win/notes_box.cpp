// The notes box. A note too long for the menu bar line is shown whole, wrapped
// in a message box, once: as soon as nothing else holds the screen, so that it
// never lands on a dialog or stops a transfer. F12 in the main window shows
// the recent notes again.
#include <string>
#include <vector>

#include "platform/core/notes.h"
#include "platform/win/internal.h"

namespace platform::win {
namespace {

struct NotesState {
  bool pending = false;
  std::string lastShown;  // the note the box showed last, not shown again
};

NotesState& State() {
  static NotesState state;
  return state;
}

// No dialog, no modeless window (the transfer status), no open menu, and the
// main window takes input: a modal box now interrupts nothing.
bool ScreenIsFree() {
  System& s = Sys();
  Window* main = Find(s.mainWindow);
  if (main == nullptr || !(main->style & WS_VISIBLE) || (main->style & WS_DISABLED)) return false;
  if (s.modalDepth > 0 || s.menu.active || s.menu.popup >= 0) return false;
  for (HWND top : s.topLevels) {
    if (top == s.mainWindow) continue;
    if (Window* w = Find(top); w && (w->style & WS_VISIBLE)) return false;
  }
  return true;
}

// What fits the box on this screen: the width of its text lines.
int TextWidth() { return std::max(20, std::min(Sys().screen.cols - 8, 72)); }
int TextRows() { return std::max(1, Sys().screen.rows - 7); }

}  // namespace

std::vector<std::string> WrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  const std::u32string all = DecodeUtf8(text);
  std::u32string line;
  std::size_t i = 0;
  while (i < all.size()) {
    // The next word and the blanks before it.
    std::size_t start = i;
    while (i < all.size() && all[i] == U' ') ++i;
    const std::size_t wordStart = i;
    while (i < all.size() && all[i] != U' ') ++i;
    std::u32string word = all.substr(wordStart, i - wordStart);
    const std::u32string gap = line.empty() ? std::u32string() : all.substr(start, wordStart - start);
    if (static_cast<int>(line.size() + gap.size() + word.size()) <= width) {
      line += gap + word;
      continue;
    }
    if (!line.empty()) lines.push_back(EncodeUtf8(line));
    line.clear();
    // A word longer than the line is broken where the line ends.
    while (static_cast<int>(word.size()) > width) {
      lines.push_back(EncodeUtf8(word.substr(0, static_cast<std::size_t>(width))));
      word.erase(0, static_cast<std::size_t>(width));
    }
    line = word;
  }
  if (!line.empty() || lines.empty()) lines.push_back(EncodeUtf8(line));
  return lines;
}

void NotesChanged() {
  NotesState& state = State();
  const std::string& note = MenuBarNote();
  state.pending = !note.empty() && !MenuBarNoteFits() && note != state.lastShown;
}

void ShowPendingNotes() {
  NotesState& state = State();
  if (!state.pending || !ScreenIsFree()) return;
  state.pending = false;
  state.lastShown = MenuBarNote();
  PostInternal(Sys().mainWindow, kShowNotesMessage, 0, 0);
}

bool RequestRecentNotes() {
  if (!ScreenIsFree()) return false;
  PostInternal(Sys().mainWindow, kShowNotesMessage, 1, 0);
  return true;
}

void RunNotesBox(HWND owner, bool recent) {
  const int width = TextWidth();
  std::vector<std::string> lines;
  const char* caption = "Note";
  if (!recent) {
    lines = WrapText(MenuBarNote(), width);
    lines.push_back("");
    lines.push_back("F12 shows the recent notes again.");
  } else {
    caption = "Recent notes";
    // Newest last; the oldest give way when the screen has no room for all.
    const std::vector<std::string>& notes = RecentMenuBarNotes();
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
      std::vector<std::string> block = WrapText(*it, width);
      const std::size_t needed = block.size() + (lines.empty() ? 0 : 1);
      if (!lines.empty() && static_cast<int>(lines.size() + needed) > TextRows()) break;
      if (!lines.empty()) block.push_back("");
      lines.insert(lines.begin(), block.begin(), block.end());
    }
    if (lines.empty()) lines.push_back("No notes so far.");
  }
  if (static_cast<int>(lines.size()) > TextRows()) lines.resize(static_cast<std::size_t>(TextRows()));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  MessageBox(owner, text.c_str(), caption, MB_OK);
}

}  // namespace platform::win
