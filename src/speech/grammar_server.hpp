#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "platform/child_process.hpp"

// The local LanguageTool server: started on the first check, on a free loopback port, from the
// installed grammar runtime, and kept until it is stopped or the program ends.
namespace velmiran {

// The running server. Dropping the last copy of `process` kills it.
struct GrammarChild {
  std::shared_ptr<platform::ChildProcess> process;
  std::uint16_t port = 0;
};

// Managed state: the local grammar server, none at start-up. Two locks: the start lock is held
// across one whole server start-up and is always taken before the slot's lock; the slot's lock is
// held only for short reads and writes, so stopping the server (command or window close) never
// waits for a start-up.
class GrammarServer {
 public:
  std::mutex& start_lock() { return start_lock_; }

  // Fills an empty slot; false, with the slot unchanged, while another server holds it.
  [[nodiscard]] bool put(GrammarChild child);
  // Empties the slot. Whoever takes the server owns ending it.
  std::optional<GrammarChild> take();
  // Empties the slot when it still holds `process`.
  std::optional<GrammarChild> take_if_holding(const platform::ChildProcess* process);
  std::optional<GrammarChild> current() const;
  bool running() const;

 private:
  std::mutex start_lock_;
  mutable std::mutex server_mutex_;
  std::optional<GrammarChild> server_;
};

// How long a start-up may take and how long a check may wait.
struct GrammarTiming {
  int readiness_attempts = 120;
  std::chrono::milliseconds readiness_probe_limit{2000};
  std::chrono::milliseconds readiness_pause{400};
  std::chrono::milliseconds check_limit{60000};
};

// A port of 127.0.0.1 that was free a moment ago. Errors: "bind: {}", "addr: {}".
Result<std::uint16_t> pick_free_local_port();

// "maxCheckThreads={min(processors or 4, 8)}\nmaxWorkQueueSize=1000\n".
std::string grammar_server_properties(unsigned processors);

// Checks French `text` and answers LanguageTool's "/v2/check" body as it came. Starts the server
// when none runs; a server found dead on a failed check is started again once.
Result<std::string> grammar_check(GrammarServer& server, const std::filesystem::path& data_root,
                                  const std::string& text,
                                  const std::vector<std::string>& disabled_rules,
                                  const GrammarTiming& timing = {});

// Ends the server, if any.
void grammar_stop(GrammarServer& server);

}  // namespace velmiran
