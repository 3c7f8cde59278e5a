// Our SEAlink sender against scripted receivers, in simulated time. Every case
// runs twice: the receiver's replies arriving whole, and byte by byte (each
// byte in a read of its own, so the reply reader must carry its state across
// reads).
#include "xfer/sealink_send.h"

#include <random>

#include "frame_log_line.h"
#include "sealink_test_fixture.h"
#include "sealink_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::Delivery;
using testing::Reply;
using testing::ScriptedSealinkReceiver;
using testing::SentItem;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

SealinkHeader HeaderOf(const SentItem& item) {
  std::uint8_t raw[kSealinkHeaderSize];
  std::memcpy(raw, item.data.data(), sizeof raw);
  return DecodeSealinkHeader(raw);
}

std::string Data(const SentItem& item) {
  return std::string(reinterpret_cast<const char*>(item.data.data()), item.data.size());
}

class SealinkSendTest : public testing::SealinkEngineTest<> {
 protected:
  Delivery delivery() const { return GetParam(); }

  std::string MakeFile(const std::string& name, const std::string& content) {
    testing::WriteFileBytes(name, content);
    return DirPath() + "/" + name;
  }

  // A SEAlink receiver: every good block and the second EOT are acknowledged
  // by number after `delay`; the first EOT of a file is refused.
  static void AnswerLikeSealink(ScriptedSealinkReceiver& r, const SentItem& item, std::uint32_t& expected,
                                bool& eotSeen, platform::testing::SimTime delay) {
    if (item.eot) {
      if (!eotSeen) {
        eotSeen = true;
        r.Send(Reply(CRC_START, expected), delay);
      } else {
        r.Send(Reply(ACK, expected), delay);
        eotSeen = false;
        expected = 0;
      }
      return;
    }
    if (item.good && item.number == (expected & 0xFF)) {
      r.Send(Reply(ACK, item.number), delay);
      ++expected;
    }
  }
};

