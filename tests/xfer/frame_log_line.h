// A line that passes everything to another line (the engine fixture's) and
// notes how the engine wrote and waited: which bytes went inside each frame
// (BeginFrame to EndFrame) and which outside, and how long each wait was to
// last, with how many bytes had been written before it, and when the engine
// let its replies wait for its output. For the senders' tests: a block is one
// frame, and what follows a block is the wait it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/timing.h"
#include "xfer/transfer_line.h"

namespace kestrel::testing {

class FrameLogLine final : public TransferLine {
 public:
  explicit FrameLogLine(TransferLine& inner) : inner_(inner) {}

  struct Wait {
    std::size_t writtenBefore = 0;  // bytes written, inside frames or not
    std::int32_t ms = 0;            // from the call to its deadline
  };
  // The bytes of each frame, in order.
  const std::vector<std::string>& Frames() const { return frames_; }
  // The bytes written outside any frame.
  const std::string& Outside() const { return outside_; }
  const std::vector<Wait>& Waits() const { return waits_; }
  // Each RepliesCanWaitForOutput: on or off, and the bytes written before it.
  struct ReplyWait {
    bool on = false;
    std::size_t writtenBefore = 0;
  };
  const std::vector<ReplyWait>& ReplyWaits() const { return replyWaits_; }
  // A frame begun inside another, or ended when none was open.
  bool Unbalanced() const { return unbalanced_; }
  bool InFrame() const { return inFrame_; }
  std::size_t Written() const { return written_; }

  void PutByte(std::uint8_t byte) override {
    ++written_;
    if (inFrame_) {
      frames_.back() += static_cast<char>(byte);
    } else {
      outside_ += static_cast<char>(byte);
    }
    inner_.PutByte(byte);
  }
  void BeginFrame() override {
    if (inFrame_) unbalanced_ = true;
    inFrame_ = true;
    frames_.emplace_back();
    inner_.BeginFrame();
  }
  void EndFrame() override {
    if (!inFrame_) unbalanced_ = true;
    inFrame_ = false;
    inner_.EndFrame();
  }
  void WaitUntil(std::int32_t deadline) override {
    waits_.push_back({written_, deadline - ElapsedMs()});
    inner_.WaitUntil(deadline);
  }
  void RepliesCanWaitForOutput(bool on) override {
    replyWaits_.push_back({on, written_});
    inner_.RepliesCanWaitForOutput(on);
  }
  std::int16_t GetByte(std::uint16_t ms) override { return inner_.GetByte(ms); }
  void ExpectBytes(std::uint16_t count) override { inner_.ExpectBytes(count); }
  bool BytesWaiting() override { return inner_.BytesWaiting(); }
  void FlushInput() override { inner_.FlushInput(); }
  void FlushOutput() override { inner_.FlushOutput(); }
  bool CarrierPresent() override { return inner_.CarrierPresent(); }
  void Pump() override { inner_.Pump(); }
  bool WaitEndsForCarrierAndCancel() override { return inner_.WaitEndsForCarrierAndCancel(); }
  bool CancelRequested() override { return inner_.CancelRequested(); }
  void ShowStatus(std::int16_t field, const char* text) override { inner_.ShowStatus(field, text); }
  void ShowInTerminal(const char* text, std::size_t length) override { inner_.ShowInTerminal(text, length); }
  std::uint32_t Baud() override { return inner_.Baud(); }
  using TransferLine::ShowInTerminal;

 private:
  TransferLine& inner_;
  std::vector<std::string> frames_;
  std::string outside_;
  std::vector<Wait> waits_;
  std::vector<ReplyWait> replyWaits_;
  std::size_t written_ = 0;
  bool inFrame_ = false;
  bool unbalanced_ = false;
};

}  // namespace kestrel::testing
