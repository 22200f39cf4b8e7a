/*
 * Runs LanguageTool as a child process on a loopback port and sends it French text over HTTP. A
 * check first asks for the port of the recorded server, which starts one under the start lock if
 * the slot is empty, then posts the text. If the request fails and the process proves to have
 * ended, the record is dropped and the check is tried once more on a new server. The slot in
 * GrammarServer is what checks, start-ups and stops share: a stop empties it, and a start-up under
 * way notices this between two probes.
 */
#include "speech/grammar_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>

#include "log/file.hpp"
#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "speech/grammar_runtime.hpp"

namespace velmiran {
namespace {

// Posted once after start-up, so that the server has already handled French before the first real
// text arrives.
constexpr std::string_view warm_up_text = "Bonjour le monde.";

std::string server_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// A negative code marks an end by signal: code -1 with signal 9 gives "signal: 9", code 1 gives
// "exit code: 1".
std::string exit_status_text(const platform::ChildExit& exit) {
  if (exit.code < 0) return "signal: " + std::to_string(exit.signal);
  return "exit code: " + std::to_string(exit.code);
}

// An error here means that no answer came; an answer with a failing HTTP status is returned as it
// is, for the caller to judge.
Result<platform::HttpAnswer> post_check(std::uint16_t port, const std::string& text,
                                        const std::vector<std::string>& disabled_rules,
                                        std::chrono::milliseconds time_limit) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = server_address(port) + "/v2/check";
  request.form = {{"language", "fr"}, {"text", text}};
  if (!disabled_rules.empty()) {
    std::string joined;
    // The rules travel as one comma-separated field: "A" and "B" become "A,B".
    for (const auto& rule : disabled_rules) joined += (joined.empty() ? "" : ",") + rule;
    request.form.emplace_back("disabledRules", std::move(joined));
  }
  request.time_limit = time_limit;
  return platform::send_http(request);
}

// The file is rewritten at each start. A failed write is only logged, and start_server goes on
// with the same path.
void write_properties(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << grammar_server_properties(std::thread::hardware_concurrency());
  // Flushing here brings out a write error while it can still be reported; the stream's destructor
  // would swallow it.
  if (!out.flush()) {
    log::warn("velmiran::grammar", "[grammar] écriture config threads échouée (" + file.string() +
                                       "): " + platform::system_error_text(errno) +
                                       " — scan sérialisé");
  }
}

// Polls "/v2/languages" until it answers 2xx, the process ends or the server is stopped.
Result<Nothing> wait_until_ready(GrammarServer& server, const GrammarChild& started,
                                 const GrammarTiming& timing) {
  // With the default timing, probes refused at once give up after about 48 s (120 pauses of 400
  // ms); probes that use their whole limit stretch this to 288 s (120 times 2.4 s).
  for (int attempt = 0; attempt < timing.readiness_attempts; ++attempt) {
    // An empty slot means that a stop came in. Comparing the process as well keeps this loop from
    // taking another server's record for its own.
    const auto recorded = server.current();
    if (!recorded || recorded->process != started.process) {
      return "grammar server stopped during startup";
    }
    // A process that has ended will not answer any more, so its exit status is reported at once
    // instead of polling to the last attempt.
    if (const auto exit = started.process->try_wait()) {
      server.take_if_holding(started.process.get());
      return "grammar server exited early: " + exit_status_text(*exit);
    }
    const auto answer = platform::send_http({.url = server_address(started.port) + "/v2/languages",
                                             .time_limit = timing.readiness_probe_limit});
    if (answer.ok() && answer.value().status >= 200 && answer.value().status <= 299) {
      return Nothing{};
    }
    std::this_thread::sleep_for(timing.readiness_pause);
  }
  // The slot must be emptied, or later checks would be sent to a server that did not come up. The
  // caller's copy of the handle goes when start_server returns, which ends the process.
  server.take_if_holding(started.process.get());
  return "grammar server did not become ready";
}

Result<std::uint16_t> start_server(GrammarServer& server, const std::filesystem::path& data_root,
                                   const GrammarTiming& timing) {
  const auto java = grammar_java_path(data_root);
  if (!java) return "grammar runtime not installed";
  const auto lt_dir = grammar_lt_dir(data_root);
  if (!lt_dir) return "grammar LT dir missing";
  auto port = pick_free_local_port();
  if (!port.ok()) return port.error();
  const auto properties = *lt_dir / "lt-server.properties";
  write_properties(properties);

  platform::ChildOptions options{{java->string(), "-cp", "languagetool-server.jar",
                                  "org.languagetool.server.HTTPServer", "--port",
                                  std::to_string(port.value()), "--allow-origin", "*", "--config",
                                  properties.string()}};
  // The class path names the jar without a folder, so Java finds it only from this working
  // directory.
  options.working_directory = lt_dir->string();
  std::string spawn_error;
  std::shared_ptr<platform::ChildProcess> process =
      platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!process) return "spawn java: " + spawn_error;
  const GrammarChild started{std::move(process), port.value()};
  // When the slot is refused, the remaining copies of the handle go on return and the new process
  // ends with them.
  if (!server.put(started)) return "grammar server stopped during startup";
  auto ready = wait_until_ready(server, started, timing);
  if (!ready.ok()) return ready.error();
  (void)post_check(started.port, std::string(warm_up_text), {}, timing.check_limit);
  // The warm-up's result is ignored, since the server has already answered a probe. The start lock
  // is still held during it, so other checks wait for it too.
  return started.port;
}

