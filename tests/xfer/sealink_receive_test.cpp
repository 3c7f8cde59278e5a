// Our SEAlink receiver against scripted senders, in simulated time. Every case
// runs twice: the sender's bytes arriving whole, and byte by byte.
#include "xfer/sealink_receive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <random>

#include "platform/sys/testing.h"
#include "sealink_test_fixture.h"
#include "sealink_test_peers.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::Delivery;
using testing::FileToSend;
using testing::FramedBlock;
using testing::HeaderData;
using testing::PadData;
using testing::Reply;
using testing::ReplyReader;
using testing::ScriptedSealinkSender;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// 13 May 2024 14:37:22 in MS-DOS form.
constexpr std::uint16_t kDate = (44 << 9) | (5 << 5) | 13;
constexpr std::uint16_t kTime = (14 << 11) | (37 << 5) | 11;

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::time_t ModifiedAt(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtime;
}

// What one call of ReceiveSealinkFile left behind.
struct FileOutcome {
  int result;
  std::string lastMessage;
  std::string errorCount;
};

class SealinkReceiveTest : public testing::SealinkEngineTest<> {
 protected:
  Delivery delivery() const { return GetParam(); }

  // Runs files until the batch is over (at most `limit` calls).
  std::vector<FileOutcome> ReceiveBatch(int limit = 10) {
    std::vector<FileOutcome> outcomes;
    for (int i = 0; i < limit; ++i) {
      const int result = ReceiveSealinkFile(Line()) ? 1 : 0;
      outcomes.push_back({result, Field(kFieldLastMessage), Field(kFieldErrorCount)});
      if (result == 0) break;
    }
    return outcomes;
  }

  static std::string Results(const std::vector<FileOutcome>& outcomes) {
    std::string text;
    for (const auto& o : outcomes) text += std::to_string(o.result);
    return text;
  }

  static bool NoTemporaryFiles() {
    for (const auto& name : Files()) {
      if (name.rfind("MR", 0) == 0) return false;
    }
    return true;
  }
};

// ---- Whole batches through a plain scripted sender ----------------------------

struct BatchCase {
  const char* name;
  std::vector<FileToSend> files;
  // Changes blocks on the way out, by the count sent before them.
  std::function<void(int, std::string&)> tamper;
  const char* replies;
  const char* results;                                           // ReceiveSealinkFile's results (1 for true), in order
  std::vector<std::pair<std::string, std::string>> expectFiles;  // name, content
  const char* terminal;
};

void FlipDataByte(std::string& wire) { wire[10] = static_cast<char>(wire[10] ^ 0x20); }

std::vector<BatchCase> BatchCases() {
  const std::string text300 = RandomBytes(300, 1);
  return {
      {"a 300-byte file is cut to its announced length",
       {{"DATA.TXT", text300, kDate, kTime, {}}},
       nullptr,
       "C0 A0 A1 A2 A3 C4 A4 C0 C0 A0",
       "10",
       {{"DATA.TXT", text300}},
       ""},
      {"a file never replaces one of its name: it gets a number",
       {{"FILE.TXT", text300, kDate, kTime, {}}},
       nullptr,
       "C0 A0 A1 A2 A3 C4 A4 C0 C0 A0",
       "10",
       {{"FILE.TXT", "an older file of that name"}, {"FILE2.TXT", text300}},
       "\rFILE.TXT exists: received as FILE2.TXT\r"},
      {"an empty file is created and the batch goes on",
       {{"EMPTY.DAT", "", kDate, kTime, {}}, {"B.TXT", "x", kDate, kTime, {}}},
       nullptr,
       "C0 A0 C1 A1 C0 A0 A1 C2 A2 C0 C0 A0",
       "110",
       {{"B.TXT", "x"}, {"EMPTY.DAT", ""}},
       ""},
      {"a name with a directory part lands in the current directory",
       {{"SUB\\NEW.TXT", "new", kDate, kTime, {}}},
       nullptr,
       "C0 A0 A1 C2 A2 C0 C0 A0",
       "10",
       {{"NEW.TXT", "new"}},
       ""},
      {"a bad CRC is requested again and counted once data flows",
       {{"F.BIN", text300, kDate, kTime, {}}},
       [](int sent, std::string& wire) {
         if (sent == 2) FlipDataByte(wire);  // block 2's first copy
       },
       "C0 A0 A1 C2 A2 A3 C4 A4 C0 C0 A0",
       "10",
       {{"F.BIN", text300}},
       ""},
      {"more than two errors in a good file are told in the terminal",
       {{"F.BIN", text300, kDate, kTime, {}}},
       [](int sent, std::string& wire) {
         if (sent == 2 || sent == 3 || sent == 5) FlipDataByte(wire);
       },
       "C0 A0 A1 C2 C2 A2 C3 A3 C4 A4 C0 C0 A0",
       "10",
       {{"F.BIN", text300}},
       "\r3 errors detected and fixed in 3 blocks."},
      {"a file without a usable name stays under its temporary name",
       {{"..", "data", kDate, kTime, {}}},
       nullptr,
       "C0 A0 A1 C2 A2 C0 C0 A0",
       "10",
       {{"MRAAAAAA", "data"}},
       "\rNo usable file name: received as MRAAAAAA\r"},
      {"a header without a length keeps every byte of every block",
       {{"RAW.DAT", std::string(130, 'r'), kDate, kTime, 0u}},
       nullptr,
       "C0 A0 A1 A2 C3 A3 C0 C0 A0",
       "10",
       {{"RAW.DAT", std::string(130, 'r') + std::string(126, '\x1A')}},
       ""},
  };
}

