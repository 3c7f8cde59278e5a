// A signal that asks the program to end, arriving while a transfer runs: the
// whole program on the memory screen in simulated time, a scripted peer behind
// COM1, the transfer run as its menu command runs it (the frame, the engine on
// the program's line). Each scenario runs in a forked copy of the test, which
// the program must end by itself: the exit status, the moment of the end, what
// the far end heard by then and what is left in the directory are looked at
// from outside.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/timing.h"
#include "core/program.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "support/block_framing.h"
#include "support/temp_dir.h"
#include "xfer/block_format.h"
#include "xfer/program_line.h"
#include "xfer/sealink_header.h"
#include "xfer/sealink_receive.h"
#include "xfer/transfer_frame.h"
#include "xfer/xmodem_receive.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedPeer;
using testing::FilesIn;
using testing::FrameBlock;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// ---- Running a scenario to the program's end, in a child --------------------------

// What the child leaves for the parent at its exit, through a pipe.
int g_reportFd = -1;
ScriptedPeer* g_peer = nullptr;

void ReportAtExit() {
  if (g_reportFd < 0 || g_peer == nullptr) return;
  const std::string report = std::to_string(ElapsedMs()) + "\n" + g_peer->ReceivedText();
  if (write(g_reportFd, report.data(), report.size()) < 0) return;
}

struct Ending {
  int status = -1;         // the exit status; -1 when the child did not exit
  std::int32_t atMs = -1;  // the program's clock when it ended
  std::string heard;       // every byte the far end received
};

std::string ToString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kCancelSequence = std::string(8, '\x18') + std::string(8, '\x08');

class TransferQuitTest : public testing::AppFixture {
 protected:
  // Runs scenario in a copy of this process. A scenario the program does not
  // end by itself is ended with status 99.
  Ending RunToTheEnd(const std::function<void()>& scenario) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      g_reportFd = fds[1];
      g_peer = &peer();
      std::atexit(ReportAtExit);
      scenario();
      std::fprintf(stderr, "the program ran on after the transfer, at %d ms (quit signal %d)\n", ElapsedMs(),
                   platform::QuitSignal());
      std::_Exit(99);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
      report.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int raw = 0;
    EXPECT_EQ(waitpid(child, &raw, 0), child);
    Ending ending;
    if (WIFEXITED(raw)) ending.status = WEXITSTATUS(raw);
    const std::size_t newline = report.find('\n');
    if (newline != std::string::npos) {
      ending.atMs = std::stoi(report.substr(0, newline));
      ending.heard = report.substr(newline + 1);
    }
    return ending;
  }

  static bool EndsWithTheCancelSequence(const std::string& heard) {
    return heard.size() >= kCancelSequence.size() &&
           heard.compare(heard.size() - kCancelSequence.size(), kCancelSequence.size(), kCancelSequence) == 0;
  }
};

// ---- The far ends ----------------------------------------------------------------

const std::string kData = [] {
  std::string data(10 * 128, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}();

std::string XmodemBlock(std::uint16_t number) {
  const std::string part = kData.substr((number - 1u) * 128, 128);
  const Block block = PadBlock(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
  return ToString(FrameBlock(number, block, BlockCheck::Crc, false));
}

// An XMODEM-CRC sender that sends `blocks` blocks, one for each ACK, and then
// nothing more: the signal comes `signalAfter` after the last ACK.
void XmodemSenderThenSignal(ScriptedPeer& peer, int blocks, platform::testing::SimTime signalAfter, int signal) {
  // The handler is copied for every byte: its count lives outside it.
  auto sent = std::make_shared<int>(0);
  peer.OnByte([=](ScriptedPeer& p, std::uint8_t b) {
    if ((b == 'C' && *sent == 0) || (b == ACK && *sent > 0)) {
      if (*sent < blocks) {
        p.Send(XmodemBlock(static_cast<std::uint16_t>(++*sent)));
      } else if (*sent == blocks) {
        ++*sent;
        p.At(p.Now() + signalAfter, [signal](ScriptedPeer&) { platform::testing::RaiseQuitSignal(signal); });
      }
    }
  });
}

void DownloadXmodemInto(const char* name) {
  BeginTransfer(Instance, MainWindow);
  ProgramLine line;
  ReceiveXmodem(line, name);
  EndTransfer();
}

void DownloadSealinkBatch() {
  BeginTransfer(Instance, MainWindow);
  ProgramLine line;
  while (ReceiveSealinkFile(line)) {
  }
  EndTransfer();
}

struct SignalCase {
  const char* name;
  int signal;
};
const SignalCase kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};

// ---- XMODEM --------------------------------------------------------------------

// Five blocks have come (640 bytes, no EOT) when the signal comes: the partial
// file goes, the sender hears the cancel sequence, and the status tells a
// shell that the signal ended the program.
TEST_F(TransferQuitTest, ASignalDuringAnXmodemReceiveLeavesNoFileAndCancelsTheSender) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    peer().ClearReceived();
    const Ending ending = RunToTheEnd([&] {
      XmodemSenderThenSignal(peer(), 5, 3s, c.signal);
      DownloadXmodemInto("GOT.BIN");
    });
    EXPECT_EQ(ending.status, 128 + c.signal);
    EXPECT_TRUE(EndsWithTheCancelSequence(ending.heard)) << ending.heard;
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{}) << "a partial file was left";
  }
}

