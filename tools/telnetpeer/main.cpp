// telnetpeer: a test BBS on 127.0.0.1 for the built-in modem.
//
//   telnetpeer [--port N] [--raw] [--echo] [--banner TEXT] [--exec COMMAND] [--once]
//
// Prints "listening on 127.0.0.1:PORT" once it listens, then serves connections
// one at a time until interrupted (or, with --once, until the first has ended).
// --exec runs COMMAND with /bin/sh -c for each connection, its standard input
// and output joined to the connection's data: "--exec 'sx file'" sends a file
// by XMODEM, "--exec 'rx -c file'" receives one.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "telnet_peer.h"

namespace {

volatile sig_atomic_t stopSignal = 0;
void OnSignal(int) { stopSignal = 1; }

int Usage() {
  std::fprintf(stderr, "usage: telnetpeer [--port N] [--raw] [--echo] [--banner TEXT] [--exec COMMAND] [--once]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  telnetpeer::PeerOptions options;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--raw") {
      options.telnet = false;
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--once") {
      once = true;
    } else if (arg == "--port" && hasValue) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) return Usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--banner" && hasValue) {
      options.banner = argv[++i];
    } else if (arg == "--exec" && hasValue) {
      options.command = argv[++i];
    } else {
      return Usage();
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  telnetpeer::TelnetPeer peer(options);
  if (!peer.Listening()) {
    std::fprintf(stderr, "telnetpeer: %s\n", peer.Error().c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(peer.Port()));
  std::fflush(stdout);
  while (!stopSignal) {
    usleep(100'000);
    if (once && peer.Connections() > 0 && !peer.Connected()) break;
  }
  return 0;
}
