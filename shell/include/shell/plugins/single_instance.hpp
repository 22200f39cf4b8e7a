#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

// What a later launch hands to the running process.
struct SecondLaunch {
  std::vector<std::string> arguments;  // its command line, program path first
  std::string working_directory;       // empty when it had none
};

class InstanceLock;
class InstanceListener;

// "single-instance": one running process per user and data folder. Its setup, early in the
// build, finds out whether a process already runs; if so it hands this launch's command line
// and working directory over and ends this process with code 0, before any later plug-in runs.
// Otherwise this process becomes the running one and `on_second_launch` runs on the main thread
// for every later launch, in arrival order. When the channel cannot be made safe (see
// single_instance_channel.hpp) the process runs on its own and says why on standard error.
class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(App&, const SecondLaunch&)>;
  explicit SingleInstancePlugin(Callback on_second_launch);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  void setup(App& app) override;
  bool handle(std::string_view, Invoke&) override { return false; }
  std::vector<std::string_view> commands() const override { return {}; }

 private:
  Callback on_second_launch_;
  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<InstanceListener> listener_;
};

}  // namespace shell
