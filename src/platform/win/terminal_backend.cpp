#include "platform/win/terminal_backend.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <langinfo.h>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>

#include "platform/core/idle.h"
#include "platform/core/wait_signals.h"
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
      std::fprintf(stderr, "kestrel: cannot set up the terminal (TERM=%s)\n",
                   std::getenv("TERM") ? std::getenv("TERM") : "");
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
    // Input is read by the program, not by ncurses: an update need not stop
    // to look for it (two polls of the terminal on every update).
    typeahead(-1);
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

  void Invalidate() override {
    clearok(curscr, TRUE);
    held_.clear();
  }

  // Hands ncurses only the cells that changed since the last time: while text
  // streams in, a few cells of one row, and at a new line the rows it moved,
  // as one scroll of ncurses' own (which it sends as a scroll of the
  // terminal) instead of every cell of every row again.
  void Present(ScreenBuffer& screen) override {
    const int rows = std::min(screen.rows, LINES), cols = std::min(screen.cols, COLS);
    if (heldCols_ != cols || heldRows_ != rows || held_.empty()) {
      held_.assign(static_cast<std::size_t>(rows * cols), kNotHeld);
      heldCols_ = cols;
      heldRows_ = rows;
    }
    FollowScroll(screen, rows, cols);
    std::vector<cchar_t>& line = line_;
    if (line.size() < static_cast<std::size_t>(cols)) line.resize(static_cast<std::size_t>(cols));
    int rowsDrawn = 0;
    for (int y = 0; y < rows; ++y) {
      if (!screen.dirtyRows[static_cast<std::size_t>(y)]) continue;
      screen.dirtyRows[static_cast<std::size_t>(y)] = false;
      Cell* held = Held(y);
      int first = 0, last = cols - 1;
      while (first < cols && screen.At(first, y) == held[first]) ++first;
      if (first == cols) continue;
      ++rowsDrawn;
      while (last > first && screen.At(last, y) == held[last]) --last;
      // A character two columns wide (a host's CJK text) covers the cell after
      // it, which is then not drawn: the terminal moves on by two. A row that
      // has one is drawn whole, so that no such pair is cut at the edge of the
      // cells that changed; so is a row that had one, since the terminal
      // blanks the covered cell when the wide character goes.
      if (HasWideCharacter(screen, y, cols) || HasWideCharacter(held, cols)) {
        first = 0;
        last = cols - 1;
      }
      std::size_t used = 0;
      for (int x = first; x <= last; ++x) {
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
        } else if (c.ch >= kFirstWide && wcwidth(text[0]) == 2) {
          if (x + 1 >= cols)
            text[0] = L' ';
          else
            ++x;
        }
        setcchar(&line[used++], text, attr, pair, nullptr);
      }
      for (int x = first; x <= last; ++x) held[x] = screen.At(x, y);
      mvadd_wchnstr(y, first, line.data(), static_cast<int>(used));
    }
    if (screen.cursorVisible) move(screen.cursorY, screen.cursorX);
    if (screen.cursorVisible != cursorShown_) {
      curs_set(screen.cursorVisible ? 1 : 0);
      cursorShown_ = screen.cursorVisible;
    }
    wnoutrefresh(stdscr);
    doupdate();
    // While text streams in at a line's pace, one update in a batch time is
    // enough: a terminal shows it no sooner, and each costs a write and a
    // wake. An update long after the one before (a key's echo, a line now and
    // then) holds nothing: the line's next news is seen the moment it comes,
    // and the hold would be a wake-up of its own with nothing to take. Nor is
    // a flood held (text from a pty or a network link, as fast as it can
    // come): its updates draw most of the screen, and a hold would only let
    // the kernel's buffer fill and stall its sender.
    const std::int64_t now = NowMicros();
    const bool slow = rowsDrawn <= kStreamRows && rowsDrawnLast_ <= kStreamRows;
    const bool streaming = slow && now - lastPresent_ < (heldLast_ ? kBatchMicros : 0) + kStreamingGapMicros;
    if (streaming) HoldLineNews(kBatchMicros);
    heldLast_ = streaming;
    lastPresent_ = now;
    rowsDrawnLast_ = rowsDrawn;
  }

  void Beep() override { beep(); }

  void Suspend() override {
    WriteAll(kMouseOff, sizeof kMouseOff - 1);
    endwin();
    StopAsTheDefaultActionDoes();
    // Continued: the program's modes again (ncurses sets them on the first
    // update after endwin), the mouse reports, and every cell redrawn, since
    // the shell and other programs have written on the terminal meanwhile.
    WriteAll(kMouseOn, sizeof kMouseOn - 1);
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
  }

  // The program's SIGTSTP handler only notes the request: for the stop itself
  // the default action is put back for a moment and the signal raised again.
  static void StopAsTheDefaultActionDoes() {
    struct sigaction ours, byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    if (sigaction(SIGTSTP, &byDefault, &ours) != 0) return;
    sigset_t tstp, before;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // The signal is blocked outside waits: it stays pending until it is let
    // in, and the process stops there; it goes on from here when continued.
    std::raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
  }

  // When the changed rows of the screen are the rows ncurses holds moved up
  // (or down) by one to three, moves them there in ncurses too.
  void FollowScroll(const ScreenBuffer& screen, int rows, int cols) {
    int top = 0, bottom = rows - 1;
    while (top < rows && !screen.dirtyRows[static_cast<std::size_t>(top)]) ++top;
    while (bottom > top && !screen.dirtyRows[static_cast<std::size_t>(bottom)]) --bottom;
    if (bottom - top < 3) return;
    auto sameRow = [&](int y, int heldY) {
      const Cell* held = Held(heldY);
      for (int x = 0; x < cols; ++x)
        if (!(screen.At(x, y) == held[x])) return false;
      return true;
    };
    for (int k : {1, -1, 2, -2, 3, -3}) {
      bool moved = true;
      for (int y = std::max(top, top - k); moved && y <= std::min(bottom, bottom - k); ++y) moved = sameRow(y, y + k);
      if (!moved) continue;
      setscrreg(top, bottom);
      scrollok(stdscr, TRUE);
      wscrl(stdscr, k);
      scrollok(stdscr, FALSE);
      setscrreg(0, LINES - 1);
      // What ncurses now holds: the rows moved, blanks where they left.
      const auto width = static_cast<std::size_t>(cols);
      if (k > 0) {
        for (int y = top; y <= bottom - k; ++y) std::copy_n(Held(y + k), width, Held(y));
        for (int y = bottom - k + 1; y <= bottom; ++y) std::fill_n(Held(y), width, Cell{});
      } else {
        for (int y = bottom; y >= top - k; --y) std::copy_n(Held(y + k), width, Held(y));
        for (int y = top; y < top - k; ++y) std::fill_n(Held(y), width, Cell{});
      }
      return;
    }
  }

  Cell* Held(int y) { return held_.data() + static_cast<std::size_t>(y * heldCols_); }

  bool HasWideCharacter(const ScreenBuffer& screen, int y, int cols) const {
    return HasWideCharacter(&screen.At(0, y), cols);
  }
  static bool HasWideCharacter(const Cell* row, int cols) {
    for (int x = 0; x < cols; ++x) {
      const char32_t ch = row[x].ch;
      if (ch >= kFirstWide && wcwidth(static_cast<wchar_t>(ch)) == 2) return true;
    }
    return false;
  }

  // The terminal's colours: pair 0 is its own pair; pair 1 + 16 fg + bg is fg
  // on bg where it has sixteen colours and 257 pairs, 1 + 8 fg + bg where it
  // has eight and 65 (the bright forms then come as bold, for the foreground
  // only); with fewer, no colour is drawn but bright text as bold.
  void StartColours() {
    if (!has_colors() || start_color() == ERR) return;
    use_default_colors();
    if (COLORS >= 16 && COLOR_PAIRS > 256)
      colours_ = 16;
    else if (COLORS >= 8 && COLOR_PAIRS > 64)
      colours_ = 8;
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
    // The message loop asks for input on every turn, many thousand times a
    // second while text streams in. A wait that has just found the terminal
    // quiet has answered already; without a wait, a look a millisecond is
    // soon enough for keys.
    std::int64_t now = NowMicros();
    const WaitFdSeen seen = TakeWaitFdSeen(STDIN_FILENO);
    bool look = seen == WaitFdSeen::kReady || waited_ || now - lastLook_ >= kInputLookMicros;
    if (seen == WaitFdSeen::kQuiet && !waited_) {
      lastLook_ = now;
      look = false;
    }
    waited_ = false;
    if (look) {
      lastLook_ = now;
      Take(out);
      // Never before the time the bytes just read were fed at.
      now = NowMicros();
    }
    decoder_.Tick(now / 1000, out);
    // A held-back ESC must be decided within its delay, also while the
    // program waits with nothing else to come.
    if (decoder_.Pending()) WakeWithin(InputDecoder::kEscapeDelayMs * 1000);
  }

  void Take(std::vector<InputEvent>& out) {
    char buffer[256];
    for (;;) {
      struct pollfd p {
        STDIN_FILENO, POLLIN, 0
      };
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
  }

  void Wait(int timeoutMs) override {
    int fds[16];
    const int count = WaitFds(fds, 16);
    struct pollfd p[16];
    for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    // A held-back ESC must be decided within its delay.
    const int escapeMs = static_cast<int>(InputDecoder::kEscapeDelayMs);
    if (decoder_.Pending() && (timeoutMs < 0 || timeoutMs > escapeMs)) timeoutMs = escapeMs;
    timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    // The signals whose flags the message loop looks at end the wait, also
    // one that came just before it (wait_signals.h).
    ppoll(p, static_cast<nfds_t>(count), timeoutMs < 0 ? nullptr : &limit, WaitSignalMask());
    waited_ = true;
  }

 private:
  static constexpr std::int64_t kInputLookMicros = 1000;
  static constexpr std::int64_t kBatchMicros = 5000;
  // Text that comes within this of the last update (or of the end of the
  // hold that followed it) is streaming in.
  static constexpr std::int64_t kStreamingGapMicros = 2000;
  // The rows an update of a line's stream draws at most: a batch time brings
  // some 58 bytes at 115200 baud.
  static constexpr int kStreamRows = 3;

  static std::int64_t NowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }

  // Nothing below U+1100 is two columns wide.
  static constexpr char32_t kFirstWide = 0x1100;

  // A cell ncurses does not hold: every real one differs from it.
  static constexpr Cell kNotHeld{U'\U0010FFFF', 0xFF};

  InputDecoder decoder_;
  // What ncurses holds of the screen, row by row.
  std::vector<Cell> held_;
  // The cells of a row as ncurses takes them, kept from one update to the next.
  std::vector<cchar_t> line_;
  int heldCols_ = 0;
  int heldRows_ = 0;
  int cursorShown_ = -1;
  std::int64_t lastPresent_ = 0;
  bool heldLast_ = false;
  int rowsDrawnLast_ = 0;
  // When the terminal was last looked at (or found quiet by a wait), and
  // whether this backend's own wait has ended since.
  std::int64_t lastLook_ = 0;
  bool waited_ = false;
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
