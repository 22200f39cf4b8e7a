#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "ffmpeg/arguments.hpp"
#include "platform/child_process.hpp"
#include "platform/join_text.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t failure_tail_lines = 40;
constexpr std::chrono::milliseconds cancel_poll_interval{50};
constexpr std::string_view download_failed =
    "FFmpeg a échoué (téléchargement du média en ligne).\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// An online playlist as FFmpeg reads it: the relay address, alive while this is.
struct RelayedInput {
  std::shared_ptr<RelaySession> session;
  std::string url;

  RelayedInput(std::shared_ptr<RelaySession> session, std::string url)
      : session(std::move(session)), url(std::move(url)) {}
  RelayedInput(RelayedInput&&) = default;
  ~RelayedInput() {
    if (session) relay_session_close(*session);
  }

  // Whether the relay failed to pass on some of the media.
  bool lost_media() const { return relay_session_recorded_failure(*session).has_value(); }
};

// The relay address of an online playlist "<folder>/<name>"; an address that names no
// playlist file of its own is refused.
Result<RelayedInput> relayed_input(const CloudMediaRelay& relay, std::string_view project_id,
                                   const std::string& url, const std::string& token) {
  const auto slash = url.rfind('/');
  const auto scheme = url.find("://");
  if (slash == std::string::npos || scheme == std::string::npos || slash <= scheme + 2) {
    return "Lancement de FFmpeg impossible: adresse du média en ligne invalide";
  }
  auto session =
      relay_open_upstream_session(relay.relay, project_id, {url.substr(0, slash + 1), token});
  auto resource = relay_register_resources(*session, project_id, url.substr(slash + 1), relay.port);
  if (std::holds_alternative<AudioError>(resource)) {
    return "Lancement de FFmpeg impossible: adresse du média en ligne invalide";
  }
  return RelayedInput(std::move(session), relay_url_format(std::get<RelayResource>(resource)));
}

// What FFmpeg's error stream says, line by line: progress events, and the last 40 other lines.
class DownloadReader {
 public:
  DownloadReader(const EventSink& emit, double total, SharedFlag cancel)
      : emit_(emit), total_(total > 0 ? total : 0), cancel_(std::move(cancel)) {}

  void line(std::string_view line) {
    if (cancel_->load()) {
      cancelled_ = true;
      return;
    }
    if (line.size() >= 12 &&
        (line.starts_with("out_time_us=") || line.starts_with("out_time_ms="))) {
      if (const auto value = parse_number(trim(line.substr(12)))) {
        const double seconds = *value / 1'000'000 > 0 ? *value / 1'000'000 : 0;
        auto payload = shell::Json::object();
        payload["processedSec"] = std::min(total_, seconds);
        payload["totalSec"] = total_;
        emit_(download_progress_event, payload);
        return;
      }
    }
    if (is_progress_kv_line(line) || trim(line).empty()) return;
    std::lock_guard guard(lock_);
    tail_.emplace_back(line);
    if (tail_.size() > failure_tail_lines) tail_.pop_front();
  }

  bool cancelled() const { return cancelled_ || cancel_->load(); }

  std::string failure() {
    std::lock_guard guard(lock_);
    std::string text(download_failed);
    for (std::size_t i = 0; i < tail_.size(); ++i) {
      if (i > 0) text += '\n';
      text += tail_[i];
    }
    return text;
  }

 private:
  static std::optional<double> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
  }

  const EventSink& emit_;
  double total_;
  SharedFlag cancel_;
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::deque<std::string> tail_;
};

}  // namespace

Result<fs::path> cloud_export_path(const fs::path& cache_dir, std::string_view project_id) {
  const auto folder = cache_dir / "cloud-export";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return error.message();
  std::string name;
  for (const char c : project_id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      name += c;
    }
  }
  return folder / (name + ".mp4");
}

void sweep_cloud_export_partials(const fs::path& cache_dir) {
  std::error_code error;
  for (fs::directory_iterator entry(cache_dir / "cloud-export", error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->path().extension() == ".part") fs::remove(entry->path(), ignored);
  }
}

std::vector<std::string> cloud_download_arguments(const std::string& video_input,
                                                  const std::string& audio_input,
                                                  const std::string& output) {
  std::vector<std::string> arguments{"-y", "-nostdin"};
  for (const auto* input : {&video_input, &audio_input}) {
    arguments.insert(arguments.end(),
                     {"-rw_timeout", "15000000", "-reconnect", "1", "-reconnect_streamed", "1",
                      "-reconnect_delay_max", "5", "-i", *input});
  }
  arguments.insert(arguments.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-f", "mp4",
                                     "-progress", "pipe:2", "-nostats", output});
  return arguments;
}

Result<std::optional<std::string>> download_cloud_media(
    const fs::path& cache_dir, const EventSink& emit, CloudDownloadState& state,
    FfmpegState& ffmpeg, const CloudMediaRelay& relay, const CloudMediaDownloadArgs& args) {
  state.cancel->store(false);
  const auto cancel = state.cancel;
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();
  auto output = cloud_export_path(cache_dir, args.project_id);
  if (!output.ok()) return output.error();
  const auto partial = fs::path(output.value()).concat(".part");
  auto video = relayed_input(relay, args.project_id, args.video_url, args.bearer_token);
  if (!video.ok()) return video.error();
  auto audio = relayed_input(relay, args.project_id, args.audio_url, args.bearer_token);
  if (!audio.ok()) return audio.error();

  DownloadReader reader(emit, args.total_duration_sec, cancel);
  platform::ChildOptions options;
  options.argv = cloud_download_arguments(video.value().url, audio.value().url, partial.string());
  options.argv.insert(options.argv.begin(), program.value().string());
  options.on_stderr_line = [&reader](std::string_view line) { reader.line(line); };
  std::string error;
  auto child = platform::ChildProcess::spawn(std::move(options), error);
  if (!child) return "Lancement de FFmpeg impossible: " + error;
  // A cancel ends FFmpeg at once, even while it waits on the network without a word.
  while (!child->try_wait()) {
    if (reader.cancelled()) child->kill_tree();
    std::this_thread::sleep_for(cancel_poll_interval);
  }
  const auto exit = child->wait();
  std::error_code ignored;
  if (reader.cancelled()) {
    fs::remove(partial, ignored);
    return std::optional<std::string>{};
  }
  // FFmpeg skips a segment it could not read and still exits 0: the relay's record of a lost
  // piece fails the download as well.
  if (exit.code != 0 || video.value().lost_media() || audio.value().lost_media()) {
    fs::remove(partial, ignored);
    return reader.failure();
  }
  std::error_code moved;
  fs::rename(partial, output.value(), moved);
  if (moved) {
    fs::remove(partial, ignored);
    return "Écriture du média téléchargé impossible: " + moved.message();
  }
  return std::optional<std::string>{output.value().string()};
}

void cancel_cloud_media_download(CloudDownloadState& state) {
  state.cancel->store(true);
}

void cleanup_cloud_media_download(const fs::path& cache_dir, const std::string& project_id) {
  auto path = cloud_export_path(cache_dir, project_id);
  if (!path.ok()) return;
  std::error_code ignored;
  fs::remove(path.value(), ignored);
}

}  // namespace velmiran
