// Our ZMODEM receiver against scripted senders, in simulated time. Every case
// runs twice: the sender's bytes arriving whole, and byte by byte at 9600 baud.
#include "xfer/zmodem_receive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine_fixture.h"
#include "platform/sys/testing.h"
#include "zmodem_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::Delivery;
using testing::ScriptedFile;
using testing::ScriptedSenderOptions;
using testing::ScriptedZmodemSender;

// The generator is seeded by the caller and its sequence is fixed by the C++ standard, so a given
// size and seed give the same bytes on each run. The expected positions, names and contents below
// rely on that.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// What a line that tests escaping carries: every byte value and runs of the
// bytes ZMODEM and networks reserve.
std::string LineBytes() {
  // The result is 3856 bytes: 256 for the byte values, 10 runs of 50, 50 pairs of two, and 3000
  // random ones. That is more than three 1024-byte subpackets, so the reserved bytes are followed
  // by ordinary streaming.
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  for (char c : {'\x18', '\x11', '\x13', '\x10', '\r', '@', '\x91', '\x93', '\x7f', '\xff'}) data += std::string(50, c);
  // The runs above put the '@' run after the CR run, so they never have a CR right after an '@'.
  // ZMODEM senders may escape a CR in just that place, hence these alternating pairs.
  for (int i = 0; i < 50; ++i) data += "@\r";
  return data + RandomBytes(3000, 99);
}

// Each case makes its own engine fixture (a scripted peer on COM1, the line,
// a fresh directory), so that cases in a table do not share one.
class ZmodemReceiveTest : public ::testing::TestWithParam<Delivery> {};

// ---- Whole batches ----------------------------------------------------------------

struct BatchCase {
  const char* name;
  std::vector<ScriptedFile> files;
  ScriptedSenderOptions sender;
  ZmodemReceiveOptions receiver;
  std::vector<std::pair<std::string, std::string>> before;  // files already here
  bool result;
  // Files listed in before must be listed here again, with the content they should still have,
  // because the directory is compared as a whole.
  std::vector<std::pair<std::string, std::string>> after;  // every file here afterwards
  // Headers in the order sent, with a position or value after the colon where it matters. A batch
  // of n files shows n + 1 ZRINITs: the opening offer and one after each file, the last of which
  // the sender answers by ending the session.
  const char* trace;                                       // the headers our receiver sent
  const char* lastMessage;
  const char* terminal;
  const char* blockcheck;
};

