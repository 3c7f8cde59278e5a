// Scripted ZMODEM peers for the engine tests, on the scripted serial peer in
// simulated time: a sender that answers our receiver's headers as a ZMODEM
// sender would (and, when a test asks, damages, repeats or cancels), and a
// receiver that reads what our sender puts on the line and answers it. Both
// frame and read with the tests' own wire code (support/zmodem_wire.h) and
// keep a trace of the headers they got: "ZRINIT ZRPOS:0 ZRINIT ZFIN".
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/comm/testing.h"
#include "support/zmodem_wire.h"
#include "xfer/zmodem_frame.h"

namespace kestrel::testing {

namespace zw = zwire;
using platform::testing::ScriptedPeer;

inline std::string HeaderTrace(const zw::Item& item) {
  using namespace zmodem;
  std::string t = FrameTypeName(item.type);
  switch (item.type) {
    case ZRPOS:
    case ZACK:
    case ZDATA:
    case ZEOF:
    case ZCRC: t += ":" + std::to_string(item.Position()); break;
    default: break;
  }
  return t;
}

inline void AddTrace(std::string& trace, const std::string& what) {
  if (!trace.empty()) trace += ' ';
  trace += what;
}

// ---- A sender, for testing our receiver ---------------------------------------------

struct ScriptedFile {
  std::string name;
  std::string data;
  std::string fields;                       // the description after the name; empty: "<length>"
  std::uint8_t conversion = zmodem::ZCBIN;  // ZF0 of the ZFILE
};

struct ScriptedSenderOptions {
  bool crc32 = true;         // when the receiver offers CANFC32
  bool hexSinit = false;     // send a ZSINIT as a hex header, as sz -e does
  std::string attn;          // its attention string
  bool sinitEscape = false;  // TESCCTL in it
  bool escapeAll = false;    // escape every control character
  std::size_t subpacket = 1024;
  // Changes a subpacket's wire before it goes: by file index and the count of
  // subpackets of that file sent so far (resent ones included).
  std::function<void(int file, int sent, std::string& wire)> tamper;
  // After this many bytes of the first file's data the sender cancels (8 CAN).
  std::optional<std::size_t> cancelAt;
  // After this many bytes of the first file's data the sender says nothing
  // more, ever.
  std::optional<std::size_t> silentAt;
  // A ZRPOS sends it back this much further than asked (a sender that goes
  // back to the start of its buffer).
  std::uint32_t extraBack = 0;
  // A command offered before the first file.
  std::string command;
  // ZFIN right after the first subpacket of the first file.
  bool finEarly = false;
};

class ScriptedZmodemSender {
 public:
  ScriptedZmodemSender(ScriptedPeer& peer, std::vector<ScriptedFile> files, ScriptedSenderOptions options = {})
      : peer_(peer), files_(std::move(files)), options_(std::move(options)) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) { OnByte(b); });
  }
  ~ScriptedZmodemSender() { peer_.OnByte(nullptr); }

  // What our receiver sent: its headers, in order.
  const std::string& Trace() const { return trace_; }
  std::uint8_t ReceiverFlags() const { return receiverFlags_; }
  bool SawOverAndOut() const { return overAndOut_; }
  bool Cancelled() const { return cancelled_; }
  // Bytes our receiver sent outside headers (an attention string, CANs).
  const std::string& Text() const { return reader_.text(); }

 private:
  using Item = zw::Item;

  void Send(const std::string& bytes) {
    if (silent_) return;
    peer_.Send(bytes);
  }

  bool Crc32() const { return options_.crc32 && (receiverFlags_ & zmodem::CANFC32) != 0; }

  // Every control character escaped when asked or when the receiver wants it.
  bool EscapeAll() const { return options_.escapeAll || (receiverFlags_ & zmodem::ESCCTL) != 0; }
  std::string Bin(std::uint8_t type, std::array<std::uint8_t, 4> p) {
    return zw::BinHeader(type, p, Crc32(), EscapeAll());
  }
  std::string Sub(const std::string& data, char end) { return zw::Subpacket(data, end, Crc32(), EscapeAll()); }

  void OfferFile() {
    using namespace zmodem;
    if (index_ >= files_.size()) {
      Send(zw::HexHeader(ZFIN, zw::Pos(0)));
      state_ = State::Fin;
      return;
    }
    const ScriptedFile& f = files_[index_];
    const std::string fields = f.fields.empty() ? std::to_string(f.data.size()) : f.fields;
    Send(Bin(ZFILE, zw::Flags(f.conversion)) + Sub(zw::FileInfo(f.name, fields), 'k'));
    state_ = State::Offered;
  }

  void Stream(std::uint32_t from) {
    using namespace zmodem;
    const ScriptedFile& f = files_[index_];
    std::string out = Bin(ZDATA, zw::Pos(from));
    std::size_t pos = from;
    if (pos >= f.data.size()) {
      out += Sub("", 'h');
    }
    while (pos < f.data.size()) {
      const std::size_t n = std::min(options_.subpacket, f.data.size() - pos);
      const bool last = pos + n == f.data.size() || (index_ == 0 && options_.finEarly);
      std::string wire = Sub(f.data.substr(pos, n), last ? 'h' : 'i');
      if (options_.tamper) options_.tamper(static_cast<int>(index_), sent_++, wire);
      if (index_ == 0 && options_.silentAt && pos + n > *options_.silentAt) {
        out += wire.substr(0, wire.size() / 2);
        Send(out);
        silent_ = true;
        return;
      }
      if (index_ == 0 && options_.cancelAt && pos + n > *options_.cancelAt) {
        out += wire.substr(0, wire.size() / 2) + std::string(8, '\x18') + std::string(8, '\x08');
        Send(out);
        silent_ = true;
        return;
      }
      out += wire;
      pos += n;
      if (index_ == 0 && options_.finEarly) {
        out += zw::HexHeader(ZFIN, zw::Pos(0));
        Send(out);
        state_ = State::Fin;
        return;
      }
    }
    out += Bin(ZEOF, zw::Pos(static_cast<std::uint32_t>(f.data.size())));
    Send(out);
    state_ = State::Streamed;
  }

  void OnByte(std::uint8_t b) {
    using namespace zmodem;
    const std::optional<Item> got = reader_.Feed(b);
    if (!got) return;
    if (got->kind == Item::Kind::Cancel) {
      cancelled_ = true;
      AddTrace(trace_, "CANCEL");
      return;
    }
    if (got->kind != Item::Kind::Header) return;
    const Item& h = *got;
    if (!h.good) {
      AddTrace(trace_, "BAD");
      return;
    }
    AddTrace(trace_, HeaderTrace(h));
    switch (h.type) {
      case ZRINIT:
        receiverFlags_ = h.p[3];
        if (state_ == State::Start) {
          if (!options_.command.empty()) {
            Send(Bin(ZCOMMAND, zw::Pos(0)) + Sub(options_.command + std::string(1, '\0'), 'k'));
            state_ = State::Command;
          } else if (options_.hexSinit || !options_.attn.empty() || options_.sinitEscape) {
            const std::string attn = options_.attn + std::string(1, '\0');
            const std::uint8_t flags = options_.sinitEscape ? TESCCTL : 0;
            if (options_.hexSinit) {
              Send(zw::HexHeader(ZSINIT, zw::Flags(flags)) + zw::Subpacket(attn, 'k', false, options_.escapeAll));
            } else {
              Send(Bin(ZSINIT, zw::Flags(flags)) + Sub(attn, 'k'));
            }
            state_ = State::Sinit;
          } else {
            OfferFile();
          }
        } else if (state_ == State::Streamed) {
          ++index_;
          sent_ = 0;
          OfferFile();
        } else if (state_ == State::Offered) {
          // Our receiver answers our ZRQINIT as well; the file is on its way.
        }
        break;
      case ZACK:
        if (state_ == State::Sinit) OfferFile();
        break;
      case ZCOMPL:
        if (state_ == State::Command) OfferFile();
        break;
      case ZRPOS: {
        const std::uint32_t at = h.Position() > options_.extraBack ? h.Position() - options_.extraBack : 0;
        if (state_ == State::Offered || state_ == State::Streamed) Stream(at);
        break;
      }
      case ZSKIP:
        ++index_;
        sent_ = 0;
        OfferFile();
        break;
      case ZCRC: {
        const std::string& data = files_[index_].data;
        const std::uint32_t n =
            std::min<std::uint32_t>(h.Position() == 0 ? static_cast<std::uint32_t>(data.size()) : h.Position(),
                                    static_cast<std::uint32_t>(data.size()));
        Send(Bin(ZCRC, zw::Pos(zw::BitCrc32(data.substr(0, n)))));
        break;
      }
      case ZNAK:
        if (state_ == State::Offered) OfferFile();
        break;
      case ZFIN:
        Send("OO");
        overAndOut_ = true;
        break;
      default: break;
    }
  }

  enum class State { Start, Command, Sinit, Offered, Streamed, Fin };
  ScriptedPeer& peer_;
  std::vector<ScriptedFile> files_;
  ScriptedSenderOptions options_;
  zw::Reader reader_;
  std::string trace_;
  State state_ = State::Start;
  std::size_t index_ = 0;
  int sent_ = 0;
  std::uint8_t receiverFlags_ = 0;
  bool overAndOut_ = false;
  bool cancelled_ = false;
  bool silent_ = false;
};

