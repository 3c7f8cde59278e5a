// Every dialog template of the program, laid out in cells as the window system
// lays it out, fits an 80x24 terminal below the menu bar, and its controls
// neither overlap nor hide their texts.
//
// What counts as a control's cells ("footprint"): a group box owns only its
// frame, so the buttons inside it do not overlap it but its frame must not run
// through them; a static text owns the cells its text is drawn in (its
// rectangle may reach into the dialog's frame, as ABOUT's title does, as long
// as the text stays inside); an edit field owns the part of its rectangle
// inside the frame (a value field reaching one cell into the frame is clipped,
// most of it must show); every other control owns its whole rectangle. The
// footprints of a dialog's controls are pairwise disjoint and lie inside the
// dialog's frame.
#include <gtest/gtest.h>
#include <strings.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/api.h"
#include "platform/win/layout.h"
#include "res/ids.h"
#include "res/resources.h"

namespace {

using namespace platform;
using platform::win::DialogLayout;
using platform::win::LayoutDialog;

bool Is(const DialogItemTemplate& item, const char* cls) { return strcasecmp(item.className, cls) == 0; }

int TextWidth(const char* text) {
  int n = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '&' && p[1] != '&') continue;
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

using Cells = std::set<std::pair<int, int>>;

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string all = text ? text : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = all.find('\n', start);
    lines.push_back(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

Cells Footprint(const DialogItemTemplate& item, const RECT& r) {
  Cells cells;
  if (win::IsGroupBoxItem(item)) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (y == r.top || y == r.bottom - 1 || x == r.left || x == r.right - 1) cells.insert({x, y});
    return cells;
  }
  if (Is(item, "STATIC")) {
    const int width = r.right - r.left;
    int row = r.top;
    for (const std::string& line : Lines(item.text)) {
      const int text = std::min(TextWidth(line.c_str()), width);
      int left = r.left;
      if ((item.style & 3) == SS_CENTER) left += (width - text) / 2;
      if ((item.style & 3) == SS_RIGHT) left += width - text;
      for (int x = left; x < left + text; ++x) cells.insert({x, row});
      ++row;
    }
    return cells;
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) cells.insert({x, y});
  return cells;
}

void CheckLayout(const DialogTemplate& t, const DialogLayout& layout) {
  SCOPED_TRACE(t.name);
  const RECT& d = layout.dialog;
  EXPECT_GE(d.left, 0);
  EXPECT_GE(d.top, 1) << "covers the menu bar";
  EXPECT_LE(d.right, 80);
  EXPECT_LE(d.bottom, 24);
  const int width = d.right - d.left, height = d.bottom - d.top;
  std::vector<Cells> footprints;
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const DialogItemTemplate& item = t.items[i];
    const RECT& r = layout.controls[i];
    SCOPED_TRACE(std::to_string(item.id) + " " + (item.text ? item.text : ""));
    Cells cells = Footprint(item, r);
    auto inside = [&](int x, int y) { return x >= 1 && x < width - 1 && y >= 1 && y < height - 1; };
    if (Is(item, "EDIT")) {
      // A value field that reaches into the frame is clipped by it; most of it must show.
      Cells shown;
      for (const auto& [x, y] : cells)
        if (inside(x, y)) shown.insert({x, y});
      EXPECT_GE(shown.size() * 5, cells.size() * 4) << "edit field mostly under the frame";
      cells = std::move(shown);
    }
    for (const auto& [x, y] : cells) {
      EXPECT_TRUE(inside(x, y)) << "cell " << x << "," << y << " on the frame";
    }
    // Texts are shown whole: buttons in their brackets, radio buttons after their mark.
    const int cellsWide = r.right - r.left;
    if (Is(item, "STATIC")) {
      const std::vector<std::string> lines = Lines(item.text);
      EXPECT_LE(static_cast<int>(lines.size()), r.bottom - r.top) << "lines cut";
      for (const std::string& line : lines) EXPECT_LE(TextWidth(line.c_str()), cellsWide) << "label cut";
    } else if (Is(item, "BUTTON") && !win::IsGroupBoxItem(item)) {
      const DWORD kind = item.style & 0x0F;
      const bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
      // A radio button needs its mark and a blank; a push button shows at least its text.
      EXPECT_LE(TextWidth(Trimmed(item.text).c_str()) + (radio ? 2 : 0), cellsWide) << "button text cut";
    } else if (Is(item, "EDIT")) {
      EXPECT_GE(cellsWide, 2);
    } else if (Is(item, "LISTBOX")) {
      EXPECT_GE(r.bottom - r.top, 3) << "no room for a line inside the border";
    }
    for (std::size_t k = 0; k < footprints.size(); ++k) {
      for (const auto& cell : cells)
        EXPECT_EQ(footprints[k].count(cell), 0u)
            << "overlaps control " << t.items[k].id << " at " << cell.first << "," << cell.second;
    }
    footprints.push_back(std::move(cells));
  }
  // Radio buttons lie inside the group box before them, when there is one.
  const RECT* box = nullptr;
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const DialogItemTemplate& item = t.items[i];
    if (win::IsGroupBoxItem(item)) box = &layout.controls[i];
    const DWORD kind = item.style & 0x0F;
    if (box && Is(item, "BUTTON") && (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON)) {
      const RECT& r = layout.controls[i];
      EXPECT_TRUE(r.left > box->left && r.right < box->right && r.top > box->top && r.bottom < box->bottom)
          << "radio " << item.id << " outside its group box";
    }
  }
}

TEST(TemplateLayout, EveryTemplateFitsAn80x24TerminalWithoutOverlaps) {
  const ResourceTable& table = kestrel::res::Resources();
  ASSERT_EQ(table.dialogs.size(), 12u);
  for (const DialogTemplate& t : table.dialogs) CheckLayout(t, LayoutDialog(t, 0, 1, 80, 24));
}

TEST(TemplateLayout, EntryEditorFitsWhenOwnedByTheDirectory) {
  SetResourceTable(&kestrel::res::Resources());
  const DialogTemplate* directory = FindDialogTemplate(kestrel::kDialDirTemplate);
  const DialogTemplate* editor = FindDialogTemplate(kestrel::kSetDialComParmsTemplate);
  ASSERT_NE(directory, nullptr);
  ASSERT_NE(editor, nullptr);
  const DialogLayout owner = LayoutDialog(*directory, 0, 1, 80, 24);
  CheckLayout(*editor, LayoutDialog(*editor, owner.dialog.left, owner.dialog.top, 80, 24));
}

TEST(TemplateLayout, DialogUnitsRoundToTheNearestCellAndAdjacentEdgesStayAdjacent) {
  struct Case {
    int du, columns, rows;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0},  {2, 1, 0},  {3, 1, 0},   {4, 1, 1},   {5, 1, 1},
                        {8, 2, 1}, {11, 3, 1}, {12, 3, 2}, {-4, -1, 0}, {-5, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(win::DialogUnitsToColumns(c.du), c.columns) << c.du;
    EXPECT_EQ(win::DialogUnitsToRows(c.du), c.rows) << c.du;
  }
}

}  // namespace