// The entries are filled by position, so a field added to BatchCase or moved there shifts each
// row. An empty pair of braces means default options, no files beforehand, and so on.
std::vector<BatchCase> BatchCases() {
  // At 1024 bytes a subpacket this is four full ones and a last one of 904.
  const std::string big = RandomBytes(5000, 1);
  const std::string line = LineBytes();
  ScriptedSenderOptions crc16;
  crc16.crc32 = false;
  ScriptedSenderOptions damaged;
  // The count starts at 0, so 2 is the third subpacket, bytes 2048 to 3071. Two good ones came
  // before it, which is why the traces show ZRPOS:2048. The count runs on through repeats: the
  // same data sent again has a higher number and passes undamaged, so a single ZRPOS is expected.
  damaged.tamper = [](int file, int sent, std::string& wire) {
    if (file == 0 && sent == 2) wire[5] = static_cast<char>(wire[5] ^ 0x01);
  };
  ScriptedSenderOptions goesBackTooFar;
  goesBackTooFar.tamper = damaged.tamper;
  // Asked for 2048, the sender starts again at 2048 - 1500 = 548. With 1024-byte subpackets the
  // second repeat covers 1572 to 2595 and straddles our position: its first 476 bytes must be
  // dropped and the other 548 written.
  goesBackTooFar.extraBack = 1500;
  ScriptedSenderOptions sinit;
  sinit.hexSinit = true;
  sinit.sinitEscape = true;
  sinit.escapeAll = true;
  sinit.attn = "ATTN";
  sinit.tamper = damaged.tamper;
  // Used together with askEscapes: the receiver asks for escaping and the script is set to escape.
  // That the request really goes out as a flag is checked in
  // OffersFullStreamingWithCrc32AndEscapesWhenAsked.
  ScriptedSenderOptions escaped;
  escaped.escapeAll = true;
  ScriptedSenderOptions command;
  // The expected trace has ZCOMPL as the answer to the command, then the usual headers for a.txt,
  // and the terminal shows a notice.
  command.command = "rm -rf /";
  ZmodemReceiveOptions askEscapes;
  askEscapes.escapeControls = true;
  // Renaming counts from 2 and puts the number before the extension: with data.bin and data2.bin
  // here the new file becomes data3.bin, and NOEXT becomes NOEXT2. For names from the sender the
  // directories are dropped, and a leading dot or control byte becomes an underscore, so
  // "../etc/.profile\x01" ends as "_profile_"; an empty name becomes "noname". Each terminal
  // notice is wrapped in CRs, which is why two in a row meet as a double CR.
  return {
      {"three files, one of them empty, with CRC-32",
       {{"empty.dat", "", "0 0 0 0 3 5100"}, {"small.txt", "hello\r\n", ""}, {"BIG.BIN", big, ""}},
       {},
       {},
       {},
       true,
       {{"BIG.BIN", big}, {"empty.dat", ""}, {"small.txt", "hello\r\n"}},
       "ZRINIT ZRPOS:0 ZRINIT ZRPOS:0 ZRINIT ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"every byte value and runs of the reserved ones, CRC-16",
       {{"line.bin", line, ""}},
       crc16,
       {},
       {},
       true,
       {{"line.bin", line}},
       "ZRINIT ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-16"},
      {"a damaged subpacket is asked for again with ZRPOS",
       {{"BIG.BIN", big, ""}},
       damaged,
       {},
       {},
       true,
       {{"BIG.BIN", big}},
       "ZRINIT ZRPOS:0 ZRPOS:2048 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"data sent again from before our position are not written twice",
       {{"BIG.BIN", big, ""}},
       goesBackTooFar,
       {},
       {},
       true,
       {{"BIG.BIN", big}},
       "ZRINIT ZRPOS:0 ZRPOS:2048 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"a hex ZSINIT with escapes and an attention string that goes before ZRPOS",
       {{"BIG.BIN", big, ""}},
       sinit,
       {},
       {},
       true,
       {{"BIG.BIN", big}},
       "ZRINIT ZACK:1 ZRPOS:0 ZRPOS:2048 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"every control character escaped, asked for by us",
       {{"line.bin", line, ""}},
       escaped,
       askEscapes,
       {},
       true,
       {{"line.bin", line}},
       "ZRINIT ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"a name that exists is received under a new one",
       {{"data.bin", "new", ""}, {"NOEXT", "other", ""}},
       {},
       {},
       {{"data.bin", "old"}, {"data2.bin", "older"}, {"NOEXT", "x"}},
       true,
       {{"NOEXT", "x"}, {"NOEXT2", "other"}, {"data.bin", "old"}, {"data2.bin", "older"}, {"data3.bin", "new"}},
       "ZRINIT ZRPOS:0 ZRINIT ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "\rdata.bin exists: received as data3.bin\r\rNOEXT exists: received as NOEXT2\r",
       "CRC-32"},
      {"a name with a path, a leading dot and a control byte is made a name here",
       {{"../etc/.profile\x01", "x", ""}, {"", "y", ""}},
       {},
       {},
       {},
       true,
       {{"_profile_", "x"}, {"noname", "y"}},
       "ZRINIT ZRPOS:0 ZRINIT ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "",
       "CRC-32"},
      {"a command from the sender is refused and the batch goes on",
       {{"a.txt", "a", ""}},
       command,
       {},
       {},
       true,
       {{"a.txt", "a"}},
       "ZRINIT ZCOMPL ZRPOS:0 ZRINIT ZFIN",
       "Done",
       "\rThe sender asked to run a command; it was not run.\r",
       "CRC-32"},
  };
}

TEST_P(ZmodemReceiveTest, Batches) {
  for (const BatchCase& c : BatchCases()) {
    SCOPED_TRACE(c.name);
    // Comes before the files are written, because the fixture makes the fresh directory that the
    // bare names below refer to.
    testing::EngineFixture f(GetParam());
    for (const auto& [name, content] : c.before) testing::WriteFileBytes(name, content);
    ScriptedZmodemSender sender(f.Peer(), c.files, c.sender);
    // The whole session runs inside this call, the scripted sender reacting in simulated time.
    // What follows inspects what the session left behind.
    EXPECT_EQ(ReceiveZmodem(f.Line(), c.receiver), c.result);
    EXPECT_EQ(sender.Trace(), c.trace);
    std::vector<std::string> names;
    for (const auto& [name, content] : c.after) {
      names.push_back(name);
      EXPECT_EQ(testing::ReadFileBytes(name), content) << name;
    }
    // Tables may list files in any order, but FilesIn is compared element by element. Comparing
    // the full list also catches a leftover temporary or partial file, which reading the expected
    // names alone would miss.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testing::FilesIn("."), names);
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    EXPECT_EQ(f.TerminalText(), c.terminal);
    EXPECT_EQ(f.Field(kFieldBlockcheck), c.blockcheck);
    EXPECT_EQ(f.Field(kFieldProtocol), "Zmodem");
    // Binding only for cases that expect success; for a failing one the second half makes it true.
    EXPECT_TRUE(sender.SawOverAndOut() || !c.result);
  }
}

