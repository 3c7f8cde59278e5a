// The built-in modem against the test BBS on the loopback, in real time. Every
// wait is bounded; nothing here measures speed.
#include "platform/modem/modem_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "telnet_peer.h"

namespace platform::modem {
namespace {

using namespace std::chrono_literals;
using telnetpeer::OptionCommand;
using telnetpeer::PeerOptions;
using telnetpeer::TelnetPeer;

constexpr auto kBound = 5s;  // far beyond what any step here takes on the loopback

const std::string kOk = "\r\nOK\r\n";

std::string AllByteValues() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

void Write(ModemDevice& modem, const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (done < text.size() && std::chrono::steady_clock::now() < deadline) {
    const long n = modem.Write(p + done, text.size() - done);
    ASSERT_GE(n, 0);
    done += static_cast<std::size_t>(n);
    if (n == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(done, text.size());
}

// Reads until what was read ends with want (or the bound passes); returns all read.
std::string ReadUntil(ModemDevice& modem, const std::string& want, std::chrono::milliseconds bound = kBound) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buffer[512];
    const long n = modem.Read(buffer, sizeof buffer);
    if (n > 0) got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) break;
    if (n <= 0) {
      pollfd p{modem.Fd(), POLLIN, 0};
      poll(&p, modem.Fd() >= 0 ? 1 : 0, 5);
    }
  }
  return got;
}

// Reads for a while and returns everything.
std::string ReadFor(ModemDevice& modem, std::chrono::milliseconds span) {
  return ReadUntil(modem, std::string(1, '\0') + "never sent" + std::string(1, '\0'), span);
}

bool Carrier(ModemDevice& modem) { return (modem.ModemStatus() & kModemDcd) != 0; }

std::string DialCommand(std::uint16_t port, const std::string& prefix = "") {
  return "ATDT " + prefix + "127.0.0.1:" + std::to_string(port) + "\r";
}

// A port on the loopback where nothing listens (and, bound here, nothing will).
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback listener that never accepts and whose queue is full, so that a
// further connection attempt is left unanswered.
class SilentPort {
 public:
  SilentPort() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 0);
    socklen_t length = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~SilentPort() {
    for (int filler : fillers_) close(filler);
    close(listen_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listen_ = -1;
  int fillers_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

class ModemOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.Listening()) << peer_.Error(); }

  // Echo off, the escape guard at 0.2 s so that the tests need not wait seconds.
  void Prepare(const std::string& extra = "") {
    Write(modem_, "ATE0 S12=10" + extra + "\r");
    ASSERT_EQ(ReadUntil(modem_, kOk), "ATE0 S12=10" + extra + "\r" + kOk);
  }

  // Dials the peer and waits until the telnet options have been settled both ways.
  void Connect() {
    Write(modem_, DialCommand(peer_.Port()));
    ASSERT_EQ(ReadUntil(modem_, "\r\nCONNECT 2400\r\n"), "\r\nCONNECT 2400\r\n");
    ASSERT_TRUE(peer_.WaitForConnection(kBound));
    // Our three requests, and our answers to the peer's four offers (one of which
    // needs none). The peer answers as they come, so "ready", queued after they
    // have come, reaches us after its answers.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (peer_.OptionCommands().size() < 6 && std::chrono::steady_clock::now() < deadline) {
      ReadFor(modem_, 10ms);
    }
    peer_.Send("ready");
    ASSERT_EQ(ReadUntil(modem_, "ready"), "ready");
  }

  void WaitGuard() { std::this_thread::sleep_for(250ms); }

  TelnetPeer peer_{PeerOptions{}};
  ModemDevice modem_;
  const bool applied_ = [this] {
    DeviceLineSettings line;
    line.baud = 2400;
    return modem_.Apply(line).error == 0;
  }();
};

TEST_F(ModemOnLoopback, DefaultInitialisationStringGivesOk) {
  const std::string init = "ATE0 S7=60 S11=55 V1 X4 &D2\r";
  Write(modem_, init);
  EXPECT_EQ(ReadUntil(modem_, kOk), init + kOk);
  Write(modem_, "ATFOO\r");
  EXPECT_EQ(ReadUntil(modem_, "\r\nERROR\r\n"), "\r\nERROR\r\n");
  EXPECT_FALSE(Carrier(modem_));
}

