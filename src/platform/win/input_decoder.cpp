#include "platform/win/input_decoder.h"

#include <array>
#include <cstring>
#include <string_view>

#include "platform/win/api.h"

namespace platform::win {
namespace {

using Kind = InputEvent::Kind;

InputEvent Key(WPARAM vk, bool shift = false) { return InputEvent::Key(vk, shift); }
InputEvent Char(char32_t ch) { return InputEvent::Char(ch); }
InputEvent Alt(char32_t ch) { return InputEvent::Alt(ch); }

// A plain byte or decoded character as the key it is.
InputEvent FromCharacter(char32_t ch) {
  switch (ch) {
    case 0x0D:
    case 0x0A: return Key(VK_RETURN);
    case 0x08:
    case 0x7F: return Key(VK_BACK);
    case 0x09: return Key(VK_TAB);
    case 0x1B: return Key(VK_ESCAPE);
    default: return Char(ch);
  }
}

// "ESC [ n ~" sequences.
struct TildeKey {
  int number;
  WPARAM vk;
};
constexpr std::array<TildeKey, 20> kTildeKeys{{
    {1, VK_HOME}, {2, VK_INSERT}, {3, VK_DELETE}, {4, VK_END},  {5, VK_PRIOR}, {6, VK_NEXT}, {7, VK_HOME},
    {8, VK_END},  {11, VK_F1},    {12, VK_F2},    {13, VK_F3},  {14, VK_F4},   {15, VK_F5},  {17, VK_F6},
    {18, VK_F7},  {19, VK_F8},    {20, VK_F9},    {21, VK_F10}, {23, VK_F11},  {24, VK_F12},
}};

// Final letters of "ESC [ letter", "ESC [ 1 ; m letter" and "ESC O letter".
WPARAM LetterKey(char c) {
  switch (c) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P': return VK_F1;
    case 'Q': return VK_F2;
    case 'R': return VK_F3;
    case 'S': return VK_F4;
    default: return 0;
  }
}

// Bytes of a control sequence: parameters and intermediates, then one final byte.
bool IsParameterByte(unsigned char b) { return b >= 0x20 && b < 0x40; }
bool IsFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// A decimal parameter stops growing here, so that no run of digits overflows it.
constexpr int kNumberLimit = 99999;
int AddDigit(int number, char digit) {
  const int next = number * 10 + (digit - '0');
  return next > kNumberLimit ? kNumberLimit : next;
}

bool IsMouseCell(int v) { return v >= 0 && v <= InputDecoder::kMaxMouseCell; }

// Pre: s starts with a byte from 0x80 up. The character the UTF-8 bytes at the
// start of s make, and how many they are; 0 when more bytes are needed to tell.
// Bytes that make no character (a stray continuation byte, an overlong or
// surrogate form, a value beyond U+10FFFF, a character cut short) stand for
// their first byte alone, as the character of its value.
std::size_t DecodeCharacter(std::string_view s, bool final, char32_t& ch) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  char32_t least = 0;  // below this the form is overlong
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    least = 0x10000;
  }
  ch = lead;
  if (length == 0) return 1;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return final ? 1 : 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 1;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  ch = value;
  return length;
}

}  // namespace

void InputDecoder::Feed(const char* bytes, std::size_t count, std::int64_t nowMs, std::vector<InputEvent>& out) {
  now_ = nowMs;
  if (pending_.empty()) pendingSince_ = nowMs;
  pending_.append(bytes, count);
  while (!pending_.empty()) {
    if (dropping_) {
      pending_.erase(0, DropOverlong());
      pendingSince_ = nowMs;
      continue;
    }
    std::size_t used = DecodeOne(false, out);
    if (used == 0) break;
    pending_.erase(0, used);
    pendingSince_ = nowMs;
  }
}