TEST_P(ZmodemReceiveTest, OffersFullStreamingWithCrc32AndEscapesWhenAsked) {
  for (bool escape : {false, true}) {
    testing::EngineFixture f(GetParam());
    ScriptedZmodemSender sender(f.Peer(), {{"a", "a", ""}});
    ZmodemReceiveOptions options;
    options.escapeControls = escape;
    EXPECT_TRUE(ReceiveZmodem(f.Line(), options)) << f.Field(kFieldLastMessage) << " " << sender.Trace();
    // Without escapes the flags are 0x01 | 0x02 | 0x20 = 0x23; ESCCTL adds 0x40 and gives 0x63.
    // These are the last two digits of the header text checked next.
    EXPECT_EQ(sender.ReceiverFlags(),
              zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32 | (escape ? zmodem::ESCCTL : 0));
    // The first bytes on the line are the ZRINIT, buffer size 0.
    EXPECT_EQ(f.Peer().ReceivedText().substr(0, 14), std::string("**\x18"
                                                                 "B0100000") +
                                                         (escape ? "063" : "023"));
  }
}

TEST_P(ZmodemReceiveTest, TheAttentionStringGoesBeforeEachZrpos) {
  testing::EngineFixture f(GetParam());
  ScriptedSenderOptions options;
  options.attn = "ATTN";
  options.tamper = [](int, int sent, std::string& wire) {
    // Damages the second subpacket, so the receiver holds 1024 good bytes and asks for position
    // 1024. The repeat has a higher count and gets through.
    if (sent == 1) wire[2] = static_cast<char>(wire[2] ^ 0x01);
  };
  ScriptedZmodemSender sender(f.Peer(), {{"f", RandomBytes(3000, 3), ""}}, options);
  EXPECT_TRUE(ReceiveZmodem(f.Line()));
  EXPECT_EQ(sender.Trace(), "ZRINIT ZACK:1 ZRPOS:0 ZRPOS:1024 ZRINIT ZFIN");
  // Once, before the ZRPOS in the middle of the stream; the first ZRPOS
  // answers the ZFILE of a sender that waits.
  const std::string text = sender.Text();
  // Equal positions mean at most one occurrence, but both are npos when there is none, so the next
  // check is needed as well.
  EXPECT_EQ(text.find("ATTN"), text.rfind("ATTN"));
  EXPECT_NE(text.find("ATTN"), std::string::npos);
  EXPECT_EQ(f.Field(kFieldErrorCount), "1");
}

// ---- Resuming ---------------------------------------------------------------------

struct ResumeCase {
  const char* name;
  std::string partial;  // what is here under the name already
  bool offered;         // the sender offers resuming
  bool allowed;         // the user allows it
  const char* trace;
  // Where the complete file must end up. Any name other than BIG.BIN also means that the file
  // already here must stay as it was.
  const char* keptAs;
  const char* terminal;
};

