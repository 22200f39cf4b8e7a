/*
 * Tests the media server from its helpers up to live HTTP traffic. The first tests call the token,
 * URL, range, content type and date functions directly. The others share one server, started by
 * the first call to `running_server` and left running on a detached thread, with one token and one
 * folder of sample files. Most requests go through `exchange`, which opens a raw socket with
 * `connect_to`, writes the request text exactly as given and parses the answer with `read_reply`;
 * raw sockets allow odd Host lines, targets and headers that a client library might correct. Tests
 * that need bigger files add them to the same folder.
 */
#include "media_server/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_bridge/relay/relay.hpp"
#include "media_server/byte_ranges.hpp"
#include "media_server/files.hpp"
#include "media_server/media_types.hpp"
#include "platform/unique_fd.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using velmiran::ByteRange;
using velmiran::RangeRequest;

// The version digit must be 4 and the fourth group must start with 8, 9, a or b. Only lower-case
// digits match, which matters because the server compares the token with its case.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The set drops duplicates, so a size of 16 means that no two of the sixteen tokens were equal.
TEST(MediaServerToken, IsAFreshLowerCaseUuidV4) {
  std::set<std::string> tokens;
  for (int i = 0; i < 16; ++i) {
    const auto token = velmiran::new_media_server_token();
    EXPECT_TRUE(std::regex_match(token, uuid_v4)) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 16u);
}

