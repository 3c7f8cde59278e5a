#include "xfer/cancel_sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

// A line that writes down what the engine does to it, in order: "F" for a
// flush of what waits to be sent, and the bytes put.
class TranscriptLine final : public TransferLine {
 public:
  std::string transcript;

  void PutByte(std::uint8_t byte) override { transcript += static_cast<char>(byte); }
  std::int16_t GetByte(std::uint16_t) override { return -1; }
  bool BytesWaiting() override { return false; }
  void FlushInput() override {}
  void FlushOutput() override { transcript += 'F'; }
  bool CarrierPresent() override { return true; }
  void Pump() override {}
  void WaitUntil(std::int32_t) override {}
  void ShowStatus(std::int16_t, const char*) override {}
  void ShowInTerminal(const char*, std::size_t) override {}
  std::uint32_t Baud() override { return 9600; }
};

TEST(CancelSequence, DropsWhatWaitsThenEightCanAndEightBackspaces) {
  TranscriptLine line;
  SendCancelSequence(line);
  EXPECT_EQ(line.transcript, "F" + std::string(8, '\x18') + std::string(8, '\x08'));
}

}  // namespace
}  // namespace kestrel
