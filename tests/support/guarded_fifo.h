// A FIFO for tests of code that must never wait on one. Should the code open
// it after all and wait there for the other end, or read from it and wait for
// data, the guard opens the other end itself once its patience has run out,
// and closes it soon after, so that the code goes on and the test fails
// instead of hanging. The patience is far beyond what a test near the FIFO
// takes when nothing waits.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace kestrel::testing {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::string path, std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
  ~GuardedFifo();  // stops the guard; the FIFO stays for the test's directory to remove
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  // Whether the FIFO could be made.
  bool Made() const;
  // Whether the patience ran out and the guard opened the other end: something
  // waited on the FIFO.
  bool Rescued() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrel::testing
