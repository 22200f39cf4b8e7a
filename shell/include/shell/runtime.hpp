#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace shell {

// The asynchronous runtime: a pool for command tasks and a separate pool for blocking work
// (file and child-process waits), so a slow job never starves the command tasks.
// Receives an exception that escaped a task (any thread); without one, the task's failure is
// printed on standard error. The pool goes on either way.
void set_task_panic_handler(std::function<void(std::exception_ptr)> handler);

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace shell
