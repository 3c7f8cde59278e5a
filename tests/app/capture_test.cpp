// File > Capture...: what the line sends, raw, in a file, compared byte for
// byte; a file that cannot be written stops the capture with a note. The new
// commands come after those of each popup.
#include "app/capture.h"

#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"
#include "core/extended_settings.h"
#include "platform/core/notes.h"
#include "platform/sys/testing.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "term/terminal.h"

namespace kestrel {
namespace {

using namespace platform::testing;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class CaptureTest : public testing::AppFixture {
 protected:
  void BeforeStartUp() override {
    WriteSettingsFile([](CommSettingsRecord& s) {
      s.initString[0] = '\0';
      s.line.echo = 0;
    });
  }
  void Receive(const std::string& bytes) {
    peer().Send(bytes);
    for (int guard = 0; guard < 100000; ++guard) {
      RunUntilIdle();
      if (ReceiveSlice() == 0 && peer().PendingToProgram() == 0) break;
    }
    RunUntilIdle();
  }
  // File > Capture..., and a name typed into the save dialog.
  static void ChooseCapture(const std::string& name) {
    PressAlt(U'f');
    TypeChar(U'c');
    if (!name.empty()) {
      TypeText(name);
      PressKey(platform::VK_RETURN);
    }
    RunUntilIdle();
  }
  static std::string EveryByteTwice() {
    std::string all;
    for (int round = 0; round < 2; ++round)
      for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
  }
};

TEST_F(CaptureTest, EveryByteReceivedGoesToTheFileRawUntilCaptureIsChosenAgain) {
  for (const TerminalMode mode : {TerminalMode::kDumb, TerminalMode::kAnsi}) {
    SCOPED_TRACE(mode == TerminalMode::kAnsi ? "ANSI" : "Dumb");
    ExtendedSettings.terminalMode = mode;
    TerminalModeChanged();
    const std::string name = mode == TerminalMode::kAnsi ? "ansi.cap" : "dumb.cap";
    Receive("before the capture");
    ChooseCapture(name);
    ASSERT_TRUE(CaptureOn());
    EXPECT_NE(Row(0).find("capture on"), std::string::npos) << Row(0);
    EXPECT_NE(CaptureFileName().find(name), std::string::npos);
    // Every byte value, sequences that ask for answers, and more than one slice.
    const std::string stream = EveryByteTwice() + "\x1b[6n\x1b[c\r\n" + std::string(300, 'x');
    Receive(stream);
    ChooseCapture("");
    EXPECT_FALSE(CaptureOn());
    EXPECT_EQ(Row(0).find("capture on"), std::string::npos) << Row(0);
    Receive("after the capture");
    EXPECT_EQ(ReadFileBytes(name), stream);
  }
}

TEST_F(CaptureTest, ACaptureToAnExistingFileAddsToIt) {
  WriteFileBytes("session.log", "yesterday\n");
  ChooseCapture("session.log");
  Receive("today\n");
  ChooseCapture("");
  EXPECT_EQ(ReadFileBytes("session.log"), "yesterday\ntoday\n");
}

TEST_F(CaptureTest, AFileThatCannotBeWrittenStopsTheCaptureWithANoteAndNothingElse) {
  ASSERT_TRUE(StartCapture("full.cap"));
  const std::string path = CaptureFileName();
  Receive("kept ");
  platform::testing::FailNextWrites(1);  // a full disk
  Receive("lost\r\n");
  EXPECT_FALSE(CaptureOn());
  EXPECT_EQ(platform::MenuBarNote(), "Capture stopped: cannot write " + path + ": No space left on device");
  EXPECT_EQ(Row(0).find("capture on"), std::string::npos) << Row(0);
  EXPECT_EQ(ReadFileBytes("full.cap"), "kept ");
  // The terminal showed what came, and goes on showing it.
  Receive("still here");
  EXPECT_NE(ScreenText().find("lost"), std::string::npos);
  EXPECT_NE(ScreenText().find("still here"), std::string::npos);

  EXPECT_FALSE(StartCapture("no/such/dir/x.cap"));
  EXPECT_FALSE(CaptureOn());
  EXPECT_EQ(platform::MenuBarNote(), "Capture not started: cannot write no/such/dir/x.cap: No such file or directory");
}

TEST_F(CaptureTest, TheNewCommandsComeLastInTheirPopups) {
  struct Popup {
    char32_t letter;
    std::vector<std::string> items;  // in order, top to bottom
  };
  const Popup popups[] = {
      {U'f', {"Save Configuration", "About...", "Exit", "Capture..."}},
      {U's', {"Communication", "Modem", "Keyboard Macros", "Terminal..."}},
      {U'p', {"Dial A Number...", "Hangup Phone", "Send Break"}},
  };
  for (const Popup& p : popups) {
    PressAlt(p.letter);
    Then([&p] {
      int lastY = -1;
      for (const std::string& item : p.items) {
        SCOPED_TRACE(item);
        int x = 0, y = 0;
        ASSERT_TRUE(Find(item, &x, &y));
        if (lastY >= 0) {
          EXPECT_EQ(y, lastY + 1);
        }
        lastY = y;
      }
    });
    PressKey(platform::VK_ESCAPE);
    RunUntilIdle();
  }
}

}  // namespace
}  // namespace kestrel
