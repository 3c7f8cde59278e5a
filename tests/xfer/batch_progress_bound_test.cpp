// The ZMODEM and YMODEM engines against a far end that keeps sending what
// moves nothing on: each ends 60 s after the last progress, with "No Progress
// in 60 s" and the cancel sequence, and progress renews the bound. The ZMODEM
// receiver allows besides for what a streaming sender may still have on its
// way when it is asked to go back: a pipe's worth (64 KiB) and ten seconds of
// the line, 75,136 bytes, which take 78.3 s at the fixture's 9600 baud. In
// simulated time; the far end goes on for five minutes, so that an engine
// without the bound ends otherwise, or later, and the case fails.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/sys/testing.h"
#include "support/temp_dir.h"
#include "xfer/batch_file_info.h"
#include "xfer/cancel_sequence.h"
#include "xfer/ymodem_block.h"
#include "xfer/ymodem_receive.h"
#include "xfer/ymodem_send.h"
#include "xfer/zmodem_frame.h"
#include "xfer/zmodem_receive.h"
#include "xfer/zmodem_send.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using namespace zmodem;
using platform::testing::SimTime;
using testing::Delivery;

constexpr int kFarEndSeconds = 300;

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Hex(std::uint8_t type, std::uint32_t position) {
  std::vector<std::uint8_t> out;
  AppendHexHeader(Header::WithPosition(type, position), out);
  return Text(out);
}

// A ZFILE for an empty file of this name, and its ZEOF.
std::string EmptyFileOffer(const std::string& name) {
  ZdleEncoder encoder;
  std::vector<std::uint8_t> out;
  AppendBinaryHeader(Header::WithFlags(ZFILE, ZCBIN), true, encoder, out);
  BatchFileInfo info;
  info.name = name;
  info.length = 0;
  AppendSubpacket(EncodeBatchFileInfo(info), ZCRCW, true, encoder, out);
  AppendBinaryHeader(Header::WithPosition(ZEOF, 0), true, encoder, out);
  return Text(out);
}

std::string YmodemBlock(std::uint8_t number, const std::string& data) {
  return Text(
      FrameYmodemBlock(number, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, BlockCheck::Crc));
}

std::string Block0(const std::string& name, std::uint32_t length) {
  BatchFileInfo info;
  info.name = name;
  info.length = length;
  std::string block = Text(EncodeBatchFileInfo(info));
  block.resize(128, '\0');
  return block;
}

SimTime At(double seconds) { return std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(seconds)); }

// What the far end sends when: from `from` on, every `every` seconds, the
// bytes `what` gives for that moment.
void Repeat(testing::EngineFixture& f, double from, double every, std::function<std::string(double)> what) {
  for (double t = from; t < kFarEndSeconds; t += every) f.Peer().SendAt(At(t), what(t));
}

struct BoundCase {
  const char* name;
  std::function<void(testing::EngineFixture&)> farEnd;
  std::function<bool(testing::EngineFixture&)> run;
  double lastProgress;        // seconds: the bound ends the transfer 60 s later
  double backlogSeconds = 0;  // and this much later again
  int mostFilesKept = -1;     // when not -1: the receiver keeps no more files
};

constexpr double kZmodemBacklogAt9600 = 75136 * 10 / 9600.0;

