#include "term/host_stream_filter.h"

#include <locale.h>
#include <array>
#include <clocale>
#include <cwchar>

#include "platform/core/cp437.h"
#include "term/utf8.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kVt = 0x0B;
constexpr std::uint8_t kFf = 0x0C;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kSo = 0x0E;
constexpr std::uint8_t kSi = 0x0F;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

// Text beyond this is handed on before more is collected.
constexpr std::size_t kTextChunk = 4096;

// The UTF-8 of every byte's code page 437 glyph, made once.
const std::array<std::string, 256>& Cp437Utf8() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b)
      AppendUtf8(t[static_cast<std::size_t>(b)], platform::Cp437Glyph(static_cast<std::uint8_t>(b)));
    return t;
  }();
  return table;
}

bool IsPrintableAscii(std::uint8_t b) { return b >= 0x20 && b < 0x7F; }

// Characters that take no cell of their own: combining marks and the like.
// The screen shows one character a cell, so they would not show; and libvterm
// joins one to the character before it only within one write, so it would
// stand in a cell of its own after a split at the end of a row. Told apart by
// the C library under the C.UTF-8 locale, whatever the program's own; where
// that locale is missing, by the blocks of combining marks.
bool TakesNoCell(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0)) {
    const locale_t before = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(cp));
    uselocale(before);
    return width == 0;
  }
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

}  // namespace

void HostStreamFilter::Reset() {
  state_ = State::kGround;
  utf8Needed_ = 0;
  text_.clear();
}

void HostStreamFilter::SetCharacterSet(CharacterSet set) {
  set_ = set;
  utf8Needed_ = 0;
}

void HostStreamFilter::Feed(const std::uint8_t* bytes, std::size_t count, HostStreamSink& sink) {
  for (std::size_t i = 0; i < count;) {
    if (state_ == State::kGround && utf8Needed_ == 0 && IsPrintableAscii(bytes[i])) {
      // The common case, runs of plain text, without a call per byte.
      std::size_t end = i;
      while (end < count && IsPrintableAscii(bytes[end])) ++end;
      text_.append(reinterpret_cast<const char*>(bytes + i), end - i);
      if (text_.size() >= kTextChunk) FlushText(sink);
      i = end;
      continue;
    }
    const std::uint8_t b = bytes[i++];
    switch (state_) {
      case State::kGround: Ground(b, sink); break;
      case State::kEscape: AfterEscape(b, sink); break;
      case State::kSequence: InSequence(b, sink); break;
      case State::kString:
        // Dropped whole: titles, device control strings and the like have
        // nothing to show here, and need not be kept to be skipped.
        if (b == kBel || b == kCan || b == kSub)
          state_ = State::kGround;
        else if (b == kEsc)
          state_ = State::kStringEscape;
        break;
      case State::kStringEscape:
        if (b == '\\') {
          state_ = State::kGround;
        } else {
          // Any other ESC ends the string and starts a sequence of its own.
          state_ = State::kEscape;
          intermediateCount_ = 0;
          malformed_ = false;
          AfterEscape(b, sink);
        }
        break;
    }
  }
  FlushText(sink);
}

void HostStreamFilter::FlushText(HostStreamSink& sink) {
  if (text_.empty()) return;
  sink.Text(text_.data(), text_.size());
  text_.clear();
}

void HostStreamFilter::AppendCodePoint(char32_t cp) { AppendUtf8(text_, cp); }

bool HostStreamFilter::IsActedOnControl(std::uint8_t b) const {
  switch (b) {
    case kBel:
    case kBs:
    case kTab:
    case kLf:
    case kFf:
    case kCr: return true;
    case kVt:
    case kSo:
    case kSi:
      // On a BBS these bytes are glyphs of the code page; a Linux host means
      // line feed and the shifts between character sets.
      return set_ == CharacterSet::kUtf8;
    default: return false;
  }
}

void HostStreamFilter::Ground(std::uint8_t b, HostStreamSink& sink) {
  if (utf8Needed_ > 0) {
    Utf8Byte(b, sink);
    return;
  }
  if (b == kEsc) {
    FlushText(sink);
    state_ = State::kEscape;
    intermediateCount_ = 0;
    malformed_ = false;
    return;
  }
  if (IsActedOnControl(b)) {
    FlushText(sink);
    sink.Control(b);
    return;
  }
  if (b == kNul) return;  // line padding
  if (set_ == CharacterSet::kCp437) {
    // Every other byte is the glyph the PC's screen shows for it.
    text_ += Cp437Utf8()[b];
    if (text_.size() >= kTextChunk) FlushText(sink);
    return;
  }
  if (b < 0x20 || b == kDel) return;  // controls a VT100 ignores
  if (b < 0x80) {
    text_ += static_cast<char>(b);
    return;
  }
  Utf8Byte(b, sink);
}

