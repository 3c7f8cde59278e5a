#include "platform/core/idle.h"

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Both registries live until the process ends, never destroyed: objects torn
// down at exit (the terminal, open ports) unregister from them then.
std::vector<IdleHook>& Hooks() {
  static auto* hooks = new std::vector<IdleHook>;
  return *hooks;
}

std::vector<int>& Fds() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

std::int64_t& WakeRequest() {
  static std::int64_t request = kNoWakeRequest;
  return request;
}

}  // namespace

void RegisterIdleHook(IdleHook hook) {
  auto& hooks = Hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void UnregisterIdleHook(IdleHook hook) {
  auto& hooks = Hooks();
  hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
}

void RunIdleHooks() {
  // A hook may unregister itself while running, so iterate over a copy.
  const std::vector<IdleHook> hooks = Hooks();
  for (IdleHook hook : hooks) hook();
}

void RegisterWaitFd(int fd) {
  auto& fds = Fds();
  if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end()) fds.push_back(fd);
}

void UnregisterWaitFd(int fd) {
  auto& fds = Fds();
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

void WakeWithin(std::int64_t micros) { WakeRequest() = std::min(WakeRequest(), std::max<std::int64_t>(micros, 0)); }

std::int64_t TakeWakeWithin() {
  const std::int64_t request = WakeRequest();
  WakeRequest() = kNoWakeRequest;
  return request;
}

int WaitFds(int* out, int max) {
  const auto& fds = Fds();
  int n = 0;
  for (int fd : fds) {
    if (n >= max) break;
    out[n++] = fd;
  }
  return n;
}

}  // namespace platform
