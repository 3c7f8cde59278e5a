// A fuzz input read as what the far end of the line does during a transfer.
//
// Every byte is a line byte, sent to the program, except 0xFF, which starts a
// two-byte command:
//   FF FF         one line byte 0xFF
//   FF 00         the bytes after it wait until the program next writes a
//                 byte (the far end answers what it hears)
//   FF 01 to FF 7F  the bytes after it go n x 250 ms after the ones before
//   FF FE         the carrier drops at this point (FF FD: it comes back)
//   any other     ignored
// Bytes before the first command go out at once. Line time is simulated, so a
// pause of half a minute costs nothing; the pacing is there to reach the
// engines' time-outs and the paths that only a slow or silent peer takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/comm/testing.h"

namespace kestrel::fuzz {

class LineScript {
 public:
  static constexpr std::uint8_t kCommand = 0xFF;
  static constexpr std::uint8_t kAwaitReply = 0x00;
  static constexpr std::uint8_t kLastPause = 0x7F;
  static constexpr std::uint8_t kCarrierDrop = 0xFE;
  static constexpr std::uint8_t kCarrierBack = 0xFD;
  static constexpr int kPauseUnitMs = 250;

  LineScript(const std::uint8_t* data, std::size_t size);

  // Plays the script through peer, from the peer's present time on.
  void Play(platform::testing::ScriptedPeer& peer);

 private:
  struct Step {
    bool awaitsReply = false;
    int pauseMs = 0;   // after the step before
    int carrier = -1;  // -1 unchanged, 0 drops, 1 back; before the bytes
    std::vector<std::uint8_t> bytes;
  };

  // Schedules every step from next on that needs no reply.
  void Release(platform::testing::ScriptedPeer& peer);

  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

}  // namespace kestrel::fuzz
