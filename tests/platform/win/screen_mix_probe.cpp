// Draws a seeded random mix of screen updates through the terminal backend:
// small plain ones (a few characters at the cursor, a clock's digits beside
// them) among attributes, colours, line drawing, wide characters, scrolls,
// boxes, the last column and a redraw asked for. After each phase it writes
// the screen it drew (as the text a terminal shows, and the cursor) to
// DIR/phase.N, then waits for a byte on standard input, so that a test can
// compare the terminal with it.
//   screen_mix_probe SEED PHASES STEPS DIR
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <random>
#include <string>

#include "platform/win/backend.h"
#include "platform/win/terminal_backend.h"
#include "term/utf8.h"

namespace {

using platform::win::Cell;
using platform::win::ScreenBuffer;

// The screen as a terminal shows its text: a wide character takes the cell
// after it, and one that does not fit at the end of the row is a blank.
void WriteScreen(const ScreenBuffer& screen, const std::string& path) {
  std::ofstream out(path + ".part");
  for (int y = 0; y < screen.rows; ++y) {
    std::string row;
    for (int x = 0; x < screen.cols; ++x) {
      const char32_t ch = screen.At(x, y).ch;
      const bool wide = ch >= 0x1100 && wcwidth(static_cast<wchar_t>(ch)) == 2;
      if (wide && x + 1 >= screen.cols) {
        row += ' ';
      } else {
        kestrel::AppendUtf8(row, ch);
        if (wide) ++x;
      }
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out << row << '\n';
  }
  out << "cursor " << (screen.cursorVisible ? 1 : 0) << ' ' << screen.cursorX << ' ' << screen.cursorY << '\n';
  out.close();
  std::rename((path + ".part").c_str(), path.c_str());
}

class Mix {
 public:
  Mix(unsigned seed, ScreenBuffer& screen) : random_(seed), s_(screen) {}

  void Step(platform::win::Backend& backend) {
    const int pick = Below(100);
    if (pick < 35) {
      Type(1 + Below(4));
    } else if (pick < 50) {
      Tick();
      if (Below(2)) Type(1);
    } else if (pick < 58) {
      Run(Below(s_.rows), Below(s_.cols), 1 + Below(8), [&] { return Plain(Letter()); });
    } else if (pick < 66) {
      Run(Below(s_.rows), Below(s_.cols), 1 + Below(10), [&] { return Styled(Letter()); });
    } else if (pick < 72) {
      Run(Below(s_.rows), Below(s_.cols), 1 + Below(4), [&] { return Plain(Special()); });
    } else if (pick < 78) {
      Scroll();
    } else if (pick < 82) {
      Box();
    } else if (pick < 87) {
      // The last column, where a write may wrap or scroll the terminal.
      Run(Below(s_.rows), s_.cols - 1 - Below(2), 2, [&] { return Plain(Letter()); });
    } else if (pick < 92) {
      s_.cursorVisible = !s_.cursorVisible;
    } else if (pick < 95) {
      s_.cursorX = Below(s_.cols - 1);
      s_.cursorY = 1 + Below(s_.rows - 1);
    } else if (pick < 97) {
      OverWide();
    } else if (pick < 98) {
      backend.Invalidate();
      for (int y = 0; y < s_.rows; ++y) s_.MarkRow(y);
    } else {
      Type(1 + Below(40));
    }
    backend.Present(s_);
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  char32_t Letter() { return static_cast<char32_t>(U'a' + Below(26)); }
  char32_t Special() {
    static constexpr char32_t kSpecial[] = {U'\u00e9', U'\u2500', U'\u2588', U'\u4e2d', U'\u00b0', U'\u2502'};
    return kSpecial[Below(6)];
  }
  static Cell Plain(char32_t ch) { return Cell{ch}; }
  Cell Styled(char32_t ch) {
    Cell c{ch};
    c.attr = static_cast<std::uint8_t>(Below(16));
    if (Below(2)) {
      c.fg = static_cast<std::uint8_t>(Below(16));
      c.bg = static_cast<std::uint8_t>(Below(2) ? Below(16) : platform::win::kDefaultColour);
    }
    return c;
  }
  template <typename Make>
  void Run(int y, int x, int n, Make make) {
    for (int i = 0; i < n && x + i < s_.cols; ++i) s_.Put(x + i, y, make());
  }
  // Text at the cursor, as a terminal pane shows what the line brings.
  void Type(int n) {
    for (int i = 0; i < n; ++i) {
      s_.Put(s_.cursorX, s_.cursorY, Plain(Below(8) ? Letter() : U' '));
      if (++s_.cursorX >= s_.cols - 1) {
        s_.cursorX = 0;
        if (++s_.cursorY >= s_.rows) s_.cursorY = 1;
      }
    }
  }
  // A clock's seconds at the right of the top row.
  void Tick() {
    ++seconds_;
    const int x = s_.cols - 3;
    s_.Put(x, 0, Plain(static_cast<char32_t>(U'0' + seconds_ / 10 % 6)));
    s_.Put(x + 1, 0, Plain(static_cast<char32_t>(U'0' + seconds_ % 10)));
  }
  // A letter over one half of a wide character, which the terminal then
  // shows no more.
  void OverWide() {
    for (int y = 0; y < s_.rows; ++y)
      for (int x = 0; x < s_.cols; ++x)
        if (s_.At(x, y).ch >= 0x1100 && wcwidth(static_cast<wchar_t>(s_.At(x, y).ch)) == 2) {
          s_.Put(x + Below(2) < s_.cols ? x + Below(2) : x, y, Plain(Letter()));
          return;
        }
  }
  void Scroll() {
    const int top = 1, bottom = s_.rows - 2;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < s_.cols; ++x) s_.Put(x, y, s_.At(x, y + 1));
    for (int x = 0; x < s_.cols; ++x) s_.Put(x, bottom, Cell{});
  }
  void Box() {
    const int w = 3 + Below(s_.cols / 2), h = 3 + Below(s_.rows / 2);
    const int left = Below(s_.cols - w), top = Below(s_.rows - h);
    const bool styled = Below(2) != 0;
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x) {
        const bool edge = y == top || y == top + h - 1 || x == left || x == left + w - 1;
        Cell c = edge ? Plain(U'\u2550') : Plain(U' ');
        if (styled) c.attr = platform::win::kAttrReverse;
        s_.Put(x, y, c);
      }
  }

  std::mt19937 random_;
  ScreenBuffer& s_;
  int seconds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  const int phases = std::atoi(argv[2]), steps = std::atoi(argv[3]);
  const std::string dir = argv[4];
  auto backend = platform::win::MakeTerminalBackend();
  int cols = 0, rows = 0;
  backend->Size(&cols, &rows);
  ScreenBuffer screen;
  screen.Resize(cols, rows);
  screen.cursorVisible = true;
  screen.cursorY = 1;
  backend->Present(screen);
  Mix mix(seed, screen);
  for (int phase = 0; phase < phases; ++phase) {
    for (int i = 0; i < steps; ++i) mix.Step(*backend);
    WriteScreen(screen, dir + "/phase." + std::to_string(phase));
    char byte;
    if (::read(STDIN_FILENO, &byte, 1) != 1) break;
  }
  backend.reset();
  return 0;
}
