#pragma once

#include <sys/socket.h>
#include <unistd.h>

namespace shell {

// Whether the process at the other end of the connected Unix socket `fd` runs as this user (its
// credentials as the kernel recorded them at connection time).
inline bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid();
}

}  // namespace shell
