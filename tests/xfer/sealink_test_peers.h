// Scripted SEAlink peers for the engine tests, on the scripted serial peer in
// simulated time: a receiver that parses what our sender puts on the line and
// answers as a test tells it, and a sender that parses our receiver's
// three-byte replies and answers them.
//
// Both can deliver what they send whole (every byte at once) or byte by byte,
// each byte apart from the last by more than the readers' 10 ms poll, so that
// every reply and block is read across many separate reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/comm/testing.h"
#include "support/block_framing.h"
#include "xfer/block_format.h"
#include "xfer/sealink_header.h"

namespace kestrel::testing {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;
using platform::testing::SimTime;

// Far enough apart that each byte comes in a read of its own, near enough for
// every limit of the engines (500 ms within a block, 2 s for a second EOT).
inline constexpr SimTime kByteSpacing = 15ms;

inline std::string ToString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A three-byte SEAlink reply.
inline std::string Reply(std::uint8_t kind, std::uint32_t number) {
  const auto low = static_cast<std::uint8_t>(number & 0xFF);
  return std::string{static_cast<char>(kind), static_cast<char>(low), static_cast<char>(0xFF - low)};
}

inline Block PadData(const std::string& data) {
  return PadBlock(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

inline std::string FramedBlock(std::uint32_t number, const Block& data, BlockCheck check) {
  return ToString(FrameBlock(static_cast<std::uint16_t>(number & 0xFFFF), data, check, false));
}

inline Block HeaderData(std::uint32_t length, std::uint16_t date, std::uint16_t time, const char* name) {
  SealinkHeader header;
  header.length = length;
  header.date = date;
  header.time = time;
  std::strncpy(header.name, name, kHeaderNameMaxLength);
  std::memcpy(header.program, kSealinkProgramName, sizeof kSealinkProgramName);
  Block data{};
  std::uint8_t raw[kSealinkHeaderSize];
  EncodeSealinkHeader(header, raw);
  std::memcpy(data.data(), raw, data.size());
  return data;
}

// Sends for a peer, whole or byte by byte, in order: nothing sent later can
// overtake what was sent before.
class PacedSender {
 public:
  PacedSender(ScriptedPeer& peer, Delivery delivery) : peer_(peer), delivery_(delivery) {}

  // All of bytes at once, whatever the delivery, after what was sent before.
  void SendWhole(const std::string& bytes) {
    const SimTime at = std::max(peer_.Now(), next_);
    peer_.SendAt(at, bytes);
    next_ = at;
  }

  // Returns when the last byte is due to reach the program.
  SimTime Send(const std::string& bytes, SimTime delay = SimTime{0}) {
    SimTime at = std::max(peer_.Now() + delay, next_);
    if (delivery_ == Delivery::kWhole) {
      peer_.SendAt(at, bytes);
      next_ = at;
      return at;
    }
    SimTime last = at;
    for (char c : bytes) {
      peer_.SendAt(at, std::string(1, c));
      last = at;
      at += kByteSpacing;
    }
    next_ = at;
    return last;
  }

 private:
  ScriptedPeer& peer_;
  Delivery delivery_;
  SimTime next_{0};
};

// ---- A scripted receiver, for testing our sender ------------------------------

// One thing our sender put on the line.
struct SentItem {
  bool eot = false;
  std::uint8_t number = 0;
  bool good = false;  // complement and check agree
  Block data{};
  SimTime at{};  // when its last byte reached the peer
};

class ScriptedSealinkReceiver {
 public:
  using Handler = std::function<void(ScriptedSealinkReceiver&, const SentItem&)>;

  ScriptedSealinkReceiver(ScriptedPeer& peer, Delivery delivery, BlockCheck check)
      : peer_(peer), out_(peer, delivery), check_(check) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) { Take(b); });
  }

  void OnItem(Handler handler) { handler_ = std::move(handler); }
  SimTime Send(const std::string& bytes, SimTime delay = SimTime{0}) { return out_.Send(bytes, delay); }
  // The start request the receiver sends first. It is there whole when the
  // send begins, as the request of a receiver started before the sender is;
  // requests split across the sender's reads come later in a conversation.
  void Start() { out_.SendWhole(Reply(check_ == BlockCheck::Crc ? CRC_START : NAK, 0)); }

  const std::vector<SentItem>& Items() const { return items_; }
  // The items as text: "H" for block 0, the number for a block, "E" for EOT,
  // "!" after a block whose check fails.
  std::string Trace() const {
    std::string text;
    for (const SentItem& item : items_) {
      if (!text.empty()) text += ' ';
      if (item.eot) {
        text += 'E';
      } else {
        text += item.number == 0 ? std::string("H") : std::to_string(item.number);
        if (!item.good) text += '!';
      }
    }
    return text;
  }
  // Bytes that were neither a block nor an EOT.
  std::size_t Stray() const { return stray_; }
  ScriptedPeer& Peer() { return peer_; }

 private:
  void Take(std::uint8_t b) {
    if (pending_.empty()) {
      if (b == EOT) {
        SentItem item;
        item.eot = true;
        item.at = peer_.Now();
        Deliver(item);
        return;
      }
      if (b != SOH) {
        ++stray_;
        return;
      }
    }
    pending_.push_back(b);
    const std::size_t length = check_ == BlockCheck::Crc ? CRC_BLOCK_LENGTH : CHECKSUM_BLOCK_LENGTH;
    if (pending_.size() < length) return;
    const auto parsed = ParseBlock(pending_, check_, false);
    pending_.clear();
    SentItem item;
    if (parsed) {
      item.number = parsed->number;
      item.good = parsed->complementMatches && parsed->checkMatches;
      item.data = parsed->data;
    }
    item.at = peer_.Now();
    Deliver(item);
  }