// UTF-8 from a Linux host. Bytes that are not UTF-8 show as U+FFFD; the C1
// controls, which would otherwise arrive as U+0080 to U+009F, are dropped:
// the emulator must never take them for CSI and the like.
void HostStreamFilter::Utf8Byte(std::uint8_t b, HostStreamSink& sink) {
  if (utf8Needed_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8Value_ = (utf8Value_ << 6) | (b & 0x3F);
      if (--utf8Needed_ == 0) {
        const char32_t cp = utf8Value_;
        const bool valid = cp >= utf8Minimum_ && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid)
          AppendCodePoint(U'\uFFFD');
        else if (cp >= 0xA0 && !TakesNoCell(cp))
          AppendCodePoint(cp);
        if (text_.size() >= kTextChunk) FlushText(sink);
      }
      return;
    }
    // The character was cut short: mark it, then take this byte afresh.
    utf8Needed_ = 0;
    AppendCodePoint(U'\uFFFD');
    Ground(b, sink);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8Needed_ = 1;
    utf8Value_ = b & 0x1F;
    utf8Minimum_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8Needed_ = 2;
    utf8Value_ = b & 0x0F;
    utf8Minimum_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8Needed_ = 3;
    utf8Value_ = b & 0x07;
    utf8Minimum_ = 0x10000;
  } else {
    AppendCodePoint(U'\uFFFD');
  }
}

void HostStreamFilter::ControlWithin(std::uint8_t b, HostStreamSink& sink) {
  if (IsActedOnControl(b)) sink.Control(b);
}

void HostStreamFilter::AfterEscape(std::uint8_t b, HostStreamSink& sink) {
  if (b >= 0x20 && b <= 0x2F) {
    if (intermediateCount_ < ControlSequence::kMaxIntermediates)
      intermediates_[intermediateCount_++] = static_cast<char>(b);
    else
      malformed_ = true;
    return;
  }
  if (b >= 0x30 && b <= 0x7E) {
    state_ = State::kGround;
    if (intermediateCount_ == 0) {
      switch (b) {
        case '[':
          state_ = State::kSequence;
          StartSequence();
          return;
        case ']':  // OSC
        case 'P':  // DCS
        case 'X':  // SOS
        case '^':  // PM
        case '_':  // APC
          state_ = State::kString;
          return;
        default: break;
      }
    }
    if (!malformed_) sink.Escape(intermediates_, intermediateCount_, static_cast<char>(b));
    return;
  }
  if (b == kEsc) {
    // A new sequence begins; the one before it is dropped.
    intermediateCount_ = 0;
    malformed_ = false;
    return;
  }
  if (b == kCan || b == kSub) {
    state_ = State::kGround;
    return;
  }
  if (b < 0x20) {
    ControlWithin(b, sink);
    return;
  }
  if (b == kDel) return;
  // A byte no sequence holds: the sequence is dropped and the byte shown.
  state_ = State::kGround;
  Ground(b, sink);
}

void HostStreamFilter::StartSequence() {
  sequence_ = ControlSequence{};
  parameterStarted_ = false;
  malformed_ = false;
}

void HostStreamFilter::EndParameter(bool sub) {
  if (sequence_.count >= ControlSequence::kMaxParams) {
    malformed_ = true;
    return;
  }
  sequence_.subParam[sequence_.count] = sub;
  ++sequence_.count;
  if (sequence_.count < ControlSequence::kMaxParams) sequence_.params[sequence_.count] = ControlSequence::kMissing;
}

void HostStreamFilter::InSequence(std::uint8_t b, HostStreamSink& sink) {
  ControlSequence& s = sequence_;
  const bool nothingYet = !parameterStarted_ && s.count == 0 && s.leader == 0 && s.intermediateCount == 0;
  if (nothingYet) s.params[0] = ControlSequence::kMissing;
  if (b >= '0' && b <= '9') {
    if (s.intermediateCount > 0 || s.count >= ControlSequence::kMaxParams) {
      malformed_ = true;
      return;
    }
    long& value = s.params[s.count];
    if (value == ControlSequence::kMissing) value = 0;
    value = value * 10 + (b - '0');
    if (value > ControlSequence::kMaxValue) value = ControlSequence::kMaxValue;
    parameterStarted_ = true;
    return;
  }
  if (b == ';' || b == ':') {
    if (s.intermediateCount > 0) {
      malformed_ = true;
      return;
    }
    EndParameter(b == ':');
    parameterStarted_ = true;
    return;
  }
  if (b >= '<' && b <= '?') {
    if (nothingYet)
      s.leader = static_cast<char>(b);
    else
      malformed_ = true;
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    if (s.intermediateCount < ControlSequence::kMaxIntermediates)
      s.intermediates[s.intermediateCount++] = static_cast<char>(b);
    else
      malformed_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    if (parameterStarted_ && s.count < ControlSequence::kMaxParams) {
      // The last parameter, ended by the final byte.
      EndParameter(false);
    } else if (parameterStarted_) {
      malformed_ = true;
    }
    s.final = static_cast<char>(b);
    if (!malformed_) sink.Sequence(s);
    return;
  }
  if (b == kEsc) {
    state_ = State::kEscape;
    intermediateCount_ = 0;
    malformed_ = false;
    return;
  }
  if (b == kCan || b == kSub) {
    state_ = State::kGround;
    return;
  }
  if (b < 0x20) {
    ControlWithin(b, sink);
    return;
  }
  if (b == kDel) return;
  state_ = State::kGround;
  Ground(b, sink);
}

}  // namespace kestrel