// ---- A receiver, for testing our sender -------------------------------------------------

struct ScriptedReceiverOptions {
  std::uint8_t flags = zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32;
  std::uint16_t buffer = 0;  // ZP0, ZP1 of ZRINIT
  std::set<int> skip;        // files answered with ZSKIP
  // The first time a file's data reach this position, the receiver acts as
  // on a damaged subpacket: it asks for that position again.
  std::optional<std::uint32_t> rposAt;
  int refusals = 1;  // how many times that position is refused
  // Asks for the CRC of the first n bytes of file 0 before its data.
  std::optional<std::uint32_t> crcOf;
  // Challenges the sender before its ZRINIT.
  std::optional<std::uint32_t> challenge;
  // Cancels (8 CAN, 8 BS) once a file's data reach this position.
  std::optional<std::uint32_t> cancelAt;
  // Answers nothing at all.
  bool silent = false;
  // After each of its first n ZACKs the receiver refuses the next subpacket
  // once and asks for the ZACK's position again: steady progress, each step
  // followed by a request.
  int refuseAfterAck = 0;
  // While it waits for the data of a position it asked for, the receiver
  // asks again this often, as a receiver that finds no ZDATA for it in what
  // still comes does (rz after about a second).
  std::optional<platform::testing::SimTime> askAgainEvery;
  // Each request for a position goes twice, back to back.
  bool asksTwice = false;
};