TEST(MediaServerUrl, HasNoTrailingSlash) {
  const velmiran::MediaServerState state{.port = 43127,
                                         .token = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"};
  EXPECT_EQ(velmiran::media_server_url(state),
            "http://127.0.0.1:43127/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
}

// Separates four outcomes. Ranges are inclusive and cut to the file, so "bytes=-300" of 1000 bytes
// gives 700 to 999. A well-formed header with no range inside the file is unsatisfiable, bad
// syntax anywhere makes the whole header invalid, and a list with no entries counts as none.
TEST(ByteRanges, ParsedAgainstTheFileSize) {
  using Kind = RangeRequest::Kind;
  // Among the less obvious cases, "2000-,3-4" drops the part beyond the end and keeps the other,
  // and 18446744073709551616 is 2^64, one more than a 64-bit offset can hold.
  const struct {
    std::string value;
    std::uint64_t size;
    Kind kind;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"bytes=0-", 1000, Kind::ranges, {{0, 999}}},
      {"bytes=0-0", 1000, Kind::ranges, {{0, 0}}},
      {"bytes=-300", 1000, Kind::ranges, {{700, 999}}},
      {"bytes=-5000", 1000, Kind::ranges, {{0, 999}}},
      {"bytes=500-99999", 1000, Kind::ranges, {{500, 999}}},
      {"BYTES=0-9", 1000, Kind::ranges, {{0, 9}}},
      {"bytes= 1 - 2 ,\t4-5", 1000, Kind::ranges, {{1, 2}, {4, 5}}},
      {"bytes=0-1,5-6", 1000, Kind::ranges, {{0, 1}, {5, 6}}},
      {"bytes=2000-,3-4", 1000, Kind::ranges, {{3, 4}}},
      {"bytes=1000-", 1000, Kind::unsatisfiable, {}},
      {"bytes=-0", 1000, Kind::unsatisfiable, {}},
      {"bytes=-1", 0, Kind::unsatisfiable, {}},
      {"bytes=5-2", 1000, Kind::invalid, {}},
      {"items=0-1", 1000, Kind::invalid, {}},
      {"bytes", 1000, Kind::invalid, {}},
      {"bytes=5", 1000, Kind::invalid, {}},
      {"bytes=+5-", 1000, Kind::invalid, {}},
      {"bytes=--5", 1000, Kind::invalid, {}},
      {"bytes=-", 1000, Kind::invalid, {}},
      {"bytes=18446744073709551616-", 1000, Kind::invalid, {}},
      {"bytes=0-1,x", 1000, Kind::invalid, {}},
      {"", 1000, Kind::none, {}},
      {"bytes=", 1000, Kind::none, {}},
      {"bytes= , ,", 1000, Kind::none, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = velmiran::parse_range_header(c.value, c.size);
    EXPECT_EQ(parsed.kind, c.kind) << c.value;
    EXPECT_EQ(parsed.ranges, c.ranges) << c.value;
  }
}

// The extension is what follows the last dot of the last path component. A name that is only
// ".mp4" has none, nor does "file" inside a folder called "v.mp4"; unknown or missing extensions
// fall back to application/octet-stream.
TEST(MediaTypes, FollowTheExtensionWhateverItsCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/clip.MP4", "video/mp4"},
      {"/v/master.m3u8", "audio/x-mpegurl"},
      {"/v/segment_video_000.ts", "video/vnd.dlna.mpeg-tts"},
      {"/v/a.m2ts", "video/vnd.dlna.mpeg-tts"},
      {"/v/voice.m4a", "audio/m4a"},
      {"/v/film.mkv", "video/x-matroska"},
      {"/v/subs.srt", "application/x-subrip"},
      {"/v/subs.ass", "application/octet-stream"},
      {"/v/init.m4s", "application/octet-stream"},
      {"/v/README", "application/octet-stream"},
      {"/v/.mp4", "application/octet-stream"},
      {"/v.mp4/file", "application/octet-stream"},
      {"/v/archive.tar.opus", "audio/ogg"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(velmiran::content_type_for(path), type) << path;
}

// HTTP allows three date forms and the parser must take them all, while the formatter writes only
// the first. Text that is no date gives no value rather than an error.
TEST(HttpDates, RoundTripAndRejectOtherTexts) {
  EXPECT_EQ(velmiran::format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(velmiran::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(velmiran::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(velmiran::parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(velmiran::parse_http_date("pas une date"), std::nullopt);
}

// The server serves until the process ends, as in the application, so the running instance is
// never destroyed.
struct RunningServer {
  velmiran::MediaServer server;
  // Made once per server. The routes and the targets built by `file_target` must both use this
  // value, or the server answers 404.
  std::string token = velmiran::new_media_server_token();
  fs::path folder = testing_support::temporary_home.fresh_folder("media-server");
  std::string bytes;  // the content of `folder / "r1000.bin"`
};

// The two origins given to the server as its own. Cross-origin headers are expected for these
// exact texts and no others.
constexpr std::string_view app_origin = "app://localhost";
constexpr std::string_view bridge_origin = "http://127.0.0.1:4100";

// The temporary stream is closed at the end of the statement, so the content is complete on disk
// before a request can ask for it.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The static reference makes the setup run once, on first use, and C++ guarantees this even when
// several threads arrive together, as in the parallel range test.
RunningServer& running_server() {
  static RunningServer& running = []() -> RunningServer& {
    auto owned = std::make_unique<RunningServer>();
    // The fixed seed gives the same bytes in every run, and random content makes a range served
    // from the wrong offset show up as a different body.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) owned->bytes += static_cast<char>(random());
    const auto& folder = owned->folder;
    write_file(folder / "r1000.bin", owned->bytes);
    write_file(folder / "empty.bin", "");
    write_file(folder / "clip.MP4", "mp4");
    write_file(folder / "subs.ass", "ass");
    fs::create_directories(folder / "Vidéos");
    // The name holds a non-ASCII folder and the characters space, "#" and "?", which a URL must
    // percent-encode; "#" and "?" would otherwise end the path.
    write_file(folder / "Vidéos" / "film 1#?.mp4", "film");
    fs::create_directories(folder / "dossier");
    fs::create_symlink(folder / "r1000.bin", folder / "lien.bin");
    // Opening a FIFO for reading normally blocks until a writer appears, so this entry checks that
    // the server answers 404 instead of waiting on it.
    mkfifo((folder / "tube").c_str(), 0600);
    velmiran::MediaRoutes routes{
        .token = owned->token,
        .relay = std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9"),
        .app_origins = {std::string(app_origin), std::string(bridge_origin)}};
    // The thread borrows the server by reference and owns the routes. The lambda is mutable
    // because it moves the routes on into `run`.
    std::thread([&server = owned->server, routes = std::move(routes)]() mutable {
      server.run(std::move(routes));
    }).detach();
    // Gives up ownership on purpose: the detached thread keeps using the server, so destroying it
    // at exit would leave that thread with a dangling reference.
    return *owned.release();
  }();
  return running;
}

struct Reply {
  // Stays -1 when no complete head or no HTTP/1.1 status line arrived, which no expected status
  // equals.
  int status = -1;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "<none>" : found->second;
  }
};

// Connects to the server on the loopback address. The result is empty when the connection fails,
// so callers must test it before use.
velmiran::platform::UniqueFd connect_to(std::uint16_t port) {
  velmiran::platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval timeout{.tv_sec = 5, .tv_usec = 0};
  // Limits each receive to five seconds; a server that stops answering then fails the test instead
  // of hanging it.
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.reset();
  }
  return socket;
}

// Reads one reply: its head, then Content-Length bytes unless `head_only` (a HEAD request).
Reply read_reply(int socket, std::string& pending, bool head_only) {
  // `pending` belongs to the caller and carries over between calls. Bytes received beyond this
  // reply stay in it and become the start of the next one on the same connection.
  Reply reply;
  // Returns false when the peer closed, the timeout passed or an error occurred; both loops below
  // take that as the end of the data.
  const auto fill = [&] {
    char buffer[65536];
    const auto received = recv(socket, buffer, sizeof buffer, 0);
    if (received > 0) pending.append(buffer, static_cast<std::size_t>(received));
    return received > 0;
  };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  std::istringstream head(pending.substr(0, end));
  pending.erase(0, end + 4);
  std::string line;
  std::getline(head, line);
  std::sscanf(line.c_str(), "HTTP/1.1 %d", &reply.status);
  while (std::getline(head, line)) {
    // Lines are split at "\n", so each keeps its "\r", except the last one, which was cut just
    // before the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(": ");
    auto name = line.substr(0, colon);
    // The cast to unsigned char is needed because `tolower` is undefined for negative values other
    // than EOF. Lower case lets tests look names up without caring how the server writes them.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(name, line.substr(colon + 2));
  }
  // A reply to HEAD announces the length of a body that is never sent. Waiting for it would run
  // into the timeout or the end of the connection, so the length counts as 0 there.
  const auto length = head_only || !reply.headers.contains("content-length")
                          ? 0
                          : std::stoull(reply.header("content-length"));
  // If the connection ends early, the body is simply shorter than announced; tests notice by
  // comparing the body or its size.
  while (pending.size() < length) {
    if (!fill()) break;
  }
  reply.body = pending.substr(0, length);
  pending.erase(0, length);
  return reply;
}

// Sends `method target` with exactly these extra header lines ("Name: value") and the Host line
// unless `host` is empty, then reads the reply.
Reply exchange(const std::string& method, const std::string& target, const std::string& host,
               const std::vector<std::string>& headers = {}) {
  // Each call uses a connection of its own and asks the server to close it, so no state passes
  // from one request to the next.
  const auto socket = connect_to(running_server().server.port());
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) request += "Host: " + host + "\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  request += "Connection: close\r\n\r\n";
  // MSG_NOSIGNAL keeps a connection already closed by the server from killing the test process
  // with SIGPIPE. On failure the default reply, with status -1, goes back.
  if (!socket || send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string pending;
  return read_reply(socket.get(), pending, method == "HEAD");
}

// The port is part of the accepted Host value, so it is read from the running server rather than
// written into the tests.
std::string own_host() {
  return "127.0.0.1:" + std::to_string(running_server().server.port());
}

// The target is the token followed by the absolute path of the file. Nothing is percent-encoded
// here, so names that need encoding must be written out by the caller.
std::string file_target(const std::string& name) {
  auto& running = running_server();
  return "/" + running.token + (running.folder / name).string();
}

// The Host value is compared as text, not resolved: "LOCALHOST", a trailing dot, a missing port or
// a port with a leading zero are refused though they could name the same server. Blanks before the
// value are accepted and blanks after it are not. When there is no Host line, the authority of an
// absolute target takes its place.
TEST(MediaServer, AnswersOnlyRequestsNamingItsHost) {
  auto& running = running_server();
  const auto port = std::to_string(running.server.port());
  const auto file = file_target("r1000.bin");
  const struct {
    std::string host;
    std::string target;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, file, 200},
      {"localhost:" + port, file, 200},
      {"", "http://127.0.0.1:" + port + file, 200},
      {"", file, 403},
      {"LOCALHOST:" + port, file, 403},
      {"127.0.0.1", file, 403},
      {"127.0.0.1:" + std::to_string(running.server.port() + 1), file, 403},
      {"127.0.0.1:0" + port, file, 403},
      {"localhost.:" + port, file, 403},
      {"[::1]:" + port, file, 403},
      {"example.invalid:" + port, file, 403},
      {"127.0.0.1:" + port + ".evil.invalid", file, 403},
      {"127.0.0.1:" + port + " ", file, 403},
      {"localhost:" + port + "\t", file, 403},
      {" \t127.0.0.1:" + port, file, 200},
      {"", "http://example.invalid:" + port + file, 403},
  };
  for (const auto& c : cases) {
    // The origin sent is an accepted one, so the missing cross-origin headers on a 403 come from
    // the refusal and not from the origin.
    const auto reply = exchange("GET", c.target, c.host, {"Origin: app://localhost"});
    EXPECT_EQ(reply.status, c.status) << "Host '" << c.host << "' " << c.target;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.headers.contains("access-control-allow-origin"));
      EXPECT_FALSE(reply.headers.contains("vary"));
    }
  }
}

TEST(MediaServer, ServesOnlyExistingRegularFilesBehindTheToken) {
  auto& running = running_server();
  const auto& token = running.token;
  auto upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Changes only the last character, and always to a different one, so a comparison that stopped
  // early would let this token through.
  auto last_changed = token;
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  const auto folder = running.folder.string();
  // Queries are ignored, repeated slashes after the token are tolerated and symbolic links are
  // followed. A ".." is refused, plain or encoded, even where it leads back to an existing file,
  // and an encoded slash does not separate the token from the path. Refusals look alike, 404 with
  // no body, so they don't tell a wrong token from a missing file.
  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/" + token + folder + "/r1000.bin", 200, running.bytes},
      {"/" + token + folder + "/r1000.bin?t=5", 200, running.bytes},
      {"/" + token + "///" + folder.substr(1) + "/r1000.bin", 200, running.bytes},
      {"/" + token + folder + "/Vid%C3%A9os/film%201%23%3F.mp4", 200, "film"},
      {"/" + token + "%2F" + folder.substr(1) + "/clip.MP4", 404, ""},
      {"/" + token + folder + "/lien.bin", 200, running.bytes},
      {"/" + token + folder + "/empty.bin", 200, ""},
      {"/" + token, 404, ""},
      {"/" + token + "/", 404, ""},
      {"/" + upper + folder + "/r1000.bin", 404, ""},
      {"/" + last_changed + folder + "/r1000.bin", 404, ""},
      {"/" + token + "x" + folder + "/r1000.bin", 404, ""},
      {"/" + token + folder + "/absent.bin", 404, ""},
      {"/" + token + folder + "/dossier", 404, ""},
      {"/" + token + folder + "/tube", 404, ""},
      {"/" + token + folder + "/%FF.mp4", 404, ""},
      {"/" + token + folder + "/r1000.bin%00.txt", 404, ""},
      {"/" + token + folder + "/dossier/../r1000.bin", 404, ""},
      {"/" + token + folder + "/dossier/%2E%2E/r1000.bin", 404, ""},
      {"/" + token + folder + "/dossier/..%2Fr1000.bin", 404, ""},
      {"/_native_audio/s/r/extra", 404, ""},
  };
  for (const auto& c : cases) {
    const auto reply = exchange("GET", c.target, own_host());
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

// One valid range gives 206 and exactly those bytes. Ranges that are outside the file, malformed
// or more than one give 416, with the size in Content-Range so that a client can ask again. A
// value holding a control character is treated as if no range had been sent, and the whole file
// comes back with 200.
TEST(MediaServer, AnswersByteRangesOfAFile) {
  const auto& bytes = running_server().bytes;
  // These texts are the exact bodies of the two kinds of 416 that explain themselves; the other
  // 416 replies have no body.
  const auto multipart = std::string("Cannot serve multipart range requests");
  const auto no_range =
      std::string("No range found after parsing range header, please file an issue");
  const struct {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-999/1000", bytes},
      {"bytes=0-0", 206, "bytes 0-0/1000", bytes.substr(0, 1)},
      {"bytes=400-599", 206, "bytes 400-599/1000", bytes.substr(400, 200)},
      {"bytes=-300", 206, "bytes 700-999/1000", bytes.substr(700)},
      {"bytes=-5000", 206, "bytes 0-999/1000", bytes},
      {"bytes=500-99999", 206, "bytes 500-999/1000", bytes.substr(500)},
      {"BYTES=0-9", 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=5-2", 416, "bytes */1000", ""},
      {"items=0-1", 416, "bytes */1000", ""},
      {"bytes=0-1,5-6", 416, "bytes */1000", multipart},
      {"bytes=", 416, "bytes */1000", no_range},
      {"bytes=\x01-2", 200, "<none>", bytes},
  };
  for (const auto& c : cases) {
    const auto reply = exchange("GET", file_target("r1000.bin"), own_host(), {"Range: " + c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.header("content-range"), c.content_range) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    // Checked for each case, so the 416 replies must carry these two headers as well.
    EXPECT_EQ(reply.header("accept-ranges"), "bytes") << c.range;
    EXPECT_EQ(reply.header("content-type"), "application/octet-stream") << c.range;
  }
}

TEST(MediaServer, HeadGivesTheHeadersOfGetWithoutBody) {
  const auto get = exchange("GET", file_target("clip.MP4"), own_host());
  const auto head = exchange("HEAD", file_target("clip.MP4"), own_host());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Compares the complete header sets, so a header sent for only one of the two methods fails
  // here, not just a wrong length.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.header("content-length"), "3");
  EXPECT_EQ(head.header("content-type"), "video/mp4");
  const auto ass = exchange("HEAD", file_target("subs.ass"), own_host());
  EXPECT_EQ(ass.header("content-type"), "application/octet-stream");
  EXPECT_FALSE(get.headers.contains("cache-control"));
  EXPECT_FALSE(get.headers.contains("etag"));
}

// The method is refused only where a file exists: POST on an absent file gives 404, not 405.
TEST(MediaServer, RefusesOtherMethodsOnFilesThatExist) {
  const auto post = exchange("POST", file_target("r1000.bin"), own_host());
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");
  EXPECT_EQ(exchange("POST", file_target("absent.bin"), own_host()).status, 404);
}

TEST(MediaServer, AnswersConditionalRequestsAtOneSecond) {
  const auto path = running_server().folder / "r1000.bin";
  struct stat attributes {};
  ASSERT_EQ(stat(path.c_str(), &attributes), 0);
  // The file system keeps fractions of a second that an HTTP date cannot carry. With them, a file
  // changed at 10.4 s would look newer than its own date of 10 s and would be sent again instead
  // of giving 304.
  const auto modified = attributes.st_mtim.tv_sec;
  const auto date = [](std::time_t t) { return velmiran::format_http_date(t); };
  // Both directions are tried on the boundary and one second before it. An unreadable date, as in
  // the "hier" case, is ignored and the file is sent.
  const struct {
    std::string header;
    int status;
  } cases[] = {
      {"If-Modified-Since: " + date(modified), 304},
      {"If-Modified-Since: " + date(modified - 1), 200},
      {"If-Modified-Since: hier", 200},
      {"If-Unmodified-Since: " + date(modified - 1), 412},
      {"If-Unmodified-Since: " + date(modified), 200},
  };
  for (const auto& c : cases) {
    const auto reply = exchange("GET", file_target("r1000.bin"), own_host(), {c.header});
    EXPECT_EQ(reply.status, c.status) << c.header;
  }
  EXPECT_EQ(exchange("GET", file_target("r1000.bin"), own_host()).header("last-modified"),
            date(modified));
}

TEST(MediaServer, SendsCrossOriginHeadersForAppOriginsOnly) {
  // Expected on every reply here, including those to refused origins, because a cache must not
  // hand one origin's answer to another.
  const auto vary = "origin, access-control-request-method, access-control-request-headers";
  const struct {
    std::string method;
    std::string origin;
    int status;
    std::string allow_origin;
    std::string expose;
    std::string allow_methods;
  } cases[] = {
      {"GET", std::string(app_origin), 200, std::string(app_origin), "*", "<none>"},
      {"GET", std::string(bridge_origin), 200, std::string(bridge_origin), "*", "<none>"},
      {"GET", "http://evil.invalid", 200, "<none>", "*", "<none>"},
      {"GET", "app://localhost/", 200, "<none>", "*", "<none>"},
      {"OPTIONS", std::string(app_origin), 200, std::string(app_origin), "<none>", "*"},
      {"OPTIONS", "http://evil.invalid", 200, "<none>", "<none>", "*"},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(c.method, file_target("r1000.bin"), own_host(),
                                {"Origin: " + c.origin, "Access-Control-Request-Method: GET"});
    const auto label = c.method + " " + c.origin;
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.header("vary"), vary) << label;
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.allow_origin) << label;
    EXPECT_EQ(reply.header("access-control-expose-headers"), c.expose) << label;
    EXPECT_EQ(reply.header("access-control-allow-methods"), c.allow_methods) << label;
    // Reuses `allow_methods` because both headers are expected to hold the same value, "*" or
    // nothing.
    EXPECT_EQ(reply.header("access-control-allow-headers"), c.allow_methods) << label;
  }
  // A preflight needs neither token nor existing file, but the Host check still applies to it.
  EXPECT_EQ(exchange("OPTIONS", "/anything", own_host()).status, 200);
  EXPECT_EQ(exchange("OPTIONS", "/anything", "localhost").status, 403);
}

// The path has no token in it. GET and HEAD reach the relay, which answers 404 for a name it does
// not know, and other methods get 405 with the allowed ones listed.
TEST(MediaServer, RelayRouteNeedsNoTokenAndTakesOnlyGetAndHead) {
  const struct {
    std::string method;
    std::string host;
    int status;
    std::string allow;
  } cases[] = {
      {"GET", own_host(), 404, "<none>"},    {"HEAD", own_host(), 404, "<none>"},
      {"POST", own_host(), 405, "GET,HEAD"}, {"DELETE", own_host(), 405, "GET,HEAD"},
      {"GET", "localhost:1", 403, "<none>"},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(c.method, "/_native_audio/inconnue/master.m3u8", c.host,
                                {"Origin: app://localhost"});
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.host;
    EXPECT_EQ(reply.header("allow"), c.allow) << c.method;
    // The 404 and 405 replies must carry the cross-origin header too, whereas a refused host gets
    // none.
    if (c.status != 403) {
      EXPECT_EQ(reply.header("access-control-allow-origin"), app_origin);
    }
  }
}

TEST(MediaServer, KeepsTheConnectionForSeveralRequests) {
  const auto socket = connect_to(running_server().server.port());
  ASSERT_TRUE(socket);
  const auto request = "GET " + file_target("r1000.bin") + " HTTP/1.1\r\nHost: " + own_host() +
                       "\r\nRange: bytes=10-19\r\n\r\n";
  // Both requests leave in a single send, so the server has to keep the second one while it
  // answers the first.
  const auto twice = request + request;
  ASSERT_EQ(send(socket.get(), twice.data(), twice.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(twice.size()));
  // Declared outside the loop because one receive may bring in parts of both replies; a new string
  // for each turn would lose the start of the second.
  std::string pending;
  for (int i = 0; i < 2; ++i) {
    const auto reply = read_reply(socket.get(), pending, false);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, running_server().bytes.substr(10, 10));
  }
}

// Sixteen ranges are read at once from a 48 MiB file, then the whole file in one reply. This
// catches threads mixing up offsets and bodies cut short.
TEST(MediaServer, StreamsALargeFileToParallelRangeRequests) {
  auto& running = running_server();
  constexpr std::uint64_t size = 48ull * 1024 * 1024;
  const auto path = running.folder / "large.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t block = 0; block < size / 4096; ++block) {
      // Each 4096-byte block is filled with its number modulo 251. As 251 is prime, blocks a power
      // of two apart differ, so a chunk served from such a wrong place is noticed.
      std::string page(4096, static_cast<char>(block % 251));
      out << page;
    }
  }
  std::vector<std::future<bool>> replies;
  for (std::uint64_t i = 0; i < 16; ++i) {
    replies.push_back(std::async(std::launch::async, [i] {
      const auto first = i * 3 * 1024 * 1024 + 4000;  // crosses 64 KiB and page boundaries
      // The last range, for i = 15, ends at 47 MiB + 4123 bytes, inside the file, so no range is
      // shortened and each reply must hold 2 MiB + 124 bytes.
      const auto last = first + 2 * 1024 * 1024 + 123;
      const auto reply =
          exchange("GET", file_target("large.bin"), own_host(),
                   {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(last)});
      if (reply.status != 206 || reply.body.size() != last - first + 1) return false;
      // Samples every 997th byte, which hits each full block at least four times. For i = 0 the
      // first sample, at 4000, lies in block 0 and the next, at 4997, in block 1.
      for (std::uint64_t at = first; at <= last; at += 997) {
        if (reply.body[at - first] != static_cast<char>((at / 4096) % 251)) return false;
      }
      return true;
    }));
  }
  for (auto& reply : replies) EXPECT_TRUE(reply.get());
  const auto whole = exchange("GET", file_target("large.bin"), own_host());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), size);
}

