// xferpeer: runs one of our transfer engines on a serial line without the
// terminal's user interface, for tests and benchmarks against another program.
//
//   KESTREL_COM1=/dev/pts/7 xferpeer send xmodem FILE [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer receive xmodem FILE [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer send sealink FILE... [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer receive sealink DIR [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer send zmodem|ymodem FILE... [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer receive zmodem|ymodem DIR [BAUD]
//   KESTREL_COM1=/dev/pts/7 xferpeer --escape-controls --resume send|receive zmodem ...
//   KESTREL_COM1=modem xferpeer --dial 127.0.0.1:2323 send|receive ...
//   KESTREL_COM1=/dev/pts/7 xferpeer --settle send|receive ...
//
// With --dial the line is a modem: the program dials the number (ATDT) and
// waits for CONNECT before the transfer, so that a transfer can go through
// the built-in modem to a test BBS.
//
// A SEAlink, ZMODEM or YMODEM send is one batch of all the files named; a
// receive takes a whole batch into DIR, each file under the name its sender
// announces. --escape-controls has ZMODEM escape every control character both
// ways; --resume has it offer (send) or honour (receive) resuming. The
// last argument is the baud rate when it is all digits, so a file whose name
// is all digits is given with a directory part ("./1200").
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
#include <vector>

#include "app/main_window.h"
#include "comm/port.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "core/line_settings.h"
#include "core/text_field.h"
#include "platform/win/testing.h"
#include "platform/windows.h"
#include "res/resources.h"
#include "settings/settings_file.h"
#include "term/terminal.h"
#include "xfer/program_line.h"
#include "xfer/sealink_receive.h"
#include "xfer/sealink_send.h"
#include "xfer/transfer_frame.h"
#include "xfer/xmodem_receive.h"
#include "xfer/xmodem_send.h"
#include "xfer/ymodem_receive.h"
#include "xfer/ymodem_send.h"
#include "xfer/zmodem_receive.h"
#include "xfer/zmodem_send.h"

