#include "platform/win/terminal_backend.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <langinfo.h>
#include <unordered_map>

#include "platform/core/idle.h"
#include "platform/win/glyph_fallback.h"
#include "platform/win/input_decoder.h"
#include "platform/win/internal.h"
#include "platform/win/session.h"

namespace platform::win {
namespace {

// Button presses in SGR form; the terminal reports them only while asked to.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";
// Leave the alternate screen and show the cursor.
constexpr char kCrashReset[] = "\x1b[?1006l\x1b[?1000l\x1b[?1049l\x1b[?25h\x1b[0m\r\n";

volatile std::sig_atomic_t g_terminalActive = 0;
struct termios g_savedModes;
bool g_haveSavedModes = false;

void WriteAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

attr_t CursesAttr(std::uint8_t a) {
  attr_t out = A_NORMAL;
  if (a & kAttrDim) out |= A_DIM;
  if (a & kAttrReverse) out |= A_REVERSE;
  if (a & kAttrUnderline) out |= A_UNDERLINE;
  if (a & kAttrBold) out |= A_BOLD;
  return out;
}

class TerminalBackend : public Backend {
 public:
  TerminalBackend() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
      std::fprintf(stderr, "kestrel: the window system needs a terminal on standard input and output\n");
      std::exit(1);
    }
    if (tcgetattr(STDIN_FILENO, &g_savedModes) == 0) g_haveSavedModes = true;
    if (initscr() == nullptr) {
      std::fprintf(stderr, "kestrel: cannot set up the terminal (TERM=%s)\n", std::getenv("TERM") ? std::getenv("TERM") : "");
      std::exit(1);
    }
    g_terminalActive = 1;
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    curs_set(0);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    StartColours();
    refresh();
    WriteAll(kMouseOn, sizeof kMouseOn - 1);
    RegisterWaitFd(STDIN_FILENO);
    // The locale's codeset says what the terminal takes: a terminal set up
    // for ASCII or Latin-1 shows UTF-8 bytes as garbage, so the program never
    // writes characters outside the codeset, whatever it could encode itself.
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // ncurses marks the line-drawing letters the terminal's acsc has; the
    // others it maps to ASCII of its own choosing, and ours are used instead.
    for (char letter : std::string_view("`afghjklmnqtuvwxyz{|}~,+.-0"))
      if (NCURSES_ACS(letter) & A_ALTCHARSET) lineDrawing_ += letter;
  }
  ~TerminalBackend() override {
    UnregisterWaitFd(STDIN_FILENO);
    RestoreTerminal();
  }

