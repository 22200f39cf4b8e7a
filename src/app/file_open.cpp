/*
 * Carries project files named on a command line to the page. Files of the first launch are only
 * queued, during set-up; files of a later launch are queued and also announced by an event, so a
 * page that is not listening yet can still fetch them with consume_pending_open_files. One mutex
 * guards both adding to the queue and emptying it.
 */
#include "app/file_open.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace velmiran {

void PendingOpenState::append(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()),
                std::make_move_iterator(paths.end()));
}

std::vector<std::string> PendingOpenState::take() {
  std::lock_guard lock(mutex_);
  // Leaves the queue empty, so a file is handed out once and a second call returns an empty list.
  return std::exchange(paths_, {});
}

bool is_project_file(const std::string& path) {
  const auto name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A leading dot alone is no extension: ".zezera" is refused, while "film.ZEZERA" goes on as
  // "zezera".
  if (dot == std::string::npos || dot == 0) return false;
  auto extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != "zezera" && extension != "zezerapkg") return false;
  // With an error code, a path that cannot be examined gives false instead of an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::vector<std::string> project_file_args(const std::vector<std::string>& arguments,
                                           std::size_t skip) {
  std::vector<std::string> files;
  for (std::size_t i = skip; i < arguments.size(); ++i) {
    if (is_project_file(arguments[i])) files.push_back(arguments[i]);
  }
  return files;
}

void emit_open_project_file(shell::App& app, const std::string& path) {
  if (auto* pending = app.try_state<PendingOpenState>()) pending->append({path});
  app.emit("open-project-file", shell::Json{{"path", path}});
}

void on_second_instance(shell::App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory) {
  if (auto* main = app.window("main")) main->set_focus();
  std::vector<std::string> resolved;
  // Resolved before the file check, which would otherwise look in this process's own working
  // directory: "a.zezera" typed in "/home/u" becomes "/home/u/a.zezera".
  for (const auto& argument : arguments) {
    const std::filesystem::path path(argument);
    const bool relative = path.is_relative() && !working_directory.empty();
    resolved.push_back(relative ? (std::filesystem::path(working_directory) / path).string()
                                : argument);
  }
  for (const auto& file : project_file_args(resolved, 1)) emit_open_project_file(app, file);
}

Result<std::vector<std::string>> consume_pending_open_files(PendingOpenState& state) {
  return state.take();
}

}  // namespace velmiran