TEST_P(SealinkSendTest, A300ByteFileGoesOutWithinTheWindowAndEndsWithTheEotHandshake) {
  const std::string content = RandomBytes(300, 1);
  const std::string path = MakeFile("REPORT.TXT", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  receiver.OnItem(
      [&](ScriptedSealinkReceiver& r, const SentItem& item) { AnswerLikeSealink(r, item, expected, eotSeen, 1s); });
  receiver.Start();

  SendSealinkFile(Line(), path.c_str());

  EXPECT_EQ(receiver.Trace(), "H 1 2 3 E E");
  const auto& items = receiver.Items();
  ASSERT_EQ(items.size(), 6u);
  // Everything up to the first EOT went out before the first reply (1 s).
  EXPECT_LT(items[4].at - start_, 1s);
  // The header: length, name, program.
  const SealinkHeader header = HeaderOf(items[0]);
  EXPECT_EQ(header.length, 300u);
  EXPECT_STREQ(header.name, "REPORT.TXT");
  EXPECT_STREQ(header.program, "MERLIN");
  EXPECT_NE(header.date, 0);
  // Block 3: 44 file bytes, 84 of fill.
  EXPECT_EQ(Data(items[1]) + Data(items[2]) + Data(items[3]), content + std::string(84, '\x1A'));
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  EXPECT_EQ(Field(kFieldErrorCount), "1");  // the refused first EOT
  EXPECT_EQ(Field(kFieldProtocol), "Sealink");
  EXPECT_EQ(Field(kFieldFilename), "REPORT.TXT");
  EXPECT_EQ(Field(kFieldBytes), "300");
  EXPECT_EQ(Field(kFieldBlocksInFile), "3");
  EXPECT_EQ(Field(kFieldBlockcheck), "CRC");
  EXPECT_EQ(Field(kFieldTransferTime), "1 Minutes");
  EXPECT_EQ(Field(kFieldBlocksTransferred), "3");
  EXPECT_EQ(Field(kFieldBytesTransferred), "384");
  // In numbered mode the right-hand columns stay as they were.
  EXPECT_EQ(Field(kFieldBlocksAcknowledged), "");
  EXPECT_EQ(Field(kFieldBytesAcknowledged), "");
  EXPECT_EQ(receiver.Stray(), 0u);
}

TEST_P(SealinkSendTest, TenBlocksSixGoOutThenOneForEachNumberedAck) {
  const std::string content = RandomBytes(10 * 128, 2);
  const std::string path = MakeFile("TEN.BIN", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  std::vector<platform::testing::SimTime> ackTimes;
  receiver.OnItem(
      [&](ScriptedSealinkReceiver& r, const SentItem& item) { AnswerLikeSealink(r, item, expected, eotSeen, 2s); });
  receiver.Start();

  SendSealinkFile(Line(), path.c_str());

  EXPECT_EQ(receiver.Trace(), "H 1 2 3 4 5 6 7 8 9 10 E E");
  const auto& items = receiver.Items();
  ASSERT_EQ(items.size(), 13u);
  // The header and blocks 1 to 5 before any reply; block 6 only after the
  // header's ACK (2 s after the header), block 7 after block 1's, and so on.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(items[i].at - start_, 2s) << i;
  for (std::size_t i = 6; i <= 10; ++i) {
    EXPECT_GE(items[i].at, items[i - 6].at + 2s) << i;
  }
  std::string sent;
  for (std::size_t i = 1; i <= 10; ++i) sent += Data(items[i]);
  EXPECT_EQ(sent, content);
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
}

// Each block is one frame (the line may hand it to the device in one write).
// After a block that fills the window the sender waits for the reply at once;
// after one that leaves it open it waits for a quiet spell, so that the next
// block follows as soon as the window lets it. A numbered reply's number and
// complement are expected together once its lead byte is in.
TEST_P(SealinkSendTest, BlocksAreFramesAndWhatFollowsThemIsTheWaitTheyNeed) {
  const std::string content = RandomBytes(10 * 128, 2);
  const std::string path = MakeFile("TEN.BIN", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  // A receiver that keeps the window full: it acknowledges block n once block
  // n + 5 has come, so that each block from 5 on shuts the window; at the
  // first EOT it acknowledges the rest and asks for the EOT again.
  std::uint32_t blocks = 0;
  bool eotSeen = false;
  int replies = 0;
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (item.eot) {
      if (!eotSeen) {
        for (std::uint32_t n = blocks >= 5 ? blocks - 5 : 0; n < blocks; ++n, ++replies) r.Send(Reply(ACK, n), 2s);
        r.Send(Reply(CRC_START, blocks), 2s);
      } else {
        r.Send(Reply(ACK, blocks), 2s);
      }
      ++replies;
      eotSeen = true;
      return;
    }
    if (!item.good || item.number != (blocks & 0xFF)) return;
    if (blocks >= 5) {
      r.Send(Reply(ACK, blocks - 5), 2s);
      ++replies;
    }
    ++blocks;
  });
  receiver.Start();
  testing::FrameLogLine line(Line());

  EXPECT_TRUE(SendSealinkFile(line, path.c_str()));

  EXPECT_EQ(receiver.Trace(), "H 1 2 3 4 5 6 7 8 9 10 E E");
  EXPECT_FALSE(line.Unbalanced());
  ASSERT_EQ(line.Frames().size(), 11u);
  for (const std::string& frame : line.Frames()) EXPECT_EQ(frame.size(), 133u);
  EXPECT_EQ(line.Outside(), std::string(2, static_cast<char>(EOT)));
  // The first wait after each block: the header and blocks 1 to 4 leave the
  // window open, and each block from 5 on shuts it.
  std::size_t written = 0;
  for (std::size_t i = 0; i < line.Frames().size(); ++i) {
    SCOPED_TRACE(i);
    written += line.Frames()[i].size();
    const auto next = std::find_if(line.Waits().begin(), line.Waits().end(),
                                   [&](const testing::FrameLogLine::Wait& w) { return w.writtenBefore >= written; });
    ASSERT_NE(next, line.Waits().end());
    ASSERT_EQ(next->writtenBefore, written) << "no wait after the block";
    if (i < 5) {
      EXPECT_LE(next->ms, 10);
    } else {
      EXPECT_GT(next->ms, 10'000);
    }
  }
  // Every reply after the start request is numbered.
  const auto& expectations = Line().Expectations();
  EXPECT_EQ(static_cast<int>(expectations.size()), replies);
  for (const auto& e : expectations) {
    EXPECT_EQ(e.count, 2u);
    EXPECT_GE(e.readBeforeReply, 2u);
  }
}

TEST_P(SealinkSendTest, ASingleByteReplyReceiverGetsOneBlockAtATimeAndTheRightColumns) {
  const std::string content = RandomBytes(300, 3);
  const std::string path = MakeFile("PLAIN.TXT", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  int outstanding = 0;
  int most = 0;
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem&) {
    most = std::max(most, ++outstanding);
    r.Send(std::string(1, static_cast<char>(ACK)), 500ms);
    r.Peer().At(r.Peer().Now() + 500ms, [&](platform::testing::ScriptedPeer&) { --outstanding; });
  });
  receiver.Send("C");

  SendSealinkFile(Line(), path.c_str());

  EXPECT_EQ(receiver.Trace(), "H 1 2 3 E");
  EXPECT_EQ(most, 1);
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  EXPECT_EQ(Field(kFieldBlocksAcknowledged), "4");
  EXPECT_EQ(Field(kFieldBytesAcknowledged), "512");
  EXPECT_EQ(Field(kFieldErrorCount), "");  // no NAK after the start
  // A single ACK has nothing after it to expect.
  EXPECT_TRUE(Line().Expectations().empty());
}

TEST_P(SealinkSendTest, ACheckumReceiverGetsChecksumBlocks) {
  const std::string path = MakeFile("SUM.TXT", "checksum");
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Checksum);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (item.eot) {
      r.Send(Reply(eotSeen ? ACK : NAK, expected));
      eotSeen = true;
      return;
    }
    if (item.good) r.Send(Reply(ACK, expected++));
  });
  receiver.Start();
  SendSealinkFile(Line(), path.c_str());
  EXPECT_EQ(receiver.Trace(), "H 1 E E");
  EXPECT_EQ(Field(kFieldBlockcheck), "Checksum");
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
}

