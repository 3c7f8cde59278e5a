// The built-in modem against the test BBS on the loopback, in real time. Every
// wait is bounded; nothing here measures speed.
#include "platform/modem/modem_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// While the call is held the far end may send on: the modem keeps at most
// kHeldLimit bytes of it and lets the rest wait in the connection, so that
// nothing is lost and nothing grows without bound.
TEST_F(ModemOnLoopback, DataOfAHeldCallIsBoundedAndAllOfItComesAfterAto) {
  Prepare();
  Connect();
  WaitGuard();
  Write(modem_, "+++");
  ASSERT_EQ(ReadUntil(modem_, kOk), kOk);
  std::string sent;
  for (int i = 0; sent.size() < 8 * ModemDevice::kHeldLimit; ++i) sent += "line " + std::to_string(i) + "\r\n";
  peer_.Send(sent);
  std::size_t most = 0;
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    ReadFor(modem_, 10ms);  // in command mode the call's data is not read
    most = std::max(most, modem_.BufferedBytes());
  }
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, ModemDevice::kHeldLimit);
  Write(modem_, "ATO\r");
  EXPECT_EQ(ReadUntil(modem_, sent), "\r\nCONNECT 2400\r\n" + sent);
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

// A server's Synch (telnetd sends one after sx or rx has ended) flushes what it
// sent before: that is thrown away, nothing of the Synch itself is shown, and
// what follows its Data Mark is.
class Synch : public ModemOnLoopback, public ::testing::WithParamInterface<TelnetPeer::UrgentByte> {};

TEST_P(Synch, ShowsWhatFollowsTheDataMarkAndNothingOfTheSynch) {
  Prepare();
  Connect();
  peer_.Send("flushed");
  peer_.SendSynch(GetParam());
  peer_.Send("$ ");
  // All of it is in before the modem reads again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadUntil(modem_, "$ "), "$ ");
  EXPECT_EQ(ReadFor(modem_, 100ms), "");

  // Read as it comes, what came before the Synch may show; its bytes never do.
  peer_.Send("before");
  peer_.SendSynch(GetParam());
  peer_.Send("after");
  const std::string shown = ReadUntil(modem_, "after");
  EXPECT_TRUE(shown == "after" || shown == "beforeafter") << shown;

  // Data goes on as before, both ways.
  peer_.ClearReceived();
  Write(modem_, "ls\r");
  ASSERT_TRUE(peer_.WaitForReceived(3, kBound));
  EXPECT_EQ(peer_.Received(), "ls\r");
  peer_.Send(std::string("\xFF\xF2", 2));  // a 0xFF and a 0xF2 as data
  EXPECT_EQ(ReadUntil(modem_, std::string("\xFF\xF2", 2)), std::string("\xFF\xF2", 2));
}

INSTANTIATE_TEST_SUITE_P(Modem, Synch, ::testing::Values(TelnetPeer::UrgentByte::Iac, TelnetPeer::UrgentByte::DataMark),
                         [](const auto& param) {
                           return std::string(param.param == TelnetPeer::UrgentByte::Iac ? "UrgentIac"
                                                                                         : "UrgentDataMark");
                         });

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
  peer_.Send(
      "a\x13"
      "b");
  EXPECT_EQ(ReadUntil(modem_, "ab"), "ab");
  Write(modem_, "held");
  EXPECT_FALSE(peer_.WaitForReceived(1, 300ms));
  EXPECT_EQ(modem_.OutputPending(), 4);
  peer_.Send(
      "\x11"
      "c");
  EXPECT_EQ(ReadUntil(modem_, "c"), "c");
  ASSERT_TRUE(peer_.WaitForReceived(4, kBound));
  EXPECT_EQ(peer_.Received(), "held");

  // Without Xon/Xoff the two are data like any other.
  line.outX = false;
  ASSERT_EQ(modem_.Apply(line).error, 0);
  peer_.Send("\x13\x11");
  EXPECT_EQ(ReadUntil(modem_, "\x13\x11"), "\x13\x11");
}

// ---- Name lookups ------------------------------------------------------------------

SocketAddress Loopback(std::uint16_t port) {
  SocketAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(port);
  address.length = sizeof(sockaddr_in);
  address.family = AF_INET;
  return address;
}

// A resolver that takes its time, as one whose name server does not answer.
Resolver SlowResolver(std::chrono::milliseconds takes, LookupResult answer = {}) {
  return [takes, answer](const std::string&, std::uint16_t) {
    std::this_thread::sleep_for(takes);
    return answer;
  };
}

