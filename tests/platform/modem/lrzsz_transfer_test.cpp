// XMODEM-CRC through the built-in modem and a telnet call on the loopback, with
// lrzsz at both ends: sx or rx behind the test BBS, the other one on our side of
// the modem. A fault in the modem's escaping, CR handling or buffering shows as
// a transfer that fails or a file that differs. Bounded in time; lrzsz missing
// is a skip with the reason.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/modem/modem_device.h"
#include "support/temp_dir.h"
#include "telnet_peer.h"

namespace platform::modem {
namespace {

using namespace std::chrono_literals;

bool HaveLrzsz() { return std::system("command -v sx >/dev/null 2>&1 && command -v rx >/dev/null 2>&1") == 0; }

// Bytes that test the line: every value, long runs of 0xFF (doubled by telnet),
// CR before NUL and before other bytes (padded or eaten by a careless telnet),
// and "+++" runs. A whole number of 128-byte blocks, so no padding is added.
std::string TransferData() {
  std::mt19937 random(20240301);
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += std::string(300, '\xFF');
  for (int i = 0; i < 200; ++i) data += std::string("\r\0\r\n\r+++", 8);
  while (data.size() % 128 != 0 || data.size() < 16384) data += static_cast<char>(random() & 0xFF);
  return data;
}

// A command on our side of the modem, its standard input and output joined to it.
class LocalProgram {
 public:
  LocalProgram(const std::string& directory, const std::string& command) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      if (chdir(directory.c_str()) != 0) _exit(126);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toProgram_ = in[1];
    fromProgram_ = out[0];
    fcntl(toProgram_, F_SETFL, O_NONBLOCK);
    fcntl(fromProgram_, F_SETFL, O_NONBLOCK);
  }
  ~LocalProgram() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (toProgram_ >= 0) close(toProgram_);
    if (fromProgram_ >= 0) close(fromProgram_);
  }

  // Moves bytes between the program and the modem until the program ends;
  // returns its exit status, or -1 when it did not end within the bound.
  int RunAgainst(ModemDevice& modem, std::chrono::seconds bound) {
    std::string toProgram;
    std::string toModem;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buffer[4096];
      const long got = modem.Read(buffer, sizeof buffer);
      if (got > 0) toProgram.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
      if (!toProgram.empty() && toProgram_ >= 0) {
        const ssize_t n = write(toProgram_, toProgram.data(), toProgram.size());
        if (n > 0) toProgram.erase(0, static_cast<std::size_t>(n));
      }
      if (fromProgram_ >= 0) {
        char out[4096];
        const ssize_t n = read(fromProgram_, out, sizeof out);
        if (n > 0) toModem.append(out, static_cast<std::size_t>(n));
        if (n == 0) {
          close(fromProgram_);
          fromProgram_ = -1;
        }
      }
      if (!toModem.empty()) {
        const long n = modem.Write(reinterpret_cast<const std::uint8_t*>(toModem.data()), toModem.size());
        if (n > 0) toModem.erase(0, static_cast<std::size_t>(n));
      }
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        // What it wrote last (the final ACK) still goes to the modem.
        for (int i = 0; i < 100 && !toModem.empty(); ++i) {
          const long n = modem.Write(reinterpret_cast<const std::uint8_t*>(toModem.data()), toModem.size());
          if (n > 0) toModem.erase(0, static_cast<std::size_t>(n));
          usleep(1000);
        }
        return status_;
      }
      if (got <= 0) {
        pollfd p[2] = {{modem.Fd(), POLLIN, 0}, {fromProgram_, POLLIN, 0}};
        poll(p, 2, 2);
      }
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int toProgram_ = -1;
  int fromProgram_ = -1;
  int status_ = -1;
};

std::string Drain(ModemDevice& modem, const std::string& want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline && got.find(want) == std::string::npos) {
    std::uint8_t buffer[256];
    const long n = modem.Read(buffer, sizeof buffer);
    if (n > 0) got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (n <= 0) usleep(2000);
  }
  return got;
}

void Dial(ModemDevice& modem, std::uint16_t port) {
  const std::string command = "ATE0\rATDT127.0.0.1:" + std::to_string(port) + "\r";
  for (char c : command) {
    const auto b = static_cast<std::uint8_t>(c);
    ASSERT_EQ(modem.Write(&b, 1), 1);
  }
  const std::string shown = Drain(modem, "CONNECT");
  ASSERT_NE(shown.find("CONNECT"), std::string::npos) << shown;
  Drain(modem, "\r\n");
}

struct Direction {
  const char* name;
  bool download;  // the BBS sends
};

class LrzszThroughModem : public ::testing::TestWithParam<Direction> {};

TEST_P(LrzszThroughModem, XmodemCrcFileArrivesByteExact) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed; ./check installs it";
  signal(SIGPIPE, SIG_IGN);
  kestrel::testing::ScopedTempDir remoteDir;
  kestrel::testing::ScopedTempDir localDir;
  const std::string data = TransferData();
  const std::string sendDir = GetParam().download ? remoteDir.path() : localDir.path();
  const std::string receiveDir = GetParam().download ? localDir.path() : remoteDir.path();
  kestrel::testing::WriteFileBytes(sendDir + "/source.bin", data);
  const std::string sender = "sx -q source.bin 2>/dev/null";
  const std::string receiver = "rx -q -c received.bin 2>/dev/null";

  telnetpeer::PeerOptions options;
  options.command = "cd '" + remoteDir.path() + "' && exec " + (GetParam().download ? sender : receiver);
  telnetpeer::TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ModemDevice modem;
  Dial(modem, peer.Port());

  LocalProgram local(localDir.path(), GetParam().download ? receiver : sender);
  EXPECT_EQ(local.RunAgainst(modem, 60s), 0);
  EXPECT_EQ(peer.WaitForCommand(10s), 0);
  const std::string received = kestrel::testing::ReadFileBytes(receiveDir + "/received.bin");
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the received file differs";
}

INSTANTIATE_TEST_SUITE_P(Modem, LrzszThroughModem,
                         ::testing::Values(Direction{"Download", true}, Direction{"Upload", false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace platform::modem