// The receiver sends ZCRC:3000 to learn the sender's CRC over the first 3000 bytes and compares it
// with its own part. A match leads to ZRPOS:3000; a mismatch leads to ZRPOS:0 and a new name. When
// resuming is not offered, not allowed, or the file here is longer, no ZCRC goes out at all.
TEST_P(ZmodemReceiveTest, ResumesAPartialFileOnlyWhenOfferedAllowedAndTheSame) {
  const std::string whole = RandomBytes(6000, 4);
  std::string different = whole.substr(0, 3000);
  // One bit differs and the length stays 3000, so the size cannot reveal the difference; the CRC
  // must.
  different[100] = static_cast<char>(different[100] ^ 1);
  const ResumeCase cases[] = {
      {"the part matches", whole.substr(0, 3000), true, true, "ZRINIT ZCRC:3000 ZRPOS:3000 ZRINIT ZFIN", "BIG.BIN",
       "\rBIG.BIN: resuming at byte 3000\r"},
      {"the part differs", different, true, true, "ZRINIT ZCRC:3000 ZRPOS:0 ZRINIT ZFIN", "BIG2.BIN",
       "\rBIG.BIN exists: received as BIG2.BIN\r"},
      {"not offered", whole.substr(0, 3000), false, true, "ZRINIT ZRPOS:0 ZRINIT ZFIN", "BIG2.BIN",
       "\rBIG.BIN exists: received as BIG2.BIN\r"},
      {"not allowed", whole.substr(0, 3000), true, false, "ZRINIT ZRPOS:0 ZRINIT ZFIN", "BIG2.BIN",
       "\rBIG.BIN exists: received as BIG2.BIN\r"},
      {"the file here is not shorter", whole + "x", true, true, "ZRINIT ZRPOS:0 ZRINIT ZFIN", "BIG2.BIN",
       "\rBIG.BIN exists: received as BIG2.BIN\r"},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(GetParam());
    testing::WriteFileBytes("BIG.BIN", c.partial);
    // The fourth member is the conversion flag sent with the file: ZCRESUM offers resuming, ZCBIN
    // is a plain binary transfer.
    ScriptedZmodemSender sender(f.Peer(), {{"BIG.BIN", whole, "", c.offered ? zmodem::ZCRESUM : zmodem::ZCBIN}});
    ZmodemReceiveOptions options;
    options.resume = c.allowed;
    EXPECT_TRUE(ReceiveZmodem(f.Line(), options));
    EXPECT_EQ(sender.Trace(), c.trace);
    EXPECT_EQ(testing::ReadFileBytes(c.keptAs), whole);
    if (std::string(c.keptAs) != "BIG.BIN") {
      EXPECT_EQ(testing::ReadFileBytes("BIG.BIN"), c.partial);
    }
    EXPECT_EQ(f.TerminalText(), c.terminal);
  }
}

// ---- Failures: nothing is kept ------------------------------------------------------

struct FailureCase {
  const char* name;
  ScriptedSenderOptions sender;
  // May be empty. It is called after the sender is set up and before the receive starts.
  std::function<void(testing::EngineFixture&)> meanwhile;  // what else happens
  const char* lastMessage;
  bool cancelSequence;   // our CANs went out
  double atMostSeconds;  // the receive ended within this (simulated) time
};