// The user said Yes to replacing GOT.BIN: a receive the signal cuts short
// leaves it as it was.
TEST_F(TransferQuitTest, ASignalDuringAnXmodemReceiveIntoAnExistingFileLeavesItAsItWas) {
  WriteFileBytes("GOT.BIN", "the user's file");
  const Ending ending = RunToTheEnd([&] {
    XmodemSenderThenSignal(peer(), 5, 3s, SIGTERM);
    DownloadXmodemInto("GOT.BIN");
  });
  EXPECT_EQ(ending.status, 128 + SIGTERM);
  EXPECT_EQ(FilesIn("."), std::vector<std::string>{"GOT.BIN"});
  EXPECT_EQ(ReadFileBytes("GOT.BIN"), "the user's file");
}

// The receiver waits minutes at a time on a quiet line (the start offers, the
// 15 s between blocks): a signal is honoured within a second all the same.
TEST_F(TransferQuitTest, ASignalIsHonouredWithinASecondWhileTheEngineWaits) {
  for (const SignalCase& c : {kSignals[0], kSignals[1]}) {
    SCOPED_TRACE(c.name);
    // A silent line: the signal comes 20 s in, during the 12 s wait for an
    // answer to the first 'C'.
    peer().ClearReceived();
    const std::int32_t start = ElapsedMs();
    Ending ending = RunToTheEnd([&] {
      peer().At(peer().Now() + 20s, [&c](ScriptedPeer&) { platform::testing::RaiseQuitSignal(c.signal); });
      DownloadXmodemInto("SILENT.BIN");
    });
    EXPECT_EQ(ending.status, 128 + c.signal);
    EXPECT_GE(ending.atMs - start, 20000 - 20);
    EXPECT_LE(ending.atMs - start, 21000) << "the signal waited for the engine";
    EXPECT_TRUE(EndsWithTheCancelSequence(ending.heard));
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{});

    // One block, then silence: 'W' three times (12 s), 'C' answered at once
    // with block 1, the signal 4 s after its ACK, in the 15 s wait for block 2.
    peer().ClearReceived();
    ending = RunToTheEnd([&] {
      XmodemSenderThenSignal(peer(), 1, 4s, c.signal);
      DownloadXmodemInto("ONE.BIN");
    });
    EXPECT_EQ(ending.status, 128 + c.signal);
    EXPECT_GE(ending.atMs - start, 16000 - 20);
    EXPECT_LE(ending.atMs - start, 17000 + 100) << "the signal waited for the engine";
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{});
  }
}

// ---- SEAlink -------------------------------------------------------------------

// The header and two blocks of a file have come when the signal comes: the
// temporary MR file goes too.
TEST_F(TransferQuitTest, ASignalDuringASealinkReceiveLeavesNoTemporaryFile) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    peer().ClearReceived();
    const Ending ending = RunToTheEnd([&] {
      SealinkHeader header;
      header.length = static_cast<std::uint32_t>(kData.size());
      std::strcpy(header.name, "BATCH.TXT");
      std::uint8_t raw[kSealinkHeaderSize];
      EncodeSealinkHeader(header, raw);
      Block headerBlock{};
      std::memcpy(headerBlock.data(), raw, headerBlock.size());
      const std::string first =
          ToString(FrameBlock(0, headerBlock, BlockCheck::Crc, false)) + XmodemBlock(1) + XmodemBlock(2);
      bool started = false;
      peer().OnByte([&](ScriptedPeer& p, std::uint8_t b) {
        // The receiver's first request ('C' 0 0xFF) brings the header and
        // two blocks; the signal comes 3 s after.
        if (b == 'C' && !started) {
          started = true;
          p.Send(first);
          p.At(p.Now() + 3s, [&c](ScriptedPeer&) { platform::testing::RaiseQuitSignal(c.signal); });
        }
      });
      DownloadSealinkBatch();
    });
    EXPECT_EQ(ending.status, 128 + c.signal);
    EXPECT_TRUE(EndsWithTheCancelSequence(ending.heard));
    EXPECT_EQ(FilesIn("."), std::vector<std::string>{}) << "a temporary or partial file was left";
  }
}

}  // namespace
}  // namespace kestrel
