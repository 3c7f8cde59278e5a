// A fuzz input read as what the far end of the line does during a transfer.
//
// Every byte is a line byte, sent to the program, except 0xFF, which starts a
// two-byte command:
//   FF FF         one line byte 0xFF
//   FF 00         the bytes after it wait until the program next writes a
//                 byte (the far end answers what it hears)
//   FF 01 to FF 7F  the bytes after it go n x 250 ms after the ones before
//   FF FE         the carrier drops at this point (FF FD: it comes back)
//   FF FC         what follows (to the end of the input) is a pattern the far
//                 end repeats until the program stops: a peer that sends
//                 stray bytes or old blocks for ever. A repetition begins
//                 once the one before has gone; its bytes go out together,
//                 as everywhere in a script, and the next one follows no
//                 sooner than 900 ms after it began, nor sooner than four
//                 times the time its bytes take at 9600 baud: an endless
//                 pattern is endless in time, never an endless burst at one
//                 moment, and it costs the fuzzer no more than a far end that
//                 uses a quarter of the line (a full line for a minute is
//                 57,600 bytes to take in, where most inputs are a few
//                 hundred)
//   any other     ignored
// Bytes before the first command go out at once. Line time is simulated, so a
// pause of half a minute costs nothing; the pacing is there to reach the
// engines' time-outs and the paths that only a slow or silent peer takes.
//
// Play also sets the bound of the input: the program must have stopped
// kProgramBound (or the longer bound a target gives) after the script's own
// last step (its pauses and the replies it waited for; a repeated pattern
// never extends it). An engine that is still going then would go on for ever
// against a peer that never gives up, and the target fails, so that libFuzzer
// saves the input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
  static constexpr std::uint8_t kRepeatRest = 0xFC;
  static constexpr int kPauseUnitMs = 250;
  // Four times the time of a byte (ten bits) at 9600 baud.
  static constexpr platform::testing::SimTime kRepeatedByteTime{4 * 1042};
  // What an input costs is mostly what the engine does in answer to each
  // repetition (a sender sends a whole block again for a one-byte NAK), so
  // a short pattern's pace sets the cost of the input. Under a second, the
  // next repetition still comes before any of the engines' waits of a
  // second or more for the far end runs out, as at a faster pace: an engine
  // that takes a repetition for progress is kept going as surely. Their
  // shorter waits are for the bytes inside a block, which a repetition
  // sends together. A faster far end can still be written: pauses inside
  // the pattern (FF 01, 250 ms) pace its parts.
  static constexpr platform::testing::SimTime kShortestRepetition = std::chrono::milliseconds(900);
  static constexpr platform::testing::SimTime kProgramBound = std::chrono::minutes(30);

  LineScript(const std::uint8_t* data, std::size_t size, platform::testing::SimTime bound = kProgramBound);
  ~LineScript();
  LineScript(const LineScript&) = delete;
  LineScript& operator=(const LineScript&) = delete;

  // Plays the script through peer, from the peer's present time on, and arms
  // the bound. The peer must outlive the script.
  void Play(platform::testing::ScriptedPeer& peer);

  // When the script's own steps have all gone or will have gone, as far as
  // they are scheduled now; a step that waits for a reply moves it on.
  platform::testing::SimTime OwnEnd() const { return ownEnd_; }
  bool Repeats() const { return repeatFrom_.has_value(); }

 private:
  struct Step {
    bool awaitsReply = false;
    int pauseMs = 0;   // after the step before
    int carrier = -1;  // -1 unchanged, 0 drops, 1 back; before the bytes
    std::vector<std::uint8_t> bytes;
  };

  // Schedules every step from next on up to the next one that waits for a
  // reply, and at the end of a repetition the next one, or arranges to.
  void Release(platform::testing::ScriptedPeer& peer);
  // The step at next_ waits for the program's next byte.
  void Await(platform::testing::ScriptedPeer& peer);
  // Fails the input once the program has run bound_ past OwnEnd().
  void WatchBound(platform::testing::ScriptedPeer& peer);
  // Runs action at the given time, unless the script is gone by then.
  void Later(platform::testing::ScriptedPeer& peer, platform::testing::SimTime at,
             void (LineScript::*action)(platform::testing::ScriptedPeer&));

  platform::testing::SimTime bound_;
  std::vector<Step> steps_;
  std::optional<std::size_t> repeatFrom_;  // the first step of the repeated pattern
  platform::testing::SimTime repetitionFloor_{0};
  std::size_t next_ = 0;
  bool awaiting_ = false;  // steps_[next_] waits for the program's next byte
  bool replied_ = false;   // it has come
  bool repeating_ = false;  // the pattern has begun
  platform::testing::SimTime repetitionStart_{0};
  platform::testing::SimTime lastScheduled_{0};  // the latest step scheduled so far
  platform::testing::SimTime ownEnd_{0};
  // What the peer's scheduled actions hold of the script: they do nothing
  // once it is gone.
  std::shared_ptr<LineScript*> self_;
  platform::testing::ScriptedPeer* peer_ = nullptr;  // the one played through
};

}  // namespace kestrel::fuzz
