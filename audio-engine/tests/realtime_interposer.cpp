// Watches the whole engine test program for work that a stream's data callback must never do:
// allocating or freeing memory, taking a lock, waiting, sleeping or reading and writing files.
// Every back end marks its `on_data` calls with `RealtimeScope`; the calls below count what
// happens on such a thread while it is marked, and the program fails at its end when anything
// was counted.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "audio_engine/output_device.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<int> violations{0};
std::atomic<const char*> first_violation{nullptr};

void check(const char* what) {
  if (!velmiran::audio::in_realtime_callback()) return;
  const char* none = nullptr;
  first_violation.compare_exchange_strong(none, what);
  violations.fetch_add(1);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  check("malloc");
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  check("calloc");
  return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
  check("realloc");
  return __libc_realloc(memory, size);
}
void free(void* memory) {
  if (memory) check("free");
  __libc_free(memory);
}
void* aligned_alloc(size_t alignment, size_t size) {
  check("aligned_alloc");
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  check("posix_memalign");
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  check("pthread_mutex_lock");
  static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  return real(mutex);
}
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  check("pthread_cond_wait");
  static const auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  return real(cond, mutex);
}
int nanosleep(const timespec* duration, timespec* left) {
  check("nanosleep");
  static const auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
  return real(duration, left);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* until, timespec* left) {
  check("clock_nanosleep");
  static const auto real =
      next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  return real(clock, flags, until, left);
}
ssize_t read(int fd, void* buffer, size_t count) {
  check("read");
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, count);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  check("write");
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buffer, count);
}
int poll(pollfd* fds, nfds_t count, int timeout) {
  check("poll");
  static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
  return real(fds, count, timeout);
}
}

namespace velmiran::audio {
namespace {

TEST(RealtimeInterposerTest, CountsWhatHappensInsideACallback) {
  const int before = violations.load();
  void* outside = std::malloc(16);
  std::free(outside);
  EXPECT_EQ(violations.load(), before);
  {
    RealtimeScope scope;
    void* inside = std::malloc(16);
    std::free(inside);
  }
  EXPECT_EQ(violations.load(), before + 2);
  violations = before;  // the deliberate ones do not count against the engine
  first_violation = nullptr;
}

// Fails the program when any data callback of the whole test run did forbidden work.
class RealtimeWatch final : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(violations.load(), 0)
        << "inside a data callback: " << (first_violation.load() ? first_violation.load() : "");
  }
};

const auto* const watch = ::testing::AddGlobalTestEnvironment(new RealtimeWatch);

}  // namespace
}  // namespace velmiran::audio