// ---- Replies that are damaged, far behind, or go back across the wrap --------

// A receiver that acknowledges every good block by its number at once, refuses
// the first EOT and accepts the second; when `atBlock` arrives it sends `reply`
// instead and then holds every reply back for `hold`.
struct OddReplyReceiver {
  std::uint32_t atBlock;
  std::string reply;
  platform::testing::SimTime hold;
  std::uint32_t totalBlocks;
  platform::testing::SimTime repliedAt{-1};
  platform::testing::SimTime replyArrives{};  // its last byte reaches our sender
  platform::testing::SimTime lateAckArrives{};
  std::size_t replyItem = 0;
  bool eotSeen = false;

  void operator()(ScriptedSealinkReceiver& r, const SentItem& item) {
    const bool holding = repliedAt.count() >= 0 && r.Peer().Now() < repliedAt + hold;
    if (!item.eot && item.good && item.number == (atBlock & 0xFF) && repliedAt.count() < 0 &&
        r.Items().size() > atBlock) {
      repliedAt = r.Peer().Now();
      replyItem = r.Items().size();
      replyArrives = r.Send(reply);
      if (hold.count() > 0) lateAckArrives = r.Send(Reply(ACK, item.number), hold);
      return;
    }
    if (holding) return;
    if (item.eot) {
      r.Send(Reply(eotSeen ? ACK : CRC_START, totalBlocks));
      eotSeen = true;
    } else if (item.good) {
      r.Send(Reply(ACK, item.number));
    }
  }
};

