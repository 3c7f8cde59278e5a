// Kestrel as a user meets the built-in modem: the real binary in an 80x24
// terminal (tmux) with KESTREL_COM1=modem, and the test BBS on the loopback.
#include <gtest/gtest.h>

#include <chrono>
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
  TmuxSession kestrel({KESTREL_BINARY}, dir.path(),
                      {{"KESTREL_COM1", "modem"}, {"KESTREL_RUNTIME_DIR", dir.path()}});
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

}  // namespace
