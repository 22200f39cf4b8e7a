#pragma once

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace velmiran::platform {

// SIGPIPE blocked on this thread while it writes into a pipe, so that a write into the pipe of a
// child that has gone fails with EPIPE instead of ending the program. A SIGPIPE left pending is
// taken before the old mask returns.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalBlocked() {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

}  // namespace velmiran::platform