TEST_P(SealinkSendTest, ANumberedNakGoesBackExactlyAcrossTheWrap) {
  // When block 299 is out nextBlock is 300 (44 on the wire): 40 means 296.
  const std::string content = RandomBytes(310 * 128, 7);
  const std::string path = MakeFile("WRAP.BIN", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  OddReplyReceiver odd{299, Reply(CRC_START, 40), 0ms, 311};
  receiver.OnItem(std::ref(odd));
  receiver.Start();

  SendSealinkFile(Line(), path.c_str());

  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  const auto& items = receiver.Items();
  // The first block sent again after the NAK is 296, with 296's data; blocks
  // already on their way while the NAK was arriving may come before it.
  std::uint32_t highest = 299;
  std::size_t again = items.size();
  for (std::size_t i = odd.replyItem; i < items.size() && again == items.size(); ++i) {
    if (items[i].eot) continue;
    const std::uint32_t full = highest + 1 - ((highest + 1 - items[i].number) & 0xFF);
    if (full <= highest) again = i;
    highest = std::max(highest, full);
  }
  ASSERT_LT(again + 1, items.size());
  EXPECT_EQ(items[again].number, 296 & 0xFF);
  EXPECT_EQ(Data(items[again]), content.substr(295 * 128, 128));
  EXPECT_EQ(items[again + 1].number, 297 & 0xFF);
  EXPECT_EQ(Data(items[again + 1]), content.substr(296 * 128, 128));
  EXPECT_EQ(Field(kFieldErrorCount), "2");  // the NAK and the refused first EOT
}

TEST_P(SealinkSendTest, ANumberedNakDropsTheBlocksStillQueuedBehindTheFailedOne) {
  // At 2400 baud a block takes 0.55 s on the wire, so the window's blocks
  // wait in the line's queue while the receiver already has block 2 and NAKs
  // it. What was queued behind it would only be refused: from the moment the
  // NAK is read, the next bytes on the line are block 2's again. (The block
  // cut off on the wire leaves the scripted receiver out of step, so it says
  // nothing more, and the send times out.)
  constexpr unsigned kBaud = 2400;
  Peer().ModelLineRate(kBaud);
  const platform::testing::SimTime byteTime{10'000'000 / kBaud};
  const std::string content = RandomBytes(20 * 128, 11);
  const std::string path = MakeFile("QUEUED.BIN", content);
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  bool nakSent = false;
  platform::testing::SimTime nakRead{};
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (nakSent) return;
    if (!item.eot && item.good && item.number == 2) {
      nakSent = true;
      const platform::testing::SimTime last = r.Send(Reply(NAK, 2));
      nakRead = last + (delivery() == Delivery::kWhole ? 2 * byteTime : platform::testing::SimTime{0});
      return;
    }
    AnswerLikeSealink(r, item, expected, eotSeen, 0ms);
  });
  receiver.Start();

  SendSealinkFile(Line(), path.c_str());

  ASSERT_TRUE(nakSent);
  EXPECT_EQ(Field(kFieldLastMessage), "Fatal Timeout");
  std::string after;
  for (const auto& b : Peer().Received()) {
    if (b.at > nakRead) after += static_cast<char>(b.value);
  }
  ASSERT_GE(after.size(), 3u + 128u);
  EXPECT_EQ(after.substr(0, 3), std::string({static_cast<char>(SOH), '\x02', static_cast<char>(0xFD)}));
  EXPECT_EQ(after.substr(3, 128), content.substr(128, 128));
}

