// The transfer commands as a user gives them: the real binary in an 80x24
// terminal (tmux), its COM1 a pty of the line simulator, the far end lrzsz
// (XMODEM, ZMODEM, YMODEM, on pipes) or our own engines in xferpeer
// (SEAlink, WXmodem, on a pty); ZMODEM also started by the far sender alone.
// The test types into the file dialogs, answers the "Merlin" question, reads
// the status window while the transfer runs, and checks the files and that
// the program is back at its menus afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "line_simulator.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileBytes;
using testing::ScopedTempDir;
using testing::ShellQuote;
using testing::TmuxSession;
using testing::WriteFileBytes;

// Fast enough to keep the tests short, slow enough that a 48 KiB file takes
// many screen captures: the status window is read while blocks go across.
constexpr unsigned kBaud = 19200;
constexpr std::size_t kBigFile = 48 * 1024;

bool HaveLrzsz() { return std::system("command -v sx >/dev/null 2>&1 && command -v rx >/dev/null 2>&1") == 0; }

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string PaddedToBlock(const std::string& data) {
  return data + std::string((128 - data.size() % 128) % 128, '\x1A');
}

// The value shown after a status window label, or nothing when the label is
// not on the screen.
std::optional<std::string> StatusField(const std::string& screen, const std::string& label) {
  const auto at = screen.find(label + ":");
  if (at == std::string::npos) return std::nullopt;
  // The value ends at two spaces running or at the window's edge.
  const auto start = at + label.size() + 2;
  const auto end = std::min(screen.find("  ", start), screen.find("║", start));
  return start >= screen.size() || end <= start ? std::string() : screen.substr(start, end - start);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

long BlocksShown(const std::string& screen) {
  const auto field = StatusField(screen, "Blocks Transferred");
  if (!field || field->empty()) return -1;
  return std::strtol(field->c_str(), nullptr, 10);
}

// xferpeer on the far pty, started once the program is up so that nothing
// but the transfer meets it on the line.
class FarProgram {
 public:
  FarProgram(const std::string& directory, const std::string& tty, const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((directory + "/xferpeer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("KESTREL_COM1", tty.c_str(), 1);
      std::vector<char*> argv;
      static std::string program = XFERPEER_BINARY;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~FarProgram() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Its exit status, or -1 when it has not ended within the bound.
  int Wait(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class TransferMenusEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    kestrel_.reset();
    if (line_) {
      line_->stop();
      line_->wait();
    }
  }

  // farCommand empty: the far end is a pty for xferpeer; otherwise lrzsz run
  // in the far directory on the line simulator's pipes.
  void Start(const std::string& farCommand) {
    linesim::Config config;
    config.baud = kBaud;
    config.endpoint[0] = linesim::Endpoint::pty();
    config.endpoint[1] =
        farCommand.empty()
            ? linesim::Endpoint::pty()
            : linesim::Endpoint::shell("cd " + ShellQuote(far_.path()) + " && exec " + farCommand + " 2>/dev/null");
    config.timeoutMs = 240000;
    line_ = std::make_unique<linesim::LineSimulator>(config);
    line_->start();
    kestrel_ = std::make_unique<TmuxSession>(
        std::vector<std::string>{KESTREL_BINARY}, here_.path(),
        std::map<std::string, std::string>{{"KESTREL_COM1", line_->slavePath(linesim::Side::A)},
                                           {"KESTREL_RUNTIME_DIR", here_.path()}});
    std::string screen;
    ASSERT_TRUE(kestrel_->WaitForText("ATE0 S7=60", 15s, &screen)) << screen;
  }

  // --settle: the program's modem initialisation string, sent at its start,
  // waits on the far pty and is no part of the transfer.
  std::unique_ptr<FarProgram> StartXferpeer(std::vector<std::string> args) {
    args.insert(args.begin(), "--settle");
    return std::make_unique<FarProgram>(far_.path(), line_->slavePath(linesim::Side::B), args);
  }

  void OpenMenu(const std::string& key, const std::string& item) {
    std::string screen;
    kestrel_->SendKeys({key});
    // The popup's two items: an earlier outcome line ("WXmodem download of
    // ...") holds "Xmodem" already, but never "Sealink" (it says "SEAlink").
    ASSERT_TRUE(kestrel_->WaitFor(
        [](const std::string& s) {
          return s.find("Sealink") != std::string::npos && s.find("Xmodem") != std::string::npos;
        },
        5s, &screen))
        << screen;
    kestrel_->SendKeys({item});
  }

  // Watches the status window while the transfer runs: the protocol and file
  // name shown, and the block count seen rising.
  void WatchProgress(const std::string& protocol, const std::string& filename) {
    std::string screen;
    ASSERT_TRUE(kestrel_->WaitFor([](const std::string& s) { return BlocksShown(s) > 0; }, 90s, &screen)) << screen;
    EXPECT_EQ(StatusField(screen, "Protocol").value_or("?"), protocol) << screen;
    EXPECT_EQ(StatusField(screen, "Filename").value_or("?"), filename) << screen;
    const long first = BlocksShown(screen);
    ASSERT_TRUE(kestrel_->WaitFor([first](const std::string& s) { return BlocksShown(s) > first; }, 60s, &screen))
        << "the block count stayed at " << first << "\n"
        << screen;
  }

  // The status window closed, and the menus answer again.
  void ExpectBackAtTheMenus(std::chrono::seconds bound) {
    std::string screen;
    ASSERT_TRUE(kestrel_->WaitFor([](const std::string& s) { return s.find("Last Message:") == std::string::npos; },
                                  bound, &screen))
        << screen;
    OpenMenu("M-d", "Escape");
  }

  ScopedTempDir here_;  // the program's current directory
  ScopedTempDir far_;   // the far end's
  std::unique_ptr<linesim::LineSimulator> line_;
  std::unique_ptr<TmuxSession> kestrel_;
};

// Download > Xmodem into a file that exists: the "Merlin" question is first
// answered No (nothing happens, the file stays), then Yes.
struct DownloadXmodemCase {
  const char* name;
  bool lrzsz;  // sx, else our WXmodem sender
  const char* protocol;
  const char* agreed;  // as the outcome line names it
};

class DownloadXmodem : public TransferMenusEndToEnd, public ::testing::WithParamInterface<DownloadXmodemCase> {};

TEST_P(DownloadXmodem, IntoAnExistingFileAfterTheReplaceQuestion) {
  if (GetParam().lrzsz && !HaveLrzsz()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed; ./check installs it";
  const std::string data = RandomBytes(kBigFile + 77, 6);
  WriteFileBytes(far_.path() + "/out.bin", data);
  WriteFileBytes(here_.path() + "/got.bin", "old contents");
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().lrzsz ? "sx -q out.bin" : ""));
  std::unique_ptr<FarProgram> far;
  if (!GetParam().lrzsz) far = StartXferpeer({"send", "xmodem", "out.bin", std::to_string(kBaud)});

  std::string screen;
  for (const char* answer : {"n", "y"}) {
    OpenMenu("M-d", "x");
    ASSERT_TRUE(kestrel_->WaitForText("Receive File Name As:", 5s, &screen)) << screen;
    kestrel_->SendText("got.bin");
    kestrel_->SendKeys({"Enter"});
    ASSERT_TRUE(kestrel_->WaitForText("Merlin", 5s, &screen)) << screen;
    EXPECT_NE(screen.find("Replace Existing"), std::string::npos) << screen;
    EXPECT_NE(screen.find(here_.path() + "/got.bin?"), std::string::npos) << screen;
    kestrel_->SendText(answer);
    if (answer[0] == 'n') {
      ASSERT_TRUE(
          kestrel_->WaitFor([](const std::string& s) { return s.find("Merlin") == std::string::npos; }, 5s, &screen))
          << screen;
      EXPECT_EQ(screen.find("Last Message:"), std::string::npos) << "No started a transfer\n" << screen;
      EXPECT_EQ(ReadFileBytes(here_.path() + "/got.bin"), "old contents");
    }
  }
  ASSERT_NO_FATAL_FAILURE(WatchProgress(GetParam().protocol, "got.bin"));
  // The outcome line names the file and its size, whole blocks.
  const std::string outcome = std::string(GetParam().agreed) +
                              " download of got.bin: " + std::to_string(PaddedToBlock(data).size()) + " bytes in ";
  ASSERT_TRUE(kestrel_->WaitForText(outcome, 120s, &screen)) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex(outcome + R"(\d+\.\d s \(\d+ bytes/s\))"))) << screen;
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(120s));
  const std::string got = ReadFileBytes(here_.path() + "/got.bin");
  EXPECT_EQ(got.size(), PaddedToBlock(data).size());
  EXPECT_TRUE(got == PaddedToBlock(data)) << "the received file differs";
  if (far) {
    EXPECT_EQ(far->Wait(30s), 0) << ReadFileBytes(far_.path() + "/xferpeer.log");
  }
}

