#include "term/ansi_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <new>
#include <string_view>

#include "term/scrollback.h"

namespace kestrel {
namespace {

// The PC's text-mode palette, by colour number: what a 256-colour or RGB
// request is brought down to, by the nearest of these.
struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 16> kPalette{{
    {0x00, 0x00, 0x00},
    {0xAA, 0x00, 0x00},
    {0x00, 0xAA, 0x00},
    {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA},
    {0xAA, 0x00, 0xAA},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0xFF, 0x55, 0x55},
    {0x55, 0xFF, 0x55},
    {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF},
    {0xFF, 0x55, 0xFF},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

std::uint8_t NearestColour(int r, int g, int b) {
  std::uint8_t best = 0;
  int bestDistance = INT_MAX;
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const int dr = r - kPalette[i].r, dg = g - kPalette[i].g, db = b - kPalette[i].b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<std::uint8_t>(i);
    }
  }
  return best;
}

std::uint8_t TextColourOf(const VTermState* state, VTermColor colour, bool foreground) {
  if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return kLightGrey;
  if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kBlack;
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return colour.indexed.idx;
  vterm_state_convert_color_to_rgb(state, &colour);
  return NearestColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

// libvterm marks the second cell of a wide character with this.
constexpr std::uint32_t kWideTail = 0xFFFFFFFFu;

ScreenCell CellOf(const VTermState* state, const VTermScreenCell& in) {
  ScreenCell out;
  const std::uint32_t ch = in.chars[0];
  if (ch == kWideTail) {
    out.ch = U' ';
    out.attrs = kCellWideTail;
  } else {
    // Only printable characters ever reach a cell; an empty one shows a blank.
    out.ch = ch == 0 ? U' ' : static_cast<char32_t>(ch);
    if (in.width == 2) out.attrs = kCellWide;
  }
  std::uint8_t fg = TextColourOf(state, in.fg, true);
  std::uint8_t bg = TextColourOf(state, in.bg, false);
  if (in.attrs.bold) {
    out.attrs |= kCellBold;
    fg |= kBrightBit;
  }
  if (in.attrs.blink) {
    // iCE colour: BBS art sets blink to get the bright backgrounds.
    out.attrs |= kCellBlink;
    bg |= kBrightBit;
  }
  if (in.attrs.underline) out.attrs |= kCellUnderline;
  if (in.attrs.reverse) {
    out.attrs |= kCellReverse;
    std::swap(fg, bg);
  }
  out.fg = fg;
  out.bg = bg;
  return out;
}

// A line coming back from the scrollback. Its colours are already the ones to
// draw, so bold, blink and reverse are not set again (they would brighten or
// swap a second time); underline is.
VTermScreenCell VTermCellOf(const ScreenCell& in) {
  VTermScreenCell out{};
  if (in.attrs & kCellWideTail) {
    out.chars[0] = kWideTail;
    out.width = 1;
  } else {
    out.chars[0] = in.ch == U' ' ? 0 : static_cast<std::uint32_t>(in.ch);
    out.width = (in.attrs & kCellWide) ? 2 : 1;
  }
  out.attrs.underline = (in.attrs & kCellUnderline) ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
  vterm_color_indexed(&out.fg, in.fg);
  vterm_color_indexed(&out.bg, in.bg);
  return out;
}

VTermKey VTermKeyOf(TerminalKey key) {
  switch (key) {
    case TerminalKey::kUp: return VTERM_KEY_UP;
    case TerminalKey::kDown: return VTERM_KEY_DOWN;
    case TerminalKey::kRight: return VTERM_KEY_RIGHT;
    case TerminalKey::kLeft: return VTERM_KEY_LEFT;
    case TerminalKey::kHome: return VTERM_KEY_HOME;
    case TerminalKey::kEnd: return VTERM_KEY_END;
    case TerminalKey::kPageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::kPageDown: return VTERM_KEY_PAGEDOWN;
    case TerminalKey::kInsert: return VTERM_KEY_INS;
    case TerminalKey::kDelete: return VTERM_KEY_DEL;
    default: break;
  }
  const int n = static_cast<int>(key) - static_cast<int>(TerminalKey::kF1) + 1;
  return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
}

int ClampRows(int rows) { return std::clamp(rows, 1, AnsiEmulator::kMaxRows); }

}  // namespace

struct AnsiEmulator::Impl final : HostStreamSink {
  Impl(int rowCount, CharacterSet set, Scrollback* store);
  ~Impl() override { vterm_free(vt); }

  // HostStreamSink: everything libvterm is to see is queued in pending, in
  // order, and fed in one call where the order allows.
  void Text(const char* utf8, std::size_t size) override;
  void Control(std::uint8_t code) override;
  void Escape(const char* intermediates, int count, char final) override;
  void Sequence(const ControlSequence& s) override;

