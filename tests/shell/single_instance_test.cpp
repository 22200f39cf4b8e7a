/*
 * Checks how a second launch passes its arguments to the running program: the encoded frame, the
 * private folder, the lock and the local socket. The RuntimeFolder fixture points the environment
 * at a fresh folder, so its tests stay out of the user's real one. Received collects what a
 * listener delivers and lets a test wait for it. A raw client, `acknowledged`, sends frames byte
 * for byte, which allows broken ones, and can also be run as another user in a child process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/single_instance_channel.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::SecondLaunch;
using namespace std::chrono_literals;

bool same(const SecondLaunch& a, const SecondLaunch& b) {
  return a.arguments == b.arguments && a.working_directory == b.working_directory;
}

TEST(SingleInstanceChannel, HandOversSurviveTheirEncoding) {
  // Includes an empty argument, an empty folder and bytes that are not UTF-8, since arguments are
  // arbitrary bytes on Linux.
  const SecondLaunch cases[] = {
      {{"/usr/bin/velmiran"}, "/home/ana"},
      {{"/usr/bin/velmiran", "film.zezera", "../Épisode 2.zezerapkg"}, "/home/ana/projets"},
      {{"velmiran", "velmiran://join/ABC?x=1&y=2"}, ""},
      {{"velmiran", "", "a b", "\xff\xfe"}, "/tmp"},
  };
  for (const auto& launch : cases) {
    const auto frame = shell::encode_second_launch(launch);
    ASSERT_GE(frame.size(), 4u);
    // The first four bytes are the length; the decoder takes only the payload after them.
    const auto decoded = shell::decode_second_launch(std::string_view(frame).substr(4));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(same(*decoded, launch)) << launch.working_directory;
    // Reads the two low bytes of the little-endian length, enough for payloads under 65536: 300 is
    // stored as 44, 1, and 44 | 1 << 8 is 300.
    const auto length = static_cast<unsigned char>(frame[0]) | static_cast<unsigned char>(frame[1])
                                                                   << 8;
    EXPECT_EQ(length, frame.size() - 4);
  }
}

TEST(SingleInstanceChannel, BrokenPayloadsAreRefused) {
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the embedded zero bytes, at which a plain C string would end. The last
  // two payloads have a folder but no argument, and an argument with no zero byte after it.
  for (const auto payload : {""sv, "/home"sv, "/home\0"sv, "/home\0velmiran"sv}) {
    EXPECT_FALSE(shell::decode_second_launch(payload).has_value()) << payload.size();
  }
}

TEST(SingleInstanceChannel, EachDataFolderHasItsOwnName) {
  const auto a = shell::instance_name("/home/ana/.local/share/app.velmiran");
  EXPECT_EQ(a, shell::instance_name("/home/ana/.local/share/app.velmiran"));
  EXPECT_NE(a, shell::instance_name("/home/bob/.local/share/app.velmiran"));
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directory(root_ / "tmp");
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
  }
  // lstat looks at the entry itself, so a symbolic link is not followed to its target.
  static unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
  }

  // Set when the fixture is constructed, hence before SetUp uses it. GoogleTest builds a new
  // fixture object for each test.
  fs::path root_ = testing_support::temporary_home.fresh_folder("runtime");
};

TEST_F(RuntimeFolder, IsMadeForThisUserOnly) {
  const auto folder = shell::private_runtime_folder("app.velmiran");
  EXPECT_EQ(folder, root_ / "app.velmiran");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(shell::private_runtime_folder("app.velmiran"), folder);  // once made, kept

  // Without a runtime folder the temporary one is used. It may be shared between users, and the
  // user id in the name keeps their folders apart.
  unsetenv("XDG_RUNTIME_DIR");
  const auto fallback = shell::private_runtime_folder("app.velmiran");
  EXPECT_EQ(fallback, root_ / "tmp" / ("app.velmiran-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(fallback), 0700u);
  // A relative path is treated as if the variable were not set.
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(shell::private_runtime_folder("app.velmiran"), fallback);
}

TEST_F(RuntimeFolder, FoldersOthersCouldReachAreRefused) {
  fs::create_directory(root_ / "open");
  fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  fs::create_directory(root_ / "elsewhere");
  // The link's target has acceptable permissions, so the link can be refused only for being a
  // link.
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  std::ofstream(root_ / "file") << "x";
  for (const auto* name : {"open", "link", "file"}) {
    EXPECT_THROW(shell::private_runtime_folder(name), std::runtime_error) << name;
  }
}

TEST_F(RuntimeFolder, OnlyOneProcessHoldsTheLock) {
  const auto path = root_ / "instance.lock";
  auto first = shell::InstanceLock::try_take(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(mode_of(path), 0600u);
  // The second attempt fails even within the same process while `first` holds the lock; resetting
  // `first` releases it.
  EXPECT_FALSE(shell::InstanceLock::try_take(path).has_value());
  first.reset();
  EXPECT_TRUE(shell::InstanceLock::try_take(path).has_value());
}

// What the listener received, waited for with a deadline.
class Received {
 public:
  // The returned function holds `this`, so a Received must be declared before the listener that
  // calls it.
  std::function<void(SecondLaunch)> sink() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // Returns as soon as `count` launches are there, including any that came before the call, or
  // after two seconds with whatever has arrived. Callers therefore check the size, and a test that
  // expects nothing takes the full two seconds.
  std::vector<SecondLaunch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondLaunch> launches_;
};

TEST_F(RuntimeFolder, HandOversReachTheListenerInOrder) {
  const auto path = root_ / "instance.sock";
  EXPECT_FALSE(shell::hand_over(path, {{"velmiran"}, "/"}));  // nobody listens yet
  // Binding a socket fails where a file already exists, so the listener has to clear away this
  // leftover.
  std::ofstream(path) << "stale";
  Received received;
  {
    shell::InstanceListener listener(path, received.sink());
    EXPECT_EQ(mode_of(path) & 0777, 0600u);
    const SecondLaunch first{{"velmiran", "a.zezera"}, "/home/ana"};
    const SecondLaunch second{{"velmiran", "velmiran://join/X"}, "/home/ana/projets"};
    EXPECT_TRUE(shell::hand_over(path, first));
    EXPECT_TRUE(shell::hand_over(path, second));
    const auto launches = received.wait_for(2);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_TRUE(same(launches[0], first));
    EXPECT_TRUE(same(launches[1], second));
  }
  EXPECT_FALSE(shell::hand_over(path, {{"velmiran"}, "/"}));  // stopped
}

// A raw client of the listener at `path`: sends `frame` and says whether an acknowledgement
// came back (nullopt when it could not connect).
std::optional<bool> acknowledged(const fs::path& path, const std::string& frame) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  char answer = 0;
  // MSG_NOSIGNAL turns a connection closed by the listener into an error, where SIGPIPE would end
  // the test program.
  const bool sent =
      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  // Blocks until the listener answers or hangs up; a hang-up reads as 0 bytes and counts as no
  // acknowledgement.
  const bool answered = sent && ::read(fd, &answer, 1) == 1;
  ::close(fd);
  return answered;
}

// The same from a child process running as `uid`: 0 acknowledged, 1 not, 3 no connection.
int acknowledged_as(uid_t uid, const fs::path& path) {
  const auto frame = shell::encode_second_launch({{"velmiran", "x.zezera"}, "/"});
  // Changing the user affects the whole process and cannot be undone after giving up root, so it
  // is done in a child.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(uid) != 0) _exit(2);
    const auto answer = acknowledged(path, frame);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // program.
    _exit(!answer ? 3 : *answer ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 stands for a child ended by a signal and cannot be mistaken for an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceChannel, PeersOfOtherUsersAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // A folder anyone may enter and a socket anyone may open: only the credentials refuse.
  std::string pattern = "/tmp/velmiran-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  // mkdtemp makes the folder for its owner only; the other user could not even reach the socket.
  fs::permissions(folder, fs::perms::all);
  const auto path = folder / "instance.sock";
  Received received;
  {
    shell::InstanceListener listener(path, received.sink());
    fs::permissions(path, fs::perms::all);
    // 1 and not 3: the connection is made, then closed without an acknowledgement.
    EXPECT_EQ(acknowledged_as(65534, path), 1);
    EXPECT_TRUE(received.wait_for(1).empty());
    // The same frame from the listener's own user goes through, so the refusal above came from the
    // user and not from the frame.
    EXPECT_EQ(acknowledged_as(::geteuid(), path), 0);
    EXPECT_EQ(received.wait_for(1).size(), 1u);
  }
  fs::remove_all(folder);
}

TEST_F(RuntimeFolder, BrokenOrOversizedFramesGetNoAcknowledgement) {
  const auto path = root_ / "instance.sock";
  Received received;
  shell::InstanceListener listener(path, received.sink());
  // The first frame announces 5 bytes and sends `/home`, which does not decode. The second
  // announces 2147483647 and sends none; the client stays connected, so the listener has to hang
  // up by itself. The explicit sizes 9 and 4 keep the zero bytes in the strings.
  for (const std::string& frame :
       {std::string("\x05\x00\x00\x00/home", 9), std::string("\xff\xff\xff\x7f", 4)}) {
    EXPECT_EQ(acknowledged(path, frame), std::optional<bool>(false)) << frame.size();
  }
  EXPECT_TRUE(received.wait_for(1).empty());
}

}  // namespace
