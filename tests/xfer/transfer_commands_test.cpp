// The four transfer commands in the whole program, as a user gives them from
// the menu: the memory screen, simulated time, a scripted far end behind COM1
// on a 9600-baud line. What the user sees while the transfer runs (the status
// window's fields, painted inside the engines' long waits; "Esc cancels"),
// what Escape and other keys do, and the outcome line each transfer leaves in
// the terminal.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timing.h"
#include "core/program.h"
#include "platform/sys/testing.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "sealink_test_peers.h"
#include "support/app_fixture.h"
#include "support/block_framing.h"
#include "term/terminal.h"
#include "xfer/block_format.h"
#include "xfer/transfer_frame.h"
#include "ymodem_test_peers.h"
#include "zmodem_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using namespace platform::testing;
using testing::FileToSend;
using testing::ReadFileBytes;
using testing::ScriptedSealinkReceiver;
using testing::ScriptedSealinkSender;
using testing::Seconds;
using testing::SentItem;
using testing::WriteFileBytes;

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 7;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>((x >> 16) & 0xFF);
  }
  return bytes;
}

std::string Framed(std::uint16_t number, const std::string& file, BlockCheck check) {
  const std::size_t from = (number - 1u) * BLOCK_SIZE;
  const std::string part = from < file.size() ? file.substr(from, BLOCK_SIZE) : std::string();
  const Block block = PadBlock(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
  const std::vector<std::uint8_t> wire = testing::FrameBlock(number, block, check, false);
  return std::string(wire.begin(), wire.end());
}

// An XMODEM sender: it answers the start character of its block check ('C'
// for CRC, NAK for checksum) and ignores the others, sends a block for every
// ACK, EOT at the end and again until it is acknowledged (or, with oneEot,
// the first EOT only). cancelAfter: the number of blocks after which it sends
// CAN CAN instead.
class XmodemSenderPeer {
 public:
  XmodemSenderPeer(ScriptedPeer& peer, std::string file, BlockCheck check, int cancelAfter = -1, bool oneEot = false)
      : file_(std::move(file)), check_(check), cancelAfter_(cancelAfter), oneEot_(oneEot) {
    peer.OnByte([this](ScriptedPeer& p, std::uint8_t b) { Take(p, b); });
  }
  bool Done() const { return done_; }
  // When the first block's first byte went out, and when the last ACK came.
  SimTime FirstBlockAt() const { return firstBlockAt_; }
  SimTime LastAckAt() const { return lastAckAt_; }

 private:
  std::uint16_t Blocks() const { return static_cast<std::uint16_t>((file_.size() + BLOCK_SIZE - 1) / BLOCK_SIZE); }
  void Take(ScriptedPeer& p, std::uint8_t b) {
    if (done_) return;
    if (next_ == 0) {
      if (b != (check_ == BlockCheck::Crc ? CRC_START : NAK)) return;
      next_ = 1;
      firstBlockAt_ = p.Now();
      SendNext(p);
      return;
    }
    if (b == ACK) {
      lastAckAt_ = p.Now();
      if (next_ > Blocks()) {
        done_ = true;
        return;
      }
      ++next_;
      SendNext(p);
    } else if (b == NAK) {
      SendNext(p);
    }
  }
  void SendNext(ScriptedPeer& p) {
    if (cancelAfter_ >= 0 && next_ > cancelAfter_) {
      p.Send(std::string(2, static_cast<char>(CAN)));
      done_ = true;
      return;
    }
    if (next_ > Blocks()) {
      if (!oneEot_ || eots_++ == 0) p.Send(std::string(1, static_cast<char>(EOT)));
      return;
    }
    p.Send(Framed(next_, file_, check_));
  }

  std::string file_;
  BlockCheck check_;
  int cancelAfter_;
  bool oneEot_;
  int eots_ = 0;
  std::uint16_t next_ = 0;
  bool done_ = false;
  SimTime firstBlockAt_{};
  SimTime lastAckAt_{};
};

// An XMODEM-CRC receiver that asks with 'C' at `startAt` and acknowledges
// every block and (unless told not to) the EOT, each after `delay`.
class XmodemReceiverPeer {
 public:
  XmodemReceiverPeer(ScriptedPeer& peer, SimTime startAt, SimTime delay = 0ms, bool acksEot = true)
      : delay_(delay), acksEot_(acksEot) {
    peer.OnByte([this](ScriptedPeer& p, std::uint8_t b) { Take(p, b); });
    peer.SendAt(startAt, "C");
  }
  std::string Data() const { return data_; }
  bool GotEot() const { return eot_; }
  SimTime FirstEotAt() const { return firstEotAt_; }
  // Bytes that came between blocks: keys typed during the transfer.
  const std::string& Stray() const { return stray_; }

 private:
  void Take(ScriptedPeer& p, std::uint8_t b) {
    if (pending_.empty() && b == EOT) {
      if (!eot_) firstEotAt_ = p.Now();
      eot_ = true;
      if (acksEot_) p.SendAt(p.Now() + delay_, std::string(1, static_cast<char>(ACK)));
      return;
    }
    if (pending_.empty() && b != SOH) {
      stray_.push_back(static_cast<char>(b));
      return;
    }
    pending_.push_back(b);
    if (pending_.size() < CRC_BLOCK_LENGTH) return;
    const auto parsed = testing::ParseBlock(pending_, BlockCheck::Crc, false);
    pending_.clear();
    if (parsed && parsed->checkMatches) {
      data_.append(reinterpret_cast<const char*>(parsed->data.data()), BLOCK_SIZE);
      p.SendAt(p.Now() + delay_, std::string(1, static_cast<char>(ACK)));
    } else {
      p.SendAt(p.Now() + delay_, std::string(1, static_cast<char>(NAK)));
    }
  }

  SimTime delay_;
  bool acksEot_;
  std::vector<std::uint8_t> pending_;
  std::string data_;
  std::string stray_;
  bool eot_ = false;
  SimTime firstEotAt_{};
};

FileToSend File(const char* name, std::string data) {
  FileToSend f;
  f.name = name;
  f.data = std::move(data);
  return f;
}

class TransferCommandsTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    peer().SetCarrier(true);
    peer().ModelLineRate(9600);
    peer().ClearReceived();
  }
  void TearDown() override {
    peer().OnByte(nullptr);
    AppFixture::TearDown();
  }

  // The menu command with its file dialog answered; the transfer runs inside.
  void DownloadXmodem(const std::string& name) {
    PressAlt(U'd');
    TypeChar(U'x');
    TypeText(name);
    PressKey(platform::VK_RETURN);
    RunUntilIdle();
  }
  void UploadXmodem(const std::string& name) {
    PressAlt(U'u');
    TypeChar(U'x');
    TypeText(name);
    PressKey(platform::VK_RETURN);
    RunUntilIdle();
  }
  void DownloadSealink() {
    PressAlt(U'd');
    TypeChar(U's');
    RunUntilIdle();
  }
  // Download > Zmodem (z) or Ymodem (y): no dialog, the names come from the
  // sender.
  void DownloadBatch(char32_t item) {
    PressAlt(U'd');
    TypeChar(item);
    RunUntilIdle();
  }
  // FILEMOPEN: each name typed and entered joins the pick list; Alt+S sends.
  void UploadSealink(const std::vector<std::string>& names) { UploadBatch(U's', names); }
  void UploadBatch(char32_t item, const std::vector<std::string>& names) {
    PressAlt(U'u');
    TypeChar(item);
    for (const std::string& name : names) {
      for (int i = 0; i < 12; ++i) PressKey(platform::VK_BACK);
      TypeText(name);
      PressKey(platform::VK_RETURN);
    }
    PressAlt(U's');
    RunUntilIdle();
  }

  // The terminal's stored lines, oldest first, without the one being built
  // when it is empty.
  static std::vector<std::string> TerminalLines() {
    std::vector<std::string> lines;
    const int count = Terminal.StoreWrapped ? kStoredLines : Terminal.CurrentLine + 1;
    const int first = Terminal.StoreWrapped ? (Terminal.CurrentLine + 1) % kStoredLines : 0;
    for (int i = 0; i < count; ++i) lines.emplace_back(Terminal.LineStore[(first + i) % kStoredLines]);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // The outcome lines, each joined again where the terminal wrapped it at 80
  // columns.
  static std::vector<std::string> OutcomeLines() {
    std::vector<std::string> found;
    static const std::regex kOutcome("^(XMODEM|XMODEM-CRC|WXmodem|SEAlink|ZMODEM|YMODEM) (download|upload).*");
    const std::vector<std::string> lines = TerminalLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!std::regex_match(lines[i], kOutcome)) continue;
      std::string line = lines[i];
      while (lines[i].size() == static_cast<std::size_t>(kTerminalColumns) && i + 1 < lines.size()) line += lines[++i];
      found.push_back(line);
    }
    return found;
  }
  static bool OnScreen(const std::string& text) {
    int x = 0;
    int y = 0;
    return Find(text, &x, &y);
  }
  // The text shown right of a status window label, up to the window's frame.
  static std::string FieldOnScreen(const std::string& label) {
    int x = 0;
    int y = 0;
    if (!Find(label, &x, &y)) return "?";
    std::string text = CellText(x + static_cast<int>(label.size()) + 1, y, 40);
    text = text.substr(0, text.find("\u2551"));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // SEAlink's temporary receive files ("MR" and six characters) left in the
  // current directory.
  static std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(".")) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == 8 && name.starts_with("MR")) names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }
  static bool Exists(const std::string& name) { return std::fopen(name.c_str(), "rb") != nullptr; }
  // Lets what is still on its way arrive, and drops it.
  static void DiscardLine() {
    DelayMs(20000);
    platform::FlushComm(PortId, 1);
  }
  std::string SentToPeer() const { return const_cast<TransferCommandsTest*>(this)->peer().ReceivedText(); }
};