INSTANTIATE_TEST_SUITE_P(FarEnds, DownloadXmodem,
                         ::testing::Values(DownloadXmodemCase{"FromSx", true, "Xmodem", "XMODEM-CRC"},
                                           DownloadXmodemCase{"FromOurWxmodem", false, "WXmodem", "WXmodem"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TransferMenusEndToEnd, UploadXmodemToRx) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz (sx, rx) is not installed; ./check installs it";
  const std::string data = RandomBytes(kBigFile + 5, 7);
  WriteFileBytes(here_.path() + "/up.bin", data);
  ASSERT_NO_FATAL_FAILURE(Start("rx -q -c in.bin"));

  std::string screen;
  OpenMenu("M-u", "x");
  ASSERT_TRUE(kestrel_->WaitForText("Send File Name:", 5s, &screen)) << screen;
  kestrel_->SendText("up.bin");
  kestrel_->SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WatchProgress("XMODEM", "up.bin"));
  EXPECT_EQ(StatusField(kestrel_->Capture(), "Blockcheck").value_or("?"), "CRC");
  ASSERT_TRUE(kestrel_->WaitForText("XMODEM-CRC upload of up.bin: " + std::to_string(data.size()) + " bytes in ", 120s,
                                    &screen))
      << screen;
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(120s));
  const std::string got = ReadFileBytes(far_.path() + "/in.bin");
  EXPECT_EQ(got.size(), PaddedToBlock(data).size());
  EXPECT_TRUE(got == PaddedToBlock(data)) << "the received file differs";
}