  // Puts a cursor that libvterm left off the screen back on its nearest cell.
  void KeepCursorOnGrid();
  void Flush() {
    if (pending.empty()) return;
    vterm_input_write(vt, pending.data(), pending.size());
    pending.clear();
  }
  void AddChange(const ScreenChange& change);
  void RedrawAll() { AddChange(ScreenChange{ScreenChange::Kind::kRedraw, 0, rows, 0, kColumns, 0}); }

  static int OnDamage(VTermRect rect, void* user);
  static int OnMoveRect(VTermRect dest, VTermRect src, void* user);
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user);
  static int OnBell(void* user);
  static int OnPushLine(int cols, const VTermScreenCell* cells, void* user);
  static int OnPopLine(int cols, VTermScreenCell* cells, void* user);
  static void OnOutput(const char* bytes, std::size_t size, void* user);

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  HostStreamFilter filter;
  Scrollback* scrollback;
  int rows;
  std::string pending;
  std::string answers;
  int bells = 0;
  bool cursorVisible = true;
  std::vector<ScreenChange> changes;
  bool changesMerged = false;  // the list overflowed into one redraw of everything
  // The character text ended with, while nothing else has come since (REP repeats it).
  std::string lastCharacter;
  // The position ESC [ s saved; ESC [ u goes there (home if none was saved).
  bool positionSaved = false;
  VTermPos savedPosition{0, 0};
};

AnsiEmulator::Impl::Impl(int rowCount, CharacterSet set, Scrollback* store)
    : filter(set), scrollback(store), rows(ClampRows(rowCount)) {
  vt = vterm_new(rows, kColumns);
  if (vt == nullptr) throw std::bad_alloc();
  // The filter hands libvterm nothing but UTF-8 text and whole 7-bit sequences.
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, &Impl::OnOutput, this);
  screen = vterm_obtain_screen(vt);
  state = vterm_obtain_state(vt);
  static const VTermScreenCallbacks callbacks = {
      &Impl::OnDamage, &Impl::OnMoveRect, nullptr,           &Impl::OnTermProp,
      &Impl::OnBell,   nullptr,           &Impl::OnPushLine, &Impl::OnPopLine,
  };
  vterm_screen_set_callbacks(screen, &callbacks, this);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(screen, 1);
  // Bold brightens by our own rule (CellOf), the same for every colour source.
  vterm_state_set_bold_highbright(state, 0);
  vterm_screen_reset(screen, 1);
  vterm_screen_flush_damage(screen);
  changes.clear();
  RedrawAll();
}

