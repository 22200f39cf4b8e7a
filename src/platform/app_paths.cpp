/*
 * Turns project ids into folders below the app data folder and reads the analytics queue from
 * there. An id is joined to a path only after `validate_id` accepted it, so it adds a single
 * component under its root. Stems and clips go through one helper that differs only in the folder
 * name. Failures, including those of the file system, come back as `Result` errors for the caller
 * to pass on.
 */
#include "platform/app_paths.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace velmiran {

Result<Nothing> validate_id(std::string_view id) {
  // Taking each byte as unsigned keeps UTF-8 bytes from 0x80 up out of the control range; as a
  // signed char they would compare below 0x20.
  const bool control =
      std::any_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  // "." needs its own test because joining it would name the root itself; ".." falls to the
  // traversal test.
  if (id.empty() || id == "." || control || id.find_first_of("/\\:") != std::string_view::npos ||
      has_parent_traversal(id)) {
    return "invalid project_id: " + std::string(id);
  }
  return Nothing{};
}

bool is_safe_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.find_first_of("/\\:") == std::string_view::npos &&
         !has_parent_traversal(name);
}

bool has_parent_traversal(std::string_view path) {
  // A substring match, not one by component, so "take..1" counts as well.
  return path.find("..") != std::string_view::npos;
}

std::filesystem::path recordings_root(const shell::App& app) {
  return app.paths().data / "recordings";
}

Result<std::filesystem::path> project_recordings_dir(const shell::App& app,
                                                     std::string_view project_id) {
  // The check must precede the join: `/` with an absolute right side would drop the root.
  if (auto valid = validate_id(project_id); !valid.ok()) return valid.error();
  return recordings_root(app) / project_id;
}

namespace {

Result<std::filesystem::path> project_media_dir(const std::filesystem::path& data,
                                                std::string_view kind,
                                                std::string_view project_id) {
  if (auto valid = validate_id(project_id); !valid.ok()) return valid.error();
  auto folder = data / "media" / kind / project_id;
  std::error_code error;
  // An existing folder is no error here, so repeated calls succeed.
  std::filesystem::create_directories(folder, error);
  if (error) return "mkdir " + std::string(kind) + " failed: " + error.message();
  return folder;
}

}  // namespace

Result<std::filesystem::path> project_stems_dir(const shell::App& app,
                                                std::string_view project_id) {
  return project_stems_dir(app.paths().data, project_id);
}

Result<std::filesystem::path> project_stems_dir(const std::filesystem::path& data,
                                                std::string_view project_id) {
  return project_media_dir(data, "stems", project_id);
}

Result<std::filesystem::path> project_clips_dir(const shell::App& app,
                                                std::string_view project_id) {
  return project_media_dir(app.paths().data, "clips", project_id);
}

Result<std::string> dump_analytics_queue(const shell::App& app) {
  const auto file = app.paths().data / "analytics-queue.ndjson";
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::string();
  if (!std::filesystem::is_regular_file(file, error))
    return CommandError(file.string() + " is not a file");
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* failure = nullptr;
  const bool read = g_file_get_contents(file.c_str(), &bytes, &size, &failure);
  // Both results get their owners before the check, so either return frees them.
  const std::unique_ptr<GError, decltype(&g_error_free)> owned_failure(failure, &g_error_free);
  const std::unique_ptr<gchar, decltype(&g_free)> owned_bytes(bytes, &g_free);
  if (!read) return CommandError(failure->message);
  std::string contents(bytes, size);
  // The explicit length makes a zero byte inside the file fail this check too.
  if (!g_utf8_validate(contents.data(), static_cast<gssize>(contents.size()), nullptr)) {
    return CommandError("stream did not contain valid UTF-8");
  }
  return contents;
}

}  // namespace velmiran
