// Our YMODEM receiver and sender against scripted peers, in simulated time.
// Every case runs twice: the peer's bytes arriving whole, and byte by byte at
// 9600 baud.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine_fixture.h"
#include "platform/sys/testing.h"
#include "xfer/batch_file_info.h"
#include "xfer/ymodem_block.h"
#include "xfer/ymodem_receive.h"
#include "xfer/ymodem_send.h"
#include "ymodem_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::Delivery;
using testing::ScriptedYmodemFile;
using testing::ScriptedYmodemReceiver;
using testing::ScriptedYmodemReceiverOptions;
using testing::ScriptedYmodemSender;
using testing::ScriptedYmodemSenderOptions;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class YmodemTest : public ::testing::TestWithParam<Delivery> {};

// ---- Block 0 ----------------------------------------------------------------------

TEST(YmodemBlock0, HoldsTheDescriptionAndEndsTheBatchWhenEmpty) {
  BatchFileInfo info;
  info.name = "a.txt";
  info.length = 300;
  info.modified = 0123;
  info.mode = 0100644;
  info.filesLeft = 2;
  info.bytesLeft = 1000;
  const std::vector<std::uint8_t> block = Block0Data(info);
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 30), std::string("a.txt\0"
                                                                        "300 123 100644 0 2 1000\0",
                                                                        30));
  EXPECT_TRUE(std::all_of(block.begin() + 30, block.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(EndsBatch(block));
  EXPECT_TRUE(EndsBatch(EndOfBatchBlock0()));
  EXPECT_EQ(EndOfBatchBlock0().size(), 128u);
  // A name too long for 128 bytes takes a 1024-byte block 0.
  info.name = std::string(120, 'n');
  EXPECT_EQ(Block0Data(info).size(), 1024u);
  // Framed: STX for 1024 bytes, SOH for 128, CRC high byte first.
  const std::vector<std::uint8_t> framed = FrameYmodemBlock(0, EndOfBatchBlock0(), BlockCheck::Crc);
  EXPECT_EQ(framed.size(), 133u);
  EXPECT_EQ(framed[0], SOH);
  EXPECT_EQ(framed[1], 0x00);
  EXPECT_EQ(framed[2], 0xFF);
  EXPECT_EQ(FrameYmodemBlock(7, std::vector<std::uint8_t>(1024, 'x'), BlockCheck::Crc)[0], STX);
}

// ---- Our receiver -------------------------------------------------------------------

struct ReceiveCase {
  const char* name;
  std::vector<ScriptedYmodemFile> files;
  ScriptedYmodemSenderOptions sender;
  std::vector<std::pair<std::string, std::string>> before;
  bool result;
  std::vector<std::pair<std::string, std::string>> after;
  const char* replies;
  const char* lastMessage;
};

TEST_P(YmodemTest, Receives) {
  const std::string big = RandomBytes(3000, 1);
  const std::string exact = RandomBytes(2048, 2);
  ScriptedYmodemSenderOptions damaged;
  damaged.tamper = [](int sent, std::string& wire) {
    if (sent == 2) wire[10] = static_cast<char>(wire[10] ^ 0x40);
  };
  // The second data block loses its start: the rest is noise to the
  // receiver, and its data hold CAN CAN and an EOT, each with more behind.
  ScriptedYmodemSenderOptions startLost;
  startLost.tamper = [](int sent, std::string& wire) {
    if (sent != 3) return;
    wire[0] = 'U';
    wire.replace(100, 3, "\x18\x18z");
    wire.replace(200, 2, "\x04z");
  };
  ScriptedYmodemSenderOptions cancels;
  cancels.cancelAtBlock = 2;
  ScriptedYmodemSenderOptions endsEarly;
  endsEarly.endEarlyAtBlock = 2;
  const ReceiveCase cases[] = {
      {"three files with lengths: one empty, one of 1K blocks and a 128-byte tail, one exact",
       {{"empty.dat", "", "0 0 0 0 3 5048"}, {"big.bin", big, ""}, {"exact.bin", exact, ""}},
       {},
       {},
       true,
       {{"big.bin", big}, {"empty.dat", ""}, {"exact.bin", exact}},
       // block 0, the ACK and a 'C' for the data, data ACKs, NAK and ACK of the EOT.
       "CACNACACAAANACACAANACA",
       "Done"},
      {"no length: the padding is kept",
       {{"raw.dat", "xyz", " ", true}},
       {},
       {},
       true,
       {{"raw.dat", "xyz" + std::string(1021, '\x1a')}},
       "CACANACA",
       "Done"},
      {"a length that cuts a 1K block",
       {{"cut.dat", "xyz", "3", true}},
       {},
       {},
       true,
       {{"cut.dat", "xyz"}},
       "CACANACA",
       "Done"},
      {"a damaged block draws one NAK and comes again",
       {{"big.bin", big, ""}},
       damaged,
       {},
       true,
       {{"big.bin", big}},
       "CACANAANACA",
       "Done"},
      {"CAN CAN and EOT in a block whose start was lost are noise",
       {{"big.bin", big, ""}},
       startLost,
       {},
       true,
       {{"big.bin", big}},
       "CACA",
       "Done"},
      {"a name that exists is received under a new one",
       {{"big.bin", big, ""}},
       {},
       {{"big.bin", "old"}},
       true,
       {{"big.bin", "old"}, {"big2.bin", big}},
       "CACAAANACA",
       "Done"},
      {"the sender cancels", {{"big.bin", big, ""}}, cancels, {}, false, {}, "CACA", "Cancelled by Sender"},
      {"an EOT before the announced length keeps nothing",
       {{"big.bin", big, ""}},
       endsEarly,
       {},
       false,
       {},
       "CACANX",
       "File Short"},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(GetParam());
    for (const auto& [name, content] : c.before) testing::WriteFileBytes(name, content);
    ScriptedYmodemSender sender(f.Peer(), c.files, c.sender);
    EXPECT_EQ(ReceiveYmodem(f.Line()), c.result);
    f.Clock().Advance(3s);
    EXPECT_EQ(sender.Replies().substr(0, std::string(c.replies).size()), c.replies);
    std::vector<std::string> names;
    for (const auto& [name, content] : c.after) {
      names.push_back(name);
      EXPECT_EQ(testing::ReadFileBytes(name), content) << name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testing::FilesIn("."), names);
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    EXPECT_EQ(f.Field(kFieldProtocol), "Ymodem");
    if (c.result) {
      EXPECT_TRUE(sender.Done());
    }
  }
}

TEST_P(YmodemTest, TheReceiverAsksWithCEveryThreeSecondsForAMinute) {
  testing::EngineFixture f(GetParam());
  EXPECT_FALSE(ReceiveYmodem(f.Line()));
  EXPECT_EQ(f.Field(kFieldLastMessage), "No Sender");
  EXPECT_NEAR(testing::Seconds(f.Clock().Now()), 60.0, 3.1);
  f.Clock().Advance(3s);
  const std::string sent = f.Peer().ReceivedText();
  const auto offers = std::count(sent.begin(), sent.end(), 'C');
  EXPECT_GE(offers, 20);
  EXPECT_LE(offers, 21);
  EXPECT_NE(sent.find(std::string(8, '\x18')), std::string::npos);
}

// Byte by byte only: whole, the batch is over before any time passes.
TEST(YmodemCancel, TheUserCancelsAReceiveBetweenBlocks) {
  testing::EngineFixture f(Delivery::kByteByByte);
  ScriptedYmodemSender sender(f.Peer(), {{"big.bin", RandomBytes(20000, 3), ""}});
  f.Line().CancelAt(3000);
  EXPECT_FALSE(ReceiveYmodem(f.Line()));
  f.Clock().Advance(3s);
  EXPECT_EQ(f.Field(kFieldLastMessage), "Cancelled");
  EXPECT_NE(f.Peer().ReceivedText().find(std::string(8, '\x18') + std::string(8, '\x08')), std::string::npos);
  EXPECT_EQ(testing::FilesIn("."), std::vector<std::string>{});
}

// ---- Our sender -----------------------------------------------------------------------

struct SendCase {
  const char* name;
  ScriptedYmodemReceiverOptions receiver;
  bool result;
  const char* blocks;  // as the receiver read them, for the batch below
  const char* protocol;
  const char* blockcheck;
};

TEST_P(YmodemTest, Sends) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.dat", ""}, {"small.txt", "hello"}, {"big.bin", RandomBytes(2100, 4)}};
  ScriptedYmodemReceiverOptions naks;
  naks.nakBlocks = {1, 3};
  // A block draws two NAKs and goes twice more, and its second copy's ACK
  // comes after the third copy went: small.txt's only block, whose late ACK comes
  // while the EOT waits, and big.bin's first, after which every ACK is read
  // one block late, the last of them again while the EOT waits. Neither may
  // be taken for the EOT's.
  ScriptedYmodemReceiverOptions twoNaksLast;
  twoNaksLast.doubleNakBlocks = {2};
  ScriptedYmodemReceiverOptions twoNaksFirst;
  twoNaksFirst.doubleNakBlocks = {4};
  ScriptedYmodemReceiverOptions checksum;
  checksum.start = '\x15';
  ScriptedYmodemReceiverOptions streaming;
  streaming.start = 'G';
  const SendCase cases[] = {
      // Block 0 and EOT twice for each file: an empty file has no data, a
      // short one a 128-byte block, 2100 bytes two 1K blocks and a 128 tail.
      {"CRC-16", {}, true, "SEESSEESKKSEES", "Ymodem", "CRC"},
      {"a NAK brings the block again", naks, true, "SEESSSSEESKKSEES", "Ymodem", "CRC"},
      {"a late ACK of the last block's copy is not the EOT's", twoNaksLast, true, "SEESSSSEESKKSEES", "Ymodem", "CRC"},
      // big.bin's first block went three times: the rest goes in 128 bytes.
      {"nor the ACKs read late after a copy", twoNaksFirst, true, "SEESSEESKKKSSSSSSSSSEES", "Ymodem", "CRC"},
      {"the checksum for a receiver that asks with NAK", checksum, true, "SEESSEESKKSEES", "Ymodem", "Checksum"},
      {"YMODEM-g streams the data blocks", streaming, true, "SEESSEESKKSEES", "Ymodem-g", "CRC"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(GetParam());
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
      testing::WriteFileBytes(name, data);
      paths.push_back(f.PathOf(name));
    }
    ScriptedYmodemReceiver receiver(f.Peer(), c.receiver);
    EXPECT_EQ(SendYmodem(f.Line(), paths), c.result);
    f.Clock().Advance(3s);
    EXPECT_EQ(receiver.Blocks(), c.blocks);
    EXPECT_TRUE(receiver.BatchEnded());
    EXPECT_EQ(f.Field(kFieldProtocol), c.protocol);
    EXPECT_EQ(f.Field(kFieldBlockcheck), c.blockcheck);
    ASSERT_EQ(receiver.Files().size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      const auto& got = receiver.Files()[i];
      const BatchFileInfo info =
          DecodeBatchFileInfo({reinterpret_cast<const std::uint8_t*>(got.block0.data()), got.block0.size()});
      EXPECT_EQ(info.name, files[i].first);
      EXPECT_EQ(info.length, files[i].second.size());
      EXPECT_NE(info.modified, 0u);
      // The padding is SUB; the receiver cuts it by the length.
      EXPECT_EQ(got.data.substr(0, files[i].second.size()), files[i].second);
      EXPECT_TRUE(std::all_of(got.data.begin() + static_cast<std::ptrdiff_t>(files[i].second.size()), got.data.end(),
                              [](char ch) { return ch == '\x1a'; }));
    }
  }
}