TEST_P(ZmodemReceiveTest, AFailedReceiveKeepsNothingAndSaysWhy) {
  ScriptedSenderOptions cancels;
  cancels.cancelAt = 2500;
  ScriptedSenderOptions silent;
  // Also used for the carrier and user cancel cases. With whole delivery a complete file could be
  // over before the event happens; a sender that stops at 2500 of 6000 bytes leaves the receiver
  // waiting inside the file. At 9600 baud, about 960 bytes a second, those 2500 bytes take roughly
  // 2.6 s, so events at 3 s and 4 s still find it there.
  silent.silentAt = 2500;
  ScriptedSenderOptions finEarly;
  finEarly.finEarly = true;
  ScriptedSenderOptions alwaysDamaged;
  alwaysDamaged.tamper = [](int, int sent, std::string& wire) {
    // The first subpacket is accepted, so there is partial data to discard. Repeats count on from
    // there and are damaged too, so the receiver never gets past byte 1024 and has to give up.
    if (sent >= 1) wire[1] = static_cast<char>(wire[1] ^ 0x01);
  };
  const FailureCase cases[] = {
      {"the sender cancels with CAN", cancels, nullptr, "Cancelled by Sender", false, 30},
      // Its ZRPOS every 10 s run out before the progress bound, which allows
      // for the sender's backlog on the line.
      {"the sender falls silent", silent, nullptr, "Too Many Errors", true, 130},
      {"the sender ends the session inside the file", finEarly, nullptr, "Sender Ended Early", false, 30},
      {"every subpacket after the first is damaged", alwaysDamaged, nullptr, "Too Many Errors", true, 200},
      {"the carrier drops", silent,
       [](testing::EngineFixture& f) { f.Peer().At(f.Peer().Now() + 3s, [](auto& p) { p.SetCarrier(false); }); },
       "Lost Carrier", false, 30},
      {"the disk is full",
       {},
       [](testing::EngineFixture&) { platform::testing::FailNextWrites(1); },
       "Write Error",
       true,
       30},
      {"the user cancels in the middle of the file", silent, [](testing::EngineFixture& f) { f.Line().CancelAt(4000); },
       "Cancelled", true, 5},
      {"the user cancels before the sender starts",
       {},
       [](testing::EngineFixture& f) {
         // Takes effect because the sender has already been attached to the peer by the time this
         // runs.
         f.Peer().OnByte(nullptr);  // no sender
         f.Line().CancelAt(1500);
       },
       "Cancelled",
       true,
       2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(GetParam());
    ScriptedZmodemSender sender(f.Peer(), {{"BIG.BIN", RandomBytes(6000, 5), ""}}, c.sender);
    // Calling an empty std::function throws, so cases without an event are skipped here.
    if (c.meanwhile) c.meanwhile(f);
    const auto started = f.Clock().Now();
    EXPECT_FALSE(ReceiveZmodem(f.Line()));
    // The write failure is set through a free function, not through the fixture, so one left
    // unused would hit a later case.
    platform::testing::FailNextWrites(0);
    // Taken before the clock is advanced below, or those 3 s would count against the limit.
    const double took = testing::Seconds(f.Clock().Now() - started);
    f.Clock().Advance(3s);  // what is still on the line reaches the sender
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    EXPECT_EQ(testing::FilesIn("."), std::vector<std::string>{});
    const std::string sent = f.Peer().ReceivedText();
    // Compared with the flag in both directions: where the sender cancelled, ended the session or
    // lost the carrier, the eight CANs and eight backspaces must be absent.
    EXPECT_EQ(sent.find(std::string(8, '\x18') + std::string(8, '\x08')) != std::string::npos, c.cancelSequence)
        << sent;
    EXPECT_LE(took, c.atMostSeconds);
  }
}

TEST_P(ZmodemReceiveTest, NoSenderMeansZrinitEveryTenSecondsForAMinute) {
  testing::EngineFixture f(GetParam());
  EXPECT_FALSE(ReceiveZmodem(f.Line()));
  EXPECT_EQ(f.Field(kFieldLastMessage), "No Sender");
  // Six offers ten seconds apart, at 0, 10, 20, 30, 40 and 50 s, and the receiver gives up when
  // the sixth wait ends at 60 s.
  EXPECT_NEAR(testing::Seconds(f.Clock().Now()), 60.0, 2.0);
  f.Clock().Advance(3s);  // what is still on the line reaches the sender
  const std::string sent = f.Peer().ReceivedText();
  std::size_t offers = 0;
  // Type 01 in a hex header is ZRINIT. Searching on from one past each match counts them all, and
  // the literal is split so that 'B' is not read as part of the escape.
  for (auto at = sent.find("**\x18"
                           "B01");
       at != std::string::npos; at = sent.find("**\x18"
                                               "B01",
                                               at + 1))
    ++offers;
  EXPECT_EQ(offers, 6u);
  EXPECT_NE(sent.find(std::string(8, '\x18')), std::string::npos);
  EXPECT_EQ(testing::FilesIn("."), std::vector<std::string>{});
}

TEST_P(ZmodemReceiveTest, TheStatusWindowFollowsTheFile) {
  testing::EngineFixture f(GetParam());
  const std::string data = RandomBytes(5000, 6);
  ScriptedZmodemSender sender(f.Peer(), {{"BIG.BIN", data, ""}});
  EXPECT_TRUE(ReceiveZmodem(f.Line()));
  EXPECT_EQ(f.Field(kFieldFilename), "BIG.BIN");
  EXPECT_EQ(f.Field(kFieldBytes), "5000");
  // 5000 bytes are four subpackets of 1024 and one of 904. The totals below are the same as the
  // per-file numbers because the batch has one file.
  EXPECT_EQ(f.Field(kFieldBlocksInFile), "5");
  EXPECT_EQ(f.Field(kFieldBytesTransferred), "5000");
  EXPECT_EQ(f.Field(kFieldBlocksTransferred), "5");
  // At about 960 bytes a second the file takes some 5 s, yet the field shows one minute, not zero,
  // and does so in both deliveries.
  EXPECT_EQ(f.Field(kFieldTransferTime), "1 Minutes");
  EXPECT_GT(f.Line().Pumps(), 2);
}

// Runs each TEST_P above once per delivery. The function supplies the suffix of the test name,
// which GoogleTest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Deliveries, ZmodemReceiveTest, ::testing::Values(Delivery::kWhole, Delivery::kByteByByte),
                         [](const auto& param) { return std::string(testing::DeliveryName(param.param)); });

}  // namespace
}  // namespace kestrel