TEST_F(ModemOnLoopback, DialConnectsAndNegotiatesAsAClient) {
  Prepare();
  EXPECT_FALSE(Carrier(modem_));
  Connect();
  EXPECT_TRUE(Carrier(modem_));
  EXPECT_TRUE(modem_.Online());
  const auto commands = peer_.OptionCommands();
  auto sent = [&](std::uint8_t verb, std::uint8_t option) {
    for (const OptionCommand& c : commands) {
      if (c == OptionCommand{verb, option}) return true;
    }
    return false;
  };
  EXPECT_TRUE(sent(telnet::kWill, telnet::kBinary));
  EXPECT_TRUE(sent(telnet::kDo, telnet::kBinary));
  EXPECT_TRUE(sent(telnet::kDo, telnet::kSga));
  EXPECT_TRUE(sent(telnet::kDo, telnet::kEcho));  // the BBS echoes
  EXPECT_TRUE(sent(telnet::kWont, 24));           // no terminal type
  EXPECT_TRUE(sent(telnet::kWont, 31));           // no window size
  EXPECT_FALSE(sent(telnet::kWill, telnet::kEcho));
}

TEST_F(ModemOnLoopback, DataPassesBothWaysByteExact) {
  Prepare();
  Connect();
  // Every value, 0xFF among them, and a run of 0xFF that escaping doubles.
  const std::string data = AllByteValues() + std::string(600, '\xFF') + AllByteValues();
  Write(modem_, data);
  ASSERT_TRUE(peer_.WaitForReceived(data.size(), kBound));
  EXPECT_EQ(peer_.Received(), data);

  peer_.Send(data);
  EXPECT_EQ(ReadUntil(modem_, data), data);
  EXPECT_TRUE(Carrier(modem_));
}