// The port of the recorded server, starting one when there is none. A server is recorded as soon
// as it is spawned (so that a stop reaches it during its start-up): a check made meanwhile waits
// for the start-up to end rather than posting to a port that does not listen yet.
Result<std::uint16_t> running_port(GrammarServer& server, const std::filesystem::path& data_root,
                                   const GrammarTiming& timing) {
  // Held until the return: of two checks that find no server, the second waits, then finds the
  // first one's record, and a single Java process is started.
  std::lock_guard start(server.start_lock());
  if (const auto recorded = server.current()) return recorded->port;
  return start_server(server, data_root, timing);
}

// Forgets the server on `port` when its process has ended; true when it did.
bool forget_dead_server(GrammarServer& server, std::uint16_t port) {
  const auto recorded = server.current();
  // A process still alive is kept, so a check that merely timed out does not cost a restart. The
  // port test spares a newer server that has replaced the dead one.
  if (!recorded || recorded->port != port || !recorded->process->try_wait()) return false;
  return server.take_if_holding(recorded->process.get()).has_value();
}

}  // namespace

bool GrammarServer::put(GrammarChild child) {
  std::lock_guard lock(server_mutex_);
  if (server_) return false;
  server_ = std::move(child);
  return true;
}

std::optional<GrammarChild> GrammarServer::take() {
  std::lock_guard lock(server_mutex_);
  // The exchange leaves the slot empty; moving out of the optional alone would leave it engaged
  // with a null process.
  return std::exchange(server_, std::nullopt);
}

// Servers are told apart by the address of their process, so the caller must hold its own copy of
// the handle during the call; a freed address could be used again.
std::optional<GrammarChild> GrammarServer::take_if_holding(const platform::ChildProcess* process) {
  std::lock_guard lock(server_mutex_);
  if (!server_ || server_->process.get() != process) return std::nullopt;
  return std::exchange(server_, std::nullopt);
}

// The copy shares ownership: the process lives as long as the caller keeps it, even if the slot is
// emptied meanwhile.
std::optional<GrammarChild> GrammarServer::current() const {
  std::lock_guard lock(server_mutex_);
  return server_;
}

// Tells that the slot is filled, which is also the case during a start-up and after a crash that
// no check has noticed yet.
bool GrammarServer::running() const {
  std::lock_guard lock(server_mutex_);
  return server_.has_value();
}

Result<std::uint16_t> pick_free_local_port() {
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  if (!listener ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "bind: " + platform::system_error_text(errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "addr: " + platform::system_error_text(errno);
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

std::string grammar_server_properties(unsigned processors) {
  // An unknown processor count, given as 0, becomes 4 threads; 2 stays 2 and 16 is cut to 8.
  const unsigned threads = std::min(processors == 0 ? 4U : processors, 8U);
  return "maxCheckThreads=" + std::to_string(threads) + "\nmaxWorkQueueSize=1000\n";
}

Result<std::string> grammar_check(GrammarServer& server, const std::filesystem::path& data_root,
                                  const std::string& text,
                                  const std::vector<std::string>& disabled_rules,
                                  const GrammarTiming& timing) {
  auto port = running_port(server, data_root, timing);
  if (!port.ok()) return port.error();
  auto answer = post_check(port.value(), text, disabled_rules, timing.check_limit);
  // The order matters: the record is dropped only after a request without an answer. A failing
  // HTTP status is not retried, and a second failure is final, so a text is posted at most twice.
  if (!answer.ok() && forget_dead_server(server, port.value())) {
    port = running_port(server, data_root, timing);
    if (!port.ok()) return port.error();
    answer = post_check(port.value(), text, disabled_rules, timing.check_limit);
  }
  if (!answer.ok()) {
    return CommandError("grammar check: " + answer.error().value.get<std::string>());
  }
  const auto status = answer.value().status;
  if (status < 200 || status > 299) {
    return CommandError("grammar check status " + platform::status_with_reason(status));
  }
  return std::move(answer.value().body);
}

void grammar_stop(GrammarServer& server) {
  // Dropping the returned record releases the slot's handle. A start-up or a check that holds a
  // copy keeps the process until it lets go of it.
  server.take();
}

}  // namespace velmiran