struct ReceivedZmodemFile {
  std::string info;  // the ZFILE's subpacket
  std::uint8_t conversion = 0;
  std::string data;
  bool complete = false;
};

class ScriptedZmodemReceiver {
 public:
  ScriptedZmodemReceiver(ScriptedPeer& peer, ScriptedReceiverOptions options = {})
      : peer_(peer), options_(std::move(options)) {
    peer_.OnByte([this](ScriptedPeer&, std::uint8_t b) { OnByte(b); });
  }
  ~ScriptedZmodemReceiver() {
    peer_.OnByte(nullptr);
    *alive_ = false;
  }

  const std::string& Trace() const { return trace_; }
  const std::vector<ReceivedZmodemFile>& Files() const { return files_; }
  // Everything outside headers and subpackets: "rz\r", "OO", CANs.
  const std::string& Text() const { return reader_.text(); }
  // The formats ('A', 'B', 'C') of the binary headers and whether every
  // subpacket escaped every control character; frame ends in order.
  const std::string& Formats() const { return formats_; }
  bool AllControlsEscaped() const { return allEscaped_; }
  const std::string& FrameEnds() const { return frameEnds_; }
  std::optional<std::uint32_t> CrcAnswer() const { return crcAnswer_; }
  bool Cancelled() const { return cancelled_; }
  bool BadSubpacket() const { return badSubpacket_; }
  // The lengths of the data subpackets taken, in order.
  const std::vector<std::size_t>& Sizes() const { return sizes_; }
  // The longest time from a request for a position to the ZDATA for it.
  platform::testing::SimTime LongestWaitForData() const { return longestWait_; }

 private:
  using Item = zw::Item;

  void Send(const std::string& bytes) { peer_.Send(bytes); }
  // Refuses what comes until a ZDATA for pos_, and asks for it.
  void AskForPosition() {
    hunting_ = true;
    reader_.Hunt();
    Send(zw::HexHeader(zmodem::ZRPOS, zw::Pos(pos_)));
    if (options_.asksTwice) Send(zw::HexHeader(zmodem::ZRPOS, zw::Pos(pos_)));
    askedAt_ = peer_.Now();
    AskAgainLater(++asks_);
  }
  void AskAgainLater(int ask) {
    if (!options_.askAgainEvery) return;
    peer_.At(peer_.Now() + *options_.askAgainEvery, [this, ask, alive = alive_](ScriptedPeer&) {
      if (!*alive || !hunting_ || ask != asks_) return;
      Send(zw::HexHeader(zmodem::ZRPOS, zw::Pos(pos_)));
      AskAgainLater(ask);
    });
  }
  void Init() {
    const std::array<std::uint8_t, 4> p = {static_cast<std::uint8_t>(options_.buffer & 0xFF),
                                           static_cast<std::uint8_t>(options_.buffer >> 8), 0, options_.flags};
    Send(zw::HexHeader(zmodem::ZRINIT, p));
  }

