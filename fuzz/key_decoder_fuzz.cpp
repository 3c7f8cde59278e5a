// The bytes a user's terminal sends for keys and mouse clicks: any bytes, as
// the terminal backend reads them (up to 256 at a time). The decoder must hold
// back no more than kMaxPendingBytes; decode the same whether the bytes come
// at once or one at a time, and whether the input is cut before an ESC or not
// (an ESC always starts a new key); let a held-back sequence go only once its
// delay has passed, and always then; make only events a terminal can send,
// each of which, sent again as the terminal sends it, decodes to itself; read
// ESC before a character as Alt and that character; and make a press a double
// click exactly when it is the second in the same cell soon after the first.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_program.h"
#include "platform/win/api.h"
#include "platform/win/input_decoder.h"

namespace {

using platform::WPARAM;
using platform::win::InputDecoder;
using platform::win::InputEvent;
using Kind = InputEvent::Kind;

constexpr std::int64_t kDelay = InputDecoder::kEscapeDelayMs;
// The terminal backend's read buffer.
constexpr std::size_t kReadSize = 256;

// What an xterm-like terminal sends for each key the decoder knows, plain and
// with Shift (nullptr: no such key).
struct KeyBytes {
  WPARAM vk;
  const char* plain;
  const char* shifted;
};
constexpr std::array<KeyBytes, 26> kKeyBytes{{
    {platform::VK_UP, "\x1b[A", "\x1b[1;2A"},
    {platform::VK_DOWN, "\x1b[B", "\x1b[1;2B"},
    {platform::VK_RIGHT, "\x1b[C", "\x1b[1;2C"},
    {platform::VK_LEFT, "\x1b[D", "\x1b[1;2D"},
    {platform::VK_HOME, "\x1b[H", "\x1b[1;2H"},
    {platform::VK_END, "\x1b[F", "\x1b[1;2F"},
    {platform::VK_INSERT, "\x1b[2~", "\x1b[2;2~"},
    {platform::VK_DELETE, "\x1b[3~", "\x1b[3;2~"},
    {platform::VK_PRIOR, "\x1b[5~", "\x1b[5;2~"},
    {platform::VK_NEXT, "\x1b[6~", "\x1b[6;2~"},
    {platform::VK_F1, "\x1bOP", "\x1b[1;2P"},
    {platform::VK_F2, "\x1bOQ", "\x1b[1;2Q"},
    {platform::VK_F3, "\x1bOR", "\x1b[1;2R"},
    {platform::VK_F4, "\x1bOS", "\x1b[1;2S"},
    {platform::VK_F5, "\x1b[15~", "\x1b[15;2~"},
    {platform::VK_F6, "\x1b[17~", "\x1b[17;2~"},
    {platform::VK_F7, "\x1b[18~", "\x1b[18;2~"},
    {platform::VK_F8, "\x1b[19~", "\x1b[19;2~"},
    {platform::VK_F9, "\x1b[20~", "\x1b[20;2~"},
    {platform::VK_F10, "\x1b[21~", "\x1b[21;2~"},
    {platform::VK_F11, "\x1b[23~", "\x1b[23;2~"},
    {platform::VK_F12, "\x1b[24~", "\x1b[24;2~"},
    {platform::VK_TAB, "\t", "\x1b[Z"},
    {platform::VK_RETURN, "\r", nullptr},
    {platform::VK_BACK, "\x7f", nullptr},
    {platform::VK_ESCAPE, "\x1b", nullptr},
}};

// The byte values that are keys, never characters.
bool IsKeyCode(char32_t ch) { return ch == 0x08 || ch == 0x09 || ch == 0x0A || ch == 0x0D || ch == 0x1B || ch == 0x7F; }

bool IsUnicodeScalar(char32_t ch) { return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF); }