namespace {

using namespace kestrel;

// The engines run on the program's own line: the port, the status window and
// the terminal, as from the menus.
ProgramLine Line;
bool EscapeControls = false;
bool Resume = false;

bool ReceiveWithXmodem(const std::vector<std::string>& paths) { return ReceiveXmodem(Line, paths.front().c_str()); }

bool SendWithXmodem(const std::vector<std::string>& paths) { return SendXmodem(Line, paths.front().c_str()); }

std::string LastMessage() {
  char message[64] = {};
  platform::GetDlgItemText(StatusDialog, kFieldLastMessage, message, sizeof message);
  return message;
}

// Every file of the batch, then the batch's end; true when each file ended
// with the receiver's confirmation and so did the end of the batch.
bool SendWithSealink(const std::vector<std::string>& paths) {
  bool allSent = true;
  for (const std::string& path : paths) {
    bool stopped = false;
    if (!SendSealinkFile(Line, path.c_str(), &stopped)) allSent = false;
    std::printf("Sent %s: %s\n", path.c_str(), LastMessage().c_str());
    // The receiver has been told to stop: no further file, no end of the batch.
    if (stopped) return false;
  }
  return SendSealinkFile(Line, nullptr) && allSent;
}

// Files until the batch is over, received into the directory paths names.
// The batch is over either at its end, an EOT where a header is expected,
// which the receiver answers with "ACK EOT", or at a failure.
bool ReceiveWithSealink(const std::vector<std::string>& paths) {
  if (chdir(paths.front().c_str()) != 0) {
    std::perror("xferpeer: the receiving directory");
    return false;
  }
  int files = 0;
  while (ReceiveSealinkFile(Line)) ++files;
  std::printf("Files received: %d\n", files);
  return LastMessage() == "ACK EOT";
}

bool EnterReceivingDirectory(const std::vector<std::string>& paths) {
  if (chdir(paths.front().c_str()) == 0) return true;
  std::perror("xferpeer: the receiving directory");
  return false;
}

bool SendWithZmodem(const std::vector<std::string>& paths) {
  ZmodemSendOptions options;
  options.escapeControls = EscapeControls;
  options.resume = Resume;
  return SendZmodem(Line, paths, options);
}

bool ReceiveWithZmodem(const std::vector<std::string>& paths) {
  if (!EnterReceivingDirectory(paths)) return false;
  ZmodemReceiveOptions options;
  options.escapeControls = EscapeControls;
  options.resume = Resume;
  return ReceiveZmodem(Line, options);
}

bool SendWithYmodem(const std::vector<std::string>& paths) { return SendYmodem(Line, paths); }

bool ReceiveWithYmodem(const std::vector<std::string>& paths) {
  return EnterReceivingDirectory(paths) && ReceiveYmodem(Line);
}

// One row per protocol; another engine adds its row here. batch: the protocol
// takes several files at once.
struct Protocol {
  const char* name;
  bool batch;
  bool (*send)(const std::vector<std::string>& paths);
  bool (*receive)(const std::vector<std::string>& paths);
};
constexpr Protocol kProtocols[] = {
    {"xmodem", false, SendWithXmodem, ReceiveWithXmodem},
    {"sealink", true, SendWithSealink, ReceiveWithSealink},
    {"zmodem", true, SendWithZmodem, ReceiveWithZmodem},
    {"ymodem", true, SendWithYmodem, ReceiveWithYmodem},
};

void PrintStatus() {
  static const struct {
    std::int16_t id;
    const char* label;
  } kFields[] = {
      {kFieldProtocol, "Protocol"},
      {kFieldFilename, "Filename"},
      {kFieldBytes, "Bytes"},
      {kFieldBlockcheck, "Blockcheck"},
      {kFieldBytesTransferred, "Bytes Transferred"},
      {kFieldBlocksTransferred, "Blocks Transferred"},
      {kFieldBlocksAcknowledged, "Blocks Acknowledged"},
      {kFieldErrorCount, "Error Count"},
      {kFieldLastMessage, "Last Message"},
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
  std::fprintf(stderr,
               "usage: xferpeer send|receive xmodem FILE [BAUD]\n"
               "       xferpeer send sealink|zmodem|ymodem FILE... [BAUD]\n"
               "       xferpeer receive sealink|zmodem|ymodem DIR [BAUD]\n"
               "       xferpeer [--settle] [--dial NUMBER] [--escape-controls] [--resume]\n"
               "                send|receive ...\n");
  return 64;
}

// With --settle, bytes already on the line when the program starts belong to
// no transfer: a terminal at the other end sends its modem initialisation
// string when it starts, and a sender would count those bytes against the
// receiver's start. They are read and dropped until the line has been quiet
// for 200 ms (for five seconds at most, so that a chattering line does not
// hold us). Not the default: a receiver's first start request, dropped so,
// is repeated only seconds later, which would distort timed runs.
void DropEarlyBytes() {
  const std::int32_t limit = DeadlineAfter(5000);
  while (ReadByteTimed(200) >= 0 && DeadlinePassed(limit) == 0) {
  }
}

// Writes a command to the modem and reads its answers until one of them
// holds want; false when none did within the time limit.
bool ModemCommand(const std::string& command, const char* want, std::uint16_t limitMs) {
  platform::WriteComm(PortId, command.data(), static_cast<std::int16_t>(command.size()));
  std::string answer;
  const std::int32_t limit = DeadlineAfter(limitMs);
  while (DeadlinePassed(limit) == 0) {
    const std::int16_t c = ReadByteTimed(MsUntil(limit));
    if (c < 0) continue;
    answer += static_cast<char>(c);
    // A result code is whole at its line end.
    if (c == '\n' && answer.find(want) != std::string::npos) return true;
    if (c == '\n' && (answer.find("NO CARRIER") != std::string::npos || answer.find("ERROR") != std::string::npos ||
                      answer.find("BUSY") != std::string::npos)) {
      break;
    }
  }
  std::fprintf(stderr, "xferpeer: \"%s\" answered \"%s\"\n", command.c_str(), answer.c_str());
  return false;
}

bool Dial(const std::string& number) {
  return ModemCommand("ATE0 V1\r", "OK", 5000) && ModemCommand("ATDT" + number + "\r", "CONNECT", 30000);
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dialNumber;
  bool settle = false;
  while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    if (std::strcmp(argv[1], "--settle") == 0) {
      settle = true;
      argc -= 1;
      argv += 1;
    } else if (std::strcmp(argv[1], "--escape-controls") == 0) {
      EscapeControls = true;
      argc -= 1;
      argv += 1;
    } else if (std::strcmp(argv[1], "--resume") == 0) {
      Resume = true;
      argc -= 1;
      argv += 1;
    } else if (std::strcmp(argv[1], "--dial") == 0 && argc > 2) {
      dialNumber = argv[2];
      argc -= 2;
      argv += 2;
    } else {
      return Usage();
    }
  }
  if (argc < 4) return Usage();
  const std::string direction = argv[1];
  if (direction != "send" && direction != "receive") return Usage();
  const Protocol* protocol = nullptr;
  for (const Protocol& p : kProtocols) {
    if (std::strcmp(p.name, argv[2]) == 0) protocol = &p;
  }
  if (protocol == nullptr) return Usage();
  int lastPath = argc - 1;
  long baud = 9600;
  if (argc > 4 && AllDigits(argv[argc - 1])) {
    baud = std::strtol(argv[argc - 1], nullptr, 10);
    --lastPath;
  }
  // Rates above 65535 (115200, 230400) are held in the settings in a form of their own.
  if (baud <= 0 || StoredBaud(static_cast<std::uint32_t>(baud)) == 0) return Usage();
  const bool severalPaths = lastPath > 3;
  if (severalPaths && !(protocol->batch && direction == "send")) return Usage();
  // The program works in a temporary directory of its own: the paths are
  // taken relative to where it was started.
  std::vector<std::string> paths;
  for (int i = 3; i <= lastPath; ++i) paths.push_back(std::filesystem::absolute(argv[i]).string());

  char dirTemplate[] = "/tmp/xferpeer-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr || chdir(dirTemplate) != 0) {
    std::perror("xferpeer: temporary directory");
    return 1;
  }
  platform::testing::UseMemoryScreen(80, 25);
  platform::SetResourceTable(&res::Resources());
  LoadSettings();
  CommSettings.line.baud = StoredBaud(static_cast<std::uint32_t>(baud));
  SetTextField(CommSettings.initString, "");
  SaveSettings();
  if (!StartUp(1, platform::SW_SHOWNORMAL)) {
    std::fprintf(stderr, "xferpeer: the program could not start\n");
    return 1;
  }
  if (!dialNumber.empty() && !Dial(dialNumber)) {
    ClosePort();
    std::filesystem::remove_all(dirTemplate);
    return 1;
  }
  if (settle) DropEarlyBytes();
  BeginTransfer(Instance, MainWindow);
  const bool ok = direction == "send" ? protocol->send(paths) : protocol->receive(paths);
  PrintStatus();
  EndTransfer();
  ClosePort();
  std::filesystem::remove_all(dirTemplate);
  return ok ? 0 : 1;
}
