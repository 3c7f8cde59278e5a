// Kestrel as a user meets the built-in modem: the real binary in an 80x24
// terminal (tmux) with KESTREL_COM1=modem, and the test BBS on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "telnet_peer.h"

namespace {

using namespace std::chrono_literals;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::TmuxSession;

TEST(ModemEndToEnd, InitialisationDialDataAndHangUpOnTheScreen) {
  telnetpeer::PeerOptions options;
  options.banner = "Welcome to the test BBS\r\n";
  telnetpeer::TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();

  ScopedTempDir dir;
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(), {{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  std::string screen;
  // The modem echoes the initialisation string (echo is on until it is executed)
  // and answers it.
  ASSERT_TRUE(kestrel.WaitForText("\nOK", 10s, &screen)) << screen;

  kestrel.SendText("ATDT127.0.0.1:" + std::to_string(peer.Port()));
  kestrel.SendKeys({"Enter"});
  ASSERT_TRUE(kestrel.WaitForText("Welcome to the test BBS", 10s, &screen)) << screen;
  EXPECT_NE(screen.find("CONNECT"), std::string::npos) << screen;
  ASSERT_TRUE(peer.WaitForConnection(5s));

  kestrel.SendText("hello bbs");
  ASSERT_TRUE(peer.WaitForReceived(9, 5s));
  EXPECT_EQ(peer.Received(), "hello bbs");
  peer.Send("Main menu \xFF\r\n");
  ASSERT_TRUE(kestrel.WaitForText("Main menu", 5s, &screen)) << screen;

  // Phone > Hangup Phone drops DTR for two seconds.
  kestrel.SendKeys({"M-p"});
  ASSERT_TRUE(kestrel.WaitForText("Hangup Phone", 5s, &screen)) << screen;
  kestrel.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(kestrel.WaitForText("NO CARRIER", 10s, &screen)) << screen;
  EXPECT_TRUE(peer.WaitForDisconnect(5s));
}

// After a program such as sx has ended, telnetd sends a Synch before the
// prompt. The prompt shows, and nothing of the Synch: its Data Mark (0xF2)
// would be drawn as the code page's '≥'.
TEST(ModemEndToEnd, AServersSynchLeavesNoGlyphBeforeThePrompt) {
  telnetpeer::TelnetPeer peer(telnetpeer::PeerOptions{});
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ScopedTempDir dir;
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(), {{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  std::string screen;
  ASSERT_TRUE(kestrel.WaitForText("\nOK", 10s, &screen)) << screen;
  kestrel.SendText("ATDT127.0.0.1:" + std::to_string(peer.Port()));
  kestrel.SendKeys({"Enter"});
  ASSERT_TRUE(kestrel.WaitForText("CONNECT", 10s, &screen)) << screen;
  ASSERT_TRUE(peer.WaitForConnection(5s));

  for (const auto urgent : {telnetpeer::TelnetPeer::UrgentByte::Iac, telnetpeer::TelnetPeer::UrgentByte::DataMark}) {
    const std::string prompt = urgent == telnetpeer::TelnetPeer::UrgentByte::Iac ? "user@bbs:~$" : "user@bbs:/tmp$";
    peer.Send("\r\n");
    peer.SendSynch(urgent);
    peer.Send(prompt);
    ASSERT_TRUE(kestrel.WaitForText(prompt, 5s, &screen)) << screen;
  }
  EXPECT_EQ(screen.find("\u2265"), std::string::npos) << screen;
}

// A dialing directory whose entry 1 is the test BBS at 2400 baud, 8N1, written
// as the program keeps it: 50 records of 51 bytes.
std::string DirectoryWithBbs(std::uint16_t port) {
  std::string file(50 * 51, '\0');
  const std::string service = "Test BBS";
  const std::string phone = "127.0.0.1:" + std::to_string(port);
  std::memcpy(&file[0], service.data(), service.size());
  std::memcpy(&file[25], phone.data(), phone.size());
  file[44] = static_cast<char>(2400 & 0xFF);
  file[45] = static_cast<char>(2400 >> 8);
  file[46] = 8;  // data bits; parity, echo, stop bits and Xon/Xoff stay 0
  return file;
}

TEST(ModemEndToEnd, DirectoryDialReachesTheTestBbs) {
  telnetpeer::PeerOptions options;
  options.banner = "Welcome to the directory BBS\r\n";
  telnetpeer::TelnetPeer peer(options);
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  ASSERT_LE(("127.0.0.1:" + std::to_string(peer.Port())).size(), 18u);  // the phone field's room

  ScopedTempDir dir;
  kestrel::testing::WriteFileBytes(dir.path() + "/KESTREL.DIR", DirectoryWithBbs(peer.Port()));
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(), {{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}});
  std::string screen;
  ASSERT_TRUE(kestrel.WaitForText("\nOK", 10s, &screen)) << screen;

  // Phone > Dial A Number..., entry 1, Dial.
  kestrel.SendKeys({"M-p"});
  ASSERT_TRUE(kestrel.WaitForText("Dial A Number", 5s, &screen)) << screen;
  kestrel.SendKeys({"Enter"});
  ASSERT_TRUE(kestrel.WaitForText("Phone Number Directory", 5s, &screen)) << screen;
  EXPECT_NE(screen.find("Test BBS"), std::string::npos) << screen;
  kestrel.SendKeys({"Up", "Enter"});
  ASSERT_TRUE(kestrel.WaitForText("Welcome to the directory BBS", 10s, &screen)) << screen;
  // The entry's 2400 baud became the line's rate, and CONNECT says so.
  EXPECT_NE(screen.find("CONNECT 2400"), std::string::npos) << screen;
  EXPECT_TRUE(peer.Connected());
}

}  // namespace
