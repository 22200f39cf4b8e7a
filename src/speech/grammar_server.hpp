#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace velmiran {

// The running LanguageTool server.
struct GrammarChild {
  pid_t process_group;  // the Java process's own group
  std::uint16_t port;   // loopback TCP port given on its command line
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
  bool running() const;

 private:
  std::mutex start_lock_;
  mutable std::mutex server_mutex_;
  std::optional<GrammarChild> server_;
};

}  // namespace velmiran