// Thirty clients that read a large file at 1 KB/s, each on a connection of its own, take
// every place one peer has: the slowest stream gives way to each new one, so every other request
// is still answered.
TEST(MediaServer, SlowReadersCannotStarveOtherRequests) {
  auto& running = running_server();
  const auto path = running.folder / "slow.bin";
  std::ofstream(path, std::ios::binary) << std::string(4 * 1024 * 1024, 'x');
  const auto request =
      "GET " + file_target("slow.bin") + " HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n";
  // Keeps the sockets open for the whole test; closing them would free the places that the later
  // requests have to win.
  std::vector<velmiran::platform::UniqueFd> slow;
  for (int i = 0; i < 30; ++i) {
    // Repeats the work of `connect_to` because that function connects at once, leaving no moment
    // to set the receive buffer first.
    velmiran::platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int window = 4096;  // set before the connection, so the server sees a small window
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(running.server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    slow.push_back(std::move(socket));
  }
  std::atomic<bool> reading{true};
  // Takes at most 1024 bytes per second from each connection. The receives do not wait and their
  // results are dropped, since a stream may have nothing ready or may already have been ended by
  // the server.
  std::thread trickle([&] {
    char buffer[1024];
    while (reading) {
      for (const auto& socket : slow) (void)recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  // Gives the server time to take up the thirty streams before the ordinary requests begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Only EXPECT is used from here to the join: an ASSERT would return early and destroy a thread
  // that is still joinable, which terminates the process.
  for (int i = 0; i < 8; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const auto reply = exchange("GET", file_target("r1000.bin"), own_host());
    EXPECT_EQ(reply.status, 200) << "request " << i;
    EXPECT_EQ(reply.body, running.bytes) << "request " << i;
    // The five-second receive timeout alone would accept a slow answer, so the time is checked
    // separately.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << i;
  }
  // A client that reads the same file at full speed must get all of it while the slow ones are
  // still connected, so giving way must not hit a fast stream.
  const auto streamed = exchange("GET", file_target("slow.bin"), own_host());
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body.size(), 4u * 1024 * 1024);
  // The flag must be cleared before the join, or the thread would never end. The join may take
  // about a second, and it has to come before `slow` and `reading` go out of scope, as the thread
  // uses both.
  reading = false;
  trickle.join();
}

// The listening socket is bound to the loopback address only (read from the kernel's table,
// without sending anything to another address).
TEST(MediaServer, ListensOnLoopbackOnly) {
  const auto port = running_server().server.port();
  char wanted[16];
  // The kernel's table writes ports as four upper-case hexadecimal digits, so port 43127 is looked
  // for as ":A877".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::set<std::string> listening;
  while (std::getline(table, line)) {
    char local[64];
    unsigned state = 0;
    // Picks the local address and the state from each line; the title line does not match and is
    // skipped. State 0x0A means listening. The test is needed because connections left from
    // earlier requests show the same local port in other states.
    if (std::sscanf(line.c_str(), "%*d: %63s %*s %X", local, &state) == 2 && state == 0x0A &&
        std::string(local).ends_with(wanted)) {
      listening.insert(local);
    }
  }
  EXPECT_EQ(listening, std::set<std::string>{std::string("0100007F") + wanted});
}

}  // namespace
