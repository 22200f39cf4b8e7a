#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace shell {

// The error of a path that names something other than a regular file (a folder, a FIFO, a
// device, a socket): "not a regular file".
std::error_code not_regular_file_error();

// Nothing when `path` names a regular file (links followed), otherwise why not.
std::error_code check_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path` (links followed). Anything else is refused
// before it is read, so a FIFO cannot block the reader nor a device feed it forever; `error`
// then holds the reason and the answer is empty.
std::string read_regular_file(const std::filesystem::path& path, std::error_code& error);

}  // namespace shell