// In the data, and at the block 0 that ends the batch (the 18th block read:
// block 0, nine 1K blocks and seven of 128 bytes before it): a receiver that
// cancels there has not taken the batch, whatever it acknowledged before.
TEST_P(YmodemTest, TheReceiversCancelEndsTheSend) {
  for (const int at : {3, 17}) {
    SCOPED_TRACE(at);
    testing::EngineFixture f(GetParam());
    testing::WriteFileBytes("big.bin", RandomBytes(10000, 5));
    ScriptedYmodemReceiverOptions cancels;
    cancels.cancelAtBlock = at;
    ScriptedYmodemReceiver receiver(f.Peer(), cancels);
    EXPECT_FALSE(SendYmodem(f.Line(), {f.PathOf("big.bin")}));
    EXPECT_EQ(f.Field(kFieldLastMessage), "Cancelled by Receiver");
    EXPECT_EQ(receiver.Blocks().size(), static_cast<std::size_t>(at + 1) + (at > 10 ? 2 : 0)) << receiver.Blocks();
  }
}

// ---- Our sender on a bad line ------------------------------------------------------

// A receiver that gave up on a block half-way and then NAKs every stray byte
// of its rest: the requests are one, and the block goes again once the line is
// quiet, not once for each (which would come while the receiver still throws
// away what it reads, and end at the error limit).
TEST_P(YmodemTest, RequestsThatComeWhileACopyIsOnItsWayAreOne) {
  testing::EngineFixture f(GetParam());
  const std::string data = RandomBytes(3000, 6);
  testing::WriteFileBytes("big.bin", data);
  ScriptedYmodemReceiverOptions givesUp;
  givesUp.giveUpHalfWayAtBlock = 2;  // big.bin's second 1K block
  ScriptedYmodemReceiver receiver(f.Peer(), givesUp);
  EXPECT_TRUE(SendYmodem(f.Line(), {f.PathOf("big.bin")}));
  EXPECT_EQ(f.Field(kFieldLastMessage), "Done");
  ASSERT_EQ(receiver.Files().size(), 1u);
  EXPECT_EQ(receiver.Files()[0].data.substr(0, data.size()), data);
  EXPECT_EQ(f.Field(kFieldErrorCount), "1");
}

