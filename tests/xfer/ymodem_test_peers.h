// Scripted YMODEM peers for the engine tests, on the scripted serial peer in
// simulated time: a sender that answers our receiver's 'C', ACK and NAK with
// block 0, data blocks, EOT and the empty block 0, and a receiver that reads
// our sender's blocks and answers them. Blocks are framed and read here with
// bit-by-bit CRCs (support/zmodem_wire.h), apart from the engines' code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/comm/testing.h"
#include "support/zmodem_wire.h"

namespace kestrel::testing {

using platform::testing::ScriptedPeer;

inline std::string YmodemBlock(std::uint8_t number, const std::string& data) {
  const std::uint16_t crc = zwire::BitCrc16(data);
  std::string out;
  out += data.size() == 1024 ? '\x02' : '\x01';
  out += static_cast<char>(number);
  out += static_cast<char>(~number);
  out += data;
  out += static_cast<char>(crc >> 8);
  out += static_cast<char>(crc & 0xFF);
  return out;
}

// The data of block 0: the description padded with NUL to 128 bytes (1024
// when it is longer).
inline std::string YmodemBlock0(const std::string& description) {
  std::string data = description;
  data.resize(description.size() <= 128 ? 128 : 1024, '\0');
  return data;
}

struct ScriptedYmodemFile {
  std::string name;
  std::string data;
  std::string fields;   // after the name; empty: the length
  bool only1K = false;  // every block 1024 bytes, the tail padded; else 128-byte blocks for a short tail
};

struct ScriptedYmodemSenderOptions {
  // Changes a block's wire before it goes, by the count of blocks sent so far
  // (every block 0 and every copy included).
  std::function<void(int sent, std::string& wire)> tamper;
  std::optional<int> cancelAtBlock;    // CAN CAN instead of this block
  std::optional<int> endEarlyAtBlock;  // EOT instead of this block
};

class ScriptedYmodemSender {
 public:
  ScriptedYmodemSender(ScriptedPeer& peer, std::vector<ScriptedYmodemFile> files,
                       ScriptedYmodemSenderOptions options = {})
      : peer_(peer), files_(std::move(files)), options_(std::move(options)) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) { OnByte(b); });
  }
  ~ScriptedYmodemSender() { peer_.OnByte(nullptr); }

  // Our receiver's replies: C for 'C', A for ACK, N for NAK, X for CAN.
  const std::string& Replies() const { return replies_; }
  bool Done() const { return done_; }

 private:
  void SendBlock(std::uint8_t number, const std::string& data) {
    std::string wire = YmodemBlock(number, data);
    const int sent = sent_++;
    if (options_.cancelAtBlock && sent == *options_.cancelAtBlock) {
      peer_.Send(std::string(8, '\x18'));
      cancelled_ = true;
      return;
    }
    if (options_.tamper) options_.tamper(sent, wire);
    peer_.Send(wire);
  }

  void SendBlock0() {
    if (file_ >= files_.size()) {
      SendBlock(0, std::string(128, '\0'));
      ending_ = true;
      return;
    }
    const ScriptedYmodemFile& f = files_[file_];
    const std::string fields = f.fields.empty() ? std::to_string(f.data.size()) : f.fields;
    SendBlock(0, YmodemBlock0(f.name + std::string(1, '\0') + fields));
  }

  // The block that holds offset pos of the current file, and its size.
  void SendData() {
    const ScriptedYmodemFile& f = files_[file_];
    if (pos_ >= f.data.size() || (options_.endEarlyAtBlock && sent_ == *options_.endEarlyAtBlock)) {
      peer_.Send("\x04");
      state_ = State::Eot;
      return;
    }
    const std::size_t left = f.data.size() - pos_;
    size_ = f.only1K || left > 896 ? 1024 : 128;
    std::string data = f.data.substr(pos_, size_);
    data.resize(size_, '\x1a');
    SendBlock(static_cast<std::uint8_t>(number_), data);
    state_ = State::Data;
  }

  void OnByte(std::uint8_t b) {
    if (cancelled_) return;
    replies_ += b == 'C' ? 'C' : b == 0x06 ? 'A' : b == 0x15 ? 'N' : b == 0x18 ? 'X' : '?';
    switch (state_) {
      case State::Start:
        if (b == 'C') {
          SendBlock0();
          state_ = State::Block0;
        }
        break;
      case State::Block0:
        if (b == 0x06) {
          if (ending_) {
            done_ = true;
            state_ = State::Done;
          } else {
            state_ = State::AwaitData;
          }
        } else if (b == 0x15) {
          SendBlock0();
        }
        break;
      case State::AwaitData:
        if (b == 'C') {
          pos_ = 0;
          number_ = 1;
          SendData();
        }
        break;
      case State::Data:
        if (b == 0x06) {
          pos_ += size_;
          ++number_;
          SendData();
        } else if (b == 0x15) {
          SendData();
        }
        break;
      case State::Eot:
        if (b == 0x15) {
          peer_.Send("\x04");
        } else if (b == 0x06) {
          ++file_;
          state_ = State::Start;
        }
        break;
      case State::Done: break;
    }
  }

  enum class State { Start, Block0, AwaitData, Data, Eot, Done };
  ScriptedPeer& peer_;
  std::vector<ScriptedYmodemFile> files_;
  ScriptedYmodemSenderOptions options_;
  State state_ = State::Start;
  std::size_t file_ = 0;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  int number_ = 1;
  int sent_ = 0;
  bool ending_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  std::string replies_;
};

