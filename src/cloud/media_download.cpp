#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "cloud/online_playlist.hpp"
#include "cloud/ts_fragments.hpp"
#include "ffmpeg/arguments.hpp"
#include "platform/child_process.hpp"
#include "platform/file_replace.hpp"
#include "platform/join_text.hpp"
#include "platform/pipe_signal_blocked.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unicode_space.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid_v7.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t failure_tail_lines = 40;
constexpr std::chrono::milliseconds cancel_poll_interval{50};
constexpr std::chrono::milliseconds exit_poll_interval{5};  // FFmpeg's end ends the download
constexpr std::string_view download_failed =
    "FFmpeg a échoué (téléchargement du média en ligne).\n";

constexpr std::size_t skipped_segments_looked_at = 4;
constexpr std::chrono::milliseconds reader_poll_interval{2};
constexpr int pipe_buffer_bytes = 1 << 20;  // fewer turns between the feeding and FFmpeg
// How much of a picture segment's head is read for its parameter sets, at most.
constexpr std::size_t layout_head_first = 64 << 10;
constexpr std::size_t layout_head_most = 4 << 20;
constexpr std::string_view fragments_init_name = "velmiran-init.mp4";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The segment names of a media playlist whose segments each stand alone: nothing when a tag
// names another resource (a key, an init section), a segment is a byte range, or a line names
// another playlist.
std::optional<std::vector<std::string>> standalone_segments(std::string_view playlist) {
  std::vector<std::string> names;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    const auto line = platform::trim_unicode_space(playlist.substr(0, end));
    playlist.remove_prefix(end == std::string_view::npos ? playlist.size() : end + 1);
    if (line.empty()) continue;
    if (line.starts_with('#')) {
      if (line.find("URI=") != std::string_view::npos || line.starts_with("#EXT-X-BYTERANGE")) {
        return std::nullopt;
      }
      continue;
    }
    if (line.ends_with(".m3u8")) return std::nullopt;
    names.emplace_back(line);
  }
  return names;
}

// The init section of fragments for the picture of `segments`, when their first one is TS with
// H.264 and names no init section of its own; read from that segment's head as it arrives.
std::optional<std::string> fragments_init(RelaySession& session,
                                          const std::vector<std::string>& segments) {
  if (segments.empty()) return std::nullopt;
  for (const auto& name : segments) {
    if (name == fragments_init_name) return std::nullopt;
  }
  for (auto wanted = layout_head_first; wanted <= layout_head_most; wanted *= 2) {
    const auto head = relay_peek_prefetched(session, segments.front(), wanted);
    if (!head) return std::nullopt;
    if (const auto layout = ts_h264_layout(*head)) return h264_fragments_init(*layout);
    if (head->size() < wanted) return std::nullopt;  // the whole segment
  }
  return std::nullopt;
}

// The named pipe at `path` open for writing once a reader has it open; nothing before.
platform::UniqueFd opened_by_reader(const fs::path& path) {
  platform::UniqueFd pipe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!pipe) return pipe;
  ::fcntl(pipe.get(), F_SETFL, 0);
  ::fcntl(pipe.get(), F_SETPIPE_SZ, pipe_buffer_bytes);
  return pipe;
}

