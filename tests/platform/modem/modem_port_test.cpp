// The built-in modem as the program reaches it: through the communications
// driver's calls on COM1 or COM2, chosen by KESTREL_COMn=modem or taken when the
// port's default device cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/comm/api.h"
#include "platform/comm/port_record.h"
#include "platform/comm/registry.h"
#include "platform/comm/tty_device.h"
#include "platform/core/notes.h"
#include "telnet_peer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Longest wait for one expected answer or peer event. A ReadUntil that misses its text returns
// after this with what did arrive, so the comparison fails and shows it.
constexpr auto kBound = 5s;

// Sets or clears an environment variable for one test, and puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied into a string because a later setenv or unsetenv may invalidate getenv's pointer. An
    // unset variable leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Polls the port until the collected text ends with want, and returns all of it, echo included, so
// callers can compare the whole exchange.
std::string ReadUntil(std::int16_t id, const std::string& want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    COMSTAT stat{};
    GetCommError(id, &stat);
    char buffer[82];
    const std::int16_t n = ReadComm(id, buffer, sizeof buffer);
    // A zero or negative count adds nothing; cast to size_t, a negative one would become a huge
    // length.
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    // The size test comes first because the unsigned subtraction would wrap while got is shorter
    // than want.
    if (got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) break;
  }
  return got;
}

void Type(std::int16_t id, const std::string& text) {
  ASSERT_EQ(WriteComm(id, text.data(), static_cast<std::int16_t>(text.size())), static_cast<std::int16_t>(text.size()));
}

// Reads COM1's modem status register directly: base 0x3F8 plus 6.
bool CarrierOnCom1() { return (ReadIoPort(0x3FE) & kModemDcd) != 0; }

void Configure(std::int16_t id, const char* mode) {
  DCB dcb{};
  ASSERT_EQ(BuildCommDCB(mode, &dcb), 0);
  dcb.Id = static_cast<BYTE>(id);
  ASSERT_EQ(SetCommState(&dcb), 0);
}

TEST(ModemPort, TargetModemOnCom1CallsAndHangsUpByDtr) {
  telnetpeer::TelnetPeer peer(telnetpeer::PeerOptions{});
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ScopedVariable variable("KESTREL_COM1", "modem");
  const std::int16_t id = OpenComm("COM1", 2048, 1024);
  ASSERT_EQ(id, 0);
  PortRecord record;
  ASSERT_TRUE(GetPortRecord(id, &record));
  EXPECT_EQ(record.device, "built-in modem");
  // 12 is the short form of 1200 baud, the rate CONNECT reports below.
  Configure(id, "COM1:12,N,8,1");

  Type(id, "ATE0 S7=60 S11=55 V1 X4 &D2\r");
  // The command itself is still echoed, since E0 acts only once the line is executed; later
  // replies come without echo.
  EXPECT_EQ(ReadUntil(id, "\r\nOK\r\n"), "ATE0 S7=60 S11=55 V1 X4 &D2\r\r\nOK\r\n");
  EXPECT_FALSE(CarrierOnCom1());

  Type(id, "ATDT127.0.0.1:" + std::to_string(peer.Port()) + "\r");
  EXPECT_EQ(ReadUntil(id, "\r\nCONNECT 1200\r\n"), "\r\nCONNECT 1200\r\n");
  EXPECT_TRUE(CarrierOnCom1());
  ASSERT_TRUE(peer.WaitForConnection(kBound));
  // 0xFF is Telnet's IAC and has to be escaped on the wire; the peer should count it once, 5 + 1 =
  // 6 bytes.
  Type(id, "hello\xFF");
  ASSERT_TRUE(peer.WaitForReceived(6, kBound));
  EXPECT_EQ(peer.Received(), "hello\xFF");

  // The program's hang-up: DTR low, then high again.
  EXPECT_EQ(EscapeCommFunction(id, CLRDTR), 0);
  // Waiting here keeps DTR low until the modem has reacted, as &D2 asked.
  EXPECT_EQ(ReadUntil(id, "\r\nNO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(CarrierOnCom1());
  EXPECT_EQ(EscapeCommFunction(id, SETDTR), 0);
  EXPECT_TRUE(peer.WaitForDisconnect(kBound));
  Type(id, "AT\r");
  // No echo here, so E0 outlasted the hang-up.
  EXPECT_EQ(ReadUntil(id, "\r\nOK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(CloseComm(id), 0);
}

TEST(ModemPort, StandsInWhenNothingIsConfiguredAndTheDefaultPortFails) {
  ScopedVariable variable("KESTREL_COM2", nullptr);
  if (OpenTty("COM2", DevicePathFor("COM2")).error == 0) {
    GTEST_SKIP() << DevicePathFor("COM2") << " opens on this machine: no fallback to see";
  }
  // Emptied so that a match below can only come from this OpenComm.
  SetMenuBarNote("");
  const std::int16_t id = OpenComm("COM2", 2048, 1024);
  ASSERT_EQ(id, 1);
  PortRecord record;
  ASSERT_TRUE(GetPortRecord(id, &record));
  EXPECT_EQ(record.device, "built-in modem");
  EXPECT_NE(MenuBarNote().find("COM2: built-in modem"), std::string::npos) << MenuBarNote();
  Type(id, "AT\r");
  // Echo is on in a fresh modem: "AT\r", then the reply.
  EXPECT_EQ(ReadUntil(id, "\r\nOK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(CloseComm(id), 0);
}

TEST(ModemPort, ConfiguredDeviceThatFailsIsNotReplaced) {
  ScopedVariable variable("KESTREL_COM2", "/nonexistent/kestrel-test-tty");
  SetMenuBarNote("");
  EXPECT_LT(OpenComm("COM2", 2048, 1024), 0);
  EXPECT_EQ(MenuBarNote().find("built-in modem"), std::string::npos) << MenuBarNote();
}

}  // namespace
}  // namespace platform