// Each call of the modem returns at once, whatever the lookup does.
template <class Call>
auto Timed(std::chrono::milliseconds* took, Call call) {
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  *took =
      std::max(*took, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  return result;
}

// Reads until want has come, as ReadUntil does, noting the longest call.
std::string ReadTimed(ModemDevice& modem, const std::string& want, std::chrono::milliseconds* took) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buffer[512];
    const long n = Timed(took, [&] { return modem.Read(buffer, sizeof buffer); });
    if (n > 0) got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) break;
    if (n <= 0) {
      pollfd p{modem.Fd(), POLLIN, 0};
      poll(&p, modem.Fd() >= 0 ? 1 : 0, 5);
    }
  }
  return got;
}

TEST(ModemLookup, ASlowLookupNeitherHoldsTheProgramNorOutlastsS7) {
  ModemDevice modem(SlowResolver(3s));
  Write(modem, "ATE0 S7=1\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0 S7=1\r" + kOk);
  std::chrono::milliseconds longest{0};
  const auto start = std::chrono::steady_clock::now();
  const std::string dial = "ATDT bbs.example.invalid:23\r";
  Timed(&longest, [&] { return modem.Write(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size()); });
  EXPECT_EQ(ReadTimed(modem, "\r\nNO ANSWER\r\n", &longest), "\r\nNO ANSWER\r\n");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms) << "S7 bounds the lookup";
  EXPECT_LT(longest, 100ms) << "a call of the modem waited for the lookup";
  // The modem takes commands again at once.
  Write(modem, "AT\r");
  EXPECT_EQ(ReadTimed(modem, kOk, &longest), kOk);
  EXPECT_LT(longest, 100ms);
}