void AnsiEmulator::Impl::Text(const char* utf8, std::size_t size) {
  const auto high = [](char ch) { return (static_cast<unsigned char>(ch) & 0x80) != 0; };
  for (std::size_t i = 0; i < size;) {
    // libvterm reads a run of text in the character set its first byte calls
    // for, and so would take ASCII after a UTF-8 character as UTF-8 even when
    // the host has chosen the line-drawing set. ASCII after UTF-8 therefore
    // goes in a write of its own.
    if (!high(utf8[i]) && !pending.empty() && high(pending.back())) Flush();
    std::size_t j = i + 1;
    while (j < size && high(utf8[j]) == high(utf8[i])) ++j;
    pending.append(utf8 + i, j - i);
    i = j;
  }
  // The last character, for REP: its lead byte is the last one not 10xxxxxx.
  std::size_t start = size;
  while (start > 0 && (static_cast<unsigned char>(utf8[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) lastCharacter.assign(utf8 + start - 1, size - start + 1);
}

void AnsiEmulator::Impl::Control(std::uint8_t code) {
  lastCharacter.clear();
  if (code == 0x0C) {
    // A form feed clears the screen, as BBSes use it.
    pending += "\x1b[2J\x1b[H";
    return;
  }
  pending += static_cast<char>(code);
}

void AnsiEmulator::Impl::Escape(const char* intermediates, int count, char final) {
  // S7C1T and S8C1T: answers stay in 7-bit form, which every host reads.
  lastCharacter.clear();
  if (count == 1 && intermediates[0] == ' ' && (final == 'F' || final == 'G')) return;
  // An escape sequence ending in '[' or a string opener means nothing, but
  // libvterm takes ESC . [ for the start of a control sequence, whose
  // parameters it would then take unchecked.
  if (count > 0 && std::string_view("[]PX^_").find(final) != std::string_view::npos) return;
  pending += '\x1b';
  pending.append(intermediates, static_cast<std::size_t>(count));
  pending += final;
  if (count == 0 && final == 'c') positionSaved = false;  // a full reset
  if (count == 0 && final == '8') {
    // libvterm restores a saved row as it was, also one below the bottom of
    // a screen made smaller since, and would then write there.
    Flush();
    KeepCursorOnGrid();
  }
}

void AnsiEmulator::Impl::KeepCursorOnGrid() {
  VTermPos p{0, 0};
  vterm_state_get_cursorpos(state, &p);
  if (p.row >= 0 && p.row < rows && p.col >= 0 && p.col < kColumns) return;
  const int row = std::clamp(p.row, 0, rows - 1), column = std::clamp(p.col, 0, kColumns - 1);
  const std::string move = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  vterm_input_write(vt, move.data(), move.size());
}

void AnsiEmulator::Impl::Sequence(const ControlSequence& s) {
  const bool plain = s.leader == 0 && s.intermediateCount == 0;
  if (plain && s.final == 'b') {
    // REP, repeat the character just before. libvterm's own never ends when
    // no character came before it; here the count is also kept within what
    // one screen shows, so nine bytes cannot ask for a hundred thousand.
    const long times = std::min<long>(std::max<long>(s.Param(0, 1), 1), static_cast<long>(kColumns) * rows);
    const std::string repeated = lastCharacter;
    for (long i = 0; i < times && !repeated.empty(); ++i) Text(repeated.data(), repeated.size());
    return;
  }
  lastCharacter.clear();
  if (plain && s.count == 0 && s.final == 's') {
    // Save the position (ESC [ s with parameters sets left and right margins).
    Flush();
    vterm_state_get_cursorpos(state, &savedPosition);
    positionSaved = true;
    return;
  }
  if (plain && s.count == 0 && s.final == 'u') {
    const VTermPos p = positionSaved ? savedPosition : VTermPos{0, 0};
    pending += "\x1b[" + std::to_string(p.row + 1) + ";" + std::to_string(p.col + 1) + "H";
    return;
  }
  pending += "\x1b[";
  if (s.leader != 0) pending += s.leader;
  for (int i = 0; i < s.count; ++i) {
    if (s.params[i] != ControlSequence::kMissing) pending += std::to_string(s.params[i]);
    if (i + 1 < s.count) pending += s.subParam[i] ? ':' : ';';
  }
  pending.append(s.intermediates, static_cast<std::size_t>(s.intermediateCount));
  pending += s.final;
  // Erasing the whole screen also puts the cursor home, as BBS screens expect.
  if (plain && s.final == 'J' && s.Param(0, 0) == 2) pending += "\x1b[H";
}

void AnsiEmulator::Impl::AddChange(const ScreenChange& given) {
  if (changesMerged) return;
  // libvterm's merged damage can reach past the last row of a very small
  // screen; what a window is told stays on the grid.
  ScreenChange change = given;
  change.top = std::clamp(change.top, 0, rows);
  change.bottom = std::clamp(change.bottom, 0, rows);
  change.left = std::clamp(change.left, 0, static_cast<int>(kColumns));
  change.right = std::clamp(change.right, 0, static_cast<int>(kColumns));
  if (change.top >= change.bottom || change.left >= change.right) return;
  if (change.kind == ScreenChange::Kind::kScroll && std::abs(change.by) >= change.bottom - change.top) {
    change.kind = ScreenChange::Kind::kRedraw;
    change.by = 0;
  }
  if (changes.size() >= kChangeLimit) {
    changes.clear();
    changes.push_back(ScreenChange{ScreenChange::Kind::kRedraw, 0, rows, 0, kColumns, 0});
    changesMerged = true;
    return;
  }
  changes.push_back(change);
}

int AnsiEmulator::Impl::OnDamage(VTermRect rect, void* user) {
  auto* self = static_cast<Impl*>(user);
  self->AddChange(
      ScreenChange{ScreenChange::Kind::kRedraw, rect.start_row, rect.end_row, rect.start_col, rect.end_col, 0});
  return 1;
}

int AnsiEmulator::Impl::OnMoveRect(VTermRect dest, VTermRect src, void* user) {
  auto* self = static_cast<Impl*>(user);
  const bool wholeRows =
      dest.start_col == 0 && dest.end_col == kColumns && src.start_col == 0 && src.end_col == kColumns;
  if (wholeRows && dest.start_row != src.start_row) {
    self->AddChange(ScreenChange{ScreenChange::Kind::kScroll, std::min(dest.start_row, src.start_row),
                                 std::max(dest.end_row, src.end_row), 0, kColumns, src.start_row - dest.start_row});
  } else {
    // Characters inserted or deleted within rows: those cells are drawn again.
    self->AddChange(
        ScreenChange{ScreenChange::Kind::kRedraw, dest.start_row, dest.end_row, dest.start_col, dest.end_col, 0});
  }
  return 1;
}

int AnsiEmulator::Impl::OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean != 0;
  return 1;
}

int AnsiEmulator::Impl::OnBell(void* user) {
  auto* self = static_cast<Impl*>(user);
  if (self->bells < INT_MAX) ++self->bells;
  return 1;
}

int AnsiEmulator::Impl::OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (self->scrollback == nullptr) return 0;
  std::array<ScreenCell, kColumns> line{};
  const int n = std::min(cols, kColumns);
  for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = CellOf(self->state, cells[i]);
  self->scrollback->Push(line);
  return 1;
}

int AnsiEmulator::Impl::OnPopLine(int cols, VTermScreenCell* cells, void* user) {
  auto* self = static_cast<Impl*>(user);
  std::array<ScreenCell, kColumns> line{};
  if (self->scrollback == nullptr || !self->scrollback->PopNewest(line)) return 0;
  for (int i = 0; i < cols; ++i) {
    cells[i] = i < kColumns ? VTermCellOf(line[static_cast<std::size_t>(i)]) : VTermScreenCell{};
  }
  return 1;
}

void AnsiEmulator::Impl::OnOutput(const char* bytes, std::size_t size, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (self->answers.size() + size > kAnswerLimit) return;
  self->answers.append(bytes, size);
}

AnsiEmulator::AnsiEmulator(int rows, CharacterSet set, Scrollback* scrollback)
    : impl_(std::make_unique<Impl>(rows, set, scrollback)) {}

AnsiEmulator::~AnsiEmulator() = default;

void AnsiEmulator::Feed(const std::uint8_t* bytes, std::size_t count) {
  impl_->filter.Feed(bytes, count, *impl_);
  impl_->Flush();
  vterm_screen_flush_damage(impl_->screen);
}

void AnsiEmulator::Resize(int rows) {
  rows = ClampRows(rows);
  if (rows == impl_->rows) return;
  impl_->Flush();
  vterm_set_size(impl_->vt, rows, kColumns);
  impl_->rows = rows;
  // Made smaller with the cursor above rows it keeps, libvterm may move the
  // cursor above the top.
  impl_->KeepCursorOnGrid();
  // libvterm keeps the scrolling region it had, also rows the screen no longer
  // has, and would then move rows that are not there. The region becomes the
  // whole screen, as a resized terminal's does; the cursor stays where it was.
  VTermPos at{0, 0};
  vterm_state_get_cursorpos(impl_->state, &at);
  const std::string reset = "\x1b[r\x1b[" + std::to_string(at.row + 1) + ";" + std::to_string(at.col + 1) + "H";
  vterm_input_write(impl_->vt, reset.data(), reset.size());
  vterm_screen_flush_damage(impl_->screen);
  impl_->changes.clear();
  impl_->changesMerged = false;
  impl_->RedrawAll();
}

void AnsiEmulator::SetCharacterSet(CharacterSet set) { impl_->filter.SetCharacterSet(set); }

CharacterSet AnsiEmulator::characterSet() const { return impl_->filter.characterSet(); }

void AnsiEmulator::Reset() {
  impl_->filter.Reset();
  impl_->pending.clear();
  vterm_screen_reset(impl_->screen, 1);
  vterm_screen_flush_damage(impl_->screen);
  impl_->positionSaved = false;
  impl_->lastCharacter.clear();
  impl_->cursorVisible = true;
  impl_->changes.clear();
  impl_->changesMerged = false;
  impl_->RedrawAll();
}

int AnsiEmulator::Rows() const { return impl_->rows; }

ScreenCell AnsiEmulator::At(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(impl_->screen, VTermPos{row, column}, &cell);
  return CellOf(impl_->state, cell);
}

CursorState AnsiEmulator::Cursor() const {
  VTermPos p{0, 0};
  vterm_state_get_cursorpos(impl_->state, &p);
  return CursorState{p.row, p.col, impl_->cursorVisible};
}

void AnsiEmulator::PressKey(TerminalKey key, bool shift) {
  vterm_keyboard_key(impl_->vt, VTermKeyOf(key), shift ? VTERM_MOD_SHIFT : VTERM_MOD_NONE);
}

std::string AnsiEmulator::TakeAnswers() {
  std::string out;
  out.swap(impl_->answers);
  return out;
}

int AnsiEmulator::TakeBells() {
  const int n = impl_->bells;
  impl_->bells = 0;
  return n;
}

std::vector<ScreenChange> AnsiEmulator::TakeChanges() {
  std::vector<ScreenChange> out;
  out.swap(impl_->changes);
  impl_->changesMerged = false;
  return out;
}

}  // namespace kestrel
