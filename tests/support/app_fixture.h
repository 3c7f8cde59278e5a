// The whole program in one test process, started as a user would start it but
// on the test seams: an 80x24 in-memory screen, simulated time, and a scripted
// peer behind COM1, in a fresh current directory.
//
//   class MyTest : public kestrel::testing::AppFixture {};
//   TEST_F(MyTest, Something) {
//     platform::testing::PressKey(platform::VK_F1);
//     platform::testing::RunUntilIdle();
//     EXPECT_EQ(peer().ReceivedText(), "...");
//   }
//
// SetUp runs the program's start-up (main window, settings, port, initialisation
// string and its one-second wait). Override BeforeStartUp to prepare files or
// the peer first; set startUp_ to false to start up by hand.
//
// A test that ends with input of the scripted peer unread fails: bytes still
// on their way to the program, or arrived and never read by it, mean that the
// scenario was not played to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/comm_settings.h"
#include "platform/comm/testing.h"
#include "support/temp_dir.h"

namespace kestrel::testing {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  virtual void BeforeStartUp() {}

  // Runs the program's start-up now (SetUp does it unless startUp_ is false).
  void StartProgram();

  platform::testing::ScriptedPeer& peer() { return *peer_; }
  // A field of the transfer status window; empty while none is open.
  static std::string StatusField(std::int16_t id);
  // Writes a KESTREL.CFG into the current directory from the live settings as
  // they would be after changes made by edit.
  template <class Edit>
  void WriteSettingsFile(Edit edit);

  bool startUp_ = true;
  std::unique_ptr<ScopedTempDir> dir_;
  std::unique_ptr<platform::testing::ScriptedPeer> peer_;
};

void WriteSettingsImage(const CommSettingsRecord& settings);

template <class Edit>
void AppFixture::WriteSettingsFile(Edit edit) {
  CommSettingsRecord settings = DefaultSettings();
  edit(settings);
  WriteSettingsImage(settings);
}

}  // namespace kestrel::testing