  void Deliver(const SentItem& item) {
    items_.push_back(item);
    if (handler_) handler_(*this, items_.back());
  }

  ScriptedPeer& peer_;
  PacedSender out_;
  BlockCheck check_;
  Handler handler_;
  std::vector<std::uint8_t> pending_;
  std::vector<SentItem> items_;
  std::size_t stray_ = 0;
};

// ---- A scripted sender, for testing our receiver ------------------------------

// One reply of our receiver, as text: "C5", "N5", "A5" (kind and block
// number), with "?" after the number when the complement does not match.
class ReplyReader {
 public:
  std::optional<std::string> Take(std::uint8_t b) {
    bytes_.push_back(b);
    if (bytes_.size() < 3) return std::nullopt;
    std::string text;
    text += bytes_[0] == ACK ? 'A' : bytes_[0] == NAK ? 'N' : bytes_[0] == CRC_START ? 'C' : '?';
    text += std::to_string(bytes_[1]);
    if ((bytes_[1] ^ 0xFF) != bytes_[2]) text += '?';
    bytes_.clear();
    return text;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct FileToSend {
  std::string name;  // as announced
  std::string data;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::optional<std::uint32_t> announcedLength;  // the data's length unless set
};

// A plain SEAlink sender, one block in flight: it answers each request for
// block n with block n, each ACK of block n with block n + 1, and offers EOT
// where block n would be the file's end; after an accepted EOT it waits for
// the next file's request. Once the files are done it ends the batch.
// `tamper` may change any block on the way out (its number, its data, or
// nothing), by the count of blocks sent so far.
class ScriptedSealinkSender {
 public:
  using Tamper = std::function<void(int sent, std::string& wire)>;

  ScriptedSealinkSender(ScriptedPeer& peer, Delivery delivery, std::vector<FileToSend> files,
                        BlockCheck check = BlockCheck::Crc)
      : peer_(peer), out_(peer, delivery), files_(std::move(files)), check_(check) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) {
      if (auto reply = reader_.Take(b)) Answer(*reply);
    });
  }

  void SetTamper(Tamper tamper) { tamper_ = std::move(tamper); }
  const std::vector<std::string>& Replies() const { return replies_; }
  std::string ReplyTrace() const {
    std::string text;
    for (const auto& r : replies_) text += (text.empty() ? "" : " ") + r;
    return text;
  }
  bool BatchAcknowledged() const { return batchDone_; }
  void Send(const std::string& bytes, SimTime delay = SimTime{0}) { out_.Send(bytes, delay); }

 private:
  std::uint32_t Blocks() const {
    const FileToSend& f = files_[current_];
    return static_cast<std::uint32_t>(SealinkTotalBlocks(static_cast<std::uint32_t>(f.data.size())));
  }

  void Answer(const std::string& reply) {
    replies_.push_back(reply);
    if (batchDone_) return;
    const char kind = reply[0];
    const auto number = static_cast<std::uint32_t>(std::stoul(reply.substr(1)));
    const bool ended = current_ >= files_.size();
    if (kind == 'A') {
      if (ended) {
        if (number == 0 && eotOffered_) batchDone_ = true;
        return;
      }
      if (eotOffered_) {  // the EOT accepted: the next file begins at its request
        ++current_;
        block_ = 0;
        eotOffered_ = false;
        return;
      }
      Offer(Widen(number) + 1);
      return;
    }
    // A request or rejection names the block wanted next.
    if (ended) {
      eotOffered_ = true;
      Send(std::string(1, static_cast<char>(EOT)));
      return;
    }
    Offer(Widen(number));
  }

  // The block at most 255 below or at the one last sent + 1 whose low bits are
  // number.
  std::uint32_t Widen(std::uint32_t number) const {
    const std::uint32_t top = block_ + 1;
    return top - ((top - number) & 0xFF);
  }

  void Offer(std::uint32_t n) {
    const FileToSend& f = files_[current_];
    block_ = n;
    if (n >= Blocks()) {
      eotOffered_ = true;
      Send(std::string(1, static_cast<char>(EOT)));
      return;
    }
    Block data;
    if (n == 0) {
      data = HeaderData(f.announcedLength.value_or(static_cast<std::uint32_t>(f.data.size())), f.date, f.time,
                        f.name.c_str());
    } else {
      data = PadData(f.data.substr((n - 1) * BLOCK_SIZE, BLOCK_SIZE));
    }
    std::string wire = FramedBlock(n, data, check_);
    if (tamper_) tamper_(sent_, wire);
    ++sent_;
    Send(wire);
  }

  ScriptedPeer& peer_;
  PacedSender out_;
  std::vector<FileToSend> files_;
  BlockCheck check_;
  ReplyReader reader_;
  Tamper tamper_;
  std::vector<std::string> replies_;
  std::size_t current_ = 0;
  std::uint32_t block_ = 0;
  bool eotOffered_ = false;
  bool batchDone_ = false;
  int sent_ = 0;
};

}  // namespace kestrel::testing