TEST_P(SealinkSendTest, ReplyFarBehindOrWithABadComplementIsIgnoredAndShrinksTheWindow) {
  struct Case {
    const char* name;
    std::uint32_t fileBlocks;
    std::uint32_t atBlock;
    std::string reply;
  };
  const Case cases[] = {
      // With nextBlock 300, number 50 can only mean block 50: 250 behind.
      {"a NAK 20 or more behind", 310, 299, Reply(CRC_START, 50)},
      {"a NAK with a bad complement", 40, 30, std::string("\x15\x1F\x00", 3)},
      {"an ACK with a bad complement", 40, 30, std::string("\x06\x1F\x00", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = RandomBytes(c.fileBlocks * 128, c.atBlock);
    const std::string path = MakeFile("ODD.BIN", content);
    ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
    OddReplyReceiver odd{c.atBlock, c.reply, 3s, c.fileBlocks + 1};
    receiver.OnItem(std::ref(odd));
    receiver.Start();

    SendSealinkFile(Line(), path.c_str());

    EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
    const auto& items = receiver.Items();
    // Nothing goes back: no block at or below the odd one is sent again.
    std::uint32_t highest = c.atBlock;
    for (std::size_t i = odd.replyItem; i < items.size(); ++i) {
      if (items[i].eot) continue;
      const std::uint32_t full = highest + 1 - ((highest + 1 - items[i].number) & 0xFF);
      EXPECT_GT(full, c.atBlock) << "item " << i;
      highest = std::max(highest, full);
    }
    // The window is one from the odd reply until the late ACK: with six, the
    // blocks up to five beyond the last ACK would go out at once.
    std::size_t whileShut = 0;
    for (const SentItem& item : items) {
      if (item.at > odd.replyArrives + 5ms && item.at < odd.lateAckArrives) ++whileShut;
    }
    EXPECT_EQ(whileShut, 0u);
    Peer().OnByte(nullptr);
  }
}

TEST_P(SealinkSendTest, EachAckByteWhileNotNumberedMovesTheWindowOnByOne) {
  const std::string path = MakeFile("ACKS.TXT", RandomBytes(300, 4));
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  // A plain receiver that answers the header alone, with five ACK bytes: one
  // for each of the file's four blocks and its EOT.
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (!item.eot && item.number == 0) r.Send(std::string(5, static_cast<char>(ACK)));
  });
  receiver.Send("C");
  SendSealinkFile(Line(), path.c_str());
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  EXPECT_EQ(Field(kFieldBlocksAcknowledged), "4");
  // Read at once, the ACKs end the file before any data block goes out; read
  // one by one, each may let one more block out, but never one beyond them.
  if (delivery() == Delivery::kWhole) {
    EXPECT_EQ(receiver.Trace(), "H");
  } else {
    EXPECT_EQ(std::string("H 1 2 3 E").rfind(receiver.Trace(), 0), 0u) << receiver.Trace();
  }
}

TEST_P(SealinkSendTest, TheNextFilesRequestRightAfterTheLastAckIsLeftForTheNextFile) {
  const std::string a = MakeFile("A.TXT", "first");
  const std::string b = MakeFile("B.TXT", "second");
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  platform::testing::SimTime lastAckSent{};
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (item.eot && eotSeen) {
      // The EOT accepted, and at once the request for the next file.
      lastAckSent = r.Send(Reply(ACK, expected) + Reply(CRC_START, 0));
      eotSeen = false;
      expected = 0;
      return;
    }
    AnswerLikeSealink(r, item, expected, eotSeen, 0ms);
  });
  receiver.Start();
  SendSealinkFile(Line(), a.c_str());
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  EXPECT_EQ(Field(kFieldErrorCount), "1");
  SendSealinkFile(Line(), b.c_str());
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  // Read byte by byte, the request's 'C' already opens the window before its
  // number comes, and the number then asks for the header once more.
  EXPECT_EQ(receiver.Trace(), delivery() == Delivery::kWhole ? "H 1 E E H 1 E E" : "H 1 E E H H 1 E E");
  // The second header answered the request at once, not after a new one.
  EXPECT_LT(receiver.Items()[4].at - lastAckSent, 100ms);
}

// ---- Ends of a file ------------------------------------------------------------

TEST_P(SealinkSendTest, AnEmptyFileStillSendsItsHeaderThenEot) {
  const std::string path = MakeFile("EMPTY", "");
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  receiver.OnItem(
      [&](ScriptedSealinkReceiver& r, const SentItem& item) { AnswerLikeSealink(r, item, expected, eotSeen, 0ms); });
  receiver.Start();
  SendSealinkFile(Line(), path.c_str());
  EXPECT_EQ(receiver.Trace(), "H E E");
  EXPECT_EQ(HeaderOf(receiver.Items()[0]).length, 0u);
  EXPECT_EQ(Field(kFieldBlocksInFile), "0");
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
}

// Each file waits a minute for the receiver's first request, as the XMODEM
// sender waits for its start character.
TEST_P(SealinkSendTest, ASilentReceiverTimesOutEachFileAndTheBatchEnd) {
  const std::string a = MakeFile("A.TXT", "a");
  const std::string b = MakeFile("B.TXT", "b");
  std::vector<platform::testing::SimTime> ends;
  for (const char* path : {a.c_str(), b.c_str(), static_cast<const char*>(nullptr)}) {
    SendSealinkFile(Line(), path);
    ends.push_back(Elapsed());
    EXPECT_EQ(Field(kFieldLastMessage), "Fatal Timeout");
  }
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_GE(ends[i], std::chrono::seconds(60 * (i + 1))) << i;
    EXPECT_LT(ends[i], std::chrono::seconds(60 * (i + 1)) + 200ms) << i;
  }
  EXPECT_TRUE(Peer().Received().empty());
  EXPECT_EQ(TerminalText(), "\n Fatal timeout\n\n Fatal timeout\n\n Fatal timeout\n");
}

