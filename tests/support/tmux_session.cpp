#include "support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace kestrel::testing {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

namespace {

std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

int sessionCounter = 0;

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env, int columns, int rows) {
  socket_ = "kestrel-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessionCounter);
  statusFile_ = "/tmp/" + socket_ + ".status";
  std::remove(statusFile_.c_str());
  std::string command = "cd " + ShellQuote(cwd) + " && env";
  for (const auto& [name, value] : env) command += " " + ShellQuote(name + "=" + value);
  for (const std::string& arg : argv) command += " " + ShellQuote(arg);
  // tmux does not always record a dead pane's exit status (3.3a, when the pty
  // closes before the child is reaped), so the shell writes it down itself.
  command += "; echo $? > " + ShellQuote(statusFile_);
  // remain-on-exit keeps the pane after the program ends, so that its last
  // screen can be read.
  Tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " + ShellQuote(command) + " \\; set-option -t main remain-on-exit on");
}

TmuxSession::~TmuxSession() {
  Tmux("kill-server");
  std::remove(statusFile_.c_str());
}

std::string TmuxSession::Tmux(const std::string& arguments) {
  return RunCapture("tmux -L " + ShellQuote(socket_) + " " + arguments + " 2>/dev/null");
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::string arguments = "send-keys -t main";
  for (const std::string& key : keys) arguments += " " + ShellQuote(key);
  Tmux(arguments);
}

void TmuxSession::SendText(const std::string& text) {
  Tmux("send-keys -t main -l " + ShellQuote(text));
}

std::string TmuxSession::Capture() { return Tmux("capture-pane -p -t main"); }

std::string TmuxSession::CaptureWithAttributes() { return Tmux("capture-pane -p -e -t main"); }

bool TmuxSession::WaitFor(const std::function<bool(const std::string&)>& pred,
                          std::chrono::milliseconds timeout, std::string* lastScreen) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string screen;
  for (;;) {
    screen = Capture();
    if (pred(screen)) break;
    if (std::chrono::steady_clock::now() >= end) {
      if (lastScreen != nullptr) *lastScreen = screen;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (lastScreen != nullptr) *lastScreen = screen;
  return true;
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds timeout,
                              std::string* lastScreen) {
  return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout,
                 lastScreen);
}

bool TmuxSession::Exited() {
  return Tmux("display-message -p -t main '#{pane_dead}'").rfind("1", 0) == 0;
}

int TmuxSession::ExitStatus() {
  // The shell writes the file just before the pane dies; a program killed by
  // a signal gives 128 and the signal's number.
  for (int tries = 0; tries < 40; ++tries) {
    const std::string status = ReadFileBytes(statusFile_);
    if (status.find_first_of("0123456789") != std::string::npos) return std::stoi(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

bool TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Exited()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace kestrel::testing
