#pragma once

#include <functional>
#include <memory>

namespace shell {

// The asynchronous runtime: a pool for command tasks and a separate pool for blocking work
// (file and child-process waits), so a slow job never starves the command tasks.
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
