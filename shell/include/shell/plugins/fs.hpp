#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace shell {

// "plugin:fs|<command>": exists, mkdir, read_dir, read_file, read_text_file,
// read_text_file_lines, read_text_file_lines_next, remove, rename, stat, write_file,
// write_text_file. Paths are absolute or start with "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
// "$APPCONFIG" or "$HOME". `scope` is in the capability file's form ({"allow": [...],
// "deny": [...]}, same placeholders); by default the application's "fs" scope. The web view's
// own data folders are always denied. Bytes travel as base64 text in answers and as arrays of
// numbers in arguments.
std::shared_ptr<Plugin> make_fs_plugin(std::optional<Json> scope = std::nullopt);

// "plugin:resources|close" {rid}: closes a line reader the page leaves before its end of file.
std::shared_ptr<Plugin> make_resources_plugin();

// Closes every line reader: their page was replaced.
void close_line_readers();

// How many line readers are open (idle ones are closed first).
std::size_t open_line_readers();

}  // namespace shell