void InputDecoder::Tick(std::int64_t nowMs, std::vector<InputEvent>& out) {
  now_ = nowMs;
  if (!Pending() || nowMs - pendingSince_ < kEscapeDelayMs) return;
  dropping_ = false;
  while (!pending_.empty()) {
    std::size_t used = DecodeOne(true, out);
    pending_.erase(0, used);
  }
  dropping_ = false;
}

std::size_t InputDecoder::DropOverlong() {
  std::size_t i = 0;
  while (i < pending_.size() && IsParameterByte(static_cast<unsigned char>(pending_[i]))) ++i;
  if (i < pending_.size()) {
    dropping_ = false;
    if (IsFinalByte(static_cast<unsigned char>(pending_[i]))) ++i;
  }
  return i;
}

std::size_t InputDecoder::DecodeOne(bool final, std::vector<InputEvent>& out) {
  const auto lead = static_cast<unsigned char>(pending_[0]);
  if (lead == 0x1B) return DecodeEscape(final, out);
  if (lead < 0x80) {
    out.push_back(FromCharacter(lead));
    return 1;
  }
  // A UTF-8 character; a byte that makes none stands for the Latin-1
  // character of its value, which is what a terminal in an 8-bit Western
  // locale sends for it.
  char32_t ch = 0;
  const std::size_t used = DecodeCharacter(pending_, final, ch);
  if (used > 0) out.push_back(Char(ch));
  return used;
}

// Pre: pending_[0] is ESC.
std::size_t InputDecoder::DecodeEscape(bool final, std::vector<InputEvent>& out) {
  const std::string& p = pending_;
  if (p.size() == 1) {
    if (!final) return 0;
    out.push_back(Key(VK_ESCAPE));
    return 1;
  }
  const char second = p[1];
  if (second == 'O') {
    // SS3: one final byte names the key. Any other byte after "ESC O" makes it
    // Alt+O, and that byte is one of its own.
    if (p.size() < 3) {
      if (!final) return 0;
      out.push_back(Alt(U'O'));
      return 2;
    }
    if (!IsFinalByte(static_cast<unsigned char>(p[2]))) {
      out.push_back(Alt(U'O'));
      return 2;
    }
    WPARAM vk = LetterKey(p[2]);
    if (vk != 0) out.push_back(Key(vk));
    return 3;
  }
  if (second == '[') return DecodeCsi(final, out);
  // ESC followed by a character: Alt+character (the meta prefix).
  if (second == 0x1B) {
    out.push_back(Key(VK_ESCAPE));
    return 1;
  }
  const auto b = static_cast<unsigned char>(second);
  if (b < 0x80) {
    if (b < 0x20 || b == 0x7F) {
      out.push_back(Key(VK_ESCAPE));
      return 1;
    }
    out.push_back(Alt(b));
    return 2;
  }
  char32_t ch = 0;
  const std::size_t used = DecodeCharacter(std::string_view(p).substr(1), final, ch);
  if (used == 0) return 0;
  out.push_back(Alt(ch));
  return 1 + used;
}

