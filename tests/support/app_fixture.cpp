#include "support/app_fixture.h"

#include "app/capture.h"
#include "app/main_window.h"
#include "comm/port.h"
#include "comm/timing.h"
#include "core/extended_settings.h"
#include "core/run_settings.h"
#include "platform/clock/simulated_clock.h"
#include "platform/comm/api.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "res/resources.h"
#include "term/ansi_terminal.h"
#include "term/scrollback_view.h"
#include "term/terminal.h"

namespace kestrel::testing {

void WriteSettingsImage(const CommSettingsRecord& settings) {
  const SettingsImage image = EncodeSettings(settings);
  WriteFileBytes("KESTREL.CFG", std::string(image.begin(), image.end()));
}

void AppFixture::SetUp() {
  dir_ = std::make_unique<ScopedTempDir>();
  platform::testing::UseSimulatedClock();
  ResetClockOrigin();
  platform::testing::UseMemoryScreen(80, 24);
  platform::SetResourceTable(&res::Resources());
  peer_ = std::make_unique<platform::testing::ScriptedPeer>("COM1");
  // The program's globals as they are at its start.
  Terminal = TerminalState{};
  ExtendedSettings = ExtendedSettingsRecord{};
  ResetAnsiTerminal();
  ResetScrollbackView();
  MainWindow = 0;
  StatusDialog = 0;
  CommSettings = CommSettingsRecord{};
  ClearRunSettings();
  BeforeStartUp();
  if (startUp_) StartProgram();
}

void AppFixture::StartProgram() {
  ASSERT_TRUE(StartUp(1, platform::SW_SHOWNORMAL));
  platform::testing::RunUntilIdle();
}

std::string AppFixture::StatusField(std::int16_t id) {
  char text[128] = {};
  if (StatusDialog != 0) platform::GetDlgItemText(StatusDialog, id, text, sizeof text);
  return text;
}

void AppFixture::TearDown() {
  StopCapture();
  if (peer_) {
    platform::COMSTAT stat{};
    platform::GetCommError(PortId, &stat);
    EXPECT_EQ(peer_->PendingToProgram() + stat.cbInQue, 0u)
        << "the scripted peer's input was not all read: " << peer_->PendingToProgram()
        << " bytes not yet taken from the line, " << stat.cbInQue << " waiting in the port's queue";
  }
  ClosePort();
  platform::testing::ResetWindowSystem();
  peer_.reset();
  platform::testing::UseRealClock();
  dir_.reset();
}

}  // namespace kestrel::testing
