#include "support/guarded_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrel::testing {

struct GuardedFifo::State {
  std::string path;
  std::chrono::milliseconds patience{};
  bool made = false;
  std::atomic<bool> rescued{false};
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::thread guard;

  void Watch() {
    std::unique_lock lock(mutex);
    while (!stop.wait_for(lock, patience, [&] { return stopping; })) {
      lock.unlock();
      // Read-write opens a FIFO at once and stands for both ends: an open
      // waiting for a reader or for a writer goes on. Closed again soon, it
      // gives a waiting read the end of its data.
      const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        rescued = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(fd);
      }
      lock.lock();
    }
  }
};

GuardedFifo::GuardedFifo(std::string path, std::chrono::milliseconds patience) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->patience = patience;
  state_->made = mkfifo(state_->path.c_str(), 0644) == 0;
  if (state_->made) state_->guard = std::thread([state = state_] { state->Watch(); });
}

GuardedFifo::~GuardedFifo() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stop.notify_all();
  if (state_->guard.joinable()) state_->guard.join();
}

bool GuardedFifo::Made() const { return state_->made; }
bool GuardedFifo::Rescued() const { return state_->rescued; }

}  // namespace kestrel::testing
