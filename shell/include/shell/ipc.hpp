#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell {

// An invoke as a transport received it (the web view's IPC scheme or the browser bridge).
struct IpcRequest {
  std::string command;  // percent-decoded
  std::string content_type;
  std::string key;  // the per-run key the page's start-up script carries
  std::string window;
  std::string body;
};

// Routes invokes: checks the per-run key and the content type, decodes the body, sends
// "plugin:<name>|<command>" to plug-ins (within the capability grant) and everything else to the
// application's handler. Runs on the main thread.
class IpcRouter {
 public:
  // Answers false when the application has no command of that name.
  using AppHandler = std::function<bool(Invoke&)>;

  IpcRouter(std::string key, const Capability& capability)
      : key_(std::move(key)), capability_(capability) {}

  void add_plugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  void set_app_handler(AppHandler handler) { app_handler_ = std::move(handler); }
  const std::string& key() const { return key_; }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }

  void route(IpcRequest request, std::shared_ptr<Reply> reply) const;

 private:
  void route_to_plugin(Invoke& invoke) const;

  std::string key_;
  const Capability& capability_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  AppHandler app_handler_;
};

std::string percent_decode(std::string_view text);

// A random 256-bit key as 64 hexadecimal digits.
std::string random_key();

}  // namespace shell