TEST_P(SealinkReceiveTest, Batches) {
  for (const BatchCase& c : BatchCases()) {
    SCOPED_TRACE(c.name);
    for (const auto& name : Files()) unlink(name.c_str());
    testing::WriteFileBytes("FILE.TXT", "an older file of that name");
    platform::testing::SetUniqueNameSuffixes({"AAAAAA"});
    Line().ClearTerminal();
    Peer().ClearReceived();
    ScriptedSealinkSender sender(Peer(), delivery(), c.files);
    if (c.tamper) sender.SetTamper(c.tamper);

    const auto outcomes = ReceiveBatch();

    EXPECT_EQ(sender.ReplyTrace(), c.replies);
    EXPECT_EQ(Results(outcomes), c.results);
    EXPECT_TRUE(sender.BatchAcknowledged());
    EXPECT_TRUE(NoTemporaryFiles() || c.expectFiles[0].first.rfind("MR", 0) == 0);
    for (const auto& [name, content] : c.expectFiles) {
      EXPECT_EQ(testing::ReadFileBytes(name), content) << name;
    }
    EXPECT_EQ(TerminalText(), c.terminal);
    EXPECT_EQ(outcomes.back().lastMessage, "ACK EOT");
    Peer().OnByte(nullptr);
  }
}

// ---- The names a sender announces ---------------------------------------------

struct NameCase {
  const char* name;
  const char* announced;
  std::function<void()> prepare;  // what the directory holds before the file comes
  const char* keptAs;
  std::string terminal;
};

void Plain(const std::string& name) { testing::WriteFileBytes(name, "the user's " + name); }

std::vector<NameCase> NameCases() {
  return {
      {"the settings file, not there, is never taken", "KESTREL.CFG", [] {}, "KESTREL2.CFG",
       "\rKESTREL.CFG: received as KESTREL2.CFG\r"},
      {"nor the directory file, in any case", "kestrel.dir", [] { Plain("KESTREL.DIR"); }, "kestrel2.dir",
       "\rkestrel.dir: received as kestrel2.dir\r"},
      {"a numbered name that is taken is passed over", "KESTREL.CFG",
       [] {
         Plain("KESTREL.CFG");
         Plain("KESTREL2.CFG");
       },
       "KESTREL3.CFG", "\rKESTREL.CFG: received as KESTREL3.CFG\r"},
      {"a leading dot would hide the file and name a shell's start-up file", ".bashrc", [] {}, "_bashrc",
       "\r.bashrc: received as _bashrc\r"},
      {"the changed name is not taken from a file either", ".profile", [] { Plain("_profile"); }, "_profile2",
       "\r_profile exists: received as _profile2\r"},
      {"a leading dash would be read as an option", "-rf", [] {}, "_rf", "\r-rf: received as _rf\r"},
      {"control bytes become '_' on the disk and '?' on the screen", "A\x1B[2J\a.TXT", [] {}, "A_[2J_.TXT",
       "\rA?[2J?.TXT: received as A_[2J_.TXT\r"},
      {"DEL too", "\x7F", [] {}, "_", "\r?: received as _\r"},
      {"a full-length name stays within the header's length", "ABCDEFGHIJKL.TXT", [] { Plain("ABCDEFGHIJKL.TXT"); },
       "ABCDEFGHIJK2.TXT", "\rABCDEFGHIJKL.TXT exists: received as ABCDEFGHIJK2.TXT\r"},
      {"a dangling link is not followed", "LINK.TXT", [] { ASSERT_EQ(symlink("elsewhere", "LINK.TXT"), 0); },
       "LINK2.TXT", "\rLINK.TXT exists: received as LINK2.TXT\r"},
      {"a directory of that name is left alone", "DIR.TXT", [] { ASSERT_EQ(mkdir("DIR.TXT", 0755), 0); }, "DIR2.TXT",
       "\rDIR.TXT exists: received as DIR2.TXT\r"},
  };
}

