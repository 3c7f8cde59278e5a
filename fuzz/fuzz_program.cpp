/*
 * Gives the fuzz targets a throwaway directory, a failure exit, and the transfer engine or the
 * whole program on a scripted peer in simulated time. EnterSandbox has to come before the file
 * helpers, since they work on relative names in the current directory. An engine's world can be
 * built for each input, while TheProgram is built once and RestartLine renews its line. Setup
 * steps that fail go through Fail, like broken invariants.
 */
#include "fuzz_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/main_window.h"
#include "comm/port.h"
#include "comm/timing.h"
#include "core/comm_settings.h"
#include "platform/clock/simulated_clock.h"
#include "platform/win/api.h"
#include "platform/win/testing.h"
#include "res/resources.h"
#include "term/terminal.h"
#include "xfer/transfer_frame.h"

namespace kestrel::fuzz {

namespace {

std::string SandboxPath;

// Steps out of the tree before deleting it, because the current directory lies inside. Errors are
// ignored, as this runs at process exit.
void RemoveSandbox() {
  if (SandboxPath.empty()) return;
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(ignored), ignored);
  std::filesystem::remove_all(SandboxPath, ignored);
}

std::vector<std::string> NamesIn(const char* path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting keeps traces and messages the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "==kestrel-fuzz== invariant failed: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  // abort skips atexit handlers, so RemoveSandbox does not run and the sandbox stays on disk after
  // a failure.
  std::abort();
}

void Trace(const std::string& outcome) {
  static const bool enabled = std::getenv("KESTREL_FUZZ_TRACE") != nullptr;
  if (!enabled) return;
  std::string files;
  for (const std::string& name : FilesHere()) files += " " + name;
  const platform::testing::SimulatedClock& clock = platform::testing::TheSimulatedClock();
  std::fprintf(stderr, "==kestrel-fuzz== %s; files:%s; %lld ms simulated in %llu waits\n", outcome.c_str(),
               files.c_str(), static_cast<long long>(clock.Now().count() / 1000),
               static_cast<unsigned long long>(clock.Waits()));
}

void EnterSandbox() {
  if (!SandboxPath.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
  SandboxPath = pattern;
  const std::string work = SandboxPath + "/work";
  if (mkdir(work.c_str(), 0700) != 0 || chdir(work.c_str()) != 0) Fail("sandbox", work);
  std::atexit(RemoveSandbox);
}

void CheckNothingOutsideWork() {
  const std::vector<std::string> names = NamesIn(SandboxPath.c_str());
  std::string listed;
  for (const std::string& name : names) listed += name + " ";
  KESTREL_FUZZ_CHECK(names.size() == 1 && names[0] == "work",
                     "a file was written outside the current directory: " + listed);
}

std::vector<std::string> FilesHere() { return NamesIn("."); }

// Deletes whatever the current directory holds, so call it only after EnterSandbox. The names are
// collected before the first removal.
void ClearWorkDirectory() {
  std::error_code ignored;
  for (const std::string& name : FilesHere()) std::filesystem::remove_all(name, ignored);
}

void WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open also ends here: the stream stays failed and write does nothing.
  if (!out) Fail("writing an input file", name);
}

std::string ReadWholeFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  // A missing file gives an empty string, just as an empty one does; FileExists tells them apart.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const char* name) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(name, &info) == 0;
}

EngineOnSeams::EngineOnSeams() {
  platform::testing::UseSimulatedClock();
  ResetClockOrigin();
  peer_ = std::make_unique<platform::testing::ScriptedPeer>("COM1");
  peer_->SetCarrier(true);
  // A sender can write megabytes against a far end that asks again and again;
  // the targets look only at how many.
  peer_->KeepReceived(false);
  line_ = std::make_unique<testing::RecordingLine>("COM1");
  if (line_->Port() < 0) Fail("opening COM1 on the scripted peer");
}

EngineOnSeams::~EngineOnSeams() {
  // The callback goes first so that teardown cannot call into a target's handler, then the line,
  // then the peer beneath it.
  peer_->OnByte(nullptr);
  line_.reset();
  peer_.reset();
}

std::string EngineOnSeams::LastMessage() const { return line_->Field(kFieldLastMessage); }

ProgramOnSeams::ProgramOnSeams() {
  platform::testing::UseMemoryScreen(80, 25);
  platform::SetResourceTable(&res::Resources());
  platform::testing::UseSimulatedClock();
  ResetClockOrigin();
  peer_ = std::make_unique<platform::testing::ScriptedPeer>("COM1");
  peer_->SetCarrier(true);
  // The program's globals as they are when a process starts.
  Terminal = TerminalState{};
  MainWindow = 0;
  StatusDialog = 0;
  CommSettings = CommSettingsRecord{};
  if (!StartUp(1, platform::SW_SHOWNORMAL)) Fail("StartUp");
  platform::testing::RunUntilIdle();
  // Drops what start-up sent, so that the record begins with the input's own traffic.
  peer_->ClearReceived();
}

void ProgramOnSeams::ReplacePeer() {
  // Without this reset, the new peer would be constructed while the old one still held COM1.
  peer_.reset();
  peer_ = std::make_unique<platform::testing::ScriptedPeer>("COM1");
  peer_->SetCarrier(true);
}

ProgramOnSeams::~ProgramOnSeams() {
  ClosePort();
  platform::testing::ResetWindowSystem();
  peer_.reset();
}

ProgramOnSeams& TheProgram() {
  // Never deleted, so ~ProgramOnSeams does not run for it at exit.
  static ProgramOnSeams* program = new ProgramOnSeams();
  return *program;
}

// The port closes before its peer is replaced and reopens only once the new peer and clock are in
// place. CommSettings is not reset, so an input's changes carry over unless the target restores
// them.
void RestartLine(ProgramOnSeams& program) {
  ClosePort();
  program.ReplacePeer();
  platform::testing::UseSimulatedClock();
  ResetClockOrigin();
  ResetTerminal();
  ConfigurePort(1);
  platform::testing::RunUntilIdle();
  program.Peer().ClearReceived();
}

}  // namespace kestrel::fuzz
