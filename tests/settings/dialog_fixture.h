// The program on the shared test seams (support/app_fixture.h), with a second
// scripted peer behind COM2 and the directory's records as at program start;
// tests drive it with a script of user actions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/comm/testing.h"
#include "platform/types.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace kestrel::testing {

// One thing a user does, or one look at the screen; run as a step of the input
// script once everything the action before it typed or clicked was handled.
using Action = std::function<void()>;

Action Menu(char popup, char item);  // Alt+popup letter, then the item's letter
Action Key(platform::WPARAM vk);
Action Alt(char letter);
Action Type(const std::string& text);
// Clicks the first place where text shows; with an anchor, the first place at
// or right of and below where the anchor shows (to tell the "On" of one group
// from the "On" of another).
Action ClickOn(const std::string& text, const std::string& anchor = "");
Action DoubleClickOn(const std::string& text, const std::string& anchor = "");
Action Check(std::function<void()> look);

// Where text shows (see ClickOn); false when it does not.
bool Locate(const std::string& text, const std::string& anchor, int* x, int* y);
bool Shows(const std::string& text);
// The mark of the radio button labelled text: "●" checked, "○" not.
std::string RadioMark(const std::string& label, const std::string& anchor = "");
// The dialog that has the focus.
platform::HWND ActiveDialog();
// The lines of a list box of the active dialog.
std::vector<std::string> ListLines(int listId);

class ProgramTest : public AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Start-up as the program does it: settings file, port, init string. Tests
  // call it once they have written the files they want read.
  void Start() { StartProgram(); }
  // Runs the actions in order, then everything they set off, until the program
  // waits for input again.
  void Run(std::vector<Action> actions);

  platform::testing::ScriptedPeer& com1() { return peer(); }
  platform::testing::ScriptedPeer& com2() { return *com2_; }

 private:
  void RunNext();
  std::unique_ptr<platform::testing::ScriptedPeer> com2_;
  std::vector<Action> actions_;
  std::size_t next_ = 0;
};

}  // namespace kestrel::testing
