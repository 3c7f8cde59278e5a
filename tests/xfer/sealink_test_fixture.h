// What every SEAlink engine test stands on: the engine alone on its line seam
// (engine_fixture.h: simulated time from 0, a scripted peer on COM1 with the
// carrier up, the engines' line on it, a fresh current directory, no program),
// with readers for what a user would see.
#pragma once

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "sealink_test_peers.h"

namespace kestrel::testing {

template <typename Param = Delivery>
class SealinkEngineTest : public ::testing::Test, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    // The peers pace their own bytes (sealink_test_peers.h); the line itself
    // passes them at once.
    engine_ = std::make_unique<EngineFixture>(Delivery::kWhole);
    clock_ = &engine_->Clock();
    start_ = clock_->Now();
  }

  void TearDown() override { engine_.reset(); }

  platform::testing::ScriptedPeer& Peer() { return engine_->Peer(); }
  RecordingLine& Line() { return engine_->Line(); }
  platform::testing::SimTime Elapsed() const { return clock_->Now() - start_; }

  std::string Field(std::int16_t id) const { return engine_->Field(id); }

  // Every text the engine wrote into the terminal, as written.
  std::string TerminalText() const { return engine_->TerminalText(); }

  // Names in the current directory, sorted.
  static std::vector<std::string> Files() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(".")) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string DirPath() const { return engine_->DirPath(); }

  std::unique_ptr<EngineFixture> engine_;
  platform::testing::SimulatedClock* clock_ = nullptr;
  platform::testing::SimTime start_{};
};

}  // namespace kestrel::testing