// One online playlist as FFmpeg reads it. Mostly a copy in `folder` whose segments are named
// pipes, fed in playlist order with the bytes the relay fetches ahead, so FFmpeg reads local
// files while several segments arrive at once; H.264 picture in TS goes through as fragmented
// MP4 (an init section beside the copy), which FFmpeg copies without scanning. The copy is a
// named pipe as well, written once the first segment's head has told how the picture goes
// through, so FFmpeg starts while the first bytes are still on their way. A playlist whose
// segments do not stand alone is read through the relay's address instead. The relay session
// ends, the feeding thread is joined and the folder removed with this.
class OnlineInput {
 public:
  OnlineInput(std::shared_ptr<RelaySession> session, fs::path folder, std::string name,
              std::string relay_address)
      : session_(std::move(session)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        input_(std::move(relay_address)) {}
  ~OnlineInput() {
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  OnlineInput(const OnlineInput&) = delete;
  OnlineInput& operator=(const OnlineInput&) = delete;

  const std::shared_ptr<RelaySession>& session() const { return session_; }
  const std::string& name() const { return name_; }  // of the playlist
  // The relay's address of the playlist until `read_locally`, then the local copy's path.
  const std::string& ffmpeg_input() const { return input_; }
  bool local() const { return feeder_.joinable(); }

  // `picture`: H.264 in TS is rewritten into fragments, which the first segment's head tells.
  Result<Nothing> read_locally(std::string playlist, std::vector<std::string> segments,
                               bool picture) {
    for (const auto& segment : segments) {
      if (::mkfifo((folder_ / segment).c_str(), 0600) != 0 && errno != EEXIST) {
        return "Lancement de FFmpeg impossible: " + platform::system_error_text(errno);
      }
    }
    if (::mkfifo((folder_ / name_).c_str(), 0600) != 0) {
      return "Lancement de FFmpeg impossible: " + platform::system_error_text(errno);
    }
    input_ = (folder_ / name_).string();
    playlist_ = std::move(playlist);
    segments_ = std::move(segments);
    picture_ = picture;
    feeder_ = std::thread([this] { feed(); });
    return Nothing{};
  }

  // Ends the session: a fetch still running stops, and so does the feeding. Any thread.
  void end_session() {
    stopping_ = true;
    relay_session_close(*session_);
  }
  // `end_session`, then waits for the feeding; on the thread that readied the input.
  void stop() {
    end_session();
    if (feeder_.joinable()) feeder_.join();
  }

  // Whether the relay failed to pass on some of the media, or some was not TS to rewrite.
  bool lost_media() const {
    return not_rewritten_ || relay_session_recorded_failure(*session_).has_value();
  }
  // Why the local copy could not be written; read after `stop`.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // The playlist with the init section named after its first line ("#EXTM3U").
  static std::string with_init_section(std::string playlist) {
    const auto first = playlist.find('\n');
    const auto tag = "#EXT-X-MAP:URI=\"" + std::string(fragments_init_name) + "\"\n";
    if (first == std::string::npos) return playlist + "\n" + tag;
    return playlist.insert(first + 1, tag);
  }

  // The playlist into its pipe, the init section beside it first when the picture is rewritten.
  // A copy that cannot be written leaves the pipe empty, which FFmpeg fails on.
  bool give_playlist() {
    auto playlist = std::move(playlist_);
    if (const auto init = picture_ ? fragments_init(*session_, segments_) : std::nullopt) {
      auto written = replace_file_contents(folder_ / fragments_init_name, *init);
      if (!written.ok()) {
        failure_ = "Lancement de FFmpeg impossible: " + written.error().value.get<std::string>();
        playlist.clear();
      } else {
        playlist = with_init_section(std::move(playlist));
        fragmenter_.emplace();
      }
    }
    platform::UniqueFd pipe;
    while (!stopping_ && !(pipe = opened_by_reader(folder_ / name_))) {
      std::this_thread::sleep_for(reader_poll_interval);
    }
    return pipe && !playlist.empty() &&
           platform::write_all(pipe.get(), playlist.data(), playlist.size());
  }

  void feed() {
    const platform::PipeSignalBlocked no_sigpipe;
    if (!give_playlist()) return;
    for (std::size_t next = 0; next < segments_.size();) {
      auto [index, pipe] = next_opened(next);
      if (!pipe) return;
      const auto write = [&pipe](std::string_view bytes) {
        return platform::write_all(pipe.get(), bytes.data(), bytes.size());
      };
      if (!fragmenter_) {
        relay_send_prefetched(*session_, segments_[index], write);
      } else {
        // A frame is written once the next one begins, so each pipe carries whole fragments
        // and the last one ends with the last frame.
        bool piped = true;
        const auto pipe_fragment = [&](std::string_view fragment) {
          return piped = write(fragment);
        };
        relay_send_prefetched(*session_, segments_[index], [&](std::string_view bytes) {
          if (fragmenter_->feed(bytes, pipe_fragment)) return true;
          if (piped) not_rewritten_ = true;
          return false;
        });
        fragmenter_->end_segment();
        if (index + 1 == segments_.size()) fragmenter_->finish(pipe_fragment);
      }
      next = index + 1;
    }
  }

  // The first of the next few segments FFmpeg has opened (it passes over one it could not
  // read), open for writing; nothing once stopping.
  std::pair<std::size_t, platform::UniqueFd> next_opened(std::size_t from) {
    const auto last = std::min(from + skipped_segments_looked_at, segments_.size());
    while (!stopping_) {
      for (auto index = from; index < last; ++index) {
        if (auto pipe = opened_by_reader(folder_ / segments_[index]))
          return {index, std::move(pipe)};
      }
      std::this_thread::sleep_for(reader_poll_interval);
    }
    return {0, platform::UniqueFd{}};
  }

  std::shared_ptr<RelaySession> session_;
  fs::path folder_;
  std::string name_;
  std::string input_;
  // Set before the feeding starts, then on the feeding thread.
  std::string playlist_;
  std::vector<std::string> segments_;
  bool picture_ = false;
  std::optional<TsFragmenter> fragmenter_;
  std::optional<std::string> failure_;
  std::atomic<bool> not_rewritten_{false};
  std::atomic<bool> stopping_{false};
  std::thread feeder_;
};

// The online playlist "<folder>/<name>" as FFmpeg will read it, its session open; an address
// that names no playlist file of its own is refused.
Result<std::unique_ptr<OnlineInput>> online_input(const CloudMediaRelay& relay,
                                                  std::string_view project_id,
                                                  const std::string& url, const std::string& token,
                                                  const fs::path& folder) {
  const auto slash = url.rfind('/');
  const auto scheme = url.find("://");
  if (slash == std::string::npos || scheme == std::string::npos || slash <= scheme + 2) {
    return "Lancement de FFmpeg impossible: adresse du média en ligne invalide";
  }
  std::error_code created;
  fs::create_directories(folder, created);
  if (created) return "Lancement de FFmpeg impossible: " + created.message();
  auto name = url.substr(slash + 1);
  auto session = relay_open_upstream_session(
      *relay.relay, project_id, {url.substr(0, slash + 1), token, relay_make_prefetch()});
  auto address = relay_register_resources(*session, project_id, name, relay.port);
  if (std::holds_alternative<AudioError>(address)) {
    relay_session_close(*session);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return "Lancement de FFmpeg impossible: adresse du média en ligne invalide";
  }
  return std::make_unique<OnlineInput>(std::move(session), folder, std::move(name),
                                       relay_url_format(std::get<RelayResource>(address)));
}

// The playlist of `input`, fetched.
Result<std::string> fetch_playlist(const CloudMediaRelay& relay, OnlineInput& input) {
  auto playlist = relay_fetch_playlist(relay.relay, input.session(), input.name(), relay.port);
  if (const auto* error = std::get_if<AudioError>(&playlist)) {
    return join_text(download_failed, error->message);
  }
  return std::move(std::get<std::string>(playlist));
}

// Readies what FFmpeg will read of `input`, given its playlist: the local copy when its
// segments stand alone (the picture rewritten when it allows), else the relay's address.
Result<Nothing> prepare_input(const CloudMediaRelay& relay, OnlineInput& input,
                              const std::string& text, bool picture) {
  auto segments = standalone_segments(text);
  if (!segments) return Nothing{};
  relay_prefetch_segments(relay.relay, input.session(), text);
  return input.read_locally(text, std::move(*segments), picture);
}

// Readies both inputs; a cancel meanwhile ends their sessions, which stops the fetches at once.
Result<Nothing> prepare_inputs(const CloudMediaRelay& relay, OnlineInput& video, OnlineInput& audio,
                               const SharedFlag& cancel) {
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested() && !cancel->load())
      std::this_thread::sleep_for(cancel_poll_interval);
    if (cancel->load()) {
      video.end_session();
      audio.end_session();
    }
  });
  // Both playlists before any segment, which would hold the service's answers back.
  auto video_playlist = fetch_playlist(relay, video);
  if (!video_playlist.ok()) return video_playlist.error();
  auto audio_playlist = fetch_playlist(relay, audio);
  if (!audio_playlist.ok()) return audio_playlist.error();
  auto prepared = prepare_input(relay, video, video_playlist.value(), true);
  if (prepared.ok()) prepared = prepare_input(relay, audio, audio_playlist.value(), false);
  return prepared;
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
    if (entry->path().extension() == ".part") fs::remove_all(entry->path(), ignored);
  }
}

