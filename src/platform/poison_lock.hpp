#pragma once

#include <exception>
#include <mutex>

namespace velmiran {

// The text a command answers when a lock was left broken by a holder that failed.
inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

// A mutex that stays marked once a holder leaves it by an exception; every later holder sees the
// mark and gives up its step (commands answer `poisoned_lock_text`).
struct PoisonableMutex {
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`
};

// Holds a `PoisonableMutex` for its scope and marks it when the scope unwinds.
class PoisonLock {
 public:
  explicit PoisonLock(PoisonableMutex& mutex)
      : mutex_(mutex), lock_(mutex.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonLock() {
    if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned = true;
  }
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  bool poisoned() const { return mutex_.poisoned; }
  void unlock() { lock_.unlock(); }

 private:
  PoisonableMutex& mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace velmiran