// A request late in the first minute still starts the file; once it has
// started, the send loop's own 30 s without a step end it.
TEST_P(SealinkSendTest, AFirstRequestWithinTheMinuteStartsTheFile) {
  const std::string path = MakeFile("LATE.TXT", RandomBytes(300, 4));
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  std::uint32_t expected = 0;
  bool eotSeen = false;
  receiver.OnItem(
      [&](ScriptedSealinkReceiver& r, const SentItem& item) { AnswerLikeSealink(r, item, expected, eotSeen, 100ms); });
  Peer().At(50s, [&](platform::testing::ScriptedPeer&) { receiver.Start(); });
  EXPECT_TRUE(SendSealinkFile(Line(), path.c_str()));
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
  EXPECT_GE(Elapsed(), 50s);
  EXPECT_LT(Elapsed(), 55s);

  // The header of the next file is asked for and answered, then nothing more.
  const std::string quiet = MakeFile("QUIET.TXT", RandomBytes(300, 5));
  receiver.OnItem([](ScriptedSealinkReceiver&, const SentItem&) {});
  const auto started = Elapsed();
  receiver.Start();
  EXPECT_FALSE(SendSealinkFile(Line(), quiet.c_str()));
  EXPECT_EQ(Field(kFieldLastMessage), "Fatal Timeout");
  EXPECT_GE(Elapsed() - started, 30s);
  EXPECT_LT(Elapsed() - started, 31s);
}

TEST_P(SealinkSendTest, MoreThanTenNaksInARowEndTheFile) {
  const std::string path = MakeFile("NAKS.TXT", RandomBytes(300, 5));
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (!item.eot && item.number == 0)
      r.Send(Reply(ACK, 0));
    else
      r.Send(Reply(CRC_START, 1));
  });
  receiver.Start();
  bool stopsBatch = false;
  EXPECT_FALSE(SendSealinkFile(Line(), path.c_str(), &stopsBatch));
  const auto ended = Elapsed();
  clock_->Advance(1s);
  EXPECT_EQ(Field(kFieldLastMessage), "To Many Errors");
  // Eleven NAKs after block 1 was read; the start request is not an error.
  EXPECT_EQ(Field(kFieldErrorCount), "11");
  EXPECT_EQ(receiver.Trace().substr(0, 4), "H 1 ");
  // The receiver is told, and the batch offers no more.
  testing::ExpectEndsWithCancelSequence(Peer(), start_ + ended - 100ms);
  EXPECT_TRUE(stopsBatch);
}

// A receiver that cancels (CAN CAN, whatever follows) ends the file at once,
// and with it the batch.
TEST_P(SealinkSendTest, TheReceiversCancelEndsTheFileAndTheBatch) {
  const std::string path = MakeFile("GONE.TXT", RandomBytes(3000, 12));
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (!item.eot && item.number == 0) r.Send(std::string(8, static_cast<char>(CAN)) + std::string(8, '\x08'));
  });
  receiver.Start();
  bool stopsBatch = false;
  EXPECT_FALSE(SendSealinkFile(Line(), path.c_str(), &stopsBatch));
  EXPECT_EQ(Field(kFieldLastMessage), "Cancelled");
  EXPECT_TRUE(stopsBatch);
  EXPECT_LT(Elapsed(), 3s);
}

// A receiver that acknowledges the header again and again and refuses block 1
// as often: no NAK run grows long, but nothing moves on either, and 60 s after
// its first request the send gives up and tells it.
TEST_P(SealinkSendTest, NoProgressForSixtySecondsEndsTheFile) {
  const std::string path = MakeFile("STUCK.TXT", RandomBytes(3000, 13));
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  int answers = 0;
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (item.eot || item.number > 1 || ++answers > 300) return;
    r.Send(Reply(ACK, 0) + Reply(CRC_START, 1), 500ms);
  });
  receiver.Start();
  bool stopsBatch = false;
  EXPECT_FALSE(SendSealinkFile(Line(), path.c_str(), &stopsBatch));
  const auto ended = Elapsed();
  clock_->Advance(1s);
  EXPECT_EQ(Field(kFieldLastMessage), "No Progress in 60 s");
  EXPECT_GE(ended, 59s);
  EXPECT_LT(ended, 62s);
  EXPECT_TRUE(stopsBatch);
  testing::ExpectEndsWithCancelSequence(Peer(), start_ + ended - 100ms);
}

