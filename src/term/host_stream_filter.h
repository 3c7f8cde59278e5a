// What the host sends, split before the ANSI emulator sees it: text (as UTF-8,
// translated from code page 437 or checked as UTF-8), the control codes a
// terminal acts on, and whole escape sequences whose size is bounded. The
// emulator underneath (libvterm) is handed nothing else, so a malformed or
// oversized sequence from the line can neither reach it nor show as text.
//
// The filter keeps no more than one sequence's parameters between calls: a
// sequence may arrive split over any number of Feed calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/extended_settings.h"  // CharacterSet

namespace kestrel {

// A control sequence, ESC [ ... final, as parsed. Values are cut at kMaxValue
// (no screen is that large, and a longer number would overflow the emulator's
// arithmetic); a sequence with more than kMaxParams parameters is dropped.
struct ControlSequence {
  static constexpr int kMaxParams = 16;
  static constexpr int kMaxIntermediates = 2;
  static constexpr long kMaxValue = 99999;
  static constexpr long kMissing = -1;

  char leader = 0;  // a private marker '<', '=', '>' or '?' before the parameters, or 0
  int count = 0;    // parameters given; ESC [ m has none, ESC [ ; m two missing ones
  long params[kMaxParams] = {};
  bool subParam[kMaxParams] = {};  // this parameter is followed by ':' rather than ';'
  int intermediateCount = 0;
  char intermediates[kMaxIntermediates] = {};
  char final = 0;

  // The n-th parameter, or fallback when it is missing or not given.
  long Param(int n, long fallback) const { return n < count && params[n] != kMissing ? params[n] : fallback; }
};

class HostStreamSink {
 public:
  virtual ~HostStreamSink() = default;
  // Printable text, UTF-8, never a control code.
  virtual void Text(const char* utf8, std::size_t size) = 0;
  // CR, LF, BS, TAB, BEL, FF; with UTF-8 also VT, SO and SI.
  virtual void Control(std::uint8_t code) = 0;
  // ESC, up to kMaxIntermediates intermediate bytes (0x20-0x2F), a final byte
  // 0x30-0x7E. Never '[' with no intermediates (that is a ControlSequence),
  // nor the openers of the strings that are dropped.
  virtual void Escape(const char* intermediates, int count, char final) = 0;
  virtual void Sequence(const ControlSequence& sequence) = 0;
};

class HostStreamFilter {
 public:
  explicit HostStreamFilter(CharacterSet set = CharacterSet::kCp437) : set_(set) {}

  void Feed(const std::uint8_t* bytes, std::size_t count, HostStreamSink& sink);
  // Forgets a sequence or UTF-8 character begun and not finished.
  void Reset();
  void SetCharacterSet(CharacterSet set);
  CharacterSet characterSet() const { return set_; }

 private:
  enum class State : std::uint8_t {
    kGround,
    kEscape,        // after ESC, collecting intermediates
    kSequence,      // after ESC [
    kString,        // inside OSC, DCS, SOS, PM or APC: dropped up to its end
    kStringEscape,  // an ESC inside a string: ST if a backslash follows
  };

  void Ground(std::uint8_t b, HostStreamSink& sink);
  void Utf8Byte(std::uint8_t b, HostStreamSink& sink);
  void AfterEscape(std::uint8_t b, HostStreamSink& sink);
  void InSequence(std::uint8_t b, HostStreamSink& sink);
  // A C0 code met inside a sequence: a terminal acts on it and goes on with the sequence.
  void ControlWithin(std::uint8_t b, HostStreamSink& sink);
  bool IsActedOnControl(std::uint8_t b) const;
  void AppendCodePoint(char32_t cp);
  void FlushText(HostStreamSink& sink);
  void StartSequence();
  void EndParameter(bool sub);

  CharacterSet set_;
  State state_ = State::kGround;
  std::string text_;  // text not yet handed on; flushed before any other event

  // UTF-8 being decoded.
  char32_t utf8Value_ = 0;
  int utf8Needed_ = 0;
  char32_t utf8Minimum_ = 0;

  // The escape or control sequence being collected.
  char intermediates_[ControlSequence::kMaxIntermediates] = {};
  int intermediateCount_ = 0;
  ControlSequence sequence_;
  bool parameterStarted_ = false;  // a digit or separator of the current parameter was seen
  bool malformed_ = false;         // the sequence is dropped when it ends
};

}  // namespace kestrel