// "<bytes> bytes in <s.t> s (<rate> bytes/s)" at the end of a line: the
// figures, checked against each other and against what the far end saw.
struct Amount {
  unsigned long bytes = 0;
  double seconds = -1;
  unsigned long rate = 0;
};
Amount AmountIn(const std::string& line) {
  static const std::regex kAmount(R"([:,] (\d+) bytes? in (\d+\.\d) s \((\d+) bytes/s\)$)");
  std::smatch m;
  Amount a;
  if (std::regex_search(line, m, kAmount)) {
    a.bytes = std::stoul(m[1]);
    a.seconds = std::stod(m[2]);
    a.rate = std::stoul(m[3]);
  }
  return a;
}

// ---- Download ▸ Xmodem --------------------------------------------------------------

TEST_F(TransferCommandsTest, ADownloadEndsWithAnOutcomeLineNamingTheFileItsSizeAndRate) {
  struct Case {
    const char* name;
    BlockCheck check;
    const char* protocol;
  };
  const Case cases[] = {{"crc.bin", BlockCheck::Crc, "XMODEM-CRC"}, {"sum.bin", BlockCheck::Checksum, "XMODEM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Pattern(1000, 3);
    XmodemSenderPeer sender(peer(), file, c.check);
    const std::size_t before = OutcomeLines().size();
    DownloadXmodem(c.name);
    TheSimulatedClock().Advance(100ms);  // the last ACK reaches the far end
    EXPECT_TRUE(sender.Done());
    EXPECT_EQ(StatusDialog, 0);
    ASSERT_EQ(ReadFileBytes(c.name).size(), 1024u);  // whole blocks
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_EQ(lines.size(), before + 1) << ScreenText();
    const std::string& line = lines.back();
    EXPECT_TRUE(line.starts_with(std::string(c.protocol) + " download of " + c.name + ": 1024 bytes in ")) << line;
    const Amount a = AmountIn(line);
    // From the first block's first byte to the last ACK: eight blocks and
    // their replies at 9600 baud, not the negotiation before them.
    const double expected = std::chrono::duration<double>(sender.LastAckAt() - sender.FirstBlockAt()).count();
    EXPECT_NEAR(a.seconds, expected, 0.15) << line;
    EXPECT_NEAR(static_cast<double>(a.rate), 1024 / a.seconds, 1024 / a.seconds * 0.1) << line;
    // The line is on the screen, after the status window has gone.
    EXPECT_TRUE(OnScreen(line)) << ScreenText();
  }
}

// Each way a download can fail ends with the reason in the outcome line and
// no file left.
TEST_F(TransferCommandsTest, AFailedDownloadTellsWhyAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::function<void()> farEnd;
    std::string reason;
  };
  const std::string file = Pattern(1000, 5);
  std::unique_ptr<XmodemSenderPeer> sender;
  const Case cases[] = {
      {"cancel.bin", [&] { sender = std::make_unique<XmodemSenderPeer>(peer(), file, BlockCheck::Crc, 2); },
       "Cancel Received"},
      {"full.bin",
       [&] {
         sender = std::make_unique<XmodemSenderPeer>(peer(), file, BlockCheck::Crc);
         FailNextWrites(1);
       },
       "Write error " + std::string(dir_->path()) + "/full.bin (No space left on device)"},
      {"lost.bin",
       [&] {
         sender = std::make_unique<XmodemSenderPeer>(peer(), file, BlockCheck::Crc);
         peer().At(peer().Now() + 12500ms, [](ScriptedPeer& p) {
           p.SetCarrier(false);
           p.OnByte(nullptr);
         });
       },
       "Lost Carrier..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer().SetCarrier(true);
    c.farEnd();
    DownloadXmodem(c.name);
    FailNextWrites(0);
    TheSimulatedClock().Advance(100ms);
    EXPECT_EQ(OutcomeLines().back(), std::string("XMODEM-CRC download of ") + c.name + " failed: " + c.reason)
        << ScreenText();
    EXPECT_FALSE(Exists(c.name));
    peer().OnByte(nullptr);
    // What the sender still had on its way is no part of the next case.
    DiscardLine();
  }
}

// With nobody at the far end the receive runs through its whole start (12 s
// of WXmodem, 36 s of CRC, 40 s of checksum) and its time-outs. Every change
// of the status window is on the screen inside the wait it happens before:
// the program paints in its waits.
TEST_F(TransferCommandsTest, TheStatusWindowFollowsTheNegotiationAndTheTimeOutsInsideTheWaits) {
  struct Look {
    SimTime at;
    const char* message;
    const char* errors;
  };
  const Look looks[] = {
      {2s, "Trying WXmodem", ""},
      {13s, "Trying Xmodem CRC", ""},
      // The field is 18 cells wide.
      {50s, "Trying Xmodem Chec", ""},
      {104s, "Timeout", "1"},
      {121s, "Timeout", "2"},
  };
  std::vector<std::string> seen;
  const SimTime start = peer().Now();
  for (const Look& look : looks) {
    peer().At(start + look.at, [&seen](ScriptedPeer&) {
      // As drawn on the memory screen, not only as held in the fields.
      seen.push_back(FieldOnScreen("Last Message:") + "|" + FieldOnScreen("Error Count:") +
                     (OnScreen("Esc cancels") ? "|hint" : ""));
    });
  }
  DownloadXmodem("none.bin");
  ASSERT_EQ(seen.size(), std::size(looks));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(Seconds(looks[i].at));
    EXPECT_EQ(seen[i], std::string(looks[i].message) + "|" + looks[i].errors + "|hint");
  }
  // Time-outs count as errors, but the progress bound ends the receive
  // first: 60 s after the start without a block.
  EXPECT_EQ(OutcomeLines().back(), "XMODEM download of none.bin failed: No Progress in 60 s");
  EXPECT_FALSE(Exists("none.bin"));
}

