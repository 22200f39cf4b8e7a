#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// Project files handed to the program (command line, later launches) until the page takes them.
class PendingOpenState {
 public:
  void append(std::vector<std::string> paths);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A path names a project file when its extension is "zezera" or "zezerapkg" (any ASCII case) and
// it is an existing regular file.
bool is_project_file(const std::string& path);

// The arguments after the first `skip` that are project files, in order, unchanged.
std::vector<std::string> project_file_args(const std::vector<std::string>& arguments,
                                           std::size_t skip);

// Keeps `path` in `PendingOpenState` (when registered) and emits "open-project-file" {path}.
void emit_open_project_file(shell::App& app, const std::string& path);

// A later launch's hand-over, on the main thread: focuses "main" (focus only), then announces
// each project file among its arguments after the program path, in order. Relative paths are
// taken from the later launch's working directory, where the user typed them.
void on_second_instance(shell::App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

Result<std::vector<std::string>> consume_pending_open_files(PendingOpenState& state);

}  // namespace velmiran
