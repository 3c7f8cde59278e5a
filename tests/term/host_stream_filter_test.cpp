// The filter in front of the emulator: what it hands on for a byte stream, as
// a log of events. Each case also runs byte by byte; text split over calls is
// joined in the log, so both runs must give the same log.
#include "term/host_stream_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

// T(text) C(hex) E(intermediates final) S(the sequence as it would be written again)
class LogSink : public HostStreamSink {
 public:
  void Text(const char* utf8, std::size_t size) override {
    if (!log_.empty() && log_.back() == ')' && inText_) {
      log_.pop_back();
    } else {
      log_ += "T(";
    }
    log_.append(utf8, size);
    log_ += ')';
    inText_ = true;
  }
  void Control(std::uint8_t code) override {
    static const char kHex[] = "0123456789abcdef";
    log_ += "C(";
    log_ += kHex[code >> 4];
    log_ += kHex[code & 15];
    log_ += ')';
    inText_ = false;
  }
  void Escape(const char* intermediates, int count, char final) override {
    log_ += "E(" + std::string(intermediates, static_cast<std::size_t>(count)) + final + ")";
    inText_ = false;
  }
  void Sequence(const ControlSequence& s) override {
    log_ += "S(";
    if (s.leader) log_ += s.leader;
    for (int i = 0; i < s.count; ++i) {
      if (s.params[i] != ControlSequence::kMissing) log_ += std::to_string(s.params[i]);
      if (i + 1 < s.count) log_ += s.subParam[i] ? ':' : ';';
    }
    log_ += std::string(s.intermediates, static_cast<std::size_t>(s.intermediateCount)) + s.final + ")";
    inText_ = false;
  }
  const std::string& log() const { return log_; }

 private:
  std::string log_;
  bool inText_ = false;
};

struct FilterCase {
  const char* name;
  CharacterSet set;
  std::string bytes;
  std::string log;
};

std::string Params(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + (i < n ? ";" : "");
  return s;
}

TEST(HostStreamFilter, HandsOnTextControlsAndWholeBoundedSequences) {
  constexpr auto kCp437 = CharacterSet::kCp437;
  constexpr auto kUtf8 = CharacterSet::kUtf8;
  const FilterCase cases[] = {
      {"text and the controls a terminal acts on", kCp437,
       "ab\r\n\b\t\x07\x0c"
       "c",
       "T(ab)C(0d)C(0a)C(08)C(09)C(07)C(0c)T(c)"},
      {"code page 437: other C0 codes, DEL and high bytes are glyphs; NUL is dropped", kCp437,
       std::string("\x01\x0b\x0e\x0f\x18\x1a\x1c\x7f\x80\xb0\xff\0z", 13), "T(☺♂♫☼↑→∟⌂Ç░\u00a0z)"},
      {"parameters: missing, leading zeros, several, sub-parameters", kCp437,
       "\x1b[m\x1b[;5H\x1b[0007;H\x1b[38:2:1:2:3m\x1b[?25l", "S(m)S(;5H)S(7;H)S(38:2:1:2:3m)S(?25l)"},
      {"sixteen parameters pass, seventeen are dropped", kCp437,
       "\x1b[" + Params(16) + "m" + "\x1b[" + Params(17) + "m" + "\x1b[" + Params(16) + ";m", "S(" + Params(16) + "m)"},
      {"numbers are cut at 99999", kCp437, "\x1b[123456789012345678901234567890;100000H", "S(99999;99999H)"},
      {"intermediates: up to two, and no parameter after them", kCp437, "\x1b[!p\x1b[2 q\x1b[1$ \"x\x1b[1 2q\x1b[ !1p",
       "S(!p)S(2 q)"},
      {"a private marker only before the parameters", kCp437, "\x1b[>c\x1b[1?h\x1b[?1;?2h", "S(>c)"},
      {"escape sequences with and without intermediates", kCp437,
       "\x1b"
       "7\x1b(0\x1b#8\x1b(((0\x1b c",
       "E(7)E((0)E(#8)E( c)"},
      {"strings are dropped up to BEL or ST", kCp437,
       "a\x1b]0;title\x07"
       "b\x1bPq\x01\x9b\x1b\\c\x1bXsos\x1b\\d\x1b^pm\x07"
       "e\x1b_apc\x1b\\f",
       "T(abcdef)"},
      {"an ESC inside a string ends it and starts a sequence", kCp437, "\x1b]0;t\x1b[1mx", "S(1m)T(x)"},
      {"ESC ESC: the first is dropped", kCp437, "\x1b\x1b[1m", "S(1m)"},
      {"CAN and SUB cancel a sequence; outside one they are glyphs", kCp437,
       "\x1b[1\x18"
       "a\x1b(\x1a"
       "b\x18",
       "T(ab↑)"},
      {"controls inside a sequence act at once; other C0 codes there are ignored", kCp437,
       "\x1b[1\r\x01;2\x7fH\x1b(\n0", "C(0d)S(1;2H)C(0a)E((0)"},
      {"a high byte ends a sequence and shows", kCp437, "\x1b[3\xc4x\x1b\xb3", "T(─x│)"},
      {"UTF-8: characters whole, however split", kUtf8, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "T(é中😀)"},
      {"UTF-8: C1 code points are dropped", kUtf8,
       "a\xc2\x9b"
       "1m\xc2\x85"
       "b",
       "T(a1mb)"},
      {"UTF-8: combining marks and other characters of no width are dropped", kUtf8,
       "e\xcc\x81x\xcc\xa9\xe2\x80\x8by\xe2\x83\x97", "T(exy)"},
      {"UTF-8: bad bytes, overlong forms, surrogates and cut characters are U+FFFD", kUtf8,
       "\xff\xc0\xaf\xed\xa0\x80\xe4\xb8x\xe4\x1b[m", "T(\ufffd\ufffd\ufffd\ufffd\ufffdx\ufffd)S(m)"},
      {"UTF-8: the C0 codes of a VT100 act, the rest are dropped", kUtf8, std::string("\x0b\x0e\x0f\x01\x7f\0z", 7),
       "C(0b)C(0e)C(0f)T(z)"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      HostStreamFilter filter(c.set);
      LogSink sink;
      filter.Feed(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), sink);
      EXPECT_EQ(sink.log(), c.log) << "whole";
    }
    {
      HostStreamFilter filter(c.set);
      LogSink sink;
      for (char ch : c.bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        filter.Feed(&b, 1, sink);
      }
      EXPECT_EQ(sink.log(), c.log) << "byte by byte";
    }
  }
}

TEST(HostStreamFilter, ResetForgetsASequenceBegun) {
  HostStreamFilter filter(CharacterSet::kCp437);
  LogSink sink;
  const std::string begun = "\x1b[31";
  filter.Feed(reinterpret_cast<const std::uint8_t*>(begun.data()), begun.size(), sink);
  filter.Reset();
  const std::string rest = "mX";
  filter.Feed(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), sink);
  EXPECT_EQ(sink.log(), "T(mX)");
}

}  // namespace
}  // namespace kestrel