std::string Utf8(char32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

std::string Describe(const InputEvent& e) {
  return "kind " + std::to_string(static_cast<int>(e.kind)) + " ch " + std::to_string(e.ch) + " vk " +
         std::to_string(e.vk) + " shift " + std::to_string(e.shift) + " at " + std::to_string(e.x) + "," +
         std::to_string(e.y);
}

// Fails unless the event is one a terminal can send; returns the bytes it sends
// for it.
std::string Encode(const InputEvent& e) {
  switch (e.kind) {
    case Kind::kChar:
      KESTREL_FUZZ_CHECK(IsUnicodeScalar(e.ch) && !IsKeyCode(e.ch), "a character no terminal types: " + Describe(e));
      return Utf8(e.ch);
    case Kind::kAlt:
      KESTREL_FUZZ_CHECK(IsUnicodeScalar(e.ch) && e.ch >= 0x20 && e.ch != 0x7F,
                         "an Alt+character no terminal types: " + Describe(e));
      return "\x1b" + Utf8(e.ch);
    case Kind::kKey:
      for (const KeyBytes& k : kKeyBytes) {
        if (k.vk != e.vk) continue;
        const char* bytes = e.shift ? k.shifted : k.plain;
        KESTREL_FUZZ_CHECK(bytes != nullptr, "a shifted key no terminal sends: " + Describe(e));
        return bytes;
      }
      KESTREL_FUZZ_CHECK(false, "a key no terminal sends: " + Describe(e));
      return {};
    case Kind::kClick:
    case Kind::kDoubleClick:
      KESTREL_FUZZ_CHECK(
          e.x >= 0 && e.y >= 0 && e.x <= InputDecoder::kMaxMouseCell && e.y <= InputDecoder::kMaxMouseCell,
          "a click outside every screen: " + Describe(e));
      return "\x1b[<0;" + std::to_string(e.x + 1) + ";" + std::to_string(e.y + 1) + "M";
    case Kind::kWheel:
      KESTREL_FUZZ_CHECK((e.wheel == 1 || e.wheel == -1) && e.x >= 0 && e.y >= 0 &&
                             e.x <= InputDecoder::kMaxMouseCell && e.y <= InputDecoder::kMaxMouseCell,
                         "a wheel turn no terminal sends: " + Describe(e));
      return std::string("\x1b[<") + (e.wheel > 0 ? "64" : "65") + ";" + std::to_string(e.x + 1) + ";" +
             std::to_string(e.y + 1) + "M";
    case Kind::kResize: break;
  }
  KESTREL_FUZZ_CHECK(false, "an event the terminal's bytes cannot make: " + Describe(e));
  return {};
}

void CheckHeldBack(const InputDecoder& d) {
  KESTREL_FUZZ_CHECK(d.PendingBytes() <= InputDecoder::kMaxPendingBytes,
                     std::to_string(d.PendingBytes()) + " bytes held back");
  KESTREL_FUZZ_CHECK(d.Pending() || d.PendingBytes() == 0, "bytes held back while not pending");
}

// Feeds the bytes as the backend reads them, all at one instant; with flush,
// then lets the delay pass.
std::vector<InputEvent> Decode(std::string_view bytes, bool flush, InputDecoder& d) {
  std::vector<InputEvent> out;
  for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
    d.Feed(bytes.data() + at, std::min(kReadSize, bytes.size() - at), 0, out);
    CheckHeldBack(d);
  }
  if (flush) {
    d.Tick(kDelay, out);
    KESTREL_FUZZ_CHECK(!d.Pending(), "bytes still held back after the delay");
  }
  return out;
}

std::vector<InputEvent> DecodeFlushed(std::string_view bytes) {
  InputDecoder d;
  return Decode(bytes, true, d);
}

// A double click is a click that a decoder started afresh sees as a click.
std::vector<InputEvent> WithoutDoubleClicks(std::vector<InputEvent> events) {
  for (InputEvent& e : events) {
    if (e.kind == Kind::kDoubleClick) e.kind = Kind::kClick;
  }
  return events;
}