// What was in the directory, name by name: a file's contents, a link's
// target, or that it is a directory (with what it holds).
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& names) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : names) {
    char target[256];
    struct stat info {};
    const ssize_t length = readlink(name.c_str(), target, sizeof target);
    if (length >= 0) {
      contents[name] = "-> " + std::string(target, static_cast<std::size_t>(length));
    } else if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      contents[name] = "directory of " + std::to_string(testing::FilesIn(name).size());
    } else {
      contents[name] = testing::ReadFileBytes(name);
    }
  }
  return contents;
}

TEST_P(SealinkReceiveTest, ANameFromTheSenderNeverReplacesAFileNorTakesTheProgramsOwn) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh line and directory for each name
    SetUp();
    c.prepare();
    const std::vector<std::string> before = Files();
    const auto contents = Snapshot(before);
    const std::string data = RandomBytes(200, 9);
    ScriptedSealinkSender sender(Peer(), delivery(), {{c.announced, data, kDate, kTime, {}}});

    EXPECT_TRUE(ReceiveSealinkFile(Line()));

    EXPECT_EQ(testing::ReadFileBytes(c.keptAs), data);
    EXPECT_EQ(TerminalText(), c.terminal);
    EXPECT_EQ(Field(kFieldLastMessage), "ACK EOT");
    std::vector<std::string> expected = before;
    expected.push_back(c.keptAs);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected) << "exactly one file was added";
    EXPECT_EQ(Snapshot(before), contents) << "a file that was there changed";
    Peer().OnByte(nullptr);
  }
}

