// Auto-start: a ZMODEM sender announces itself with a ZRQINIT hex header,
// which begins "**" ZDLE "B00" ("rz\r" before it starts a receiver on a
// shell; a terminal that knows ZMODEM starts its own). The detector sits
// between the line and the terminal screen: it holds back the bytes that may
// be the start of that sequence, so that none of it is ever shown, releases
// them to be shown as soon as a byte breaks the sequence (or the line has been
// quiet for a while with the sequence unfinished), and says when the whole
// sequence has come. Pure code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

class ZmodemAutoStart {
 public:
  static constexpr std::array<std::uint8_t, 6> kSequence = {'*', '*', 0x18, 'B', '0', '0'};
  // How long bytes are held with the sequence unfinished and the line quiet
  // before they are shown after all: a sender sends the header in one go.
  static constexpr std::uint16_t kHoldMs = 200;

  // Takes the next byte from the line and appends to show what may be shown
  // now. True when it completed the sequence: what was held is dropped then.
  bool Feed(std::uint8_t byte, std::string& show);
  // The same for a slice from the line, byte by byte, in one call: text with
  // no '*' in it goes to show in runs, not a byte at a time. True when a byte
  // of it completed the sequence; the bytes after that one are not taken.
  bool Feed(const std::uint8_t* bytes, std::size_t count, std::string& show);
  // Appends what is held to show and holds nothing.
  void Release(std::string& show);
  // True while bytes are held back.
  bool Holding() const { return held_ != 0; }
  void Reset() { held_ = 0; }

 private:
  std::size_t held_ = 0;  // the first held_ bytes of kSequence are held
};

}  // namespace kestrel