// The events decoded at times[i]: a press is a double click exactly when the
// press before it was a click (not a double click) in the same cell no more
// than kDoubleClickMs earlier.
void CheckDoubleClicks(const std::vector<InputEvent>& events, const std::vector<std::int64_t>& times) {
  const InputEvent* last = nullptr;
  std::int64_t lastAt = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const InputEvent& e = events[i];
    if (e.kind != Kind::kClick && e.kind != Kind::kDoubleClick) continue;
    const bool second = last != nullptr && last->kind == Kind::kClick && last->x == e.x && last->y == e.y &&
                        times[i] - lastAt <= InputDecoder::kDoubleClickMs;
    KESTREL_FUZZ_CHECK((e.kind == Kind::kDoubleClick) == second,
                       "press " + std::to_string(i) + " taken as the wrong click: " + Describe(e));
    last = &e;
    lastAt = times[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As the backend reads them, then one byte at a time, at the same instant.
  InputDecoder read;
  std::vector<InputEvent> events = Decode(bytes, false, read);
  InputDecoder single;
  std::vector<InputEvent> singly;
  for (char b : bytes) {
    single.Feed(&b, 1, 0, singly);
    CheckHeldBack(single);
  }
  KESTREL_FUZZ_CHECK(singly == events, "the events differ when the bytes come one at a time");
  KESTREL_FUZZ_CHECK(single.PendingBytes() == read.PendingBytes(), "different bytes held back one at a time");

  // What is held back waits out its delay, and no longer.
  const std::size_t before = events.size();
  read.Tick(kDelay - 1, events);
  KESTREL_FUZZ_CHECK(events.size() == before && read.PendingBytes() == single.PendingBytes(),
                     "a sequence let go before its delay");
  read.Tick(kDelay, events);
  single.Tick(kDelay, singly);
  KESTREL_FUZZ_CHECK(!read.Pending() && !single.Pending(), "bytes still held back after the delay");
  KESTREL_FUZZ_CHECK(singly == events, "the events differ when the bytes come one at a time");
  CheckDoubleClicks(events, std::vector<std::int64_t>(events.size(), 0));

  // Every event is one a terminal sends, and what it sends decodes to it.
  for (const InputEvent& e : events) {
    const std::vector<InputEvent> again = DecodeFlushed(Encode(e));
    KESTREL_FUZZ_CHECK(again == WithoutDoubleClicks({e}), "sent again, an event decodes otherwise: " + Describe(e));
  }

  // Cut before an ESC, the two parts decode to what the whole does: no
  // sequence, finished or not, takes in the ESC of the next.
  int cuts = 0;
  for (std::size_t at = 1; at < size && cuts < 4; ++at) {
    if (data[at] != 0x1B) continue;
    ++cuts;
    std::vector<InputEvent> parts = DecodeFlushed(bytes.substr(0, at));
    const std::vector<InputEvent> rest = DecodeFlushed(bytes.substr(at));
    parts.insert(parts.end(), rest.begin(), rest.end());
    KESTREL_FUZZ_CHECK(WithoutDoubleClicks(parts) == WithoutDoubleClicks(events),
                       "cut before the ESC at " + std::to_string(at) + ", the input decodes otherwise");
  }

  // ESC before a character is Alt and that character; what follows it is as
  // it would be without the ESC.
  if (size >= 2 && data[0] == 0x1B && data[1] >= 0x20 && data[1] != 0x7F && data[1] != '[' && data[1] != 'O') {
    const std::vector<InputEvent> unescaped = DecodeFlushed(bytes.substr(1));
    if (!unescaped.empty() && unescaped[0].kind == Kind::kChar) {
      std::vector<InputEvent> expected = unescaped;
      expected[0] = InputEvent::Alt(unescaped[0].ch);
      KESTREL_FUZZ_CHECK(WithoutDoubleClicks(expected) == WithoutDoubleClicks(events),
                         "ESC before a character is not Alt and that character");
    }
  }

  // In time: one byte at a time, each after a gap the input picks, the backend
  // letting time pass before each read.
  constexpr std::int64_t kGaps[] = {1, kDelay - 1, kDelay, InputDecoder::kDoubleClickMs,
                                    InputDecoder::kDoubleClickMs + 1};
  InputDecoder timed;
  std::vector<InputEvent> timedEvents;
  std::vector<std::int64_t> times;
  std::int64_t now = 0;
  std::int64_t lastFeed = 0;
  bool heldSinceLastFeed = false;  // every byte held back came with the last read
  const auto stamp = [&] { times.resize(timedEvents.size(), now); };
  for (std::size_t i = 0; i < size; ++i) {
    now += kGaps[(data[i] + i) % std::size(kGaps)];
    const std::size_t count = timedEvents.size();
    timed.Tick(now, timedEvents);
    stamp();
    if (now - lastFeed >= kDelay) KESTREL_FUZZ_CHECK(!timed.Pending(), "bytes still held back after the delay");
    if (heldSinceLastFeed && now - lastFeed < kDelay) {
      KESTREL_FUZZ_CHECK(timedEvents.size() == count && timed.Pending(), "a sequence let go before its delay");
    }
    const bool wasPending = timed.Pending();
    timed.Feed(bytes.data() + i, 1, now, timedEvents);
    stamp();
    CheckHeldBack(timed);
    lastFeed = now;
    heldSinceLastFeed = !wasPending && timed.Pending();
  }
  now += kDelay;
  timed.Tick(now, timedEvents);
  stamp();
  KESTREL_FUZZ_CHECK(!timed.Pending(), "bytes still held back after the delay");
  CheckDoubleClicks(timedEvents, times);
  for (const InputEvent& e : timedEvents) (void)Encode(e);
  return 0;
}