TEST_F(TransferMenusEndToEnd, UploadSealinkTwoFilesPickedByName) {
  const std::string big = RandomBytes(kBigFile + 3, 8);
  const std::string small = RandomBytes(300, 9);
  WriteFileBytes(here_.path() + "/big.bin", big);
  WriteFileBytes(here_.path() + "/small.dat", small);
  ASSERT_NO_FATAL_FAILURE(Start(""));

  std::string screen;
  OpenMenu("M-u", "s");
  ASSERT_TRUE(kestrel_->WaitForText("Files in", 5s, &screen)) << screen;
  // Each name typed and entered joins the pick list with its full path, of
  // which the list shows the beginning.
  const std::string pickRow = "│" + (here_.path() + "/").substr(0, 24);
  std::size_t picked = 0;
  for (const char* name : {"big.bin", "small.dat"}) {
    kestrel_->SendKeys(std::vector<std::string>(12, "BSpace"));
    kestrel_->SendText(name);
    kestrel_->SendKeys({"Enter"});
    ++picked;
    ASSERT_TRUE(kestrel_->WaitFor([&](const std::string& s) { return CountOf(s, pickRow) == picked; }, 5s, &screen))
        << screen;
  }
  kestrel_->SendKeys({"M-s"});
  // Until a receiver answers, the status window tells what waits.
  ASSERT_TRUE(kestrel_->WaitFor(
      [](const std::string& s) {
        return StatusField(s, "Last Message") == "Waiting..." && StatusField(s, "Filename") == "big.bin";
      },
      10s, &screen))
      << screen;
  const auto far = StartXferpeer({"receive", "sealink", ".", std::to_string(kBaud)});
  ASSERT_NO_FATAL_FAILURE(WatchProgress("Sealink", "big.bin"));
  ASSERT_TRUE(kestrel_->WaitForText(
      "SEAlink upload batch: 2 of 2 files, " + std::to_string(big.size() + small.size()) + " bytes in ", 120s, &screen))
      << screen;
  EXPECT_NE(screen.find("SEAlink upload of big.bin: " + std::to_string(big.size()) + " bytes in "), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("SEAlink upload of small.dat: 300 bytes in "), std::string::npos) << screen;
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(120s));
  EXPECT_EQ(far->Wait(30s), 0) << ReadFileBytes(far_.path() + "/xferpeer.log");
  EXPECT_TRUE(ReadFileBytes(far_.path() + "/big.bin") == big) << "big.bin differs";
  EXPECT_EQ(ReadFileBytes(far_.path() + "/small.dat"), small);
}