TEST_P(SealinkSendTest, LostCarrierEndsTheFile) {
  const std::string path = MakeFile("LOST.TXT", RandomBytes(3000, 6));
  Peer().At(1s, [](platform::testing::ScriptedPeer& p) { p.SetCarrier(false); });
  SendSealinkFile(Line(), path.c_str());
  EXPECT_EQ(Field(kFieldLastMessage), "Lost Carrier");
  EXPECT_LT(Elapsed(), 2s);
}

TEST_P(SealinkSendTest, AFileThatCannotBeOpenedIsToldAndSendsNothing) {
  SendSealinkFile(Line(), "/nonexistent/NOFILE.TXT");
  EXPECT_EQ(TerminalText(), " Can't read /nonexistent/NOFILE.TXT\n");
  EXPECT_TRUE(Peer().Received().empty());
  EXPECT_LT(Elapsed(), 100ms);
}

TEST_P(SealinkSendTest, TheEndOfTheBatchIsAnEotWhereTheHeaderWouldBe) {
  ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
  bool eotSeen = false;
  receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
    if (item.eot) r.Send(Reply(eotSeen ? ACK : CRC_START, 0));
    eotSeen = true;
  });
  receiver.Start();
  SendSealinkFile(Line(), nullptr);
  EXPECT_EQ(receiver.Trace(), "E E");
  EXPECT_EQ(Field(kFieldLastMessage), "End Of File");
}

// ---- The user's cancel ----------------------------------------------------------

// Wherever the send waits, the user's cancel ends it with the cancel sequence
// and "Cancelled", and tells the batch to offer nothing more.
TEST_P(SealinkSendTest, TheUsersCancelEndsTheFileAndTheBatch) {
  struct Case {
    const char* name;
    // How the receiver answers: "silent" never, "header" the header alone,
    // "no EOT" every block but not the EOT.
    std::string answers;
    std::string trace;  // what the receiver saw before the cancel sequence
  };
  const Case cases[] = {
      {"waiting for the first request", "silent", ""},
      {"waiting for the window to open", "header", "H 1 2 3 4 5 6"},
      {"waiting for the EOT's reply", "no EOT", "H 1 E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer().ClearReceived();
    const std::string path = MakeFile("CANCEL.BIN", RandomBytes(c.answers == "no EOT" ? 100 : 20 * 128, 9));
    ScriptedSealinkReceiver receiver(Peer(), delivery(), BlockCheck::Crc);
    receiver.OnItem([&](ScriptedSealinkReceiver& r, const SentItem& item) {
      if (item.eot || !item.good) return;
      if (c.answers == "no EOT" || item.number == 0) r.Send(Reply(ACK, item.number));
    });
    if (c.answers != "silent") receiver.Start();
    const auto cancelAt = Elapsed() + 5s;
    Line().CancelAt(static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(cancelAt).count()));
    bool stopsBatch = false;
    EXPECT_FALSE(SendSealinkFile(Line(), path.c_str(), &stopsBatch));
    clock_->Advance(1s);  // the sequence reaches the receiver
    EXPECT_TRUE(stopsBatch);
    EXPECT_EQ(receiver.Trace(), c.trace);
    EXPECT_EQ(Field(kFieldLastMessage), "Cancelled");
    testing::ExpectEndsWithCancelSequence(Peer(), start_ + cancelAt);
    Peer().OnByte(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, SealinkSendTest, ::testing::Values(Delivery::kWhole, Delivery::kByteByByte),
                         [](const ::testing::TestParamInfo<Delivery>& param) {
                           return std::string(param.param == Delivery::kWhole ? "Whole" : "ByteByByte");
                         });

}  // namespace
}  // namespace kestrel