// Pre: pending_ starts with ESC [. A byte that can stand in no sequence (a
// control code, ESC, a byte from 0x80 up) cuts the sequence off: what came
// before it is dropped and the byte is one of its own.
std::size_t InputDecoder::DecodeCsi(bool final, std::vector<InputEvent>& out) {
  const std::string& p = pending_;
  std::size_t i = 2;
  if (i < p.size() && p[i] == '[') {
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (p.size() < 4) return final ? p.size() : 0;
    const auto c = static_cast<unsigned char>(p[3]);
    if (!IsFinalByte(c)) return 3;
    if (c >= 'A' && c <= 'E') out.push_back(Key(static_cast<WPARAM>(VK_F1 + (c - 'A'))));
    return 4;
  }
  if (i < p.size() && p[i] == 'M') {
    // X10 mouse report: ESC [ M b x y, each byte from 32 up; coordinates offset by 33.
    for (std::size_t k = 3; k < 6; ++k) {
      if (k >= p.size()) return final ? p.size() : 0;
      if (static_cast<unsigned char>(p[k]) < 0x20) return k;
    }
    const int button = static_cast<unsigned char>(p[3]) - 32;
    const int x = static_cast<unsigned char>(p[4]) - 33;
    const int y = static_cast<unsigned char>(p[5]) - 33;
    if ((button & 3) == 0 && (button & 64) == 0 && (button & 32) == 0 && IsMouseCell(x) && IsMouseCell(y)) {
      Click(x, y, out);
    }
    // Buttons 64 and 65 are the wheel, away from the user and towards.
    if ((button & ~1) == 64 && IsMouseCell(x) && IsMouseCell(y))
      out.push_back(InputEvent::Wheel(button == 64 ? 1 : -1, x, y));
    return 6;
  }
  while (i < p.size() && i < kMaxPendingBytes && IsParameterByte(static_cast<unsigned char>(p[i]))) ++i;
  if (i == kMaxPendingBytes) {
    // Longer than any key or report: dropped, the rest of it as it comes.
    dropping_ = true;
    return i;
  }
  if (i >= p.size()) return final ? p.size() : 0;
  if (!IsFinalByte(static_cast<unsigned char>(p[i]))) return i;
  const char finalByte = p[i];
  const std::string params = p.substr(2, i - 2);
  const std::size_t used = i + 1;
  if (!params.empty() && params[0] == '<') {
    // SGR mouse report: ESC [ < b ; x ; y M (press) or m (release).
    int values[3] = {0, 0, 0};
    int n = 0;
    for (std::size_t k = 1; k < params.size() && n < 3; ++k) {
      if (params[k] == ';') {
        ++n;
      } else if (params[k] >= '0' && params[k] <= '9') {
        values[n] = AddDigit(values[n], params[k]);
      }
    }
    const int x = values[1] - 1;
    const int y = values[2] - 1;
    if (finalByte == 'M' && values[0] == 0 && IsMouseCell(x) && IsMouseCell(y)) Click(x, y, out);
    if (finalByte == 'M' && (values[0] == 64 || values[0] == 65) && IsMouseCell(x) && IsMouseCell(y))
      out.push_back(InputEvent::Wheel(values[0] == 64 ? 1 : -1, x, y));
    return used;
  }
  // Modifier parameter "1;m": m - 1 has bit 0 for Shift.
  bool shift = false;
  std::size_t semicolon = params.find(';');
  int number = 0;
  for (std::size_t k = 0; k < params.size() && k < semicolon; ++k)
    if (params[k] >= '0' && params[k] <= '9') number = AddDigit(number, params[k]);
  if (semicolon != std::string::npos) {
    int modifier = 0;
    for (std::size_t k = semicolon + 1; k < params.size(); ++k)
      if (params[k] >= '0' && params[k] <= '9') modifier = AddDigit(modifier, params[k]);
    shift = modifier > 1 && ((modifier - 1) & 1) != 0;
  }
  if (finalByte == '~') {
    for (const TildeKey& k : kTildeKeys)
      if (k.number == number) out.push_back(Key(k.vk, shift));
    return used;
  }
  if (finalByte == 'Z') {
    out.push_back(Key(VK_TAB, true));
    return used;
  }
  WPARAM vk = LetterKey(finalByte);
  if (vk != 0) out.push_back(Key(vk, shift));
  return used;
}

void InputDecoder::Click(int x, int y, std::vector<InputEvent>& out) {
  InputEvent e;
  const bool isDouble = x == lastClickX_ && y == lastClickY_ && now_ - lastClickAt_ <= kDoubleClickMs;
  e.kind = isDouble ? Kind::kDoubleClick : Kind::kClick;
  e.x = x;
  e.y = y;
  out.push_back(e);
  // A third press starts a new pair rather than making another double click.
  lastClickAt_ = isDouble ? -1000000 : now_;
  lastClickX_ = x;
  lastClickY_ = y;
}

}  // namespace platform::win