std::vector<std::string> cloud_download_arguments(const CloudDownloadInput& video,
                                                  const CloudDownloadInput& audio,
                                                  const std::string& output) {
  std::vector<std::string> arguments{"-y", "-nostdin"};
  for (const auto* input : {&video, &audio}) {
    if (!input->local) {
      const auto options = http_input_options();
      arguments.insert(arguments.end(), options.begin(), options.end());
    }
    // Frame rates are not estimated from the first frames: copying needs none, and the
    // estimate holds the start back while those frames arrive.
    arguments.insert(arguments.end(), {"-fpsprobesize", "0", "-i", input->path});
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
  // Each playlist and its segments in "<export>.<run>.video.part/" and "….audio.part/", named
  // for this run: a fetch of an earlier one may still be ending in its own.
  const auto run = fs::path(output.value()).concat("." + new_uuid_v7());
  auto video = online_input(relay, args.project_id, args.video_url, args.bearer_token,
                            fs::path(run).concat(".video.part"));
  if (!video.ok()) return video.error();
  auto audio = online_input(relay, args.project_id, args.audio_url, args.bearer_token,
                            fs::path(run).concat(".audio.part"));
  if (!audio.ok()) return audio.error();
  auto& video_input = *video.value();
  auto& audio_input = *audio.value();
  auto prepared = prepare_inputs(relay, video_input, audio_input, cancel);
  if (cancel->load()) return std::optional<std::string>{};
  if (!prepared.ok()) return prepared.error();

  DownloadReader reader(emit, args.total_duration_sec, cancel);
  platform::ChildOptions options;
  options.argv =
      cloud_download_arguments({video_input.ffmpeg_input(), video_input.local()},
                               {audio_input.ffmpeg_input(), audio_input.local()}, partial.string());
  options.argv.insert(options.argv.begin(), program.value().string());
  options.on_stderr_line = [&reader](std::string_view line) { reader.line(line); };
  std::string error;
  auto child = platform::ChildProcess::spawn(std::move(options), error);
  if (!child) return "Lancement de FFmpeg impossible: " + error;
  // A cancel ends FFmpeg at once, even while it waits on the network without a word.
  while (!child->try_wait()) {
    if (reader.cancelled()) child->kill_tree();
    std::this_thread::sleep_for(exit_poll_interval);
  }
  const auto exit = child->wait();
  video_input.stop();
  audio_input.stop();
  std::error_code ignored;
  if (reader.cancelled()) {
    fs::remove(partial, ignored);
    return std::optional<std::string>{};
  }
  for (const auto* input : {&video_input, &audio_input}) {
    if (input->failure()) {
      fs::remove(partial, ignored);
      return *input->failure();
    }
  }
  // FFmpeg skips a segment it could not read and still exits 0: the relay's record of a lost
  // piece fails the download as well.
  if (exit.code != 0 || video_input.lost_media() || audio_input.lost_media()) {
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
