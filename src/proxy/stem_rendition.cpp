/*
 * Adds stems to an existing HLS folder as extra audio renditions and then renames the folder to
 * match its larger stem list. The command checks its arguments, merges the new stem into the
 * present ones, encodes the renditions that are still incomplete and replaces the master playlist.
 * Only then does it compute the new key, move the folder and update the cache index. The caller
 * must go on with the returned key, as the old folder name is gone after a move.
 */
#include "proxy/stem_rendition.hpp"

#include <algorithm>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/keys.hpp"
#include "proxy/master_playlist.hpp"
#include "proxy/remux.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Past this a stem's audio encode is killed (an hour of audio encodes in about a minute).
constexpr auto stem_encode_time_limit = 1800s;

// Uses the overload with an error code, so an unreadable path counts as absent instead of
// throwing.
bool is_existing_file(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The key becomes a folder name under the proxy root. Letters and digits alone leave no room for a
// separator or "..", so the joined path stays directly below the root; an empty key would name the
// root itself.
bool is_ascii_key(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The present stems of `all_stems`, then the new stem unless one of them has its id.
std::vector<StemPathArg> rendition_stems(const AddStemRenditionArgs& args) {
  auto stems = present_stems(args.all_stems);
  const bool listed = std::any_of(stems.begin(), stems.end(), [&](const StemPathArg& stem) {
    return stem.stem_id == args.stem_id;
  });
  // Adding a listed id again would give two stems the same playlist name, so the listed entry
  // wins, with its own path.
  if (!listed) stems.push_back({args.stem_id, args.stem_path});
  return stems;
}

Result<Nothing> encode_stem(const fs::path& folder, const StemPathArg& stem,
                            const fs::path& ffmpeg) {
  // A bare file name, because FFmpeg runs with the job folder as its working directory. The
  // segment pattern is relative too, so the playlist does not depend on the folder's name and
  // still works after the rename. Stem "a" gives "output_stem_a.m3u8" and "segment_stem_a_000.ts".
  const auto playlist = "output_stem_" + stem.stem_id + ".m3u8";
  std::string spawn_error;
  const auto run = platform::run_to_end({ffmpeg.string(),
                                         "-y",
                                         "-i",
                                         ffmpeg_file_input(stem.path),
                                         "-vn",
                                         "-c:a",
                                         "aac",
                                         "-b:a",
                                         "256k",
                                         "-ac",
                                         "2",
                                         "-f",
                                         "hls",
                                         "-hls_time",
                                         "6",
                                         "-hls_playlist_type",
                                         "event",
                                         "-hls_flags",
                                         "independent_segments",
                                         "-hls_segment_filename",
                                         "segment_stem_" + stem.stem_id + "_%03d.ts",
                                         playlist},
                                        stem_encode_time_limit, spawn_error, folder.string());
  if (!spawn_error.empty()) return "ffmpeg spawn: " + spawn_error;
  if (succeeded(run)) return Nothing{};
  std::error_code ignored;
  // FFmpeg may close the playlist even though the run failed. Left in place, it would pass as a
  // complete rendition on the next call and never be encoded again.
  fs::remove(folder / playlist, ignored);
  return "stem rendition ffmpeg failed: " + failure_cause(run, stem_encode_time_limit);
}

// Records the moved folder under its new key and drops the old key's entry.
void rekey_cache_entry(const ProxyContext& context, const std::string& old_key,
                       const std::string& new_key, const std::string& source_path) {
  if (!context.cache) return;
  // The video playlist is read at its new place for the duration, so this must run after the
  // rename.
  const auto folder = context.root / new_key;
  record_and_enforce(
      context, new_key,
      finished_entry(new_key, source_path, folder, {},
                     playlist_duration_sec(folder / "output_video.m3u8"), std::nullopt));
  [[maybe_unused]] auto invalidated = proxy_cache_invalidate(*context.cache, old_key);
}

}  // namespace

Result<Nothing> add_stem_rendition(const fs::path& folder, const std::vector<StemPathArg>& stems,
                                   const fs::path& ffmpeg) {
  const auto master = folder / "master.m3u8";
  std::string cause;
  auto text = read_file_text(master, cause);
  if (!text) return "read master: " + cause;
  for (const auto& stem : stems) {
    const auto name = "stem_" + stem.stem_id;
    const auto playlist = "output_" + name + ".m3u8";
    // A closed playlist is not encoded again, which makes a repeated call cheap. If a later stem
    // fails, the master stays untouched, but the stems encoded before it are kept for the next
    // try.
    if (!playlist_ended(folder / playlist)) {
      auto encoded = encode_stem(folder, stem, ffmpeg);
      if (!encoded.ok()) return encoded;
    }
    *text = stem_media_line(*text, name, playlist);
  }
  // Writing a temporary file and renaming it over the master means a player that reloads the
  // master sees the old text or the new one, not a partial one.
  if (auto failure = replace_file(master, folder / "master.m3u8.tmp", *text)) {
    return (failure->step == ReplaceFailure::Step::write ? "write master tmp: "
                                                         : "rename master: ") +
           failure->cause;
  }
  return Nothing{};
}

Result<std::string> proxy_add_stem_rendition(const ProxyContext& context,
                                             const AddStemRenditionArgs& args) {
  if (!is_ascii_key(args.source_key)) {
    return CommandError("invalid source_key: " + args.source_key);
  }
  if (auto valid = validate_rendition_stem_id(args.stem_id); !valid.ok()) return valid.error();
  if (auto valid = validate_stem_ids(args.all_stems); !valid.ok()) return valid.error();
  if (!is_existing_file(args.stem_path)) {
    return CommandError("stem file not found: " + args.stem_path);
  }
  if (auto local = check_local_media(args.stem_path); !local.ok()) return local.error();
  const auto folder = context.root / args.source_key;
  std::error_code error;
  // A rendition can only join a finished or running presentation, so a folder without a master
  // playlist is refused before FFmpeg is looked up.
  if (!fs::is_regular_file(folder / "master.m3u8", error)) {
    return CommandError("no cached remux for this source (master.m3u8 missing)");
  }
  const auto stems = rendition_stems(args);
  auto ffmpeg = ffmpeg_path(*context.ffmpeg);
  if (!ffmpeg.ok()) return ffmpeg.error();
  if (auto added = add_stem_rendition(folder, stems, ffmpeg.value()); !added.ok()) {
    return added.error();
  }
  auto new_key = remux_stems_key(args.source_path, stems);
  // A failed key is passed on as the error, and an unchanged key means the folder already has the
  // right name. Going on in that second case would delete the very folder just extended.
  if (!new_key.ok() || new_key.value() == args.source_key) return new_key;
  // Renaming a folder onto one that has content fails, so an older folder under the new key goes
  // first.
  remove_folder(context.root / new_key.value());
  fs::rename(folder, context.root / new_key.value(), error);
  if (error) return CommandError("re-key remux dir: " + error.message());
  rekey_cache_entry(context, args.source_key, new_key.value(), args.source_path);
  return new_key;
}

}  // namespace velmiran
