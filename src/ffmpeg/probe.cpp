/*
 * Turns one ffprobe run into a `VideoProbe`. `probe_video` checks the path, runs the tool, parses
 * its output and hands the JSON to `condense_probe`, which insists on a format name, a stream
 * array and a video stream but lets other absent or mistyped members fall back to zero, empty or
 * nothing. Small readers at the top carry that leniency, so the code above them does not test JSON
 * types again. The packet listing sits in the same JSON and is consulted last, through a callback.
 * `proxy_probe_video` goes through the memo instead of calling the probe directly.
 */
#include "ffmpeg/probe.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/probe_memo.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/utf8.hpp"

namespace velmiran {
namespace {

using shell::Json;

// Start times further apart than this (seconds) keep a stream copy from playing smoothly.
constexpr double start_tolerance_sec = 0.025;

constexpr std::array<std::string_view, 4> hdr_transfers = {"smpte2084", "arib-std-b67", "bt2020-10",
                                                           "bt2020-12"};
constexpr std::array<std::string_view, 5> text_subtitle_codecs = {"ass", "ssa", "mov_text",
                                                                  "subrip", "webvtt"};

// A member of an object, or nothing when `object` is not an object or lacks it. A member of
// the wrong JSON type counts as absent everywhere below.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  // The pointer leads into `object` itself, so it is valid only while that JSON lives and stays
  // unchanged.
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Counts and flags: non-negative JSON integers that fit 32 bits.
std::optional<std::uint32_t> count_member(const Json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  // A value such as 4294967296 counts as absent here; the cast below would otherwise cut it to 0.
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// "disposition"."<flag>" is the integer 1.
bool disposition_is_set(const Json& stream, std::string_view flag) {
  const auto* disposition = member(stream, "disposition");
  // An empty optional compares unequal to 1, so a missing or mistyped flag reads as not set.
  return disposition && count_member(*disposition, flag) == 1u;
}

std::optional<std::string> tag(const Json& stream, std::string_view key) {
  const auto* tags = member(stream, "tags");
  return tags ? text_member(*tags, key) : std::nullopt;
}

bool has_codec_type(const Json& stream, std::string_view type) {
  return text_member(stream, "codec_type") == type;
}

std::optional<double> decimal_member(const Json& object, std::string_view key) {
  const auto text = text_member(object, key);
  return text ? parse_decimal(*text) : std::nullopt;
}

// The rotation angle in degrees: the first "rotation" of the side data, else the "rotate" tag.
std::optional<double> rotation_angle(const Json& video) {
  // Side data wins over the tag. Entries without a "rotation" are passed over, and the tag is
  // consulted only when the walk yields no usable number.
  const auto* side_data = member(video, "side_data_list");
  if (side_data && side_data->is_array()) {
    for (const auto& entry : *side_data) {
      const auto* rotation = member(entry, "rotation");
      if (!rotation) continue;
      if (rotation->is_number()) return rotation->get<double>();
      if (rotation->is_string()) {
        if (auto angle = parse_decimal(trim_white_space(rotation->get_ref<const std::string&>()))) {
          return angle;
        }
      }
      break;  // a rotation of another kind, or a text that is no number, ends the walk
    }
  }
  const auto rotate = tag(video, "rotate");
  return rotate ? parse_decimal(trim_white_space(*rotate)) : std::nullopt;
}

// Rounded half away from zero, saturated to 64 bits, reduced into 0..359; only multiples of 90
// are kept, anything else is 0.
std::int64_t quarter_turns_in_degrees(double angle) {
  // `parse_decimal` accepts "nan" and "inf", as `std::from_chars` does. NaN is sorted out here
  // because it would fail both range tests below and reach the integer cast, which is undefined
  // for it; infinities are caught by the range tests.
  if (std::isnan(angle)) return 0;
  const double rounded = std::round(angle);
  std::int64_t whole;
  // The bounds are uneven because 2^63 no longer fits a signed 64-bit integer while -2^63 still
  // does. Casting a double outside that range would be undefined.
  if (rounded >= 0x1p63) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (rounded < -0x1p63) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(rounded);
  }
  // `%` keeps the sign of its left side, hence the added 360: -90 gives -90, then 270, and stays
  // 270; 450 gives 90. An angle of 89.6 was rounded to 90 before this and is kept, while 45 ends
  // as 0.
  const auto degrees = (whole % 360 + 360) % 360;
  return degrees % 90 == 0 ? degrees : 0;
}

// "num/den" as a rate; 0 when either part is no number or den is not above 0.
double frame_rate(const Json& video) {
  const auto text = text_member(video, "avg_frame_rate");
  if (!text) return 0;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return 0;
  const auto numerator = parse_decimal(std::string_view(*text).substr(0, slash));
  const auto denominator = parse_decimal(std::string_view(*text).substr(slash + 1));
  // Writing the test as `!(x > 0)` also turns away a NaN denominator. "30000/1001" gives about
  // 29.97, and "0/0" gives 0 without dividing.
  if (!numerator || !denominator || !(*denominator > 0)) return 0;
  return *numerator / *denominator;
}

bool is_hdr(const Json& video) {
  const auto transfer = text_member(video, "color_transfer");
  if (!transfer) return false;
  for (const auto hdr : hdr_transfers) {
    if (*transfer == hdr) return true;
  }
  return false;
}

// The start time of the first picture stream that is not cover art, else the format's.
double video_start(const Json& streams, double format_start) {
  for (const auto& stream : streams) {
    if (has_codec_type(stream, "video") && !disposition_is_set(stream, "attached_pic")) {
      return decimal_member(stream, "start_time").value_or(format_start);
    }
  }
  return format_start;
}

bool start_times_need_remux(const Json& format, const Json& streams) {
  const double format_start = decimal_member(format, "start_time").value_or(0);
  // The first test is one-sided: only a video starting later than the container counts. The second
  // looks at the container's own distance from zero in either direction. Video at 0.080 with
  // format at 0 differs by 0.080, above 0.025, so a remux is needed; video at 0.020 is tolerated.
  return video_start(streams, format_start) - format_start > start_tolerance_sec ||
         std::fabs(format_start) > start_tolerance_sec;
}

platform::ChildRun run_ffprobe(const std::filesystem::path& ffprobe,
                               std::vector<std::string> arguments,
                               const std::filesystem::path& source,
                               std::chrono::milliseconds time_limit, std::string& spawn_error) {
  // The program goes first and the input last, so callers pass only the options between them.
  arguments.insert(arguments.begin(), ffprobe.string());
  arguments.push_back(ffmpeg_file_input(source));
  return platform::run_to_end(std::move(arguments), time_limit, spawn_error);
}

// The tool's output as JSON; nothing, with the parser's text in `error`, when it is not.
std::optional<Json> parsed(std::string_view bytes, std::string& error) {
  try {
    // Decoding comes first because the parser rejects invalid UTF-8, and a single badly encoded
    // tag would otherwise cost the whole probe.
    return Json::parse(log::decode_utf8_lossy(bytes));
  } catch (const Json::parse_error& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // `std::from_chars` refuses a leading plus, so one is dropped here. It stays when another sign
  // follows, which keeps "+-5" from passing as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Requiring the parse to stop at the very end refuses "12abc" and "1.5 " as well as an empty
  // text; a number out of range for a double is refused through `error`.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

AudioTrackInfo parse_audio_track(const Json& stream, std::uint32_t audio_ordinal) {
  auto layout = text_member(stream, "channel_layout");
  std::optional<std::string> channel_layout;
  if (layout) {
    const auto kept = trim_white_space(*layout);
    // A blank layout and the word "unknown" are both stored as no layout, so a present value names
    // a real one.
    if (!kept.empty() && kept != "unknown") channel_layout = std::string(kept);
  }
  return {.audio_index = audio_ordinal,
          .codec = text_member(stream, "codec_name").value_or(""),
          .language = tag(stream, "language"),
          .channels = count_member(stream, "channels").value_or(0),
          .channel_layout = std::move(channel_layout),
          .is_default = disposition_is_set(stream, "default"),
          .title = tag(stream, "title")};
}

std::optional<SubtitleTrackInfo> parse_subtitle_track(const Json& stream,
                                                      std::uint32_t subtitle_ordinal) {
  // Without a codec name the track cannot be shown to be text, so it is dropped like a bitmap one.
  auto codec = text_member(stream, "codec_name");
  if (!codec) return std::nullopt;
  bool is_text = false;
  for (const auto known : text_subtitle_codecs) is_text = is_text || *codec == known;
  if (!is_text) return std::nullopt;
  return SubtitleTrackInfo{.subtitle_index = subtitle_ordinal,
                           .codec = std::move(*codec),
                           .language = tag(stream, "language"),
                           .title = tag(stream, "title"),
                           .is_default = disposition_is_set(stream, "default"),
                           .forced = disposition_is_set(stream, "forced")};
}

Result<VideoProbe> condense_probe(const Json& output,
                                  const std::function<bool()>& packet_interleave) {
  // From here to the video check, each failure ends the probe with its own message. Past that
  // point nothing fails: absent values take their defaults.
  const auto* format = member(output, "format");
  if (!format) return "missing 'format' in ffprobe output";
  auto container = text_member(*format, "format_name");
  if (!container) return "missing format_name";
  const auto* streams = member(output, "streams");
  if (!streams || !streams->is_array()) return "missing 'streams' array";
  const Json* video = nullptr;
  for (const auto& stream : *streams) {
    if (has_codec_type(stream, "video")) {
      video = &stream;
      break;
    }
  }
  if (!video) return "no video stream found";

  VideoProbe probe{.container = std::move(*container),
                   .video_codec = text_member(*video, "codec_name").value_or(""),
                   .duration_sec = decimal_member(*format, "duration").value_or(0),
                   .width = count_member(*video, "width").value_or(0),
                   .height = count_member(*video, "height").value_or(0),
                   .fps = frame_rate(*video),
                   .hdr = is_hdr(*video),
                   .audio_tracks = {},
                   .subtitle_tracks = {},
                   .needs_remux = false};
  const auto turn = quarter_turns_in_degrees(rotation_angle(*video).value_or(0));
  // Width and height describe the picture as displayed: a coded 1920x1080 with a turn of 90 or 270
  // becomes 1080x1920, while 180 leaves it alone.
  if (turn == 90 || turn == 270) std::swap(probe.width, probe.height);

  // Counts subtitle streams, not kept tracks: with subrip, a bitmap track and ass, the kept ones
  // get the indexes 0 and 2.
  std::uint32_t subtitle_ordinal = 0;
  for (const auto& stream : *streams) {
    if (has_codec_type(stream, "audio")) {
      // Each audio stream is kept, so the size before the push is the stream's position among
      // them: 0 for the first, 1 for the second.
      const auto ordinal = static_cast<std::uint32_t>(probe.audio_tracks.size());
      probe.audio_tracks.push_back(parse_audio_track(stream, ordinal));
    } else if (has_codec_type(stream, "subtitle")) {
      // Bitmap tracks are left out but use up their ordinal, as FFmpeg's "s:N" counts them.
      if (auto track = parse_subtitle_track(stream, subtitle_ordinal++)) {
        probe.subtitle_tracks.push_back(std::move(*track));
      }
    }
  }

  // The order matters: `||` and `&&` stop early, so the callback runs only when the start times
  // are fine and there is audio that could be missing from the packets.
  probe.needs_remux = start_times_need_remux(*format, *streams) ||
                      (!probe.audio_tracks.empty() && packet_interleave());
  return probe;
}

bool audio_missing_from_packets(const Json& listing) {
  const auto* packets = member(listing, "packets");
  // A listing of 29 packets or fewer, or none at all, is too little evidence and answers false, so
  // it does not force a remux.
  if (!packets || !packets->is_array() || packets->size() < 30) return false;
  for (const auto& packet : *packets) {
    if (has_codec_type(packet, "audio")) return false;
  }
  return true;
}

Result<VideoProbe> probe_video(const std::filesystem::path& source,
                               const std::filesystem::path& ffprobe,
                               std::chrono::milliseconds time_limit) {
  // The refusal comes before the tool is started, so a folder or a device is not opened by ffprobe
  // at all.
  if (auto local = check_local_media(source); !local.ok()) return local.error();
  // One run lists the format, the streams and the types of the first 60 packets (ffprobe 5.1
  // refuses "-select_streams v:0,a:0", so every stream's packets are read): the container is
  // opened once. A packet that cannot be read only ends the listing, never the run.
  std::string spawn_error;
  const auto run =
      run_ffprobe(ffprobe,
                  {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                   "-show_entries", "packet=codec_type", "-read_intervals", "%+#60"},
                  source, time_limit, spawn_error);
  if (!spawn_error.empty()) return "ffprobe spawn: " + spawn_error;
  if (!succeeded(run)) return "ffprobe failed: " + failure_cause(run, time_limit);
  std::string parse_error;
  const auto output = parsed(run.stdout_text, parse_error);
  if (!output) return "ffprobe JSON parse: " + parse_error;
  // The lambda borrows `output`, which outlives the call; the callback must not be kept beyond it.
  return condense_probe(*output, [&] { return audio_missing_from_packets(*output); });
}

Result<VideoProbe> proxy_probe_video(FfmpegState& ffmpeg, const std::string& source_path) {
  // The tool is resolved before the memo is asked, so an unresolved ffprobe is reported even for a
  // file probed earlier.
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return ffprobe.error();
  return remembered_probe(ffmpeg.probes, source_path, ffprobe.value());
}

}  // namespace velmiran
