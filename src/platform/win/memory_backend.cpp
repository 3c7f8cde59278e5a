// The in-memory screen and the input script of the tests.
#include <cstdlib>
#include <deque>
#include <functional>
#include <variant>

#include "platform/win/input_decoder.h"
#include "platform/win/internal.h"
#include "platform/win/session.h"
#include "platform/win/testing.h"

namespace platform::win {
namespace {

using Step = std::variant<InputEvent, std::string, std::function<void()>>;

// Stands in for the terminal with a screen held in memory and a queue of scripted input, so that
// tests can drive the window system. Helpers such as PressKey, Click and Then append steps,
// RunUntilIdle pumps messages until the script is used up, and ReadInput hands over one step per
// call. The functions that read text, attributes and colours look at Sys().screen and so report
// what has been drawn up to that moment. The queue belongs to the backend, so steps still waiting
// are lost when UseMemoryScreen installs a new one.
class MemoryBackend : public Backend {
 public:
  MemoryBackend(int cols, int rows) : cols_(cols), rows_(rows) {}
  void Size(int* cols, int* rows) override {
    *cols = cols_;
    *rows = rows_;
  }
  void Present(ScreenBuffer& screen) override {
    // There is nothing to write out, so clearing the marks is all that presenting takes.
    for (std::size_t i = 0; i < screen.dirtyRows.size(); ++i) screen.dirtyRows[i] = false;
  }
  void Beep() override {}
  bool Shows(char32_t ch) override { return ch >= 0x20 && ch != 0x7F && (!asciiOnly_ || ch < 0x7F); }
  void ReadInput(std::vector<InputEvent>& out) override {
    // One step at a time, so that each is handled before the next is read.
    if (steps_.empty()) return;
    // The step leaves the queue before it runs, so a function step can queue more steps; they go
    // behind those still waiting.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* e = std::get_if<InputEvent>(&step)) {
      // Size has to report the new dimensions by the time the event is handled.
      if (e->kind == InputEvent::Kind::kResize) {
        cols_ = e->x;
        rows_ = e->y;
      }
      out.push_back(*e);
    } else if (auto* bytes = std::get_if<std::string>(&step)) {
      // The decoder is given a made-up clock, so the result does not depend on how fast the test
      // runs.
      decoder_.Feed(bytes->data(), bytes->size(), clock_, out);
      clock_ += 1000;  // the next bytes come long after: a lone ESC is a key
      decoder_.Tick(clock_, out);
    } else {
      std::get<std::function<void()>>(step)();
    }
  }
  bool Starved() override { return steps_.empty(); }
  void Wait(int) override {}

  std::deque<Step> steps_;
  bool asciiOnly_ = false;

 private:
  int cols_;
  int rows_;
  InputDecoder decoder_;
  std::int64_t clock_ = 1000;
};

// Null when the installed backend is of another kind or there is none.
MemoryBackend* Memory() { return dynamic_cast<MemoryBackend*>(Sys().backend.get()); }

void Queue(Step step) {
  MemoryBackend* memory = Memory();
  if (memory == nullptr) {
    testing::UseMemoryScreen();
    memory = Memory();
  }
  if (memory == nullptr) std::abort();
  memory->steps_.push_back(std::move(step));
}

InputEvent Event(InputEvent::Kind kind) {
  InputEvent e;
  e.kind = kind;
  return e;
}

}  // namespace
}  // namespace platform::win

