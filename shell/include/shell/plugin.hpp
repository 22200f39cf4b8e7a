#pragma once

#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace shell {

class App;

// A shell plug-in: a named group of commands the pages call as "plugin:<name>|<command>".
// `setup` runs once while the application is built, in registration order, on the main thread.
// `handle` runs on the main thread; a plug-in that must block hands the work to the runtime and
// answers through the invoke's reply later. It answers false when it has no such command.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual void setup(App&) {}
  virtual bool handle(std::string_view command, Invoke& invoke) = 0;
  // The names `handle` answers, once set up.
  virtual std::vector<std::string_view> commands() const = 0;
};

}  // namespace shell
