/*
 * Checks the way from ffprobe's JSON to the record of a video and on to the page's answer. The
 * first tests feed hand-made JSON to the condensing step, with a counted callback in place of the
 * packet check, so that each rule is tried without running a program. The next ones probe real
 * files and fake ffprobe programs that hang, crash or answer garbage. The last ones send the
 * command through the app's dispatcher, where the state must hold an FFmpeg install before a probe
 * can succeed.
 */
#include "ffmpeg/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "ffmpeg/tool_run.hpp"
#include "support/app_support.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace {

using shell::Json;
using testing_support::FakeFfmpeg;
using testing_support::MediaFixtures;
using testing_support::system_ffprobe;
using velmiran::VideoProbe;

// ffprobe's answer for a 1920x1080 H.264 stream and an AAC stream, with `video` merged into the
// video stream and `more` appended after the two streams.
Json ffprobe_output(const Json& video = Json::object(), const Json& more = Json::array()) {
  Json stream = {{"index", 0},
                 {"codec_name", "h264"},
                 {"codec_type", "video"},
                 {"width", 1920},
                 {"height", 1080},
                 {"avg_frame_rate", "25/1"},
                 {"start_time", "0.000000"},
                 {"disposition", {{"default", 1}, {"attached_pic", 0}}}};
  // The merge works on top-level keys: a given "disposition" or "tags" replaces the whole object,
  // and a null is stored as a null instead of removing the key.
  stream.update(video);
  Json audio = {{"index", 1},
                {"codec_name", "aac"},
                {"codec_type", "audio"},
                {"channels", 2},
                {"channel_layout", "stereo"},
                {"start_time", "0.000000"},
                {"disposition", {{"default", 1}}},
                {"tags", {{"language", "fra"}}}};
  // Video stays at position 0 and audio at position 1, which the tests rely on when they erase a
  // stream by its index.
  Json streams = {stream, audio};
  for (const auto& extra : more) streams.push_back(extra);
  return {{"streams", streams},
          {"format",
           {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"},
            {"start_time", "0.000000"},
            {"duration", "12.500000"}}}};
}

// Condenses `output`, counting the packet checks; the check answers `interleave`.
struct Condensed {
  velmiran::Result<VideoProbe> probe;
  int packet_checks;
};
Condensed condense(const Json& output, bool interleave = false) {
  // The count tells how a remux was decided: 0 means that the packets were never consulted, 1 that
  // the start times left the question open.
  int checks = 0;
  auto probe = velmiran::condense_probe(output, [&] {
    ++checks;
    return interleave;
  });
  return {std::move(probe), checks};
}

VideoProbe condensed(const Json& output) {
  auto result = condense(output).probe;
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().value.dump());
  // A failure is recorded above and an empty record returned, so the caller's comparisons go on
  // without reading a value that is not there.
  return result.ok() ? result.value() : VideoProbe{};
}

TEST(ProbeDecimal, OrdinaryDecimalSpellings) {
  // The whole text must be one number: spaces around it, a second sign, hexadecimal digits or a
  // decimal comma give no value. A missing digit on one side of the point is fine, so ".5" is 0.5
  // and "5." is 5.
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5}, {"+1.5", 1.5},   {"-0.04", -0.04}, {"1e3", 1000}, {".5", 0.5},
      {"5.", 5},      {"1.4000", 1.4}, {"", {}},         {" 1", {}},    {"1 ", {}},
      {"N/A", {}},    {"++1", {}},     {"+-1", {}},      {"0x10", {}},  {"1,5", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::parse_decimal(c.text), c.value) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::isinf(*velmiran::parse_decimal("inf")));
  // NaN is unequal to itself, so the comparison in the loop above could not check it.
  EXPECT_TRUE(std::isnan(*velmiran::parse_decimal("NaN")));
}