  void Size(int* cols, int* rows) override {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
        (ws.ws_col != COLS || ws.ws_row != LINES))
      resizeterm(ws.ws_row, ws.ws_col);
    *cols = COLS;
    *rows = LINES;
  }

  void Invalidate() override { clearok(curscr, TRUE); }

  void Present(ScreenBuffer& screen) override {
    std::vector<cchar_t> line(static_cast<std::size_t>(screen.cols));
    const int rows = std::min(screen.rows, LINES), cols = std::min(screen.cols, COLS);
    for (int y = 0; y < rows; ++y) {
      if (!screen.dirtyRows[static_cast<std::size_t>(y)]) continue;
      screen.dirtyRows[static_cast<std::size_t>(y)] = false;
      // A character two columns wide (a host's CJK text) covers the cell after
      // it, which is then not drawn: the terminal moves on by two.
      std::size_t used = 0;
      for (int x = 0; x < cols; ++x) {
        const Cell& c = screen.At(x, y);
        wchar_t text[2] = {static_cast<wchar_t>(c.ch), L'\0'};
        attr_t attr = CursesAttr(c.attr);
        const short pair = ColourPair(c, attr);
        if (!Shows(c.ch)) {
          const GlyphFallback f = FallbackFor(c.ch);
          if (f.lineDrawing != 0 && lineDrawing_.find(f.lineDrawing) != std::string::npos) {
            text[0] = static_cast<wchar_t>(f.lineDrawing);
            attr |= A_ALTCHARSET;
          } else {
            text[0] = static_cast<wchar_t>(f.ascii);
          }
        } else if (wcwidth(text[0]) == 2) {
          if (x + 1 >= cols) text[0] = L' ';
          else ++x;
        }
        setcchar(&line[used++], text, attr, pair, nullptr);
      }
      mvadd_wchnstr(y, 0, line.data(), static_cast<int>(used));
    }
    if (screen.cursorVisible) {
      move(screen.cursorY, screen.cursorX);
      curs_set(1);
    } else {
      curs_set(0);
    }
    wnoutrefresh(stdscr);
    doupdate();
  }

  void Beep() override { beep(); }

  // The terminal's colours: pair 0 is its own pair; pair 1 + 16 fg + bg is fg
  // on bg where it has sixteen colours and 257 pairs, 1 + 8 fg + bg where it
  // has eight and 65 (the bright forms then come as bold, for the foreground
  // only); with fewer, no colour is drawn but bright text as bold.
  void StartColours() {
    if (!has_colors() || start_color() == ERR) return;
    use_default_colors();
    if (COLORS >= 16 && COLOR_PAIRS > 256) colours_ = 16;
    else if (COLORS >= 8 && COLOR_PAIRS > 64) colours_ = 8;
    for (short fg = 0; fg < colours_; ++fg)
      for (short bg = 0; bg < colours_; ++bg) init_pair(static_cast<short>(1 + fg * colours_ + bg), fg, bg);
  }

  short ColourPair(const Cell& c, attr_t& attr) const {
    if (c.fg == kDefaultColour || c.bg == kDefaultColour) return 0;
    if (colours_ == 16) return static_cast<short>(1 + c.fg * 16 + c.bg);
    if (c.fg >= 8) attr |= A_BOLD;
    if (colours_ == 0) return 0;
    return static_cast<short>(1 + (c.fg & 7) * 8 + (c.bg & 7));
  }

  bool Shows(char32_t ch) override {
    if (ch >= 0x20 && ch < 0x7F) return true;
    if (ch < 0x20 || ch == 0x7F) return false;
    if (utf8_) return true;
    auto [it, added] = shown_.try_emplace(ch, false);
    if (added) {
      // A character of the codeset converts to its bytes; others fail.
      char bytes[MB_LEN_MAX];
      std::mbstate_t state{};
      it->second = std::wcrtomb(bytes, static_cast<wchar_t>(ch), &state) != static_cast<std::size_t>(-1);
    }
    return it->second;
  }

  void ReadInput(std::vector<InputEvent>& out) override {
    char buffer[256];
    for (;;) {
      struct pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        // The terminal is gone: end as on a hang-up.
        NoteQuitSignal(SIGHUP);
        break;
      }
      decoder_.Feed(buffer, static_cast<std::size_t>(n), NowMs(), out);
      if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    decoder_.Tick(NowMs(), out);
    // A held-back ESC must be decided within its delay, also while the
    // program waits with nothing else to come.
    if (decoder_.Pending()) WakeWithin(InputDecoder::kEscapeDelayMs * 1000);
  }

  void Wait(int timeoutMs) override {
    int fds[16];
    const int count = WaitFds(fds, 16);
    struct pollfd p[16];
    for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    // A held-back ESC must be decided within its delay.
    if (decoder_.Pending()) timeoutMs = std::min<int>(timeoutMs, static_cast<int>(InputDecoder::kEscapeDelayMs));
    poll(p, static_cast<nfds_t>(count), timeoutMs);
  }

 private:
  InputDecoder decoder_;
  short colours_ = 0;  // 16, 8, or 0: no colours
  bool utf8_ = false;
  // The letters of the VT100 line-drawing set this terminal has.
  std::string lineDrawing_;
  std::unordered_map<char32_t, bool> shown_;
};

}  // namespace

std::unique_ptr<Backend> MakeTerminalBackend() {
  std::setlocale(LC_ALL, "");
  return std::make_unique<TerminalBackend>();
}

void RestoreTerminal() {
  if (!g_terminalActive) return;
  g_terminalActive = 0;
  WriteAll(kMouseOff, sizeof kMouseOff - 1);
  curs_set(1);
  endwin();
}

void RestoreTerminalAfterCrash() {
  if (!g_terminalActive) return;
  g_terminalActive = 0;
  if (g_haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedModes);
  WriteAll(kCrashReset, sizeof kCrashReset - 1);
}

}  // namespace platform::win