// ---- Upload ▸ Xmodem ----------------------------------------------------------------

// A receiver that was started long before the user chose Upload repeats its
// 'C' only now and then: the sender waits a minute for it.
TEST_F(TransferCommandsTest, AnUploadWaitsAMinuteForTheStartAndEndsWithAnOutcomeLine) {
  const std::string file = Pattern(300, 6);
  WriteFileBytes("up.bin", file);
  XmodemReceiverPeer receiver(peer(), peer().Now() + 45s);
  UploadXmodem("up.bin");
  TheSimulatedClock().Advance(100ms);
  EXPECT_TRUE(receiver.GotEot());
  EXPECT_EQ(receiver.Data(), file + std::string(84, '\x1A'));
  const std::string line = OutcomeLines().back();
  EXPECT_TRUE(line.starts_with("XMODEM-CRC upload of up.bin: 300 bytes in ")) << line;
  const Amount a = AmountIn(line);
  // Three blocks and their replies, the 45 s before the 'C' not counted.
  EXPECT_GT(a.seconds, 0.3);
  EXPECT_LT(a.seconds, 0.6);

  peer().OnByte(nullptr);
  const SimTime start = peer().Now();
  UploadXmodem("up.bin");
  EXPECT_GE(peer().Now() - start, 59990ms);  // the clock counts in hundredths
  EXPECT_LT(peer().Now() - start, 61s);
  EXPECT_EQ(OutcomeLines().back(), "XMODEM upload of up.bin failed: Not Able to Initiate");
}

