#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/plugins/single_instance.hpp"
#include "shell/unique_fd.hpp"

// How a later launch reaches the running instance: a lock file that the running instance holds
// for its whole life and a Unix socket beside it, in a folder that only this user may enter.
namespace shell {

// "$XDG_RUNTIME_DIR/<identifier>", or "/tmp/<identifier>-<uid>" when the variable is unset or
// not absolute; created with mode 0700. Throws std::runtime_error when the folder cannot be made,
// is a symbolic link or not a folder, belongs to another user, or is open to other users.
std::filesystem::path private_runtime_folder(std::string_view identifier);

// The lock and socket names of one data folder (16 hexadecimal digits of its path's FNV-1a
// hash): each data folder has its own running instance.
std::string instance_name(const std::filesystem::path& data_folder);

// A hand-over on the wire: a little-endian u32 length, then the working directory and each
// argument, every one ended by a NUL byte.
std::string encode_second_launch(const SecondLaunch& launch);
// The payload after the length; nullopt when it is not a working directory and arguments.
std::optional<SecondLaunch> decode_second_launch(std::string_view payload);

// The running instance's exclusive lock (flock on a 0600 file), released when the process ends.
class InstanceLock {
 public:
  // nullopt when another process holds it. Throws std::runtime_error when the file cannot be
  // opened.
  static std::optional<InstanceLock> try_take(const std::filesystem::path& path);

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The running instance's end: listens at `path` (mode 0600; a stale socket file is replaced) on
// a thread of its own and passes every hand-over of a peer running as the same user to
// `received`, on that thread, after acknowledging it. Peers of other users, broken frames and
// silent peers (2 s) are dropped without an acknowledgement.
class InstanceListener {
 public:
  InstanceListener(const std::filesystem::path& path, std::function<void(SecondLaunch)> received);
  ~InstanceListener();  // stops listening and joins the thread
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  void serve();
  UniqueFd socket_;
  std::function<void(SecondLaunch)> received_;
  std::thread thread_;
};

// The later launch's end: connects to `path`, checks that the listener runs as this user, sends
// the hand-over and waits up to 5 s for the acknowledgement. False when nobody took it.
bool hand_over(const std::filesystem::path& path, const SecondLaunch& launch);

}  // namespace shell