TEST_P(SealinkReceiveTest, AFileCarriesTheHeadersDateAndTimeAndTheStatusShowsItsCounts) {
  ScriptedSealinkSender sender(Peer(), delivery(), {{"FILE.TXT", RandomBytes(300, 2), kDate, kTime, {}}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(ModifiedAt("FILE.TXT"), LocalTime(2024, 5, 13, 14, 37, 22));
  EXPECT_EQ(Field(kFieldProtocol), "Sealink");
  EXPECT_EQ(Field(kFieldFilename), "FILE.TXT");
  EXPECT_EQ(Field(kFieldBytes), "300");
  EXPECT_EQ(Field(kFieldBlocksInFile), "3");
  EXPECT_EQ(Field(kFieldBlocksTransferred), "3");
  EXPECT_EQ(Field(kFieldBytesTransferred), "384");
  EXPECT_EQ(Field(kFieldBlockcheck), "CRC");
  EXPECT_EQ(Field(kFieldErrorCount), "0");
  EXPECT_EQ(Field(kFieldTransferTime), "1 Minutes");
  EXPECT_EQ(Field(kFieldLastMessage), "ACK EOT");
}

// After a block's SOH the receiver tells the line how many bytes the block
// still has, so that they can be taken in together: exactly what it then
// reads before its reply (more would have the line sleep past the block's
// end), for the header block and each data block.
TEST_P(SealinkReceiveTest, TheLineIsToldOfTheRestOfEachBlockAndNoMore) {
  ScriptedSealinkSender sender(Peer(), delivery(), {{"FILE.TXT", RandomBytes(300, 2), kDate, kTime, {}}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  const auto& told = Line().Expectations();
  ASSERT_EQ(told.size(), 4u) << "the header and three blocks";
  for (const auto& e : told) {
    EXPECT_EQ(e.count, 2 + BLOCK_SIZE + 2);
    EXPECT_EQ(e.readBeforeReply, e.count);
  }
}

TEST_P(SealinkReceiveTest, DateWordZeroLeavesTheTimeOfWriting) {
  ScriptedSealinkSender sender(Peer(), delivery(), {{"NODATE.TXT", "abc", 0, kTime, {}}});
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  const std::time_t written = ModifiedAt("NODATE.TXT");
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, std::time(nullptr) + 1);
}

// ---- Conversations: each reply of ours, and what the sender sends to it -------

struct Step {
  const char* reply;     // our reply, as ReplyReader writes it
  std::string response;  // what the sender sends when it sees it
};

class Conversation {
 public:
  Conversation(platform::testing::ScriptedPeer& peer, Delivery delivery, std::vector<Step> steps)
      : out_(peer, delivery), steps_(std::move(steps)) {
    peer.OnByte([this](platform::testing::ScriptedPeer&, std::uint8_t b) {
      const auto reply = reader_.Take(b);
      if (!reply) return;
      heard_ += (heard_.empty() ? "" : " ") + *reply;
      if (next_ < steps_.size() && *reply == steps_[next_].reply) {
        out_.Send(steps_[next_].response);
        ++next_;
      } else {
        next_ = steps_.size();  // off the script: answer nothing more
      }
    });
  }
  const std::string& Heard() const { return heard_; }

 private:
  testing::PacedSender out_;
  ReplyReader reader_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::string heard_;
};

std::string Eot() { return std::string(1, static_cast<char>(EOT)); }

// ---- What passes by between blocks is never taken for the end or a cancel ----

// Three blocks whose data hold 04 04 and a run of CAN, under a header that
// announces no length, so that an EOT would end the file wherever it came.
struct Treacherous {
  std::string data;
  std::string header;
  std::string blocks[4];  // [1] to [3]

  Treacherous() : data(RandomBytes(3 * 128, 11)) {
    for (int b = 0; b < 3; ++b) {
      data.replace(b * 128 + 20, 2, "\x04\x04");
      data.replace(b * 128 + 60, 5, std::string(5, '\x18'));
    }
    header = FramedBlock(0, HeaderData(0, kDate, kTime, "RAW.DAT"), BlockCheck::Crc);
    for (int n = 1; n <= 3; ++n) blocks[n] = FramedBlock(n, PadData(data.substr((n - 1) * 128, 128)), BlockCheck::Crc);
  }
};

std::string SpoiltCheck(std::string block) {
  block.back() = static_cast<char>(block.back() ^ 0x55);
  return block;
}
std::string SpoiltComplement(std::string block) {
  block[2] = static_cast<char>(block[2] ^ 0x01);
  return block;
}
std::string WithoutSoh(std::string block) { return block.substr(1); }

struct PassingCase {
  const char* name;
  std::function<std::vector<Step>(const Treacherous&)> steps;
  const char* heard;
};

TEST_P(SealinkReceiveTest, WhatPassesBetweenBlocksIsNeverTakenForTheEndOrACancel) {
  const Treacherous file;
  const PassingCase cases[] = {
      // Block 2 fails its check; block 3, ahead of it, goes by unread.
      {"a block ahead holding 04 04",
       [](const Treacherous& t) {
         const auto& b = t.blocks;
         return std::vector<Step>{{"C0", t.header + b[1] + SpoiltCheck(b[2]) + b[3]},
                                  {"A0", ""},
                                  {"A1", ""},
                                  {"C2", b[2] + b[3]},
                                  {"A2", ""},
                                  {"A3", Eot()},
                                  {"C4", Eot()},
                                  {"A4", ""}};
       },
       "C0 A0 A1 C2 A2 A3 C4 A4"},
      // The rest of a block with a bad complement goes by unread.
      {"the rest of a block with a bad complement holding 04 04",
       [](const Treacherous& t) {
         const auto& b = t.blocks;
         return std::vector<Step>{{"C0", t.header + b[1] + SpoiltComplement(b[2]) + b[3]},
                                  {"A0", ""},
                                  {"A1", ""},
                                  {"C2", b[2] + b[3]},
                                  {"A2", ""},
                                  {"A3", Eot()},
                                  {"C4", Eot()},
                                  {"A4", ""}};
       },
       "C0 A0 A1 C2 A2 A3 C4 A4"},
      // Block 2's SOH was lost: its bytes pass as ordinary bytes, and neither
      // its 04 04 nor its run of CAN, both followed by more bytes, counts.
      {"a block whose SOH was lost, holding 04 04 and a run of CAN",
       [](const Treacherous& t) {
         const auto& b = t.blocks;
         return std::vector<Step>{{"C0", t.header + b[1] + WithoutSoh(b[2]) + b[3]},
                                  {"A0", ""},
                                  {"A1", ""},
                                  {"C2", b[2] + b[3]},
                                  {"A2", ""},
                                  {"A3", Eot()},
                                  {"C4", Eot()},
                                  {"A4", ""}};
       },
       "C0 A0 A1 C2 A2 A3 C4 A4"},
  };
  for (const PassingCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : Files()) unlink(name.c_str());
    Conversation talk(Peer(), delivery(), c.steps(file));
    EXPECT_TRUE(ReceiveSealinkFile(Line()));
    EXPECT_EQ(talk.Heard(), c.heard);
    EXPECT_EQ(testing::ReadFileBytes("RAW.DAT"), file.data);
    EXPECT_EQ(Field(kFieldLastMessage), "ACK EOT");
    Peer().OnByte(nullptr);
  }
}

// A sender that cancels (a run of CAN, backspaces, then silence) ends the
// receive at once, and no file is left.
TEST_P(SealinkReceiveTest, TheSendersCancelEndsTheReceive) {
  const Treacherous t;
  const std::string cancel = std::string(8, '\x18') + std::string(8, '\x08');
  Conversation talk(Peer(), delivery(), {{"C0", t.header + t.blocks[1]}, {"A0", ""}, {"A1", cancel}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard(), "C0 A0 A1");
  EXPECT_EQ(Field(kFieldLastMessage), "Cancel Received");
  EXPECT_LT(Elapsed(), 6s);
  EXPECT_TRUE(Files().empty());
}

// A sender that sends nothing but a block start numbered ahead, every second,
// keeps each 5 s wait open; the progress bound ends the receive 60 s after
// the sender was first heard, with the cancel sequence.
TEST_P(SealinkReceiveTest, AHeaderNumberedAheadAgainAndAgainEndsAtTheProgressBound) {
  std::function<void(platform::testing::ScriptedPeer&, int)> again = [&](platform::testing::ScriptedPeer& p, int left) {
    if (left == 0) return;
    p.Send(std::string("\x01\x05\xFA", 3));
    p.At(p.Now() + 1s, [&again, left](platform::testing::ScriptedPeer& q) { again(q, left - 1); });
  };
  Peer().At(start_ + 500ms, [&](platform::testing::ScriptedPeer& p) { again(p, 200); });
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  const auto ended = Elapsed();
  clock_->Advance(100ms);
  EXPECT_EQ(Field(kFieldLastMessage), "No Progress in 60 s");
  EXPECT_GE(ended, 60s);
  EXPECT_LT(ended, 62s);
  testing::ExpectEndsWithCancelSequence(Peer(), start_ + ended - 100ms);
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_P(SealinkReceiveTest, OldAndAheadBlocksAcrossTheEightBitWrap) {
  const std::string file = RandomBytes(10 * 128, 3);
  auto block = [&](int n) { return FramedBlock(n, PadData(file.substr((n - 1) * 128, 128)), BlockCheck::Crc); };
  // An ahead block's bytes pass through the listener as ordinary bytes: this
  // one holds no SOH or EOT that could be taken for a block or an end.
  const std::string ahead = FramedBlock(50, PadData(std::string(128, 'a')), BlockCheck::Crc);
  ASSERT_EQ(ahead.find_first_of(std::string("\x01\x04", 2), 1), std::string::npos);
  std::string first =
      FramedBlock(0, HeaderData(static_cast<std::uint32_t>(file.size()), kDate, kTime, "WRAP.BIN"), BlockCheck::Crc);
  for (int n = 1; n <= 9; ++n) first += block(n);
  const std::string garbage250 = FramedBlock(250, PadData(std::string(128, 'g')), BlockCheck::Crc);
  const std::string garbage9 = FramedBlock(9, PadData(std::string(128, 'h')), BlockCheck::Crc);

  Conversation talk(Peer(), delivery(),
                    {{"C0", first},
                     {"A0", ""},
                     {"A1", ""},
                     {"A2", ""},
                     {"A3", ""},
                     {"A4", ""},
                     {"A5", ""},
                     {"A6", ""},
                     {"A7", ""},
                     {"A8", ""},
                     {"A9", garbage250 + ahead + garbage9 + block(10)},
                     {"A250", ""},
                     {"A9", ""},
                     {"A10", Eot()},
                     {"C11", Eot()},
                     {"A11", ""}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard(), "C0 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 A250 A9 A10 C11 A11");
  EXPECT_EQ(testing::ReadFileBytes("WRAP.BIN"), file);
}

TEST_P(SealinkReceiveTest, BlockTwoHundredFiftySixArrivesNumberedZeroAndIsData) {
  const std::string file = RandomBytes(300 * 128 - 5, 4);
  ScriptedSealinkSender sender(Peer(), delivery(), {{"BIG.BIN", file, kDate, kTime, {}}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(testing::ReadFileBytes("BIG.BIN"), file);
  EXPECT_NE(sender.ReplyTrace().find("A255 A0 A1 A2"), std::string::npos);
  EXPECT_EQ(Field(kFieldBlocksTransferred), "300");
}

TEST_P(SealinkReceiveTest, AnEarlyEotIsIgnoredAndDoesNotRenewTheDeadline) {
  const std::string file = RandomBytes(300, 5);
  const std::string header = FramedBlock(0, HeaderData(300, kDate, kTime, "E.TXT"), BlockCheck::Crc);
  const std::string block1 = FramedBlock(1, PadData(file.substr(0, 128)), BlockCheck::Crc);
  platform::testing::SimTime ackedAt{};
  // Three seconds after block 1 an EOT comes, then silence.
  ReplyReader reader;
  std::vector<std::pair<std::string, platform::testing::SimTime>> heard;
  testing::PacedSender out(Peer(), delivery());
  Peer().OnByte([&](platform::testing::ScriptedPeer& p, std::uint8_t b) {
    auto reply = reader.Take(b);
    if (!reply) return;
    heard.emplace_back(*reply, p.Now());
    if (*reply == "C0" && heard.size() == 1) out.Send(header + block1);
    if (*reply == "A1") {
      ackedAt = p.Now();
      out.Send(Eot(), 3s);
    }
  });
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(heard[3].first, "C2");
  // The request for block 2 comes 5 s after block 1, not 5 s after the EOT.
  // (The receiver's clock counts in hundredths: its 5 s began at the last
  // hundredth before the reply went out.)
  const auto wait = heard[3].second - ackedAt;
  EXPECT_GE(wait, 4990ms);
  EXPECT_LT(wait, 5200ms);
}

// ... and on giving up tells a sender that may be there after all, with the
// cancel sequence.
TEST_P(SealinkReceiveTest, ASilentSenderGetsNineCrcRequestsThenChecksumRequestsThenGivesUp) {
  ReplyReader reader;
  std::vector<std::pair<std::string, platform::testing::SimTime>> heard;
  Peer().OnByte([&](platform::testing::ScriptedPeer& p, std::uint8_t b) {
    // The cancel sequence is looked at apart; no request holds its bytes.
    if (b == CAN || b == 0x08) return;
    if (auto reply = reader.Take(b)) heard.emplace_back(*reply, p.Now());
  });
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  clock_->Advance(100ms);
  testing::ExpectEndsWithCancelSequence(Peer(), start_ + 100s, 1s);
  ASSERT_EQ(heard.size(), 20u);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].first, i < 9 ? "C0" : "N0");
    EXPECT_GE(heard[i].second - start_, std::chrono::milliseconds(5000 * i));
    EXPECT_LT(heard[i].second - start_, std::chrono::milliseconds(5000 * i + 250));
  }
  EXPECT_GE(Elapsed(), 100s);
  EXPECT_LT(Elapsed(), 101s);
  EXPECT_EQ(Field(kFieldLastMessage), "To Many Errors");
  EXPECT_EQ(Field(kFieldBlockcheck), "Checksum");
  EXPECT_EQ(TerminalText(), "");  // no errors counted before data flowed
  EXPECT_TRUE(NoTemporaryFiles());
}

// A failed file fixed nothing: the errors are not told as fixed.
TEST_P(SealinkReceiveTest, EleventhFailureInARowAfterDataGivesUpWithoutTellingErrorsFixed) {
  const std::string file = RandomBytes(300, 6);
  const std::string header = FramedBlock(0, HeaderData(300, kDate, kTime, "G.TXT"), BlockCheck::Crc);
  const std::string block1 = FramedBlock(1, PadData(file.substr(0, 128)), BlockCheck::Crc);
  Conversation talk(Peer(), delivery(), {{"C0", header + block1}, {"A0", ""}, {"A1", ""}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  const platform::testing::SimTime ended = Elapsed();
  clock_->Advance(1s);
  // The requests, then the cancel sequence, which the reply reader reads as
  // replies too.
  const std::string requests = "C0 A0 A1 C2 C2 C2 C2 C2 C2 C2 C2 C2 C2";
  EXPECT_EQ(talk.Heard().substr(0, requests.size()), requests);
  testing::ExpectEndsWithCancelSequence(Peer(), start_ + ended - 100ms);
  EXPECT_EQ(Field(kFieldLastMessage), "To Many Errors");
  EXPECT_EQ(Field(kFieldErrorCount), "11");
  EXPECT_EQ(TerminalText(), "");
  EXPECT_TRUE(NoTemporaryFiles());
}

TEST_P(SealinkReceiveTest, EotWhereAHeaderIsExpectedEndsTheBatch) {
  Conversation talk(Peer(), delivery(), {{"C0", Eot()}, {"C0", Eot()}, {"A0", ""}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard(), "C0 C0 A0");
  EXPECT_EQ(Field(kFieldLastMessage), "ACK EOT");
  EXPECT_TRUE(Files().empty());
}

TEST_P(SealinkReceiveTest, AnEotNotRepeatedWithinTwoSecondsIsNotTheEnd) {
  // The first EOT is refused and not repeated: 2 s later comes a new request.
  Conversation talk(Peer(), delivery(), {{"C0", Eot()}, {"C0", ""}, {"C0", Eot()}, {"C0", Eot()}, {"A0", ""}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard(), "C0 C0 C0 C0 A0");
  EXPECT_GE(Elapsed(), 2s);
  EXPECT_LT(Elapsed(), 5s);
}

TEST_P(SealinkReceiveTest, AHeaderRightAfterARefusedStrayEotIsTakenAsTheHeader) {
  // A damaged header, and the rest of the sender's window behind it: block 1
  // and an EOT. The receiver asks for the header again and refuses the stray
  // EOT; the header that comes next, sent again for the first request, must
  // be taken, not lost to a third request (which, with a window on a delayed
  // line, sends the sender back to the header after every copy).
  const std::string data(100, 'd');
  const std::string header =
      FramedBlock(0, HeaderData(static_cast<std::uint32_t>(data.size()), kDate, kTime, "AGAIN.BIN"), BlockCheck::Crc);
  std::string damaged = header;
  FlipDataByte(damaged);
  const std::string block1 = FramedBlock(1, PadData(data), BlockCheck::Crc);
  // Block 1 passes the listener as ordinary bytes the first time: it must
  // hold no SOH or EOT past its number that could be taken for a block or an
  // end.
  ASSERT_EQ(block1.find_first_of(std::string("\x01\x04", 2), 3), std::string::npos);
  Conversation talk(Peer(), delivery(),
                    {{"C0", damaged + block1 + Eot()},
                     {"C0", ""},
                     {"C0", header + block1 + Eot()},
                     {"A0", ""},
                     {"A1", ""},
                     {"C2", Eot()},
                     {"A2", ""}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard(), "C0 C0 C0 A0 A1 C2 A2");
  EXPECT_EQ(testing::ReadFileBytes("AGAIN.BIN"), data);
}

TEST_P(SealinkReceiveTest, LostCarrierEndsTheBatchAndDeletesTheTemporaryFile) {
  const std::string file = RandomBytes(300, 7);
  const std::string header = FramedBlock(0, HeaderData(300, kDate, kTime, "L.TXT"), BlockCheck::Crc);
  Peer().At(2s, [](platform::testing::ScriptedPeer& p) { p.SetCarrier(false); });
  Conversation talk(Peer(), delivery(), {{"C0", header}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  // Seen during the wait for the next block, not only at its end.
  EXPECT_LT(Elapsed(), 3s);
  EXPECT_EQ(Field(kFieldLastMessage), "Lost Carrier");
  EXPECT_TRUE(Files().empty());
}

// A failed file fixed nothing: errors counted before the carrier went are
// not told as fixed.
TEST_P(SealinkReceiveTest, LostCarrierAfterErrorsDoesNotTellThemFixed) {
  const std::string file = RandomBytes(300, 7);
  const std::string header = FramedBlock(0, HeaderData(300, kDate, kTime, "L.TXT"), BlockCheck::Crc);
  const std::string block1 = FramedBlock(1, PadData(file.substr(0, 128)), BlockCheck::Crc);
  const std::string cutShort = FramedBlock(2, PadData(file.substr(128, 128)), BlockCheck::Crc).substr(0, 100);
  // Block 2 comes cut short three times; the carrier goes after that.
  Peer().At(25s, [](platform::testing::ScriptedPeer& p) { p.SetCarrier(false); });
  Conversation talk(Peer(), delivery(),
                    {{"C0", header + block1}, {"A0", ""}, {"A1", cutShort}, {"C2", cutShort}, {"C2", cutShort}});
  EXPECT_FALSE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(talk.Heard().substr(0, 17), "C0 A0 A1 C2 C2 C2");
  EXPECT_EQ(Field(kFieldLastMessage), "Lost Carrier");
  EXPECT_NE(Field(kFieldErrorCount), "0");
  EXPECT_EQ(TerminalText(), "");
  EXPECT_TRUE(Files().empty());
}

// The cause of a failed write is told as it is: a full disk is only one.
TEST_P(SealinkReceiveTest, AWriteErrorEndsTheBatchDeletesTheTemporaryFileAndSaysWhy) {
  for (const auto& [error, cause] : std::vector<std::pair<int, std::string>>{
           {ENOSPC, "No space left on device"}, {EACCES, "Permission denied"}, {EIO, "Input/output error"}}) {
    SCOPED_TRACE(cause);
    TearDown();  // a fresh line and directory for each cause
    SetUp();
    ScriptedSealinkSender sender(Peer(), delivery(), {{"W.TXT", RandomBytes(300, 8), kDate, kTime, {}}});
    platform::testing::FailNextWrites(1, error);
    EXPECT_FALSE(ReceiveSealinkFile(Line()));
    platform::testing::FailNextWrites(0);
    EXPECT_EQ(TerminalText(), "\rWrite error (" + cause + ")\r");
    EXPECT_TRUE(Files().empty());
    Peer().OnByte(nullptr);
  }
}

TEST_P(SealinkReceiveTest, TheTemporaryFileNeverFollowsALinkOfItsName) {
  testing::WriteFileBytes("victim", "keep me");
  ASSERT_EQ(symlink("victim", "MRAAAAAA"), 0);
  platform::testing::SetUniqueNameSuffixes({"AAAAAA", "BBBBBB"});
  ScriptedSealinkSender sender(Peer(), delivery(), {{"T.TXT", "payload", kDate, kTime, {}}});
  ASSERT_TRUE(ReceiveSealinkFile(Line()));
  EXPECT_EQ(testing::ReadFileBytes("victim"), "keep me");
  EXPECT_EQ(testing::ReadFileBytes("T.TXT"), "payload");
  EXPECT_EQ(Files(), (std::vector<std::string>{"MRAAAAAA", "T.TXT", "victim"}));
}

// ---- The user's cancel ----------------------------------------------------------

// Whether the receiver still asks for the header or already takes data, the
// user's cancel ends the batch with the cancel sequence and "Cancelled", and
// no file is left, neither the temporary one nor the announced one.
TEST_P(SealinkReceiveTest, TheUsersCancelEndsTheBatchAndLeavesNoFile) {
  struct Case {
    const char* name;
    bool senderAnswers;
    const char* heard;  // our replies before the cancel
  };
  const Case cases[] = {
      {"while asking for the header", false, "C0 C0"},
      {"while data flows", true, "C0 A0 A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : Files()) unlink(name.c_str());
    Peer().ClearReceived();
    const std::string file = RandomBytes(600, 10);
    const std::string header = FramedBlock(0, HeaderData(600, kDate, kTime, "GONE.TXT"), BlockCheck::Crc);
    const std::string block1 = FramedBlock(1, PadData(file.substr(0, 128)), BlockCheck::Crc);
    std::vector<Step> steps;
    if (c.senderAnswers) steps = {{"C0", header + block1}, {"A0", ""}, {"A1", ""}};
    Conversation talk(Peer(), delivery(), steps);
    const auto cancelAt = Elapsed() + 7s;
    Line().CancelAt(static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(cancelAt).count()));
    EXPECT_FALSE(ReceiveSealinkFile(Line()));
    clock_->Advance(1s);  // the sequence reaches the sender
    EXPECT_EQ(Field(kFieldLastMessage), "Cancelled");
    testing::ExpectEndsWithCancelSequence(Peer(), start_ + cancelAt);
    // The replies before the sequence: the reader sees the sequence's bytes
    // as replies too ("?8?"), so only the head is ours.
    EXPECT_EQ(talk.Heard().substr(0, std::strlen(c.heard)), c.heard);
    EXPECT_TRUE(Files().empty()) << Files().front();
    Peer().OnByte(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, SealinkReceiveTest, ::testing::Values(Delivery::kWhole, Delivery::kByteByByte),
                         [](const ::testing::TestParamInfo<Delivery>& param) {
                           return std::string(param.param == Delivery::kWhole ? "Whole" : "ByteByByte");
                         });

}  // namespace
}  // namespace kestrel