// Escape while the transfer runs is the user's, not the line's: it stops the
// transfer (the far end gets the cancel sequence), while the keys typed
// before it went to the line as always; after the transfer it is a key again.
TEST_F(TransferCommandsTest, EscapeStopsTheTransferAndOtherKeysGoToTheLine) {
  const std::string file = Pattern(40 * 128, 7);
  WriteFileBytes("long.bin", file);
  XmodemReceiverPeer receiver(peer(), peer().Now() + 1s, 200ms);
  bool hintShown = false;
  const SimTime start = peer().Now();
  peer().At(start + 3s, [](ScriptedPeer&) { TypeChar(U'x'); });
  peer().At(start + 3500ms, [&](ScriptedPeer&) { hintShown = OnScreen("Esc cancels"); });
  peer().At(start + 4s, [](ScriptedPeer&) { PressKey(platform::VK_ESCAPE); });
  UploadXmodem("long.bin");
  EXPECT_LT(peer().Now() - start, 5s);
  TheSimulatedClock().Advance(100ms);
  EXPECT_TRUE(hintShown);
  // Between two blocks: the key, and later the cancel sequence; never an ESC.
  EXPECT_EQ(receiver.Stray(), "x" + std::string(8, '\x18') + std::string(8, '\b'));
  EXPECT_EQ(OutcomeLines().back(), "XMODEM-CRC upload of long.bin failed: Cancelled");
  EXPECT_EQ(platform::InterruptKeyPressed(), 0);
  DiscardLine();  // the receiver's answer to the block that was on its way
  peer().OnByte(nullptr);
  peer().ClearReceived();
  PressKey(platform::VK_ESCAPE);
  RunUntilIdle();
  TheSimulatedClock().Advance(100ms);
  EXPECT_EQ(SentToPeer(), "\x1B");
}

