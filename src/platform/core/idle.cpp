/*
 * Keeps the process-wide state through which code that wants waking and code that sleeps exchange
 * hooks, descriptors, wake requests and line news. Registrations last until withdrawn, while
 * requests, news and the byte count are mailboxes: a Take call returns the value and resets it, so
 * a second taker finds the empty value. Descriptors and their news sit in two parallel vectors,
 * which must grow and shrink together.
 */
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

std::vector<IdleHook>& LastHooks() {
  static auto* hooks = new std::vector<IdleHook>;
  return *hooks;
}

std::vector<int>& Fds() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

// One for each of Fds(), in the same order.
std::vector<WaitFdSeen>& Seen() {
  static auto* seen = new std::vector<WaitFdSeen>;
  return *seen;
}

std::int64_t& WakeRequest() {
  static std::int64_t request = kNoWakeRequest;
  return request;
}

std::int64_t& HooksWakeRequest() {
  static std::int64_t request = kNoWakeRequest;
  return request;
}

}  // namespace

void RegisterIdleHook(IdleHook hook) {
  auto& hooks = Hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void RegisterLastIdleHook(IdleHook hook) {
  auto& hooks = LastHooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void UnregisterIdleHook(IdleHook hook) {
  // One call clears the hook from both lists, since the same function may be registered in each.
  for (auto* hooks : {&Hooks(), &LastHooks()})
    hooks->erase(std::remove(hooks->begin(), hooks->end(), hook), hooks->end());
}

namespace {

void RunHooks(const std::vector<IdleHook>& hooks) {
  // A hook may unregister itself while running, so iterate over a copy; the
  // hooks are few, and this runs before every sleep: no allocation for it.
  constexpr std::size_t kFew = 8;
  // Up to eight hooks are copied to the stack, a ninth moves the copy to the heap. Either way, a
  // hook that another one unregisters during this pass is still called in it.
  if (hooks.size() > kFew) {
    const std::vector<IdleHook> copy = hooks;
    for (IdleHook hook : copy) hook();
    return;
  }
  IdleHook copy[kFew];
  const std::size_t count = hooks.size();
  std::copy(hooks.begin(), hooks.end(), copy);
  for (std::size_t i = 0; i < count; ++i) copy[i]();
}

}  // namespace

void RunIdleHooks() {
  RunHooks(Hooks());
  // This list is copied only after the ordinary hooks have returned, so a last hook they add or
  // remove takes effect in the same pass.
  RunHooks(LastHooks());
}

void RegisterWaitFd(int fd) {
  auto& fds = Fds();
  if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end()) {
    fds.push_back(fd);
    Seen().push_back(WaitFdSeen::kNotSince);
  }
}

void UnregisterWaitFd(int fd) {
  auto& fds = Fds();
  const auto at = std::find(fds.begin(), fds.end(), fd);
  if (at == fds.end()) return;
  // The news entry goes first because its index comes from the iterator, which erasing from the
  // descriptors invalidates.
  Seen().erase(Seen().begin() + (at - fds.begin()));
  fds.erase(at);
}

void NoteWaitFdsSeen(const int* fds, const bool* ready, int count) {
  const auto& registered = Fds();
  auto& seen = Seen();
  for (int i = 0; i < count; ++i) {
    const auto at = std::find(registered.begin(), registered.end(), fds[i]);
    // A descriptor unregistered since the caller's list was made has no news slot left.
    if (at == registered.end()) continue;
    WaitFdSeen& s = seen[static_cast<std::size_t>(at - registered.begin())];
    // News of input stays until it is taken.
    if (s != WaitFdSeen::kReady) s = ready[i] ? WaitFdSeen::kReady : WaitFdSeen::kQuiet;
  }
}

WaitFdSeen TakeWaitFdSeen(int fd) {
  const auto& registered = Fds();
  const auto at = std::find(registered.begin(), registered.end(), fd);
  if (at == registered.end()) return WaitFdSeen::kNotSince;
  WaitFdSeen& s = Seen()[static_cast<std::size_t>(at - registered.begin())];
  const WaitFdSeen news = s;
  s = WaitFdSeen::kNotSince;
  return news;
}

std::int64_t& LineNewsHold() {
  static std::int64_t hold = 0;
  return hold;
}

// The latest call wins, even with a longer time: 2000 after 5000 leaves 2000, 9000 after that
// leaves 9000, and zero or less cancels the hold.
void HoldLineNews(std::int64_t micros) { LineNewsHold() = std::max<std::int64_t>(micros, 0); }

std::int64_t TakeLineNewsHold() {
  const std::int64_t hold = LineNewsHold();
  LineNewsHold() = 0;
  return hold;
}

std::size_t& LineBytesIn() {
  static std::size_t count = 0;
  return count;
}

void NoteLineBytesIn(std::size_t count) { LineBytesIn() += count; }

std::size_t LineBytesInSoFar() { return LineBytesIn(); }

std::size_t TakeLineBytesIn() {
  const std::size_t count = LineBytesIn();
  LineBytesIn() = 0;
  return count;
}

// The idle value is the largest integer, so the first request always replaces it. Requests of
// 5000, 2000 and 9000 leave 2000, and a negative one counts as 0.
void WakeWithin(std::int64_t micros) { WakeRequest() = std::min(WakeRequest(), std::max<std::int64_t>(micros, 0)); }

std::int64_t TakeWakeWithin() {
  const std::int64_t request = WakeRequest();
  WakeRequest() = kNoWakeRequest;
  return request;
}

void WakeHooksWithin(std::int64_t micros) {
  HooksWakeRequest() = std::min(HooksWakeRequest(), std::max<std::int64_t>(micros, 0));
}

std::int64_t TakeHooksWakeWithin() {
  const std::int64_t request = HooksWakeRequest();
  HooksWakeRequest() = kNoWakeRequest;
  return request;
}

int WaitFds(int* out, int max) {
  const auto& fds = Fds();
  int n = 0;
  for (int fd : fds) {
    // Descriptors beyond max are left out in registration order, so the latest registered are the
    // ones dropped.
    if (n >= max) break;
    out[n++] = fd;
  }
  return n;
}

}  // namespace platform
