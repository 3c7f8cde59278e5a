#include "support/tmux_session.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// SIGTERM to every process whose parent is parent (the pane's shell runs the
// program as its child).
void TerminateChildrenOf(int parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after its ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (rest >> state >> ppid && ppid == parent) kill(std::stoi(name), SIGTERM);
  }
}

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
  Tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
       ShellQuote(command) + " \\; set-option -t main remain-on-exit on");
}

TmuxSession::~TmuxSession() {
  // A program still running is asked to end with SIGTERM first, and given a
  // few seconds, before the server goes. Killing the server hangs the pty up
  // under it, and a sanitizer build's leak check at exit can then stop for
  // ever (its tracer's stop signal lost to the hang-up's SIGCONT), leaving
  // the program spinning long after the test.
  if (!Exited()) {
    const std::string shell = Tmux("display-message -p -t main '#{pane_pid}'");
    if (!shell.empty() && shell.find_first_not_of("0123456789\n") == std::string::npos) {
      TerminateChildrenOf(std::stoi(shell));
      WaitForExit(std::chrono::seconds(5));
    }
  }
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

void TmuxSession::SendText(const std::string& text) { Tmux("send-keys -t main -l " + ShellQuote(text)); }

void TmuxSession::Resize(int columns, int rows) {
  Tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::string TmuxSession::Capture() { return Tmux("capture-pane -p -t main"); }

std::string TmuxSession::CaptureWithAttributes() { return Tmux("capture-pane -p -e -t main"); }

std::string TmuxSession::Display(const std::string& format) {
  std::string value = Tmux("display-message -p -t main " + ShellQuote(format));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

namespace {

// The VT100 line-drawing set: the letters a terminal draws as lines.
const char* LineDrawingGlyph(char letter) {
  switch (letter) {
    case 'q': return "─";
    case 'x': return "│";
    case 'l': return "┌";
    case 'k': return "┐";
    case 'm': return "└";
    case 'j': return "┘";
    case 't': return "├";
    case 'u': return "┤";
    case 'v': return "┴";
    case 'w': return "┬";
    case 'n': return "┼";
    case 'a': return "▒";
    case 'h': return "░";
    case '0': return "█";
    case '`': return "◆";
    case '~': return "·";
    default: return nullptr;
  }
}

}  // namespace

std::string TmuxSession::CaptureAsShown() {
  // With -e tmux marks the line-drawing set with SO and SI (its state runs on
  // from one row to the next), and attributes with CSI ... m sequences, which
  // are dropped here.
  const std::string raw = Tmux("capture-pane -p -e -t main");
  std::string out;
  bool lineDrawing = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x0e' || c == '\x0f') {
      lineDrawing = c == '\x0e';
      continue;
    }
    if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
      continue;
    }
    const char* glyph = lineDrawing ? LineDrawingGlyph(c) : nullptr;
    if (glyph != nullptr) {
      out += glyph;
    } else {
      out += c;
    }
  }
  return out;
}

bool TmuxSession::WaitFor(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout,
                          std::string* lastScreen) {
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

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds timeout, std::string* lastScreen) {
  return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout, lastScreen);
}

int TmuxSession::ProgramPid() {
  const std::string pane = Tmux("display-message -p -t main '#{pane_pid}'");
  if (pane.find_first_of("0123456789") == std::string::npos) return -1;
  const std::string shell = std::to_string(std::stoi(pane));
  // env runs the program in its own place, so the shell's one child is it.
  const std::string children = ReadFileBytes("/proc/" + shell + "/task/" + shell + "/children");
  if (children.find_first_of("0123456789") == std::string::npos) return -1;
  return std::stoi(children);
}

bool TmuxSession::Exited() { return Tmux("display-message -p -t main '#{pane_dead}'").rfind("1", 0) == 0; }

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