// ---- A receiver, for testing our sender ---------------------------------------------

struct ReceivedYmodemFile {
  std::string block0;  // its data, NUL padding and all
  std::string data;    // every data block's bytes, padding included
};

struct ScriptedYmodemReceiverOptions {
  char start = 'C';         // 'C', 'G' or NAK (0x15)
  std::set<int> nakBlocks;  // by the count of blocks read: answered NAK once
  // By the count of blocks read: answered NAK, and the copy that follows
  // answered NAK at once and ACK 3 s later, as by a receiver that timed out
  // once more while the copy was held up on the line.
  std::set<int> doubleNakBlocks;
  std::optional<int> cancelAtBlock;
  // NAK the first copies of every data block, this many of each.
  int nakCopiesOfEachBlock = 0;
  // By the count of blocks begun: the receiver gives up on this one half-way
  // (a stall held its rest) and NAKs; then, like lrzsz's rb, it takes each
  // byte that is no block start for a bad header, NAKs it and throws away
  // what comes in the next 50 ms, so a copy sent at once on its NAK is lost
  // in the rest of the one before.
  std::optional<int> giveUpHalfWayAtBlock;
};

class ScriptedYmodemReceiver {
 public:
  explicit ScriptedYmodemReceiver(ScriptedPeer& peer, ScriptedYmodemReceiverOptions options = {})
      : peer_(peer), options_(std::move(options)) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) { OnByte(b); });
    peer_.Send(std::string(1, options_.start));
  }
  ~ScriptedYmodemReceiver() { peer_.OnByte(nullptr); }

  const std::vector<ReceivedYmodemFile>& Files() const { return files_; }
  // Blocks as read: 'S' for 128 bytes, 'K' for 1024, 'E' for EOT, '!' for a
  // block whose check failed.
  const std::string& Blocks() const { return blocks_; }
  bool BatchEnded() const { return ended_; }
  const std::string& Sent() const { return sent_; }

 private:
  void Reply(char c) {
    if (heldCopy_ && c == 0x06) {
      // The receiver timed out once more just before the copy came, and took
      // the copy after that wait: its NAK at once, its ACK 3 s later.
      heldCopy_ = false;
      peer_.Send("\x15");
      peer_.SendAt(peer_.Now() + std::chrono::seconds(3), "\x06");
      return;
    }
    if (options_.start != 'G' || c != 0x06 || expectBlock0_) peer_.Send(std::string(1, c));
  }

  void OnBlock() {
    const std::size_t size = block_[0] == 0x02 ? 1024 : 128;
    const std::string data = block_.substr(3, size);
    const std::uint16_t crc = static_cast<std::uint16_t>(static_cast<std::uint8_t>(block_[3 + size]) << 8 |
                                                         static_cast<std::uint8_t>(block_[4 + size]));
    unsigned sum = 0;
    for (char c : data) sum += static_cast<std::uint8_t>(c);
    const bool checkGood = options_.start == 0x15 ? static_cast<std::uint8_t>(block_[3 + size]) == (sum & 0xFF)
                                                  : zwire::BitCrc16(data) == crc;
    const bool good = static_cast<std::uint8_t>(block_[1]) == static_cast<std::uint8_t>(~block_[2]) && checkGood;
    blocks_ += good ? (size == 1024 ? 'K' : 'S') : '!';
    const int count = read_++;
    if (options_.cancelAtBlock && count == *options_.cancelAtBlock) {
      peer_.Send(std::string(8, '\x18') + std::string(8, '\x08'));
      gone_ = true;
      return;
    }
    if (options_.doubleNakBlocks.erase(count) != 0) {
      peer_.Send("\x15");
      heldCopy_ = true;
      return;
    }
    const std::uint8_t seen = static_cast<std::uint8_t>(block_[1]);
    const bool nakCopy = good && !expectBlock0_ && seen == nextNumber_ && ++copies_ <= options_.nakCopiesOfEachBlock;
    if (!good || nakCopy || options_.nakBlocks.count(count) != 0) {
      options_.nakBlocks.erase(count);
      peer_.Send("\x15");
      return;
    }
    const std::uint8_t number = static_cast<std::uint8_t>(block_[1]);
    if (expectBlock0_) {
      if (number != 0) return;
      expectBlock0_ = false;
      if (data[0] == '\0') {
        ended_ = true;
        peer_.Send("\x06");
        gone_ = true;
        return;
      }
      files_.push_back({data, ""});
      nextNumber_ = 1;
      peer_.Send("\x06");
      peer_.Send(std::string(1, options_.start == 0x15 ? '\x15' : options_.start));
      return;
    }
    if (number == nextNumber_) {
      files_.back().data += data;
      ++nextNumber_;
      copies_ = 0;
    }
    Reply('\x06');
  }

  void OnByte(std::uint8_t b) {
    if (gone_) return;
    sent_ += static_cast<char>(b);
    if (peer_.Now() < dropUntil_) return;
    if (block_.empty()) {
      if (b == 0x01 || b == 0x02) {
        block_ += static_cast<char>(b);
        ++begun_;
      } else if (junkIsHeader_ && b != 0x04) {
        peer_.Send("\x15");
        dropUntil_ = peer_.Now() + std::chrono::milliseconds(50);
      } else if (b == 0x04) {
        blocks_ += 'E';
        if (!firstEot_) {
          firstEot_ = true;
          peer_.Send("\x15");
        } else {
          firstEot_ = false;
          expectBlock0_ = true;
          peer_.Send("\x06");
          peer_.Send(std::string(1, options_.start));
        }
      }
      return;
    }
    block_ += static_cast<char>(b);
    if (options_.giveUpHalfWayAtBlock && begun_ - 1 == *options_.giveUpHalfWayAtBlock && block_.size() == 64) {
      options_.giveUpHalfWayAtBlock.reset();
      junkIsHeader_ = true;
      block_.clear();
      peer_.Send("\x15");
      return;
    }
    const std::size_t size = block_[0] == 0x02 ? 1024 : 128;
    const std::size_t check = options_.start == 0x15 ? 1 : 2;
    if (block_.size() == 3 + size + check) {
      if (check == 1) block_ += '\0';  // room for the second CRC byte a checksum block lacks
      OnBlock();
      block_.clear();
    }
  }

  ScriptedPeer& peer_;
  ScriptedYmodemReceiverOptions options_;
  std::string block_;
  std::string blocks_;
  std::string sent_;
  std::vector<ReceivedYmodemFile> files_;
  bool expectBlock0_ = true;
  bool firstEot_ = false;
  bool ended_ = false;
  bool gone_ = false;
  bool heldCopy_ = false;  // the next block's ACK comes late, after a NAK
  bool junkIsHeader_ = false;
  std::chrono::microseconds dropUntil_{};
  int begun_ = 0;   // blocks begun
  int copies_ = 0;  // copies read of the block awaited
  std::uint8_t nextNumber_ = 1;
  int read_ = 0;
};

}  // namespace kestrel::testing