TEST_F(TransferMenusEndToEnd, DownloadSealinkABatchIntoTheCurrentDirectory) {
  const std::string big = RandomBytes(kBigFile + 11, 10);
  const std::string small = RandomBytes(1, 11);
  WriteFileBytes(far_.path() + "/first.bin", big);
  WriteFileBytes(far_.path() + "/second.txt", small);
  ASSERT_NO_FATAL_FAILURE(Start(""));
  const auto far = StartXferpeer({"send", "sealink", "first.bin", "second.txt", std::to_string(kBaud)});

  OpenMenu("M-d", "s");
  ASSERT_NO_FATAL_FAILURE(WatchProgress("Sealink", "first.bin"));
  std::string screen;
  ASSERT_TRUE(kestrel_->WaitForText(
      "SEAlink download batch: 2 files, " + std::to_string(big.size() + small.size()) + " bytes in ", 120s, &screen))
      << screen;
  EXPECT_NE(screen.find("SEAlink download of first.bin: " + std::to_string(big.size()) + " bytes in "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("SEAlink download of second.txt: 1 byte in "), std::string::npos) << screen;
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(120s));
  EXPECT_EQ(far->Wait(30s), 0) << ReadFileBytes(far_.path() + "/xferpeer.log");
  EXPECT_TRUE(ReadFileBytes(here_.path() + "/first.bin") == big) << "first.bin differs";
  EXPECT_EQ(ReadFileBytes(here_.path() + "/second.txt"), small);
}

