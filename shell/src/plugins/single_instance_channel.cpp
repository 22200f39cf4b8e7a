/*
 * Provides the lock, the folder check and the socket exchange between a running instance and a
 * later launch. The later launch connects, checks the peer's user, sends one length-prefixed frame
 * and waits for a single acknowledgement byte. The listener's thread takes one peer at a time,
 * checks its user, decodes the frame, acknowledges it and then calls the callback. Failures of a
 * single exchange come back as false or an empty optional, while failures to set up files or
 * sockets throw.
 */
#include "single_instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "shell/peer_credentials.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Limits what a length sent by a peer can make this process allocate: 1 MiB.
constexpr std::size_t max_payload_bytes = 1 << 20;
constexpr char acknowledgement = 'k';
constexpr int peer_timeout_ms = 2000;
constexpr int acknowledgement_timeout_ms = 5000;

// Reads errno, so it has to be called before another system call can change it.
std::runtime_error system_failure(const std::string& what, const fs::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The equal case is refused too, because the terminating NUL needs a byte: on Linux sun_path has
  // 108 bytes, so a path may have 107.
  if (text.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd unix_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  return fd;
}

// Waits until `fd` is readable; false on a time-out or an error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd wanted{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wanted, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The time-out applies to each wait for more bytes, not to the whole read. A peer that closes
// early makes read return 0, which counts as failure.
bool read_exactly(int fd, char* data, std::size_t size, int timeout_ms) {
  while (size > 0) {
    if (!wait_readable(fd, timeout_ms)) return false;
    const auto got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default
    // end the process. A partial send is continued by the loop.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<SecondLaunch> read_second_launch(int fd) {
  unsigned char length_bytes[4];
  if (!read_exactly(fd, reinterpret_cast<char*>(length_bytes), 4, peer_timeout_ms)) return {};
  // Bytes 05 01 00 00 give 5 + 256 = 261. The top byte is cast before its shift so that it cannot
  // run into the sign bit of an int.
  const std::uint32_t length = length_bytes[0] | length_bytes[1] << 8 | length_bytes[2] << 16 |
                               static_cast<std::uint32_t>(length_bytes[3]) << 24;
  if (length > max_payload_bytes) return {};
  std::string payload(length, '\0');
  if (!read_exactly(fd, payload.data(), length, peer_timeout_ms)) return {};
  return decode_second_launch(payload);
}

}  // namespace

fs::path private_runtime_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const auto folder = runtime && fs::path(runtime).is_absolute()
                          ? fs::path(runtime) / identifier
                          : fs::temp_directory_path() /
                                (std::string(identifier) + "-" + std::to_string(::geteuid()));
  // A folder that already exists is accepted here, so the checks below must run in both cases.
  // lstat looks at a symbolic link itself rather than its target, and mode 0750 is refused because
  // 0750 & 077 leaves 050.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw system_failure("cannot create", folder);
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) throw system_failure("cannot examine", folder);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    throw std::runtime_error("refusing " + folder.string() +
                             ": not a folder of this user closed to others");
  }
  return folder;
}

std::string instance_name(const fs::path& data_folder) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char byte : data_folder.native()) {
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string name(16, '0');
  // Fills from the right with the lowest four bits first, keeping leading zeros: a hash of 0x1f
  // would end up as fourteen zeros and "1f".
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<std::size_t>(i)] = digits[hash & 15];
  return name;
}

// With directory "/a" and the single argument "x" the payload is 3 + 2 = 5 bytes, so the frame is
// 05 00 00 00 followed by those 5 bytes.
std::string encode_second_launch(const SecondLaunch& launch) {
  std::string payload = launch.working_directory + '\0';
  for (const auto& argument : launch.arguments) payload += argument + '\0';
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xff);
  return frame + payload;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view payload) {
  // The final NUL guarantees that each find in the loop succeeds; without it, end would be npos.
  // Empty fields are kept, so an empty argument or working directory survives.
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  std::vector<std::string> fields;
  while (!payload.empty()) {
    const auto end = payload.find('\0');
    fields.emplace_back(payload.substr(0, end));
    payload.remove_prefix(end + 1);
  }
  if (fields.size() < 2) return std::nullopt;  // a working directory and the program path
  SecondLaunch launch{{fields.begin() + 1, fields.end()}, std::move(fields.front())};
  return launch;
}

// The lock lasts as long as the descriptor stays open, so the returned object must be kept.
// O_CLOEXEC keeps programs started by this process from inheriting the descriptor and holding the
// lock on.
std::optional<InstanceLock> InstanceLock::try_take(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw system_failure("cannot open", path);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw system_failure("cannot lock", path);
  }
  return InstanceLock(std::move(fd));
}

// The caller must already hold the instance lock, because the socket file at this path is deleted
// without asking whether someone listens on it. Bind would fail if the file were still there.
InstanceListener::InstanceListener(const fs::path& path, std::function<void(SecondLaunch)> received)
    : socket_(unix_socket()), received_(std::move(received)) {
  const auto address = socket_address(path);
  ::unlink(path.c_str());  // left by a process that ended without removing it
  // Created without permissions for anyone else, then opened to this user only.
  const auto previous_mask = ::umask(0177);
  const int bound =
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previous_mask);
  if (bound != 0) throw system_failure("cannot bind", path);
  if (::listen(socket_.get(), 16) != 0) throw system_failure("cannot listen on", path);
  // Started last: serve uses socket_ and received_, and a throw above must not leave a thread
  // running.
  thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
  ::shutdown(socket_.get(), SHUT_RDWR);  // wakes the blocked accept
  // Joining ensures that the callback cannot run once the members are gone. It also means the
  // listener must not be destroyed from within its own callback.
  if (thread_.joinable()) thread_.join();
}

void InstanceListener::serve() {
  pthread_setname_np(pthread_self(), "single-instance");
  while (true) {
    UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    if (!peer_is_this_user(peer.get())) continue;
    auto launch = read_second_launch(peer.get());
    // The launch is passed on only after the acknowledgement was sent; if sending fails it is
    // dropped, since the other side then sees a failed hand-over and may try again.
    if (!launch || !write_all(peer.get(), std::string_view(&acknowledgement, 1))) continue;
    received_(std::move(*launch));
  }
}

// A failed connection or exchange gives false, but a path that is too long or a socket that cannot
// be created throws.
bool hand_over(const fs::path& path, const SecondLaunch& launch) {
  const auto address = socket_address(path);
  auto fd = unix_socket();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  if (!peer_is_this_user(fd.get())) return false;
  if (!write_all(fd.get(), encode_second_launch(launch))) return false;
  char answer = 0;
  return read_exactly(fd.get(), &answer, 1, acknowledgement_timeout_ms) &&
         answer == acknowledgement;
}

}  // namespace shell
