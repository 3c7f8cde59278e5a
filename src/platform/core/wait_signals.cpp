#include "platform/core/wait_signals.h"

namespace platform {
namespace {

struct Masks {
  bool held = false;
  sigset_t whileWaiting;
};

Masks& TheMasks() {
  static Masks masks;
  return masks;
}

}  // namespace

void LetSignalsInOnlyWhileWaiting(std::initializer_list<int> signals) {
  sigset_t block;
  sigemptyset(&block);
  for (int s : signals) sigaddset(&block, s);
  Masks& masks = TheMasks();
  // The mask of the waits is the one from before, which lets them in.
  if (pthread_sigmask(SIG_BLOCK, &block, &masks.whileWaiting) != 0) return;
  for (int s : signals) sigdelset(&masks.whileWaiting, s);
  masks.held = true;
}

const sigset_t* WaitSignalMask() {
  const Masks& masks = TheMasks();
  return masks.held ? &masks.whileWaiting : nullptr;
}

}  // namespace platform