TEST(BatchProgressBound, AFarEndThatMovesNothingOnEndsTheTransferSixtySecondsAfterTheLastProgress) {
  const std::string zrinit = [] {
    std::vector<std::uint8_t> out;
    AppendHexHeader(Header::WithFlags(ZRINIT, CANFDX | CANOVIO | CANFC32), out);
    return Text(out);
  }();
  const auto receiveZmodem = [](testing::EngineFixture& f) { return ReceiveZmodem(f.Line()); };
  const auto receiveYmodem = [](testing::EngineFixture& f) { return ReceiveYmodem(f.Line()); };
  const auto sendZmodem = [](testing::EngineFixture& f) {
    testing::WriteFileBytes(f.PathOf("a.bin"), std::string(3000, 'a'));
    testing::WriteFileBytes(f.PathOf("b.bin"), std::string(3000, 'b'));
    return SendZmodem(f.Line(), {f.PathOf("a.bin"), f.PathOf("b.bin")});
  };
  const auto sendYmodem = [](testing::EngineFixture& f) {
    testing::WriteFileBytes(f.PathOf("a.bin"), std::string(3000, 'a'));
    return SendYmodem(f.Line(), {f.PathOf("a.bin")});
  };
  const BoundCase cases[] = {
      // The same file offered a third time is skipped, and no progress.
      {"ZMODEM receive: the same empty file offered every second",
       [](testing::EngineFixture& f) { Repeat(f, 0.5, 1, [](double) { return EmptyFileOffer("empty"); }); },
       receiveZmodem, 1.5, kZmodemBacklogAt9600, 2},
      {"ZMODEM receive: another file at 30 s renews the bound, and the first again is none",
       [](testing::EngineFixture& f) {
         Repeat(f, 0.5, 1, [](double t) { return EmptyFileOffer(t > 30 && t < 31 ? "other" : "empty"); });
       },
       receiveZmodem, 30.5, kZmodemBacklogAt9600},
      {"YMODEM receive: the same block 0 every second",
       [](testing::EngineFixture& f) {
         Repeat(f, 0.5, 1, [](double) { return YmodemBlock(0, Block0("x.dat", 300)); });
       },
       receiveYmodem, 0.5},
      {"YMODEM receive: the same empty file every 2 s",
       [](testing::EngineFixture& f) {
         Repeat(f, 0.5, 2, [&f](double t) {
           f.Peer().SendAt(At(t + 0.3), std::string(1, EOT));
           f.Peer().SendAt(At(t + 0.6), std::string(1, EOT));
           return YmodemBlock(0, Block0("empty", 0));
         });
       },
       receiveYmodem, 3.1},
      {"YMODEM receive: block 1 at 30 s renews the bound, and again is no progress",
       [](testing::EngineFixture& f) {
         Repeat(f, 0.5, 1, [](double t) {
           return t < 30 ? YmodemBlock(0, Block0("x.dat", 300)) : YmodemBlock(1, std::string(128, 'x'));
         });
       },
       receiveYmodem, 30.5},
      // After the ZRINIT, ZCHALLENGE every second: answered, and no answer
      // to our ZFILE.
      {"ZMODEM send: a challenge every second and never an answer",
       [zrinit](testing::EngineFixture& f) {
         f.Peer().SendAt(At(0.1), zrinit);
         Repeat(f, 1.1, 1, [](double) { return Hex(ZCHALLENGE, 7); });
       },
       sendZmodem, 0.1},
      {"ZMODEM send: the first file skipped at 30 s renews the bound",
       [zrinit](testing::EngineFixture& f) {
         f.Peer().SendAt(At(0.1), zrinit);
         Repeat(f, 1.1, 1, [](double) { return Hex(ZCHALLENGE, 7); });
         f.Peer().SendAt(At(30.6), Hex(ZSKIP, 0));
       },
       sendZmodem, 30.6},
      // After the 'C', a NAK every 9 s: fewer than the sender's tries.
      {"YMODEM send: a NAK every 9 s",
       [](testing::EngineFixture& f) {
         f.Peer().SendAt(At(0.1), "C");
         Repeat(f, 9.1, 9, [](double) { return std::string(1, NAK); });
       },
       sendYmodem, 0.1},
      {"YMODEM send: block 0 acknowledged at 30 s renews the bound",
       [](testing::EngineFixture& f) {
         f.Peer().SendAt(At(0.1), "C");
         Repeat(f, 9.1, 9, [](double) { return std::string(1, NAK); });
         f.Peer().SendAt(At(30.6), std::string(1, ACK) + "C");
       },
       sendYmodem, 30.6},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(Delivery::kWhole);
    c.farEnd(f);
    EXPECT_FALSE(c.run(f));
    EXPECT_NEAR(testing::Seconds(f.Clock().Now()), c.lastProgress + 60 + c.backlogSeconds, 1.1);
    EXPECT_EQ(f.Field(kFieldLastMessage), "No Progress in 60 s");
    const std::string sent = f.Peer().ReceivedText();
    const std::string cancel = std::string(kCancelCanCount, '\x18') + std::string(kCancelBackspaceCount, '\x08');
    EXPECT_NE(sent.find(cancel), std::string::npos);
    if (c.mostFilesKept >= 0) {
      EXPECT_LE(testing::FilesIn(f.DirPath()).size(), static_cast<std::size_t>(c.mostFilesKept));
    }
  }
}

// Before the transfer is under way the engines' own start limits hold, and a
// far end that keeps sending what starts nothing must not stretch them: a
// minute, however slowly the noise comes, and whatever headers come instead
// of the one awaited.
TEST(BatchStartLimit, AFarEndThatNeverStartsEndsTheStartInAboutAMinute) {
  struct StartCase {
    const char* name;
    std::function<void(testing::EngineFixture&)> farEnd;
    std::function<bool(testing::EngineFixture&)> run;
    const char* lastMessage;
  };
  const StartCase cases[] = {
      {"ZMODEM receive: a byte of noise every 100 ms",
       [](testing::EngineFixture& f) { Repeat(f, 0.05, 0.1, [](double) { return std::string("x"); }); },
       [](testing::EngineFixture& f) { return ReceiveZmodem(f.Line()); }, "No Sender"},
      {"YMODEM receive: a 1K block whose bytes come 4.9 s apart",
       [](testing::EngineFixture& f) {
         f.Peer().SendAt(At(0.5), std::string{STX, '\x00', '\xFF'});
         Repeat(f, 5.4, 4.9, [](double) { return std::string("x"); });
       },
       [](testing::EngineFixture& f) { return ReceiveYmodem(f.Line()); }, "No Sender"},
      {"ZMODEM send: ZFIN for every ZRQINIT",
       [](testing::EngineFixture& f) { Repeat(f, 0.5, 1, [](double) { return Hex(ZFIN, 0); }); },
       [](testing::EngineFixture& f) {
         testing::WriteFileBytes(f.PathOf("a.bin"), "a");
         return SendZmodem(f.Line(), {f.PathOf("a.bin")});
       },
       "No Receiver"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineFixture f(Delivery::kWhole);
    c.farEnd(f);
    EXPECT_FALSE(c.run(f));
    EXPECT_EQ(f.Field(kFieldLastMessage), c.lastMessage);
    EXPECT_GE(testing::Seconds(f.Clock().Now()), 59.0);
    EXPECT_LE(testing::Seconds(f.Clock().Now()), 71.0);
  }
}

}  // namespace
}  // namespace kestrel