  void OnByte(std::uint8_t b) {
    using namespace zmodem;
    if (options_.silent) return;
    const std::optional<Item> got = reader_.Feed(b);
    if (!got) return;
    if (got->kind == Item::Kind::Cancel) {
      cancelled_ = true;
      AddTrace(trace_, "CANCEL");
      return;
    }
    if (got->kind == Item::Kind::Subpacket) {
      OnSubpacket(*got);
      return;
    }
    const Item& h = *got;
    if (!h.good) {
      AddTrace(trace_, "BAD");
      return;
    }
    AddTrace(trace_, HeaderTrace(h));
    if (h.format != 'B') formats_ += h.format;
    switch (h.type) {
      case ZRQINIT:
        if (options_.challenge && !challenged_) {
          challenged_ = true;
          Send(zw::HexHeader(ZCHALLENGE, zw::Pos(*options_.challenge)));
        } else {
          Init();
        }
        break;
      case ZACK:
        if (challenged_ && !initSent_) {
          initSent_ = true;
          Init();
        }
        break;
      case ZSINIT:
      case ZFILE:
      case ZDATA:
        header_ = h.type;
        if (h.type == ZFILE) {
          files_.push_back({});
          files_.back().conversion = h.p[3];
        }
        if (h.type == ZDATA) {
          if (hunting_ && h.Position() != pos_) break;
          if (hunting_) longestWait_ = std::max(longestWait_, peer_.Now() - askedAt_);
          hunting_ = false;
          if (!files_.empty()) files_.back().data.resize(h.Position());
          pos_ = h.Position();
        }
        break;
      case ZEOF:
        if (h.Position() == pos_ && !hunting_) {
          files_.back().complete = true;
          Init();
        } else {
          reader_.Hunt();
          Send(zw::HexHeader(ZRPOS, zw::Pos(pos_)));
        }
        break;
      case ZCRC:
        crcAnswer_ = h.Position();
        Send(zw::HexHeader(ZRPOS, zw::Pos(0)));
        break;
      case ZFIN: Send(zw::HexHeader(ZFIN, zw::Pos(0))); break;
      default: break;
    }
  }

  void OnSubpacket(const Item& s) {
    using namespace zmodem;
    if (!s.escapedControls) allEscaped_ = false;
    frameEnds_ += s.frameEnd;
    // A subpacket cut short by a sender that turned round is no fault.
    if (!s.good && !hunting_) badSubpacket_ = true;
    if (header_ == ZSINIT) {
      Send(zw::HexHeader(ZACK, zw::Pos(0)));
      return;
    }
    if (header_ == ZFILE) {
      files_.back().info = s.data;
      const int index = static_cast<int>(files_.size()) - 1;
      pos_ = 0;
      if (options_.skip.count(index) != 0) {
        Send(zw::HexHeader(ZSKIP, zw::Pos(0)));
      } else if (index == 0 && options_.crcOf) {
        Send(zw::HexHeader(ZCRC, zw::Pos(*options_.crcOf)));
      } else {
        Send(zw::HexHeader(ZRPOS, zw::Pos(0)));
      }
      return;
    }
    if (header_ != ZDATA || hunting_) return;
    ReceivedZmodemFile& f = files_.back();
    if (options_.cancelAt && pos_ + s.data.size() > *options_.cancelAt) {
      Send(std::string(8, '\x18') + std::string(8, '\x08'));
      hunting_ = true;
      options_.silent = true;
      return;
    }
    if (options_.rposAt && pos_ + s.data.size() > *options_.rposAt) {
      // As for a damaged subpacket: this one is refused, its position asked for.
      if (--options_.refusals <= 0) options_.rposAt.reset();
      AskForPosition();
      return;
    }
    if (!s.good || refuseNext_) {
      refuseNext_ = false;
      AskForPosition();
      return;
    }
    f.data += s.data;
    pos_ += static_cast<std::uint32_t>(s.data.size());
    sizes_.push_back(s.data.size());
    if (s.frameEnd == 'j' || s.frameEnd == 'k') {
      Send(zw::HexHeader(ZACK, zw::Pos(pos_)));
      if (options_.refuseAfterAck > 0) {
        --options_.refuseAfterAck;
        refuseNext_ = true;
      }
    }
  }

  ScriptedPeer& peer_;
  ScriptedReceiverOptions options_;
  zw::Reader reader_;
  std::string trace_;
  std::string formats_;
  std::string frameEnds_;
  std::vector<ReceivedZmodemFile> files_;
  std::uint8_t header_ = 0;
  std::uint32_t pos_ = 0;
  bool hunting_ = false;
  bool challenged_ = false;
  bool initSent_ = false;
  bool allEscaped_ = true;
  bool cancelled_ = false;
  bool badSubpacket_ = false;
  bool refuseNext_ = false;
  std::optional<std::uint32_t> crcAnswer_;
  std::vector<std::size_t> sizes_;
  platform::testing::SimTime askedAt_{};
  platform::testing::SimTime longestWait_{};
  int asks_ = 0;  // each request for a position, so that a later one ends the asking again of an earlier
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrel::testing
