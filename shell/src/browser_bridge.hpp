#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace shell {

// Serves the pages, the command channel and the events to a browser on 127.0.0.1, for tests
// and scripts. Everything sits under a random token; the page gets a cookie for the root.
class BrowserBridge {
 public:
  // A command not answered within `deadline` is answered 504 (its handler still runs): no
  // request waits forever, and the threads stay free for the next ones.
  BrowserBridge(const AppContext& context, const IpcRouter& router,
                std::chrono::milliseconds deadline = std::chrono::minutes(2));
  ~BrowserBridge();

  // Binds 127.0.0.1 on a free port and serves on its own threads. Returns the base address,
  // "http://127.0.0.1:<port>/<token>/".
  std::string start();
  // The page origins it serves under, "http://127.0.0.1:<port>" and "http://localhost:<port>"
  // (after `start`).
  std::vector<std::string> origins() const;
  // Any thread.
  void deliver(std::string_view event, const std::string& payload_json,
               const std::optional<std::string>& target);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
