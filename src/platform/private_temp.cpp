#include "platform/private_temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system_error_text.hpp"

namespace velmiran::platform {

Result<std::filesystem::path> private_temp_dir() {
  std::error_code error;
  auto system_temp = std::filesystem::temp_directory_path(error);
  if (error) system_temp = "/tmp";
  const auto folder = system_temp / ("velmiran-" + std::to_string(getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error_text(errno);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return system_error_text(errno);
  const bool private_folder = S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
                              (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  if (!private_folder) return system_error_text(EACCES);
  return folder;
}

}  // namespace velmiran::platform