namespace platform::testing {

using namespace platform::win;

// The signal flags are globals that outlive a backend, so they are cleared here; otherwise a quit
// raised in one test would still be pending in the next.
void UseMemoryScreen(int cols, int rows) {
  Shutdown();
  g_hangupRequested = 0;
  g_closeRequested = 0;
  g_resizeRequested = 0;
  g_quitSignal = 0;
  InstallBackend(std::make_unique<MemoryBackend>(cols, rows));
}

// The setting is kept in the backend, so installing a new screen turns it off again.
void ShowOnlyAscii(bool on) {
  if (Memory() == nullptr) UseMemoryScreen();
  if (MemoryBackend* memory = Memory()) memory->asciiOnly_ = on;
}

void ResetWindowSystem() {
  // The size is read before the old screen is shut down, so a reset keeps it; 80 x 24 serves when
  // there is none yet.
  const int cols = Sys().screen.cols > 0 ? Sys().screen.cols : 80;
  const int rows = Sys().screen.rows > 0 ? Sys().screen.rows : 24;
  UseMemoryScreen(cols, rows);
}

void PressKey(WPARAM vk, bool shift) {
  InputEvent e = Event(InputEvent::Kind::kKey);
  e.vk = vk;
  e.shift = shift;
  Queue(e);
}

void TypeChar(char32_t ch) {
  // These four are queued as keys, not as characters.
  switch (ch) {
    case U'\r': PressKey(VK_RETURN); return;
    case U'\t': PressKey(VK_TAB); return;
    case U'\b': PressKey(VK_BACK); return;
    case U'\x1b': PressKey(VK_ESCAPE); return;
    default: break;
  }
  InputEvent e = Event(InputEvent::Kind::kChar);
  e.ch = ch;
  Queue(e);
}

void TypeText(std::string_view utf8) {
  for (char32_t ch : DecodeUtf8(utf8)) TypeChar(ch);
}

void PressAlt(char32_t letter) {
  InputEvent e = Event(InputEvent::Kind::kAlt);
  e.ch = letter;
  Queue(e);
}

void Click(int x, int y) {
  InputEvent e = Event(InputEvent::Kind::kClick);
  e.x = x;
  e.y = y;
  Queue(e);
}

void DoubleClick(int x, int y) {
  // The script holds a plain click ahead of the double click, so the window under it gets both.
  Click(x, y);
  InputEvent e = Event(InputEvent::Kind::kDoubleClick);
  e.x = x;
  e.y = y;
  Queue(e);
}

void TurnWheel(int notches, int x, int y) { Queue(InputEvent::Wheel(notches, x, y)); }

void ResizeTerminal(int cols, int rows) {
  InputEvent e = Event(InputEvent::Kind::kResize);
  e.x = cols;
  e.y = rows;
  Queue(e);
}

void SendTerminalBytes(std::string_view bytes) { Queue(std::string(bytes)); }

// The function runs inside ReadInput when its turn comes, after the steps queued before it, and
// not at the time of this call.
void Then(std::function<void()> step) { Queue(std::move(step)); }

int PendingInput() {
  const MemoryBackend* memory = Memory();
  return memory != nullptr ? static_cast<int>(memory->steps_.size()) : 0;
}

void RunUntilIdle() {
  MSG msg;
  // The limit ends the run even if messages keep producing new ones.
  for (int guard = 0; guard < 1000000; ++guard) {
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // PeekMessage has taken WM_QUIT off the queue, so it is posted again with its exit code
        // for the next loop to find.
        PostQuitMessage(static_cast<std::int16_t>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    // No message does not mean the end: a function step may post nothing while more steps wait
    // behind it.
    if (PendingInput() == 0) return;
  }
}

int Columns() { return Sys().screen.cols; }
int Rows() { return Sys().screen.rows; }

std::string Row(int y) {
  std::string out;
  const ScreenBuffer& s = Sys().screen;
  if (y < 0 || y >= s.rows) return out;
  for (int x = 0; x < s.cols; ++x) AppendUtf8(out, s.At(x, y).ch);
  return out;
}

std::vector<std::string> Screen() {
  std::vector<std::string> rows;
  for (int y = 0; y < Sys().screen.rows; ++y) rows.push_back(Row(y));
  return rows;
}

std::string ScreenText() {
  std::string out;
  for (int y = 0; y < Sys().screen.rows; ++y) {
    std::string row = Row(y);
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
    // is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row;
    if (y + 1 < Sys().screen.rows) out += '\n';
  }
  return out;
}

std::string CellText(int x, int y, int count) {
  std::string out;
  const ScreenBuffer& s = Sys().screen;
  // Cells left of the screen are skipped and the right edge ends the loop, so the result can hold
  // fewer than count characters.
  for (int i = 0; i < count && x + i < s.cols; ++i)
    if (y >= 0 && y < s.rows && x + i >= 0) AppendUtf8(out, s.At(x + i, y).ch);
  return out;
}

namespace {
std::uint8_t AttrAt(int x, int y) {
  const ScreenBuffer& s = Sys().screen;
  if (x < 0 || y < 0 || x >= s.cols || y >= s.rows) return 0;
  return s.At(x, y).attr;
}
}  // namespace

bool IsDim(int x, int y) { return (AttrAt(x, y) & kAttrDim) != 0; }
bool IsReverse(int x, int y) { return (AttrAt(x, y) & kAttrReverse) != 0; }
bool IsUnderlined(int x, int y) { return (AttrAt(x, y) & kAttrUnderline) != 0; }

namespace {
// The callers return -1 for a cell off the screen as well, so the two cases look alike to a test.
int ColourNumber(std::uint8_t colour) { return colour == kDefaultColour ? -1 : colour; }
const Cell* CellAt(int x, int y) {
  const ScreenBuffer& s = Sys().screen;
  return x < 0 || y < 0 || x >= s.cols || y >= s.rows ? nullptr : &s.At(x, y);
}
}  // namespace

int ForegroundAt(int x, int y) {
  const Cell* c = CellAt(x, y);
  return c ? ColourNumber(c->fg) : -1;
}
int BackgroundAt(int x, int y) {
  const Cell* c = CellAt(x, y);
  return c ? ColourNumber(c->bg) : -1;
}

// Finds the first match from the top row down, left to right, within a single row and at one
// character per cell. When nothing matches, x and y are left untouched.
bool Find(std::string_view text, int* x, int* y) {
  const std::u32string needle = DecodeUtf8(text);
  const ScreenBuffer& s = Sys().screen;
  for (int row = 0; row < s.rows; ++row)
    for (int col = 0; col + static_cast<int>(needle.size()) <= s.cols; ++col) {
      bool match = true;
      for (std::size_t i = 0; i < needle.size() && match; ++i)
        match = s.At(col + static_cast<int>(i), row).ch == needle[i];
      if (match) {
        *x = col;
        *y = row;
        return true;
      }
    }
  return false;
}

bool CursorVisible() { return Sys().screen.cursorVisible; }
POINT CursorPosition() {
  return POINT{static_cast<std::int16_t>(Sys().screen.cursorX), static_cast<std::int16_t>(Sys().screen.cursorY)};
}
int Beeps() { return Sys().beeps; }
int StarvedLoops() { return Sys().starvedLoops; }

// Records the signal directly; the process is not actually sent one.
void RaiseHangup() { NoteQuitSignal(SIGHUP); }
void RaiseTerminate() { NoteQuitSignal(SIGTERM); }
void RaiseQuitSignal(int signal) { NoteQuitSignal(signal); }

}  // namespace platform::testing