// Download > Xmodem with nothing at the far end but a recorder of what
// arrives: Escape three seconds into the negotiation closes the status window
// at once, the far end gets the cancel sequence, the terminal says the
// download was cancelled, and no file is left.
TEST_F(TransferMenusEndToEnd, DownloadXmodemStoppedWithEscape) {
  ASSERT_NO_FATAL_FAILURE(Start("cat > seen.bin"));
  std::string screen;
  OpenMenu("M-d", "x");
  ASSERT_TRUE(kestrel_->WaitForText("Receive File Name As:", 5s, &screen)) << screen;
  kestrel_->SendText("got.bin");
  kestrel_->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel_->WaitFor([](const std::string& s) { return StatusField(s, "Last Message") == "Trying WXmodem"; },
                                10s, &screen))
      << screen;
  EXPECT_NE(screen.find("Esc cancels"), std::string::npos) << screen;
  std::this_thread::sleep_for(3s);
  const auto pressed = std::chrono::steady_clock::now();
  kestrel_->SendKeys({"Escape"});
  ASSERT_TRUE(kestrel_->WaitFor([](const std::string& s) { return s.find("Last Message:") == std::string::npos; }, 20s,
                                &screen))
      << screen;
  const auto closedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  std::printf("the status window closed %lld ms after Escape\n", static_cast<long long>(closedAfter.count()));
  ASSERT_TRUE(kestrel_->WaitForText("XMODEM download of got.bin failed: Cancelled", 10s, &screen)) << screen;
  EXPECT_FALSE(std::filesystem::exists(here_.path() + "/got.bin"));
  // What reached the far end: the offers of WXmodem, then the cancel
  // sequence, and no ESC.
  std::string seen;
  for (int tries = 0; tries < 100; ++tries) {
    seen = ReadFileBytes(far_.path() + "/seen.bin");
    if (seen.find(std::string(8, '\x18') + std::string(8, '\b')) != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  const std::size_t cancel = seen.find(std::string(8, '\x18') + std::string(8, '\b'));
  ASSERT_NE(cancel, std::string::npos) << seen;
  EXPECT_NE(seen.substr(0, cancel).find('W'), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x1B'), std::string::npos) << seen;
  ASSERT_NO_FATAL_FAILURE(OpenMenu("M-d", "Escape"));
}

// ---- A signal while a download runs -------------------------------------------

// The program is sent a signal in the middle of a download: it ends at once
// with 128 and the signal's number, leaves neither the partial file nor a
// temporary one (and an existing file as it was), and the far end hears the
// cancel sequence: our XMODEM sender stops at once instead of after its
// time-outs.
struct SignalCase {
  const char* name;
  char menuItem;  // Download > Sealink ('s') or Xmodem ('x')
  int signal;
  bool existing;  // Xmodem: got.bin is there before, and the user replaces it
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalEndToEnd : public TransferMenusEndToEnd {
 protected:
  // Sends the signal to the program; true when it ended within the bound.
  bool SignalAndWait(int signal, std::chrono::seconds bound) {
    const int pid = kestrel_->ProgramPid();
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    kill(pid, signal);
    return kestrel_->WaitForExit(bound);
  }
  std::vector<std::string> NamesHere() const {
    std::vector<std::string> names = testing::FilesIn(here_.path());
    names.erase(std::remove(names.begin(), names.end(), "kestrel.lock"), names.end());
    return names;
  }
};

class SignalDuringDownload : public SignalEndToEnd, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalDuringDownload, EndsTheProgramLeavesNoPartialFileAndCancelsTheFarEnd) {
  const SignalCase& c = GetParam();
  WriteFileBytes(far_.path() + "/out.bin", RandomBytes(kBigFile, 12));
  if (c.existing) WriteFileBytes(here_.path() + "/got.bin", "old contents");
  ASSERT_NO_FATAL_FAILURE(Start(""));
  const bool xmodem = c.menuItem == 'x';
  const auto far = StartXferpeer({"send", xmodem ? "xmodem" : "sealink", "out.bin", std::to_string(kBaud)});

  std::string screen;
  OpenMenu("M-d", std::string(1, c.menuItem));
  if (xmodem) {
    ASSERT_TRUE(kestrel_->WaitForText("Receive File Name As:", 5s, &screen)) << screen;
    kestrel_->SendText("got.bin");
    kestrel_->SendKeys({"Enter"});
    if (c.existing) {
      ASSERT_TRUE(kestrel_->WaitForText("Merlin", 5s, &screen)) << screen;
      kestrel_->SendText("y");
    }
  }
  ASSERT_NO_FATAL_FAILURE(WatchProgress(xmodem ? "WXmodem" : "Sealink", xmodem ? "got.bin" : "out.bin"));

  ASSERT_TRUE(SignalAndWait(c.signal, 5s)) << kestrel_->Capture();
  EXPECT_EQ(kestrel_->ExitStatus(), 128 + c.signal);
  EXPECT_EQ(NamesHere(), c.existing ? std::vector<std::string>{"got.bin"} : std::vector<std::string>{})
      << "a partial or temporary file was left";
  if (c.existing) {
    EXPECT_EQ(ReadFileBytes(here_.path() + "/got.bin"), "old contents");
  }
  if (xmodem) {
    EXPECT_EQ(far->Wait(15s), 1) << ReadFileBytes(far_.path() + "/xferpeer.log");
    EXPECT_NE(ReadFileBytes(far_.path() + "/xferpeer.log").find("Last Message: Cancelled"), std::string::npos)
        << ReadFileBytes(far_.path() + "/xferpeer.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDownload,
                         ::testing::Values(SignalCase{"XmodemSigterm", 'x', SIGTERM, false},
                                           SignalCase{"XmodemIntoAnExistingFileSighup", 'x', SIGHUP, true},
                                           SignalCase{"XmodemSigint", 'x', SIGINT, false},
                                           SignalCase{"SealinkSigterm", 's', SIGTERM, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Outside a transfer the main window closes in order; the status is the same.
TEST_F(SignalEndToEnd, AtTheTerminalEndsWithTheSignalsStatus) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_TRUE(SignalAndWait(SIGTERM, 3s)) << kestrel_->Capture();
  EXPECT_EQ(kestrel_->ExitStatus(), 128 + SIGTERM);
}

// Nobody sends: the receiver waits 4 s for an answer to each 'W', then 12 s
// for each 'C'. A signal is honoured within a second all the same, not when
// the wait is over (nor minutes later, when the receive has given up).
TEST_F(SignalEndToEnd, IsHonouredWhileTheReceiverWaitsOnASilentLine) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  std::string screen;
  OpenMenu("M-d", "x");
  ASSERT_TRUE(kestrel_->WaitForText("Receive File Name As:", 5s, &screen)) << screen;
  kestrel_->SendText("silent.bin");
  kestrel_->SendKeys({"Enter"});
  ASSERT_TRUE(kestrel_->WaitForText("Last Message:", 5s, &screen)) << screen;
  std::this_thread::sleep_for(6s);  // in the second wait for an answer to 'W'
  ASSERT_FALSE(kestrel_->Exited());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(SignalAndWait(SIGTERM, 3s)) << "the signal waited for the engine\n" << kestrel_->Capture();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  EXPECT_EQ(kestrel_->ExitStatus(), 128 + SIGTERM);
  EXPECT_EQ(NamesHere(), std::vector<std::string>{});
}

// ---- ZMODEM and YMODEM -------------------------------------------------------------

// Waits until every file has arrived in dir whole (it appears only whole:
// it is renamed from its temporary name) or the time is up.
bool FilesArrive(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
                 std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    for (const auto& [name, data] : files) {
      if (access((dir + "/" + name).c_str(), F_OK) != 0) all = false;
    }
    if (all) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// sz on the far end of the line (on the simulator's pipes, as lrzsz must
// run) sends two files; the program, left alone at its terminal, takes them:
// no key is pressed. The start sequence never shows; the status window does.
TEST_F(TransferMenusEndToEnd, ZmodemAutoStartTakesWhatSzSendsWithoutAKey) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed; ./check installs it";
  const std::string big = RandomBytes(kBigFile + 13, 12);
  const std::string small = "a short text\r\n";
  WriteFileBytes(far_.path() + "/auto.bin", big);
  WriteFileBytes(far_.path() + "/note.txt", small);
  // The far end waits until the program is up, as a user types sz after
  // logging in.
  ASSERT_NO_FATAL_FAILURE(Start("sh -c 'sleep 3; exec sz -q auto.bin note.txt'"));
  std::string screen;
  ASSERT_TRUE(
      kestrel_->WaitFor([](const std::string& s) { return StatusField(s, "Protocol") == "Zmodem"; }, 30s, &screen))
      << screen;
  EXPECT_EQ(screen.find("B00"), std::string::npos) << screen;
  ASSERT_TRUE(FilesArrive(here_.path(), {{"auto.bin", big}, {"note.txt", small}}, 90s));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(60s));
  EXPECT_TRUE(ReadFileBytes(here_.path() + "/auto.bin") == big) << "auto.bin differs";
  EXPECT_EQ(ReadFileBytes(here_.path() + "/note.txt"), small);
  EXPECT_TRUE(kestrel_->WaitForText("ZMODEM download batch: 2 files, ", 5s, &screen)) << screen;
  EXPECT_EQ(screen.find("B00"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("**"), std::string::npos) << screen;
}

struct MenuBatchCase {
  const char* name;
  const char* item;        // the popup item's key: z or y
  const char* protocol;    // as the status window shows it
  const char* outcome;     // the start of the batch's outcome line
  const char* farCommand;  // lrzsz at the far end
  bool upload;
};

class MenuBatch : public TransferMenusEndToEnd, public ::testing::WithParamInterface<MenuBatchCase> {};

// Download > Zmodem or Ymodem chosen before the far end sends, and Upload >
// Zmodem or Ymodem with two files picked in FILEMOPEN.
TEST_P(MenuBatch, TwoFilesByTheMenus) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed; ./check installs it";
  const MenuBatchCase& c = GetParam();
  const std::string big = RandomBytes(kBigFile + 7, 13);
  const std::string small = RandomBytes(300, 14);
  const std::string& from = c.upload ? here_.path() : far_.path();
  const std::string& to = c.upload ? far_.path() : here_.path();
  WriteFileBytes(from + "/big.bin", big);
  WriteFileBytes(from + "/small.dat", small);
  ASSERT_NO_FATAL_FAILURE(Start(c.farCommand));
  std::string screen;
  if (c.upload) {
    OpenMenu("M-u", c.item);
    ASSERT_TRUE(kestrel_->WaitForText("Files in", 5s, &screen)) << screen;
    const std::string pickRow = "│" + (here_.path() + "/").substr(0, 24);
    std::size_t picked = 0;
    for (const char* name : {"big.bin", "small.dat"}) {
      kestrel_->SendKeys(std::vector<std::string>(12, "BSpace"));
      kestrel_->SendText(name);
      kestrel_->SendKeys({"Enter"});
      ++picked;
      ASSERT_TRUE(kestrel_->WaitFor([&](const std::string& s) { return CountOf(s, pickRow) == picked; }, 5s, &screen))
          << screen;
    }
    kestrel_->SendKeys({"M-s"});
  } else {
    OpenMenu("M-d", c.item);
  }
  ASSERT_TRUE(
      kestrel_->WaitFor([&](const std::string& s) { return StatusField(s, "Protocol") == c.protocol; }, 30s, &screen))
      << screen;
  ASSERT_TRUE(FilesArrive(to, {{"big.bin", big}, {"small.dat", small}}, 120s)) << kestrel_->Capture();
  ASSERT_NO_FATAL_FAILURE(ExpectBackAtTheMenus(60s));
  EXPECT_TRUE(ReadFileBytes(to + "/big.bin") == big) << "big.bin differs";
  EXPECT_EQ(ReadFileBytes(to + "/small.dat"), small);
  EXPECT_TRUE(kestrel_->WaitForText(c.outcome, 5s, &screen)) << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, MenuBatch,
    // Start runs the far command under exec; a far sender that must wait
    // for the menu is wrapped in sh.
    ::testing::Values(
        MenuBatchCase{"DownloadZmodemFromSz", "z", "Zmodem", "ZMODEM download batch: 2 files, ",
                      "sh -c 'sleep 4; exec sz -q big.bin small.dat'", false},
        MenuBatchCase{"UploadZmodemToRz", "z", "Zmodem", "ZMODEM upload batch: 2 of 2 files, ", "rz -q", true},
        MenuBatchCase{"DownloadYmodemFromSb", "y", "Ymodem", "YMODEM download batch: 2 files, ",
                      "sb -q big.bin small.dat", false},
        MenuBatchCase{"UploadYmodemToRb", "y", "Ymodem", "YMODEM upload batch: 2 of 2 files, ", "rb -q", true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrel
