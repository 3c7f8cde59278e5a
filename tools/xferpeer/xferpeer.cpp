// xferpeer: runs one of our transfer engines on a serial line without the
// terminal's user interface, for tests and benchmarks against another program.
//
//   KESTREL_COM1=/dev/pts/7 xferpeer send xmodem FILE [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer receive xmodem FILE [BAUD]
//
// The program starts as the terminal does (main window, status window, the
// real serial driver on the device KESTREL_COM1 names) but draws on an
// in-memory screen. It runs in a temporary directory of its own, so that its
// settings file (baud rate, an empty modem initialisation string: nothing but
// the transfer goes on the line) touches nobody's. At the end it prints the
// status window's fields and the terminal's last lines; the exit status is 0
// when the transfer succeeded, 1 when it failed, 64 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "comm/port.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/resources.h"
#include "settings/comm_settings.h"
#include "settings/text_field.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"
#include "xfer/xmodem_receive.h"
#include "xfer/xmodem_send.h"

namespace {

using namespace kestrel;

bool SendWithXmodem(const char* path) {
  SendXmodem(path);
  char message[64] = {};
  platform::GetDlgItemText(StatusDialog, kFieldLastMessage, message, sizeof message);
  // The EOT phase ends either with the receiver's ACK or with one of these.
  const bool failedAtEnd = std::strcmp(message, "No ACK at EOT") == 0 ||
                           std::strcmp(message, "Lost Carrier...") == 0 ||
                           std::strcmp(message, "Not Able to Initiate") == 0;
  return !XmodemSend.cancelled && !failedAtEnd && XmodemSend.lastAcked >= XmodemSend.blocksInFile;
}

bool ReceiveWithXmodem(const char* path) { return ReceiveXmodem(path) == 1; }

// One row per protocol; another engine adds its row here.
struct Protocol {
  const char* name;
  bool (*send)(const char* path);
  bool (*receive)(const char* path);
};
constexpr Protocol kProtocols[] = {
    {"xmodem", SendWithXmodem, ReceiveWithXmodem},
};

void PrintStatus() {
  static const struct {
    std::int16_t id;
    const char* label;
  } kFields[] = {
      {kFieldProtocol, "Protocol"},          {kFieldFilename, "Filename"},
      {kFieldBytes, "Bytes"},                {kFieldBlockcheck, "Blockcheck"},
      {kFieldBytesTransferred, "Bytes Transferred"},
      {kFieldBlocksTransferred, "Blocks Transferred"},
      {kFieldBlocksAcknowledged, "Blocks Acknowledged"},
      {kFieldErrorCount, "Error Count"},     {kFieldLastMessage, "Last Message"},
  };
  for (const auto& field : kFields) {
    char text[128] = {};
    platform::GetDlgItemText(StatusDialog, field.id, text, sizeof text);
    std::printf("%s: %s\n", field.label, text);
  }
  const int line = Terminal.CurrentLine;
  for (int back = 3; back >= 0; --back) {
    const char* text = Terminal.LineStore[(line - back + kStoredLines) % kStoredLines];
    if (text[0] != '\0') std::printf("Terminal: %s\n", text);
  }
}

int Usage() {
  std::fprintf(stderr, "usage: xferpeer send|receive xmodem FILE [BAUD]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return Usage();
  const std::string direction = argv[1];
  if (direction != "send" && direction != "receive") return Usage();
  const Protocol* protocol = nullptr;
  for (const Protocol& p : kProtocols) {
    if (std::strcmp(p.name, argv[2]) == 0) protocol = &p;
  }
  if (protocol == nullptr) return Usage();
  const std::string path = std::filesystem::absolute(argv[3]).string();
  const long baud = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 9600;
  if (baud <= 0 || baud > 65535) return Usage();

  char dirTemplate[] = "/tmp/xferpeer-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr || chdir(dirTemplate) != 0) {
    std::perror("xferpeer: temporary directory");
    return 1;
  }
  platform::testing::UseMemoryScreen(80, 25);
  platform::SetResourceTable(&res::Resources());
  LoadSettings();
  CommSettings.line.baud = static_cast<std::uint16_t>(baud);
  SetTextField(CommSettings.initString, "");
  SaveSettings();
  if (!StartUp(1, platform::SW_SHOWNORMAL)) {
    std::fprintf(stderr, "xferpeer: the program could not start\n");
    return 1;
  }
  BeginTransfer(Instance, MainWindow);
  const bool ok = direction == "send" ? protocol->send(path.c_str()) : protocol->receive(path.c_str());
  PrintStatus();
  EndTransfer();
  ClosePort();
  std::filesystem::remove_all(dirTemplate);
  return ok ? 0 : 1;
}