// Ten tries for each block, renewed when it goes through: a receiver that
// NAKs each block's first nine copies still takes the file; one that NAKs ten
// ends the send at the limit, with ten copies of the first block and no more.
TEST_P(YmodemTest, TheErrorLimitIsTenTriesOfOneBlock) {
  struct Case {
    int naks;
    bool result;
    const char* message;
  };
  for (const Case& c : {Case{9, true, "Done"}, Case{10, false, "Too Many Errors"}}) {
    SCOPED_TRACE(c.naks);
    testing::EngineFixture f(GetParam());
    const std::string data = RandomBytes(1500, 7);
    testing::WriteFileBytes("noisy.bin", data);
    ScriptedYmodemReceiverOptions noisy;
    noisy.nakCopiesOfEachBlock = c.naks;
    ScriptedYmodemReceiver receiver(f.Peer(), noisy);
    EXPECT_EQ(SendYmodem(f.Line(), {f.PathOf("noisy.bin")}), c.result);
    EXPECT_EQ(f.Field(kFieldLastMessage), c.message);
    if (c.result) {
      ASSERT_EQ(receiver.Files().size(), 1u);
      EXPECT_EQ(receiver.Files()[0].data.substr(0, data.size()), data);
      // One 1K block and four of 128 bytes, nine NAKs each.
      EXPECT_EQ(f.Field(kFieldErrorCount), "45");
    } else {
      // Block 0 and ten copies of block 1.
      EXPECT_EQ(receiver.Blocks(), "S" + std::string(10, 'K')) << receiver.Blocks();
    }
  }
}

TEST_P(YmodemTest, NoReceiverEndsTheSendAfterAMinute) {
  testing::EngineFixture f(GetParam());
  testing::WriteFileBytes("a", "a");
  EXPECT_FALSE(SendYmodem(f.Line(), {f.PathOf("a")}));
  EXPECT_EQ(f.Field(kFieldLastMessage), "No Receiver");
  EXPECT_NEAR(testing::Seconds(f.Clock().Now()), 60.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, YmodemTest, ::testing::Values(Delivery::kWhole, Delivery::kByteByByte),
                         [](const auto& param) { return std::string(testing::DeliveryName(param.param)); });

}  // namespace
}  // namespace kestrel