TEST(ModemLookup, AKeyDuringTheLookupAbandonsTheDial) {
  ModemDevice modem(SlowResolver(3s));
  Write(modem, "ATE0 S7=30\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0 S7=30\r" + kOk);
  Write(modem, "ATDT bbs.example.invalid\r");
  EXPECT_EQ(ReadFor(modem, 200ms), "");
  std::chrono::milliseconds longest{0};
  const auto pressed = std::chrono::steady_clock::now();
  Timed(&longest, [&] {
    const std::uint8_t key = 'x';
    return modem.Write(&key, 1);
  });
  EXPECT_EQ(ReadTimed(modem, "\r\nNO CARRIER\r\n", &longest), "\r\nNO CARRIER\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 500ms);
  EXPECT_LT(longest, 100ms);
  EXPECT_FALSE(Carrier(modem));
  Write(modem, "AT\r");
  EXPECT_EQ(ReadUntil(modem, kOk), kOk);
}

// A name with two addresses of which the first does not answer: the second is
// tried with the time that is left, and answers.
TEST(ModemLookup, WhenTheFirstAddressDoesNotAnswerTheNextIsTriedWithinS7) {
  TelnetPeer peer{PeerOptions{}};
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  SilentPort silent;
  LookupResult two;
  two.addresses = {Loopback(silent.Port()), Loopback(peer.Port())};
  ModemDevice modem(SlowResolver(0ms, two));
  Write(modem, "ATE0 S7=4\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0 S7=4\r" + kOk);
  const auto start = std::chrono::steady_clock::now();
  Write(modem, "ATDT bbs.example.invalid\r");
  EXPECT_EQ(ReadUntil(modem, "\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
  const auto took = std::chrono::steady_clock::now() - start;
  // The first address had half of S7, the second answered at once.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
  EXPECT_TRUE(peer.WaitForConnection(kBound));
  EXPECT_TRUE(Carrier(modem));
}

TEST(ModemLookup, ANameWithoutAddressesIsNoCarrier) {
  ModemDevice modem(SlowResolver(10ms));
  Write(modem, "ATE0\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0\r" + kOk);
  Write(modem, "ATDT bbs.example.invalid\r");
  EXPECT_EQ(ReadUntil(modem, "\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

// Lookups that never end cannot pile up threads: beyond a few, a dial fails
// at once instead of starting another.
TEST(DialerLookups, AtMostAFewRunAtOnce) {
  // Lookups given up by tests before this one may still be running.
  const auto quiet = std::chrono::steady_clock::now() + kBound;
  while (TcpDialer::LookupsUnderWay() > 0 && std::chrono::steady_clock::now() < quiet) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(TcpDialer::LookupsUnderWay(), 0);
  std::vector<std::unique_ptr<TcpDialer>> dialers;
  for (int i = 0; i < TcpDialer::kMostLookups; ++i) {
    dialers.push_back(std::make_unique<TcpDialer>(SlowResolver(1500ms)));
    EXPECT_EQ(dialers.back()->Start("slow.invalid", 23, 0, 10'000'000), DialStatus::Connecting);
    EXPECT_GE(dialers.back()->Fd(), 0);
  }
  TcpDialer oneMore(SlowResolver(0ms));
  EXPECT_EQ(oneMore.Start("slow.invalid", 23, 0, 10'000'000), DialStatus::Failed);
  // Given up, they still count until their threads end; then lookups go again.
  dialers.clear();
  EXPECT_EQ(TcpDialer::LookupsUnderWay(), TcpDialer::kMostLookups);
  EXPECT_EQ(oneMore.Start("slow.invalid", 23, 0, 10'000'000), DialStatus::Failed);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (TcpDialer::LookupsUnderWay() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(oneMore.Start("slow.invalid", 23, 0, 10'000'000), DialStatus::Connecting);
  // Its lookup finds nothing.
  pollfd p{oneMore.Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(oneMore.Poll(0), DialStatus::NoSuchHost);
  EXPECT_EQ(oneMore.Fd(), -1);
}

// A telnet server that asks for an option again and again and never reads the
// answers: each request is refused, and the refusals pile up on the client's
// side once the connection holds no more of them.
class NeverReadingServer {
 public:
  explicit NeverReadingServer(std::size_t flood) : flood_(flood) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small buffers on this side, taken over by the accepted connection, so
    // that the connection itself holds little of what the client answers.
    const int small = 4096;
    setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(listen_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t length = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~NeverReadingServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  std::uint16_t Port() const { return port_; }
  bool Done() const { return done_; }
  // The client stopped taking requests for a whole second: it pushed back.
  bool Stalled() const { return stalled_; }
  std::size_t Sent() const { return sent_; }

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
      done_ = true;
      return;
    }
    const int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    std::string requests;
    for (int i = 0; i < 1365; ++i) requests += "\xFF\xFD\x42";  // IAC DO 0x42, an option no one has
    auto blockedSince = std::chrono::steady_clock::now();
    while (!stop_ && sent_ < flood_) {
      const ssize_t n = send(conn, requests.data(), requests.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
        blockedSince = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (std::chrono::steady_clock::now() - blockedSince > 1s) {
        stalled_ = true;
        break;
      }
      pollfd out{conn, POLLOUT, 0};
      poll(&out, 1, 50);
    }
    done_ = true;
    // The connection stays open, unread, until the test is over.
    while (!stop_) std::this_thread::sleep_for(10ms);
    close(conn);
  }

  std::size_t flood_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<std::size_t> sent_{0};
};

TEST(ModemBounds, AServerThatAsksAndNeverReadsCannotGrowTheModemsBuffers) {
  constexpr std::size_t kFlood = 24u << 20;
  NeverReadingServer server(kFlood);
  ModemDevice modem;
  Write(modem, "ATE0\r");
  ASSERT_EQ(ReadUntil(modem, kOk), "ATE0\r" + kOk);
  Write(modem, DialCommand(server.Port()));
  ASSERT_EQ(ReadUntil(modem, "\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
  // A small receive buffer on our side too (the kernel would let it grow to
  // megabytes), so that what the server sends reaches the modem soon.
  const int small = 65536;
  ASSERT_EQ(setsockopt(modem.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

  std::size_t most = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!server.Done() && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buffer[4096];
    const long n = modem.Read(buffer, sizeof buffer);
    most = std::max(most, modem.BufferedBytes());
    if (n <= 0) {
      pollfd p{modem.Fd(), POLLIN, 0};
      poll(&p, modem.Fd() >= 0 ? 1 : 0, 5);
    }
  }
  ASSERT_TRUE(server.Done());
  EXPECT_LE(most, ModemDevice::kWireLimit);
  EXPECT_TRUE(server.Stalled()) << "the modem read all " << server.Sent() << " bytes";
  EXPECT_LT(server.Sent(), kFlood);
  // The call is still up: the server may yet read.
  EXPECT_TRUE(modem.Online());
  EXPECT_TRUE(Carrier(modem));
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