TEST_F(ModemOnLoopback, EscapeHoldsTheCallAndHangUpEndsIt) {
  Prepare();
  Connect();
  WaitGuard();
  Write(modem_, "+++");
  EXPECT_EQ(ReadUntil(modem_, kOk), kOk);
  EXPECT_FALSE(modem_.Online());
  EXPECT_TRUE(Carrier(modem_));  // the call is held, not ended

  // What comes while the call is held waits for ATO.
  peer_.Send("held");
  Write(modem_, "AT\r");
  EXPECT_EQ(ReadUntil(modem_, kOk), kOk);
  Write(modem_, "ATO\r");
  EXPECT_EQ(ReadUntil(modem_, "held"), "\r\nCONNECT 2400\r\nheld");
  EXPECT_TRUE(modem_.Online());

  WaitGuard();
  Write(modem_, "+++");
  EXPECT_EQ(ReadUntil(modem_, kOk), kOk);
  Write(modem_, "ATH\r");
  EXPECT_EQ(ReadUntil(modem_, "\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(Carrier(modem_));
  EXPECT_EQ(modem_.Fd(), -1);
  EXPECT_TRUE(peer_.WaitForDisconnect(kBound));
  // The escape characters went through as data, as a modem sends them.
  EXPECT_EQ(peer_.Received(), "++++++");
}

TEST_F(ModemOnLoopback, EscapeWithoutGuardTimeIsData) {
  Prepare();
  Connect();
  WaitGuard();
  Write(modem_, "x+++");  // no silence before the first '+'
  EXPECT_EQ(ReadFor(modem_, 400ms), "");
  WaitGuard();
  Write(modem_, "+++y");  // no silence after the last
  EXPECT_EQ(ReadFor(modem_, 400ms), "");
  WaitGuard();
  Write(modem_, "++");
  std::this_thread::sleep_for(100ms);
  Write(modem_, "++");  // four: not an escape
  EXPECT_EQ(ReadFor(modem_, 400ms), "");
  EXPECT_TRUE(modem_.Online());
  ASSERT_TRUE(peer_.WaitForReceived(12, kBound));
  EXPECT_EQ(peer_.Received(), "x++++++y++++");
}

TEST_F(ModemOnLoopback, RemoteCloseIsNoCarrier) {
  Prepare();
  Connect();
  peer_.Send("bye");
  peer_.Close();
  EXPECT_EQ(ReadUntil(modem_, "\r\nNO CARRIER\r\n"), "bye\r\nNO CARRIER\r\n");
  EXPECT_FALSE(Carrier(modem_));
  EXPECT_EQ(modem_.Fd(), -1);
  // Back in command mode: what is typed is a command again.
  Write(modem_, "AT\r");
  EXPECT_EQ(ReadUntil(modem_, kOk), kOk);
}

TEST_F(ModemOnLoopback, RemoteCloseWhileHeldIsNoCarrier) {
  Prepare();
  Connect();
  WaitGuard();
  Write(modem_, "+++");
  ASSERT_EQ(ReadUntil(modem_, kOk), kOk);
  peer_.Close();
  EXPECT_EQ(ReadUntil(modem_, "\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(Carrier(modem_));
  Write(modem_, "ATO\r");
  EXPECT_EQ(ReadUntil(modem_, "\r\nERROR\r\n"), "\r\nERROR\r\n");
}

struct DtrCase {
  const char* name;
  const char* mode;
  std::string shown;  // after DTR falls
  bool carrierAfter;
  bool onlineAfter;
};

class DtrDrop : public ModemOnLoopback, public ::testing::WithParamInterface<DtrCase> {};

TEST_P(DtrDrop, DoesWhatAmpersandDSays) {
  const DtrCase& c = GetParam();
  Prepare(c.mode);
  Connect();
  ASSERT_TRUE(modem_.SetDtr(false));
  EXPECT_EQ(ReadFor(modem_, 300ms), c.shown);
  EXPECT_EQ(Carrier(modem_), c.carrierAfter);
  EXPECT_EQ(modem_.Online(), c.onlineAfter);
  ASSERT_TRUE(modem_.SetDtr(true));
  EXPECT_EQ(peer_.WaitForDisconnect(c.carrierAfter ? 300ms : kBound), !c.carrierAfter);
}

INSTANTIATE_TEST_SUITE_P(Modem, DtrDrop,
                         ::testing::Values(DtrCase{"HangsUp", "&D2", "\r\nNO CARRIER\r\n", false, false},
                                           DtrCase{"CommandMode", "&D1", kOk, true, false},
                                           DtrCase{"Ignored", "&D0", "", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct RefusedCase {
  const char* name;
  const char* settings;
  std::string answer;  // to the settings line
  std::string shown;
};

class RefusedDial : public ModemOnLoopback, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDial, IsBusyOrNoCarrier) {
  const RefusedCase& c = GetParam();
  Prepare();
  Write(modem_, std::string("AT") + c.settings + "\r");
  ASSERT_EQ(ReadUntil(modem_, c.answer), c.answer);
  RefusingPort refusing;
  Write(modem_, DialCommand(refusing.Port()));
  EXPECT_EQ(ReadUntil(modem_, c.shown), c.shown);
  EXPECT_FALSE(Carrier(modem_));
  EXPECT_EQ(modem_.Fd(), -1);
}

INSTANTIATE_TEST_SUITE_P(Modem, RefusedDial,
                         ::testing::Values(RefusedCase{"BusyAtX4", "X4", kOk, "\r\nBUSY\r\n"},
                                           RefusedCase{"NoCarrierAtX2", "X2", kOk, "\r\nNO CARRIER\r\n"},
                                           RefusedCase{"DigitSeven", "X3V0", "0\r", "7\r"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ModemOnLoopback, UnansweredDialEndsAfterS7) {
  Prepare(" S7=1");
  SilentPort silent;
  Write(modem_, DialCommand(silent.Port()));
  // Nothing before S7 has passed.
  EXPECT_EQ(ReadFor(modem_, 500ms), "");
  EXPECT_EQ(ReadUntil(modem_, "\r\nNO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
  EXPECT_FALSE(Carrier(modem_));
}

TEST_F(ModemOnLoopback, KeyDuringDialAbandonsIt) {
  Prepare(" S7=30");
  SilentPort silent;
  Write(modem_, DialCommand(silent.Port()));
  EXPECT_EQ(ReadFor(modem_, 200ms), "");
  Write(modem_, "x");
  EXPECT_EQ(ReadUntil(modem_, "\r\nNO CARRIER\r\n", 1s), "\r\nNO CARRIER\r\n");
  Write(modem_, "AT\r");
  EXPECT_EQ(ReadUntil(modem_, kOk), kOk);
}

TEST_F(ModemOnLoopback, FarEndXoffHoldsOutputWhenTheLineHasXonXoff) {
  DeviceLineSettings line;
  line.baud = 2400;
  line.outX = true;
  ASSERT_EQ(modem_.Apply(line).error, 0);
  Prepare();
  Connect();
  peer_.ClearReceived();
  peer_.Send("a\x13" "b");
  EXPECT_EQ(ReadUntil(modem_, "ab"), "ab");
  Write(modem_, "held");
  EXPECT_FALSE(peer_.WaitForReceived(1, 300ms));
  EXPECT_EQ(modem_.OutputPending(), 4);
  peer_.Send("\x11" "c");
  EXPECT_EQ(ReadUntil(modem_, "c"), "c");
  ASSERT_TRUE(peer_.WaitForReceived(4, kBound));
  EXPECT_EQ(peer_.Received(), "held");

  // Without Xon/Xoff the two are data like any other.
  line.outX = false;
  ASSERT_EQ(modem_.Apply(line).error, 0);
  peer_.Send("\x13\x11");
  EXPECT_EQ(ReadUntil(modem_, "\x13\x11"), "\x13\x11");
}

TEST(ModemRaw, DialsWithoutTelnet) {
  PeerOptions options;
  options.telnet = false;
  TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ModemDevice modem;
  Write(modem, "ATE0\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0\r" + kOk);
  Write(modem, DialCommand(peer.Port(), "*"));
  ASSERT_EQ(ReadUntil(modem, "\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
  ASSERT_TRUE(peer.WaitForConnection(kBound));
  // Nothing is added or taken away: no options, no doubling, no CR padding.
  const std::string data = AllByteValues() + "\r" + AllByteValues();
  Write(modem, data);
  ASSERT_TRUE(peer.WaitForReceived(data.size(), kBound));
  EXPECT_EQ(peer.Received(), data);
  peer.Send(data);
  EXPECT_EQ(ReadUntil(modem, data), data);
}

// ---- Break ----------------------------------------------------------------------

TEST_F(ModemOnLoopback, ABreakInATelnetCallIsIacBrkAfterTheDataBeforeIt) {
  Prepare();
  EXPECT_FALSE(modem_.SetBreak(true));  // no call: nothing to send it on
  Connect();
  const std::size_t before = peer_.OptionCommands().size();
  Write(modem_, "data first");
  EXPECT_TRUE(modem_.SetBreak(true));
  EXPECT_TRUE(modem_.SetBreak(false));
  // When the peer has seen the BRK it has the data written before it.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (peer_.OptionCommands().size() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(peer_.Received(), "data first");
  Write(modem_, "then more");
  ASSERT_TRUE(peer_.WaitForReceived(19, kBound));
  EXPECT_EQ(peer_.Received(), "data firstthen more");
  const auto commands = peer_.OptionCommands();
  ASSERT_EQ(commands.size(), before + 1);
  EXPECT_EQ(commands.back(), (OptionCommand{telnet::kBreak, 0}));
}

TEST(ModemRaw, ARawCallHasNoBreakToSend) {
  PeerOptions options;
  options.telnet = false;
  TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ModemDevice modem;
  Write(modem, "ATE0\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0\r" + kOk);
  Write(modem, DialCommand(peer.Port(), "*"));
  ASSERT_EQ(ReadUntil(modem, "\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
  EXPECT_FALSE(modem.SetBreak(true));
}

}  // namespace
}  // namespace platform::modem
