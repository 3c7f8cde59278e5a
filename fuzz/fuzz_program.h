// What the fuzz targets stand on: a sandbox directory for the files the
// program reads and writes; for the engines, their line on a scripted peer in
// simulated time with no program around it; for the rest, the whole program
// started on the test seams (memory screen, simulated clock, scripted peer
// behind COM1); and a check that ends the run with a message when an invariant
// fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/comm/testing.h"
#include "xfer/recording_line.h"

namespace kestrel::fuzz {

// Ends the process with a message libFuzzer reports as a crash, saving the input.
[[noreturn]] void Fail(const char* what, const std::string& detail = {});
#define KESTREL_FUZZ_CHECK(condition, detail)                      \
  do {                                                             \
    if (!(condition)) ::kestrel::fuzz::Fail(#condition, (detail)); \
  } while (0)

// With KESTREL_FUZZ_TRACE set, writes the outcome of a run to stderr (what a
// seed input did, when the corpus is checked by hand); otherwise nothing.
void Trace(const std::string& outcome);

// Once per process: a fresh temporary directory holding one subdirectory,
// "work", which becomes the current directory. Anything written next to
// "work" was written outside the current directory.
void EnterSandbox();
// Fails when the sandbox holds anything but "work".
void CheckNothingOutsideWork();

// Names in the current directory, sorted; "." and ".." left out.
std::vector<std::string> FilesHere();
// Removes every file of the current directory (subdirectories with their contents).
void ClearWorkDirectory();
void WriteWholeFile(const char* name, const std::uint8_t* data, std::size_t size);
std::string ReadWholeFile(const char* name);
bool FileExists(const char* name);

// A transfer engine's world for one input: the simulated clock from 0, a
// scripted peer behind COM1 with the carrier up and nothing queued (it counts
// what the program writes and keeps none of it), and the engines' line on it
// (testing::RecordingLine), with no program around it.
// Cheap enough to make afresh for every input.
class EngineOnSeams {
 public:
  EngineOnSeams();
  ~EngineOnSeams();
  EngineOnSeams(const EngineOnSeams&) = delete;
  EngineOnSeams& operator=(const EngineOnSeams&) = delete;

  platform::testing::ScriptedPeer& Peer() { return *peer_; }
  testing::RecordingLine& Line() { return *line_; }
  // The status window's Last Message as the engine left it, for the trace.
  std::string LastMessage() const;

 private:
  std::unique_ptr<platform::testing::ScriptedPeer> peer_;
  std::unique_ptr<testing::RecordingLine> line_;
};

// The program as a user starts it, in the current directory, on the seams:
// 80x25 memory screen, the simulated clock from 0, a scripted peer behind COM1
// with the carrier up, the globals as at the start of a process, StartUp run.
// Making the windows costs more than most inputs do, so a target keeps one
// program for the whole process (TheProgram) and resets what its input touches.
class ProgramOnSeams {
 public:
  ProgramOnSeams();
  ~ProgramOnSeams();
  ProgramOnSeams(const ProgramOnSeams&) = delete;
  ProgramOnSeams& operator=(const ProgramOnSeams&) = delete;

  platform::testing::ScriptedPeer& Peer() { return *peer_; }
  // A new peer behind COM1 with nothing queued, the carrier up; the port must
  // be closed.
  void ReplacePeer();

 private:
  std::unique_ptr<platform::testing::ScriptedPeer> peer_;
};

// The one program of the process, started by the first call.
ProgramOnSeams& TheProgram();

// Between inputs: the port closed, the simulated clock back at 0 and a new peer
// (so nothing of the input before is still on the line), the port opened again
// from the live settings (the initialisation string typed, its second waited),
// the terminal cleared, the peer's record emptied.
void RestartLine(ProgramOnSeams& program);

}  // namespace kestrel::fuzz