// ---- Upload ▸ Sealink ---------------------------------------------------------------

// A SEAlink receiver: every good block and the second EOT of a file are
// acknowledged by number; the first EOT is refused.
void AnswerLikeSealink(ScriptedSealinkReceiver& r, const SentItem& item, std::uint32_t& expected, bool& eotSeen) {
  if (item.eot) {
    r.Send(testing::Reply(eotSeen ? ACK : CRC_START, expected));
    if (eotSeen) expected = 0;
    eotSeen = !eotSeen;
    // After a file, the next file's header is asked for.
    if (!eotSeen) r.Send(testing::Reply(CRC_START, 0), 50ms);
    return;
  }
  if (item.good && item.number == (expected & 0xFF)) {
    r.Send(testing::Reply(ACK, item.number));
    ++expected;
  }
}

TEST_F(TransferCommandsTest, ASealinkUploadGivesALinePerFileAndOneForTheBatch) {
  WriteFileBytes("a.txt", Pattern(300, 8));
  WriteFileBytes("b.txt", Pattern(1000, 9));
  // The scripted receiver paces its replies itself, a byte every 15 ms.
  peer().ModelLineRate(0);
  ScriptedSealinkReceiver receiver(peer(), testing::Delivery::kByteByByte, BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  receiver.OnItem(
      [&](ScriptedSealinkReceiver& r, const SentItem& item) { AnswerLikeSealink(r, item, expected, eotSeen); });
  peer().At(peer().Now() + 20s, [&](ScriptedPeer&) { receiver.Start(); });
  UploadSealink({"a.txt", "b.txt"});
  DiscardLine();  // the request for a header after the batch's end
  const std::vector<std::string> lines = OutcomeLines();
  ASSERT_EQ(lines.size(), 3u) << ScreenText();
  EXPECT_TRUE(lines[0].starts_with("SEAlink upload of a.txt: 300 bytes in ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("SEAlink upload of b.txt: 1000 bytes in ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("SEAlink upload batch: 2 of 2 files, 1300 bytes in ")) << lines[2];
  // The batch's time is its files' and the handshakes between them.
  EXPECT_GE(AmountIn(lines[2]).seconds, AmountIn(lines[0]).seconds + AmountIn(lines[1]).seconds);
}

TEST_F(TransferCommandsTest, ASealinkUploadToNobodyTellsEachFileAndTheBatchFailed) {
  WriteFileBytes("a.txt", "a");
  WriteFileBytes("b.txt", "b");
  UploadSealink({"a.txt", "b.txt"});
  EXPECT_EQ(OutcomeLines(), (std::vector<std::string>{"SEAlink upload of a.txt failed: Fatal Timeout",
                                                      "SEAlink upload of b.txt failed: Fatal Timeout",
                                                      "SEAlink upload batch failed: Fatal Timeout"}));
}

// ---- Download ▸ Sealink -------------------------------------------------------------

TEST_F(TransferCommandsTest, ASealinkDownloadGivesALinePerFileAsAnnouncedAndOneForTheBatch) {
  const std::string first = Pattern(5000, 10);
  const std::string second = Pattern(1, 11);
  ScriptedSealinkSender sender(peer(), testing::Delivery::kWhole,
                               {File("FIRST.BIN", first), File("SECOND.TXT", second)});
  DownloadSealink();
  TheSimulatedClock().Advance(1s);
  EXPECT_TRUE(sender.BatchAcknowledged());
  EXPECT_EQ(ReadFileBytes("FIRST.BIN"), first);
  const std::vector<std::string> lines = OutcomeLines();
  ASSERT_EQ(lines.size(), 3u) << ScreenText();
  EXPECT_TRUE(lines[0].starts_with("SEAlink download of FIRST.BIN: 5000 bytes in ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("SEAlink download of SECOND.TXT: 1 byte in ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("SEAlink download batch: 2 files, 5001 bytes in ")) << lines[2];
  const Amount a = AmountIn(lines[0]);
  // 41 blocks of 133 bytes at 9600 baud, one at a time with its reply, and
  // a block's time of quiet after each of the two EOTs.
  EXPECT_GT(a.seconds, 5.5);
  EXPECT_LT(a.seconds, 8.0);
}

TEST_F(TransferCommandsTest, ASealinkDownloadThatLosesTheCarrierTellsTheFileAndTheBatch) {
  ScriptedSealinkSender sender(peer(), testing::Delivery::kWhole,
                               {File("ONE.BIN", Pattern(300, 12)), File("TWO.BIN", Pattern(9000, 13))});
  // ONE.BIN ends by about 3.6 s (at 1200 baud the receiver waits a second
  // of quiet after each EOT); TWO.BIN's 71 blocks take some 10 s more, so
  // 5 s is well inside it.
  bool secondBegun = false;
  peer().At(5s, [&](ScriptedPeer& p) {
    secondBegun = OnScreen("TWO.BIN");
    p.SetCarrier(false);
    p.OnByte(nullptr);
  });
  DownloadSealink();
  EXPECT_TRUE(secondBegun);
  DiscardLine();
  const std::vector<std::string> lines = OutcomeLines();
  ASSERT_EQ(lines.size(), 3u) << ScreenText();
  EXPECT_TRUE(lines[0].starts_with("SEAlink download of ONE.BIN: 300 bytes in ")) << lines[0];
  EXPECT_EQ(lines[1], "SEAlink download of TWO.BIN failed: Lost Carrier");
  EXPECT_EQ(lines[2], "SEAlink download batch failed after 1 file: Lost Carrier");
  EXPECT_TRUE(Exists("ONE.BIN"));
  EXPECT_FALSE(Exists("TWO.BIN"));
}

// ---- Download and Upload > Zmodem and Ymodem ---------------------------------------

// A line per file as the engine tells it, and one for the session: the
// outcome lines of ZMODEM and YMODEM both ways, through and failed.
TEST_F(TransferCommandsTest, ZmodemAndYmodemDownloadsGiveALinePerFileAndOneForTheBatch) {
  const std::string one = Pattern(3000, 14);
  {
    SCOPED_TRACE("ZMODEM");
    testing::ScriptedZmodemSender sender(peer(), {{"ONE.BIN", one, ""}, {"TWO.TXT", "hi", ""}});
    DownloadBatch(U'z');
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_EQ(lines.size(), 3u) << ScreenText();
    EXPECT_TRUE(lines[0].starts_with("ZMODEM download of ONE.BIN: 3000 bytes in ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("ZMODEM download of TWO.TXT: 2 bytes in ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("ZMODEM download batch: 2 files, 3002 bytes in ")) << lines[2];
    EXPECT_EQ(ReadFileBytes("ONE.BIN"), one);
  }
  DiscardLine();
  {
    SCOPED_TRACE("ZMODEM, cancelled");
    testing::ScriptedSenderOptions cancels;
    cancels.cancelAt = 1000;
    testing::ScriptedZmodemSender sender(peer(), {{"THREE.BIN", one, ""}}, cancels);
    DownloadBatch(U'z');
    const std::vector<std::string> lines = OutcomeLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - std::min<std::ptrdiff_t>(2, lines.size()), lines.end()),
              (std::vector<std::string>{"ZMODEM download of THREE.BIN failed: Cancelled by Sender",
                                        "ZMODEM download batch failed: Cancelled by Sender"}))
        << ScreenText();
    EXPECT_FALSE(Exists("THREE.BIN"));
  }
  DiscardLine();
  {
    SCOPED_TRACE("YMODEM");
    testing::ScriptedYmodemSender sender(peer(), {{"FOUR.BIN", one, ""}});
    DownloadBatch(U'y');
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_GE(lines.size(), 2u) << ScreenText();
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("YMODEM download of FOUR.BIN: 3000 bytes in "))
        << lines[lines.size() - 2];
    EXPECT_TRUE(lines.back().starts_with("YMODEM download batch: 1 file, 3000 bytes in ")) << lines.back();
    EXPECT_EQ(ReadFileBytes("FOUR.BIN"), one);
  }
}

TEST_F(TransferCommandsTest, ZmodemAndYmodemUploadsGiveALinePerFileAndOneForTheBatch) {
  WriteFileBytes("a.txt", Pattern(300, 15));
  WriteFileBytes("b.txt", Pattern(1000, 16));
  {
    SCOPED_TRACE("ZMODEM");
    testing::ScriptedZmodemReceiver receiver(peer());
    UploadBatch(U'z', {"a.txt", "b.txt"});
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_EQ(lines.size(), 3u) << ScreenText();
    EXPECT_TRUE(lines[0].starts_with("ZMODEM upload of a.txt: 300 bytes in ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("ZMODEM upload of b.txt: 1000 bytes in ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("ZMODEM upload batch: 2 of 2 files, 1300 bytes in ")) << lines[2];
  }
  DiscardLine();
  {
    SCOPED_TRACE("YMODEM");
    testing::ScriptedYmodemReceiver receiver(peer());
    UploadBatch(U'y', {"a.txt", "b.txt"});
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_EQ(lines.size(), 6u) << ScreenText();
    EXPECT_TRUE(lines[3].starts_with("YMODEM upload of a.txt: 300 bytes in ")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("YMODEM upload of b.txt: 1000 bytes in ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("YMODEM upload batch: 2 of 2 files, 1300 bytes in ")) << lines[5];
    EXPECT_TRUE(receiver.BatchEnded());
  }
  DiscardLine();
  {
    SCOPED_TRACE("ZMODEM to nobody");
    UploadBatch(U'z', {"a.txt"});
    const std::vector<std::string> lines = OutcomeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ZMODEM upload batch failed: No Receiver") << ScreenText();
  }
}

// ---- Escape in every engine, wherever it waits ---------------------------------------

// Escape ends each transfer within a moment, wherever its engine stands: the
// cancel sequence goes to the far end right after the key, the window closes,
// the outcome line says "Cancelled", and no received file is left.
TEST_F(TransferCommandsTest, EscapeEndsEveryTransferWhereverItWaits) {
  struct CancelCase {
    const char* name;
    SimTime escapeAfter;                            // from the command's start
    std::function<std::shared_ptr<void>()> farEnd;  // set up before the command; kept while it runs
    std::function<void()> command;
    std::vector<std::string> outcome;  // the last outcome lines
    std::vector<const char*> absent;   // files that must not be left
    // Where the transfer stood when Escape came, as the status window showed
    // it: Last Message, and Blocks Transferred ("*": some).
    const char* message;
    const char* blocks;
  };
  WriteFileBytes("up.bin", Pattern(3 * 128, 14));
  WriteFileBytes("big.bin", Pattern(200 * 128, 15));
  // The pick list is sorted, and so is the batch: z.txt comes last.
  WriteFileBytes("z.txt", "z");
  const std::string bigFile = Pattern(200 * 128, 16);
  const CancelCase cases[] = {
      {"DownloadXmodemNegotiating",
       3s,
       [] { return std::shared_ptr<void>(); },
       [this] { DownloadXmodem("got.bin"); },
       {"XMODEM download of got.bin failed: Cancelled"},
       {"got.bin"},
       "Trying WXmodem",
       ""},
      {"DownloadXmodemInTheBlocks",
       15s,
       [&] { return std::shared_ptr<void>(std::make_shared<XmodemSenderPeer>(peer(), bigFile, BlockCheck::Crc)); },
       [this] { DownloadXmodem("got.bin"); },
       {"XMODEM-CRC download of got.bin failed: Cancelled"},
       {"got.bin"},
       "Receiving...",
       "*"},
      // The sender's one EOT refused: the receive waits for it to come again.
      {"DownloadXmodemAfterTheFirstEot",
       15s,
       [&] {
         return std::shared_ptr<void>(
             std::make_shared<XmodemSenderPeer>(peer(), Pattern(300, 17), BlockCheck::Crc, -1, /*oneEot=*/true));
       },
       [this] { DownloadXmodem("got.bin"); },
       {"XMODEM-CRC download of got.bin failed: Cancelled"},
       {"got.bin"},
       "First EOT Received",
       "3"},
      {"UploadXmodemWaitingForTheStart",
       3s,
       [] { return std::shared_ptr<void>(); },
       [this] { UploadXmodem("up.bin"); },
       {"XMODEM upload of up.bin failed: Cancelled"},
       {},
       "",
       ""},
      {"UploadXmodemInTheBlocks",
       3s,
       [&] { return std::shared_ptr<void>(std::make_shared<XmodemReceiverPeer>(peer(), peer().Now() + 1s, 300ms)); },
       [this] { UploadXmodem("big.bin"); },
       {"XMODEM-CRC upload of big.bin failed: Cancelled"},
       {},
       "Transmitting...",
       "*"},
      {"UploadXmodemInTheEotPhase",
       5s,
       [&] {
         return std::shared_ptr<void>(
             std::make_shared<XmodemReceiverPeer>(peer(), peer().Now() + 1s, 0ms, /*acksEot=*/false));
       },
       [this] { UploadXmodem("up.bin"); },
       {"XMODEM-CRC upload of up.bin failed: Cancelled"},
       {},
       // Every block is out: the EOT waits for its answer.
       "Transmitting...",
       "3"},
      {"UploadSealinkWaitingForTheFirstRequest",
       3s,
       [] { return std::shared_ptr<void>(); },
       [this] {
         UploadSealink({"up.bin", "z.txt"});
       },
       {"SEAlink upload of up.bin failed: Cancelled", "SEAlink upload batch failed: Cancelled"},
       {},
       "Waiting...",
       ""},
      {"UploadSealinkInTheBlocks",
       3s,
       [&] {
         auto receiver = std::make_shared<ScriptedSealinkReceiver>(peer(), testing::Delivery::kWhole, BlockCheck::Crc);
         // Acknowledges each block a while after it came, so that the send
         // takes long.
         receiver->OnItem([](ScriptedSealinkReceiver& r, const SentItem& item) {
           if (!item.eot && item.good) r.Send(testing::Reply(ACK, item.number), 500ms);
         });
         peer().At(peer().Now() + 1s, [receiver](ScriptedPeer&) { receiver->Start(); });
         return std::shared_ptr<void>(receiver);
       },
       [this] {
         UploadSealink({"big.bin", "z.txt"});
       },
       {"SEAlink upload of big.bin failed: Cancelled", "SEAlink upload batch failed: Cancelled"},
       {},
       "Transmitting..",
       "*"},
      {"UploadSealinkInTheEotPhase",
       3s,
       [&] {
         auto receiver = std::make_shared<ScriptedSealinkReceiver>(peer(), testing::Delivery::kWhole, BlockCheck::Crc);
         // Takes every block and never answers the EOT.
         receiver->OnItem([](ScriptedSealinkReceiver& r, const SentItem& item) {
           if (!item.eot && item.good) r.Send(testing::Reply(ACK, item.number));
         });
         peer().At(peer().Now() + 1s, [receiver](ScriptedPeer&) { receiver->Start(); });
         return std::shared_ptr<void>(receiver);
       },
       [this] {
         UploadSealink({"up.bin", "z.txt"});
       },
       {"SEAlink upload of up.bin failed: Cancelled", "SEAlink upload batch failed: Cancelled"},
       {},
       "Sent EOT",
       "3"},
      {"DownloadSealinkWaitingForTheHeader",
       3s,
       [] { return std::shared_ptr<void>(); },
       [this] { DownloadSealink(); },
       {"SEAlink download batch failed: Cancelled"},
       {},
       "NAK block 0 Init",
       ""},
      {"DownloadSealinkInTheBlocks",
       3s,
       [&] {
         return std::shared_ptr<void>(std::make_shared<ScriptedSealinkSender>(
             peer(), testing::Delivery::kWhole, std::vector<FileToSend>{File("BIG.BIN", bigFile)}));
       },
       [this] { DownloadSealink(); },
       {"SEAlink download of BIG.BIN failed: Cancelled", "SEAlink download batch failed: Cancelled"},
       {"BIG.BIN"},
       "Receiving..",
       "*"},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer().OnByte(nullptr);
    peer().ClearReceived();
    const std::size_t linesBefore = OutcomeLines().size();
    const std::shared_ptr<void> farEnd = c.farEnd();
    const SimTime start = peer().Now();
    bool runningAtEscape = false;
    std::string message;
    std::string blocks;
    peer().At(start + c.escapeAfter, [&](ScriptedPeer&) {
      runningAtEscape = StatusDialog != 0;
      message = FieldOnScreen("Last Message:");
      blocks = FieldOnScreen("Blocks Transferred:");
      PressKey(platform::VK_ESCAPE);
    });
    c.command();
    const SimTime ended = peer().Now();
    EXPECT_TRUE(runningAtEscape);
    EXPECT_EQ(message, c.message);
    if (std::string(c.blocks) == "*") {
      EXPECT_GT(std::atoi(blocks.c_str()), 0) << blocks;
    } else {
      EXPECT_EQ(blocks.substr(0, blocks.find(' ')), c.blocks);
    }
    EXPECT_EQ(StatusDialog, 0);
    EXPECT_GE(ended - start, c.escapeAfter);
    EXPECT_LT(ended - start, c.escapeAfter + 1s);
    TheSimulatedClock().Advance(200ms);
    // The cancel sequence, and nothing after it.
    const auto& received = peer().Received();
    const std::string text = SentToPeer();
    const std::string sequence = std::string(8, '\x18') + std::string(8, '\b');
    ASSERT_GE(text.size(), sequence.size());
    EXPECT_EQ(text.substr(text.size() - sequence.size()), sequence);
    EXPECT_GE(received[text.size() - sequence.size()].at - start, c.escapeAfter);
    std::vector<std::string> lines = OutcomeLines();
    ASSERT_GE(lines.size(), linesBefore + c.outcome.size());
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(c.outcome.size()));
    EXPECT_EQ(lines, c.outcome);

    EXPECT_TRUE(OnScreen(c.outcome.back())) << ScreenText();
    for (const char* name : c.absent) EXPECT_FALSE(Exists(name)) << name;
    EXPECT_TRUE(TempFiles().empty());
    peer().OnByte(nullptr);
    DiscardLine();
  }
}

}  // namespace
}  // namespace kestrel