TEST(ProbeRecord, RotationSwapsTheDisplaySizeOnQuarterTurns) {
  // Builds a side data list with a single entry, as a number, a string or another type, depending
  // on `value`.
  const auto rotation = [](const Json& value) { return Json::array({{{"rotation", value}}}); };
  const Json tag_270 = {{"rotate", "270"}};
  // The angle is rounded and brought into one turn, and 90 or 270 swaps the sides: 450 - 360 = 90
  // swaps, while -45 + 360 = 315 does not. Numbers and strings are both read, the latter after
  // trimming.
  const struct {
    const char* name;
    Json video;
    // Side data comes before the tag: 180 there beats a tag of 270, so nothing is swapped. A
    // string that cannot be parsed sends the choice to the tag, and the later entry of 180 is not
    // looked at. The tag itself counts only as a string.
    bool swapped;
  } cases[] = {
      {"none", Json::object(), false},
      {"side data -90", {{"side_data_list", rotation(-90)}}, true},
      {"side data 180", {{"side_data_list", rotation(180)}}, false},
      {"side data 45", {{"side_data_list", rotation(45)}}, false},
      {"side data 89.5 rounds to 90", {{"side_data_list", rotation(89.5)}}, true},
      {"side data -45 is 315", {{"side_data_list", rotation(-45)}}, false},
      {"side data 450 is 90", {{"side_data_list", rotation(450)}}, true},
      {"side data 1e300 saturates", {{"side_data_list", rotation(1e300)}}, false},
      {"side data string 90", {{"side_data_list", rotation("90")}}, true},
      {"side data string trimmed", {{"side_data_list", rotation(" -90 ")}}, true},
      {"side data string NaN", {{"side_data_list", rotation("nan")}}, false},
      {"entry without rotation skipped",
       {{"side_data_list", {{{"side_data_type", "Display Matrix"}}, {{"rotation", 90}}}}},
       true},
      {"tag 270 without side data", {{"tags", tag_270}}, true},
      {"side data wins over the tag",
       {{"side_data_list", rotation(180)}, {"tags", tag_270}},
       false},
      {"unparsable side data string falls back to the tag",
       {{"side_data_list", Json{{{"rotation", "x"}}, {{"rotation", 180}}}}, {"tags", tag_270}},
       true},
      {"boolean rotation ends the walk", {{"side_data_list", rotation(true)}}, false},
      {"tag that is a number is absent", {{"tags", {{"rotate", 90}}}}, false},
      {"side data that is not an array", {{"side_data_list", {{"rotation", 90}}}}, false},
  };
  for (const auto& c : cases) {
    const auto probe = condensed(ffprobe_output(c.video));
    // The stream is 1920 by 1080 as coded, so a quarter turn must report 1080 by 1920.
    EXPECT_EQ(probe.width, c.swapped ? 1080u : 1920u) << c.name;
    EXPECT_EQ(probe.height, c.swapped ? 1920u : 1080u) << c.name;
  }
}

TEST(ProbeRecord, FrameRateHdrDurationAndCounts) {
  const struct {
    const char* name;
    Json video;
    Json format;  // merged into the format section
    // The rate must be a string with a slash and a positive denominator: "30000/1001" gives about
    // 29.97. Anything else, "0/0" included, gives 0 and not an error.
    double fps;
    // Decided by the exact name of the colour transfer: PQ, HLG and the two bt2020 names count,
    // but the same name in upper case does not.
    bool hdr;
    // Read from a string only: a JSON number, "N/A" or a missing entry all give 0.
    double duration;
    // Only an integer that fits in 32 bits is taken. 1920.0 is a floating-point value in JSON and
    // gives 0, and so does 4294967296, which is 2 to the 32nd and would otherwise wrap.
    std::uint32_t width;
  } cases[] = {
      {"plain", Json::object(), Json::object(), 25, false, 12.5, 1920},
      {"NTSC rate",
       {{"avg_frame_rate", "30000/1001"}},
       Json::object(),
       30000.0 / 1001,
       false,
       12.5,
       1920},
      {"0/0", {{"avg_frame_rate", "0/0"}}, Json::object(), 0, false, 12.5, 1920},
      {"no slash", {{"avg_frame_rate", "25"}}, Json::object(), 0, false, 12.5, 1920},
      {"negative denominator", {{"avg_frame_rate", "25/-1"}}, Json::object(), 0, false, 12.5, 1920},
      {"rate not a string", {{"avg_frame_rate", 25}}, Json::object(), 0, false, 12.5, 1920},
      {"bt709", {{"color_transfer", "bt709"}}, Json::object(), 25, false, 12.5, 1920},
      {"smpte2084", {{"color_transfer", "smpte2084"}}, Json::object(), 25, true, 12.5, 1920},
      {"upper case", {{"color_transfer", "SMPTE2084"}}, Json::object(), 25, false, 12.5, 1920},
      {"HLG", {{"color_transfer", "arib-std-b67"}}, Json::object(), 25, true, 12.5, 1920},
      {"bt2020-10", {{"color_transfer", "bt2020-10"}}, Json::object(), 25, true, 12.5, 1920},
      {"bt2020-12", {{"color_transfer", "bt2020-12"}}, Json::object(), 25, true, 12.5, 1920},
      {"no duration", Json::object(), {{"duration", nullptr}}, 25, false, 0, 1920},
      {"duration N/A", Json::object(), {{"duration", "N/A"}}, 25, false, 0, 1920},
      {"duration a number", Json::object(), {{"duration", 3.5}}, 25, false, 0, 1920},
      {"negative width", {{"width", -4}}, Json::object(), 25, false, 12.5, 0},
      {"fractional width", {{"width", 1920.0}}, Json::object(), 25, false, 12.5, 0},
      {"width beyond 32 bits", {{"width", 4294967296}}, Json::object(), 25, false, 12.5, 0},
  };
  for (const auto& c : cases) {
    auto output = ffprobe_output(c.video);
    output["format"].update(c.format);
    // A null in the table stands for a missing key. The merge has just stored that null, so it is
    // erased here. The contains() test comes first because reading an absent key of a constant
    // object is undefined.
    if (c.format.contains("duration") && c.format["duration"].is_null()) {
      output["format"].erase("duration");
    }
    const auto probe = condensed(output);
    EXPECT_DOUBLE_EQ(probe.fps, c.fps) << c.name;
    EXPECT_EQ(probe.hdr, c.hdr) << c.name;
    EXPECT_DOUBLE_EQ(probe.duration_sec, c.duration) << c.name;
    EXPECT_EQ(probe.width, c.width) << c.name;
  }
}

TEST(ProbeRecord, NeedsRemuxFromStartTimesThenPackets) {
  // Starts at zero, unlike the real video in the row that uses it, so taking the wrong stream's
  // start would change the result.
  const Json cover_art = {
      {"codec_type", "video"}, {"codec_name", "mjpeg"},    {"width", 600},
      {"height", 600},         {"start_time", "0.000000"}, {"disposition", {{"attached_pic", 1}}}};
  const struct {
    const char* name;
    Json output;
    bool interleave;  // what the packet check answers
    bool needs_remux;
    // Start times are compared first. A video 0.03 s after the audio settles the matter without a
    // packet check, while 0.02 s is still close enough for the packets to decide.
    int packet_checks;
  } cases[] = {
      {"aligned, packets interleaved", ffprobe_output(), false, false, 1},
      {"aligned, audio late in the packets", ffprobe_output(), true, true, 1},
      {"video 0.02 after: packets decide", ffprobe_output({{"start_time", "0.020000"}}), true, true,
       1},
      {"video 0.03 after", ffprobe_output({{"start_time", "0.030000"}}), false, true, 0},
      {"video without start time", ffprobe_output({{"start_time", nullptr}}), false, false, 1},
      {"cover art first: the real video's start counts",
       [&] {
         auto output = ffprobe_output({{"start_time", "0.500000"}});
         // The cover moves the real video to position 1; its start of 0.5 s must still be the one
         // that counts.
         output["streams"].insert(output["streams"].begin(), cover_art);
         return output;
       }(),
       false, true, 0},
  };
  for (const auto& c : cases) {
    auto output = c.output;
    for (auto& stream : output["streams"]) {
      // As in the test above, null marks an entry to remove, since real output leaves the key out.
      if (stream.contains("start_time") && stream["start_time"].is_null()) {
        stream.erase("start_time");
      }
    }
    auto [probe, checks] = condense(output, c.interleave);
    ASSERT_TRUE(probe.ok()) << c.name;
    EXPECT_EQ(probe.value().needs_remux, c.needs_remux) << c.name;
    EXPECT_EQ(checks, c.packet_checks) << c.name;
  }

  auto early = ffprobe_output();
  // Both streams still start at zero here, so the container's own start of -0.04 s is enough to
  // ask for a remux, without a packet check.
  early["format"]["start_time"] = "-0.040000";
  EXPECT_TRUE(condense(early).probe.value().needs_remux);
  EXPECT_EQ(condense(early).packet_checks, 0);

  auto ts = ffprobe_output({{"start_time", "1.400000"}});
  ts["format"]["start_time"] = "1.400000";
  EXPECT_TRUE(condense(ts).probe.value().needs_remux) << "a format start of 1.4 s";

  auto silent = ffprobe_output({{"start_time", "0.020000"}});
  // Without audio there is nothing to interleave. The callback would answer true, so a false
  // result also shows that it was not asked.
  silent["streams"].erase(1);
  auto [probe, checks] = condense(silent, true);
  EXPECT_FALSE(probe.value().needs_remux) << "no audio: no packet check";
  EXPECT_EQ(checks, 0);
}

TEST(ProbeRecord, CoverArtFirstDescribesThePicture) {
  auto output = ffprobe_output({{"start_time", "0.000000"}});
  // The picture is described by the first video stream, even when that is a cover. This differs
  // from the start-time rule, which passes over attached pictures.
  output["streams"].insert(output["streams"].begin(), Json{{"codec_type", "video"},
                                                           {"codec_name", "mjpeg"},
                                                           {"width", 600},
                                                           {"height", 500},
                                                           {"avg_frame_rate", "0/0"},
                                                           {"disposition", {{"attached_pic", 1}}}});
  const auto probe = condensed(output);
  EXPECT_EQ(probe.video_codec, "mjpeg");
  EXPECT_EQ(probe.width, 600u);
  EXPECT_EQ(probe.height, 500u);
  // The cover's rate of "0/0" comes out as 0; the 25 of the real video is not borrowed.
  EXPECT_EQ(probe.fps, 0);
}

TEST(ProbeRecord, AudioAndSubtitleTracks) {
  // These follow the AAC stream of the base output, so the first one here is audio track 1. Audio
  // and subtitles are numbered separately, each by its position among streams of its own kind.
  const Json more = {
      {{"codec_type", "audio"},
       {"codec_name", "ac3"},
       {"channels", 6},
       {"channel_layout", " 5.1(side) "},
       {"disposition", {{"default", true}}},
       {"tags", {{"title", "Version originale"}, {"language", ""}}}},
      {{"codec_type", "audio"}, {"channel_layout", " unknown "}},
      {{"codec_type", "audio"}, {"codec_name", "opus"}, {"channel_layout", "  "}},
      {{"codec_type", "subtitle"}, {"codec_name", "hdmv_pgs_subtitle"}},
      {{"codec_type", "subtitle"},
       {"codec_name", "subrip"},
       {"disposition", {{"default", 1}, {"forced", 1}}},
       {"tags", {{"language", "fra"}, {"title", "Dialogues"}}}},
      {{"codec_type", "subtitle"}},
      {{"codec_type", "subtitle"}, {"codec_name", "SUBRIP"}},
      {{"codec_type", "subtitle"}, {"codec_name", "webvtt"}, {"tags", {{"language", 7}}}},
      {{"codec_type", "data"}, {"codec_name", "bin_data"}},
  };
  const auto probe = condensed(ffprobe_output(Json::object(), more));
  Json audio = Json::array();
  for (const auto& track : probe.audio_tracks) audio.push_back(velmiran::encode(track));
  // The second track shows that a boolean "default" is not taken as set and that an empty language
  // stays an empty string. Layouts are trimmed, and "unknown" or blanks become null. One piece
  // uses the delimiter j because the text 5.1(side) is followed by a quote, which would close a
  // plain raw string.
  EXPECT_EQ(audio.dump(),
            R"([{"audioIndex":0,"codec":"aac","language":"fra","channels":2,)"
            R"("channelLayout":"stereo","default":true,"title":null},)"
            R"({"audioIndex":1,"codec":"ac3","language":"","channels":6,)"
            R"j("channelLayout":"5.1(side)","default":false,"title":"Version originale"},)j"
            R"({"audioIndex":2,"codec":"","language":null,"channels":0,"channelLayout":null,)"
            R"("default":false,"title":null},)"
            R"({"audioIndex":3,"codec":"opus","language":null,"channels":0,)"
            R"("channelLayout":null,"default":false,"title":null}])");
  Json subtitles = Json::array();
  for (const auto& track : probe.subtitle_tracks) subtitles.push_back(velmiran::encode(track));
  // Of six subtitle streams only numbers 1 and 4 are listed. The picture-based one, the one
  // without a codec and the upper-case name are left out but keep their numbers, so an index still
  // points at the right stream in the file. A language that is not a string becomes null.
  EXPECT_EQ(subtitles.dump(),
            R"([{"subtitleIndex":1,"codec":"subrip","language":"fra","title":"Dialogues",)"
            R"("default":true,"forced":true},)"
            R"({"subtitleIndex":4,"codec":"webvtt","language":null,"title":null,)"
            R"("default":false,"forced":false}])");
}

TEST(ProbeRecord, MissingPartsFailInOrder) {
  // Each variant starts from a valid output and breaks one part, so the message can only come from
  // that part.
  auto no_name = ffprobe_output();
  no_name["format"].erase("format_name");
  auto numeric_name = ffprobe_output();
  numeric_name["format"]["format_name"] = 3;
  auto no_streams = ffprobe_output();
  no_streams.erase("streams");
  auto object_streams = ffprobe_output();
  object_streams["streams"] = Json::object();
  auto empty_streams = ffprobe_output();
  empty_streams["streams"] = Json::array();
  auto audio_only = ffprobe_output();
  audio_only["streams"].erase(0);
  // Both parts are wrong here, and the answer must name the format, which is looked at before the
  // streams.
  auto neither = Json{{"streams", "x"}};
  const struct {
    const char* name;
    Json output;
    const char* error;
  } cases[] = {
      {"top level an array", Json::array({1}), "missing 'format' in ffprobe output"},
      {"no format, no streams", neither, "missing 'format' in ffprobe output"},
      {"no format_name", no_name, "missing format_name"},
      {"format_name a number", numeric_name, "missing format_name"},
      {"no streams", no_streams, "missing 'streams' array"},
      {"streams an object", object_streams, "missing 'streams' array"},
      {"empty streams", empty_streams, "no video stream found"},
      {"audio only", audio_only, "no video stream found"},
  };
  for (const auto& c : cases) {
    auto [probe, checks] = condense(c.output);
    ASSERT_FALSE(probe.ok()) << c.name;
    EXPECT_EQ(probe.error().value, c.error) << c.name;
    // A record that cannot be built must not cost a packet check.
    EXPECT_EQ(checks, 0) << c.name;
  }
}

TEST(ProbeRecord, JsonInKeyOrderWithNonFiniteAsNull) {
  auto output = ffprobe_output({{"color_transfer", "smpte2084"}});
  // The text is parsed to infinity, which JSON cannot write as a number, so the encoded duration
  // is null.
  output["format"]["duration"] = "inf";
  output["streams"].erase(1);
  // The comparison is on the text, so the names and the order of the keys are checked along with
  // the values.
  EXPECT_EQ(velmiran::encode(condensed(output)).dump(),
            R"({"container":"mov,mp4,m4a,3gp,3g2,mj2","videoCodec":"h264","durationSec":null,)"
            R"("width":1920,"height":1080,"fps":25.0,"hdr":true,"audioTracks":[],)"
            R"("subtitleTracks":[],"needsRemux":false})");
}

TEST(PacketInterleave, ThirtyPacketsWithoutAudio) {
  // Makes `video` packets and turns the one at position `audio_at` into audio; -1 matches no
  // position and leaves them all video.
  const auto listing = [](int video, int audio_at) {
    Json packets = Json::array();
    for (int i = 0; i < video; ++i) {
      packets.push_back({{"codec_type", i == audio_at ? "audio" : "video"}});
    }
    return Json{{"packets", packets}};
  };
  // Thirty packets without audio are needed for a verdict: 29 prove nothing yet. A single audio
  // packet, even the last of 60, clears the file. A listing of the wrong shape answers false, so
  // it never asks for a remux by itself.
  const struct {
    const char* name;
    Json listing;
    bool audio_missing;
  } cases[] = {
      {"60 video packets", listing(60, -1), true},
      {"30 video packets", listing(30, -1), true},
      {"29 video packets", listing(29, -1), false},
      {"audio as the 60th packet", listing(60, 59), false},
      {"no packets member", Json::object(), false},
      {"packets not an array", Json{{"packets", "x"}}, false},
      {"not an object", Json::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::audio_missing_from_packets(c.listing), c.audio_missing) << c.name;
  }
}

// Real files made with the system's ffmpeg, probed with the system's ffprobe.
TEST(ProbeVideo, RealFiles) {
  // The rotated file is reported as 120 by 160, the other way round from the rest. The transport
  // stream and the file with late audio are the two that need a remux.
  const struct {
    const char* file;
    const char* container;
    const char* codec;
    std::uint32_t width, height;
    double fps;
    bool hdr;
    std::size_t audio_tracks;
    std::size_t subtitle_tracks;
    bool needs_remux;
  } cases[] = {
      {"h264_two_aac.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", 160, 120, 25, false, 2, 0, false},
      {"mpeg4_ac3.avi", "avi", "mpeg4", 160, 120, 25, false, 1, 0, false},
      {"h264_aac.ts", "mpegts", "h264", 160, 120, 25, false, 1, 0, true},
      {"hdr_hevc.mkv", "matroska,webm", "hevc", 160, 120, 24, true, 0, 0, false},
      {"late_audio.mkv", "matroska,webm", "h264", 160, 120, 25, false, 1, 0, true},
      {"rotated.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", 120, 160, 25, false, 0, 0, false},
      {"subtitles.mkv", "matroska,webm", "mpeg4", 160, 120, 10, false, 1, 2, false},
  };
  for (const auto& c : cases) {
    auto result = velmiran::probe_video(MediaFixtures::get(c.file), system_ffprobe);
    // Stops the test at the first file that cannot be probed, because the lines below read the
    // record.
    ASSERT_TRUE(result.ok()) << c.file << ": " << result.error().value.dump();
    const auto& probe = result.value();
    EXPECT_EQ(probe.container, c.container) << c.file;
    EXPECT_EQ(probe.video_codec, c.codec) << c.file;
    EXPECT_EQ(probe.width, c.width) << c.file;
    EXPECT_EQ(probe.height, c.height) << c.file;
    EXPECT_DOUBLE_EQ(probe.fps, c.fps) << c.file;
    EXPECT_EQ(probe.hdr, c.hdr) << c.file;
    EXPECT_EQ(probe.audio_tracks.size(), c.audio_tracks) << c.file;
    EXPECT_EQ(probe.subtitle_tracks.size(), c.subtitle_tracks) << c.file;
    EXPECT_EQ(probe.needs_remux, c.needs_remux) << c.file;
    // Only a lower bound, since the exact length depends on the codec and the container.
    EXPECT_GT(probe.duration_sec, 0.9) << c.file;
  }
}

TEST(ProbeVideo, RealTracksAsThePageReceivesThem) {
  auto two = velmiran::probe_video(MediaFixtures::get("h264_two_aac.mp4"), system_ffprobe);
  ASSERT_TRUE(two.ok());
  Json audio = Json::array();
  for (const auto& track : two.value().audio_tracks) audio.push_back(velmiran::encode(track));
  // Both tracks are AAC in mono and differ by language and default flag, which the page needs to
  // tell them apart.
  EXPECT_EQ(audio.dump(), R"([{"audioIndex":0,"codec":"aac","language":"fra","channels":1,)"
                          R"("channelLayout":"mono","default":true,"title":null},)"
                          R"({"audioIndex":1,"codec":"aac","language":"eng","channels":1,)"
                          R"("channelLayout":"mono","default":false,"title":null}])");

  auto subtitled = velmiran::probe_video(MediaFixtures::get("subtitles.mkv"), system_ffprobe);
  ASSERT_TRUE(subtitled.ok());
  Json subtitles = Json::array();
  for (const auto& track : subtitled.value().subtitle_tracks) {
    subtitles.push_back(velmiran::encode(track));
  }
  // Both subtitles are text formats, so the numbering has no gap. The accent in the title is
  // written as it is, not as an escape.
  EXPECT_EQ(subtitles.dump(),
            R"([{"subtitleIndex":0,"codec":"subrip","language":"fra","title":null,)"
            R"("default":true,"forced":false},)"
            R"({"subtitleIndex":1,"codec":"ass","language":null,"title":"Karaoké",)"
            R"("default":false,"forced":false}])");
}

TEST(ProbeVideo, FailuresOfRealFiles) {
  const struct {
    const char* name;
    std::filesystem::path source;
    std::filesystem::path ffprobe;
    // The start of the message tells the stage: "ffprobe spawn" when the program could not be
    // started, "ffprobe failed" when it ran and reported an error.
    std::string prefix;
    std::string contains;
  } cases[] = {
      {"audio only", MediaFixtures::get("audio_only.m4a"), system_ffprobe, "no video stream found",
       ""},
      {"truncated MP4", MediaFixtures::get("truncated.mp4"), system_ffprobe,
       "ffprobe failed: ", "moov atom not found"},
      {"missing file", "/nonexistent/v.mp4", system_ffprobe,
       "ffprobe failed: ", "No such file or directory"},
      {"ffprobe missing", MediaFixtures::get("h264_silent.mp4"), "/nonexistent/ffprobe",
       "ffprobe spawn: ", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto result = velmiran::probe_video(c.source, c.ffprobe);
    ASSERT_FALSE(result.ok()) << c.name;
    const auto text = result.error().value.get<std::string>();
    EXPECT_TRUE(text.starts_with(c.prefix)) << c.name << ": " << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << c.name << ": " << text;
    // Text from the tool usually ends with a line break, which must not reach the message.
    EXPECT_EQ(text, velmiran::trimmed_text(text)) << c.name << ": trimmed";
  }
}

TEST(ProbeVideo, OneRunListsFormatStreamsAndPackets) {
  FakeFfmpeg fake("cpu");
  auto output = ffprobe_output();
  output["packets"] = Json::array();
  // Forty packets are above the 30 needed for a verdict, and none is audio although the file has
  // an audio stream.
  for (int i = 0; i < 40; ++i) output["packets"].push_back({{"codec_type", "video"}});
  fake.write("probe.json", output.dump());
  auto result = velmiran::probe_video("/media/la source.mkv", fake.ffprobe());
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().needs_remux) << "40 packets, none audio";
  // The interval "%+#60" limits the reading to 60 packets from the start, so one run gives the
  // format, the streams and the packet order without reading the whole file. The path has a space
  // and must stay a single argument, written behind "file:".
  const std::vector<std::vector<std::string>> expected = {
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
       "-show_entries", "packet=codec_type", "-read_intervals", "%+#60",
       "file:/media/la source.mkv"},
  };
  EXPECT_EQ(fake.calls(), expected);
}

TEST(ProbeVideo, MisbehavingProbes) {
  // Only the hanging probe meets its limit; the others have room for a loaded machine, where
  // starting the fake's shell alone can take longer than 400 ms.
  using std::chrono::milliseconds;
  // The message depends on how the run ended: stopped at the limit, which is quoted in
  // milliseconds, killed by a signal, ended with an error of its own, or ended with output that is
  // not JSON.
  const struct {
    const char* scenario;
    milliseconds limit;
    std::string error;
  } cases[] = {
      {"hang", milliseconds(400), "ffprobe failed: timed out after 400 ms"},
      {"crash", milliseconds(30'000), "ffprobe failed: terminated by signal 11"},
      {"probe-fail", milliseconds(30'000),
       "ffprobe failed: file:/v.mp4: No such file or directory"},
      {"garbage", milliseconds(30'000), "ffprobe JSON parse: "},
  };
  for (const auto& c : cases) {
    FakeFfmpeg fake(c.scenario);
    const auto started = std::chrono::steady_clock::now();
    auto result = velmiran::probe_video("/v.mp4", fake.ffprobe(), c.limit);
    // Five seconds on top of the limit leave room for stopping and collecting the process; for the
    // hanging probe that makes 5.4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + std::chrono::seconds(5))
        << c.scenario;
    ASSERT_FALSE(result.ok()) << c.scenario;
    EXPECT_TRUE(result.error().value.get<std::string>().starts_with(c.error))
        << c.scenario << ": " << result.error().value.dump();
    // A failed probe is not tried again.
    EXPECT_EQ(fake.calls().size(), 1u) << c.scenario;
  }
}

// The command, through the dispatcher as the page calls it.
class ProbeCommand : public ::testing::Test {
 protected:
  ProbeCommand() { app_.manage(ffmpeg_); }

  void resolve(const std::filesystem::path& ffprobe) {
    // Puts an install straight into the state, without a resolution, so that a test can choose the
    // ffprobe program. Without this call the command answers that FFmpeg is not ready.
    ffmpeg_->install = std::make_shared<const velmiran::FfmpegInstall>(velmiran::FfmpegInstall{
        "/usr/bin/ffmpeg", ffprobe, "5.1.9", true, velmiran::FfmpegSource::system});
  }

  testing_support::Answer call(const std::string& source) {
    testing_support::SentInvoke sent(app_, "proxy_probe_video", Json{{"sourcePath", source}});
    EXPECT_TRUE(sent.handled());
    // No answer in time becomes a failed answer, so the test reports it instead of reading an
    // empty optional.
    return sent.wait().value_or(testing_support::Answer{false, "no answer in time"});
  }

  // Kept here as well as in the app, so that resolve() changes the very state the command reads.
  std::shared_ptr<velmiran::FfmpegState> ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
  shell::App app_{testing_support::embedded_context(), {.windows = false}};
};

TEST_F(ProbeCommand, BeforeFfmpegIsReady) {
  // The file itself is good, so the refusal can only come from the missing install.
  const auto answer = call(MediaFixtures::get("h264_two_aac.mp4"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
}

TEST_F(ProbeCommand, AnswersTheRecordOrTheProbeError) {
  resolve(system_ffprobe);
  const auto file = MediaFixtures::get("h264_silent.mp4");
  const auto answer = call(file);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The command must add nothing to the record and drop nothing from it: its answer equals a
  // direct probe of the same file.
  EXPECT_EQ(answer.value, velmiran::encode(velmiran::probe_video(file, system_ffprobe).value()));
  EXPECT_EQ(answer.value["videoCodec"], "h264");

  // The folder does not exist, but the path is absolute, so it passes the path check and the error
  // is ffprobe's own.
  const auto missing = call("/nonexistent/v.mp4");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.get<std::string>().starts_with("ffprobe failed: "));
}

// The memory of earlier probes keys files by their canonical path; a path the probe refuses
// stays refused after the same file was probed by an accepted path.
TEST_F(ProbeCommand, ARefusedPathStaysRefusedAfterTheFileWasProbed) {
  resolve(system_ffprobe);
  const auto file = std::filesystem::path(MediaFixtures::get("h264_silent.mp4"));
  // The relative path leads to the same file but is not absolute, so it is refused before the file
  // has ever been probed.
  const auto refused = call(file.lexically_relative(std::filesystem::current_path()).string());
  ASSERT_FALSE(refused.ok);
  // This success puts the file into the memory of earlier probes. The relative path below has the
  // same canonical form, so the path check must come before the lookup, or the refusal would turn
  // into a success.
  ASSERT_TRUE(call(file.string()).ok);
  const auto after = call(file.lexically_relative(std::filesystem::current_path()).string());
  EXPECT_FALSE(after.ok) << after.value.dump();
  EXPECT_EQ(after.value, refused.value);
}

TEST_F(ProbeCommand, ASlowProbeDoesNotHoldTheMainThread) {
  FakeFfmpeg fake("slow");
  auto silent = ffprobe_output();
  // With the audio gone no packet check applies, so the fake's answer needs no packet list.
  silent["streams"].erase(1);
  fake.write("probe.json", silent.dump());
  resolve(fake.ffprobe());
  testing_support::SentInvoke sent(app_, "proxy_probe_video", Json{{"sourcePath", "/v.mp4"}});
  EXPECT_TRUE(sent.handled());
  // Has to be read right after sending: the fake is still running, so an answer here would mean
  // that the dispatcher had waited for it.
  EXPECT_FALSE(sent.answered()) << "the dispatcher returned before ffprobe ended";
  const auto answer = sent.wait();
  // wait() gives nothing when time runs out, so this is checked before the answer is read.
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value.dump();
}

}  // namespace
