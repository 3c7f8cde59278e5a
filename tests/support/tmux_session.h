// A program run in a detached tmux session of a given size, for end-to-end
// tests that type at the real binary and read its screen as a user would. Each
// session has a tmux server of its own, so tests never disturb each other or a
// user's tmux.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrel::testing {

class TmuxSession {
 public:
  // Runs argv in directory cwd with the extra environment variables env.
  TmuxSession(const std::vector<std::string>& argv, const std::string& cwd,
              const std::map<std::string, std::string>& env, int columns = 80, int rows = 24);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("F10", "Enter", "Escape", "M-f", "C-c", "Down") or literal text.
  void SendKeys(const std::vector<std::string>& keys);
  void SendText(const std::string& text);

  // Makes the window columns x rows, as a user resizing the terminal does.
  void Resize(int columns, int rows);

  // The screen as text, one line per row.
  std::string Capture();
  // The same with the colours and attributes as escape sequences (SGR).
  std::string CaptureWithAttributes();
  // The same, with what the program drew in the terminal's line-drawing set
  // (as it does under the C locale) shown as the lines a user sees there, so
  // that "lqqk" in that set reads "┌──┐"; the letters stay letters elsewhere.
  std::string CaptureAsShown();

  // A tmux format's value for the pane ("#{cursor_x},#{cursor_y}"), without
  // the new line.
  std::string Display(const std::string& format);

  // Polls the screen until pred holds (true) or the time is up (false); the last
  // screen seen goes to lastScreen.
  bool WaitFor(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout,
               std::string* lastScreen = nullptr);
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout, std::string* lastScreen = nullptr);

  // The program's process id (the shell's child in the pane), or -1 when it
  // has none (yet, or any more).
  int ProgramPid();

  // Whether the program has ended, and its exit status once it has.
  bool Exited();
  int ExitStatus();
  bool WaitForExit(std::chrono::milliseconds timeout);

 private:
  std::string Tmux(const std::string& arguments);
  std::string socket_;
  std::string statusFile_;
};

// Quotes text for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace kestrel::testing
