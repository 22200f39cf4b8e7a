/*
 * Tests the dub video export from the FFmpeg option lists up to a finished file. The first two
 * tests call the argument builders with fixed configurations and compare the joined text exactly,
 * so a changed filter, label or option order shows up as a failure. The fixture tests then run the
 * real export on generated media and read the result back with ffprobe and by decoding its audio.
 * They also check that events reach the sink and that the temporary and preview folders are left
 * empty. Expected sound levels and frame counts are computed from the amplitudes and durations
 * given to the generated sources.
 */
#include "export/dub_video.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "export/export_media.hpp"
#include "export/video_render.hpp"

namespace {

using namespace export_testing;
using velmiran::DubVideoExportConfig;
using velmiran::EncoderAvailability;

// Puts one space between arguments and none at the ends. Argument boundaries are lost in the text,
// so an argument containing a space would look like two.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Fills the configuration by position, so the values must follow the field order of
// DubVideoExportConfig; a field added in the middle shifts the ones after it. Start time, base
// stem and bitrates stay empty here and tests set them afterwards.
DubVideoExportConfig video_config(std::string source, std::string out,
                                  std::vector<velmiran::DubTakeInput> takes, double seconds) {
  return {std::move(source),
          std::move(out),
          {},
          {},
          std::move(takes),
          seconds,
          1920,
          1080,
          25,
          "high",
          "auto",
          {},
          {},
          "mix",
          {},
          false};
}

// Without a given bitrate, hardware encoders get one computed from the picture: 1920 x 1080 x 25
// is 51,840,000 pixels per second, and 0.15 bit each gives 7776k for H.264, 0.10 gives 5184k for
// HEVC. A frame rate of 0 makes the product 0, so the expected 2000k is the lower bound. Software
// encoders use a CRF instead, unless a non-zero bitrate is given; 0 counts as not given. With no
// encoder reported, "auto" still ends at libx264.
TEST(DubVideoEncoderArgs, EncoderQualityAndBitrate) {
  EncoderAvailability nvidia;
  nvidia.nvenc = nvidia.nvenc_hevc = true;
  EncoderAvailability software;
  software.software = software.software_hevc = true;
  const EncoderAvailability none;
  struct Case {
    // A reference, so the availability objects above must outlive the table.
    const EncoderAvailability& encoders;
    std::uint32_t width, height;
    double fps;
    std::string quality, codec;
    std::optional<std::uint32_t> bitrate;
    std::string expected;
  };
  const Case cases[] = {
      {nvidia, 1920, 1080, 25, "high", "h264", {}, "-c:v h264_nvenc -rc vbr -b:v 7776k -preset p4"},
      {nvidia,
       1920,
       1080,
       25,
       "high",
       "auto",
       {},
       "-c:v hevc_nvenc -rc vbr -b:v 5184k -preset p5 -tag:v hvc1"},
      {nvidia, 1280, 720, 25, "low", "h264", {}, "-c:v h264_nvenc -rc vbr -b:v 2000k -preset p4"},
      {nvidia, 1920, 1080, 0, "high", "h264", {}, "-c:v h264_nvenc -rc vbr -b:v 2000k -preset p4"},
      {nvidia, 1920, 1080, 25, "high", "h264", 9000,
       "-c:v h264_nvenc -rc vbr -b:v 9000k -preset p4"},
      {software,
       1920,
       1080,
       25,
       "best",
       "hevc",
       {},
       "-c:v libx265 -crf 21 -preset medium -tag:v hvc1"},
      {software,
       1920,
       1080,
       25,
       "ultra",
       "h264",
       {},
       "-c:v libx264 -crf 14 -preset medium -pix_fmt yuv420p"},
      {none,
       1920,
       1080,
       25,
       "medium",
       "auto",
       {},
       "-c:v libx264 -crf 23 -preset medium -pix_fmt yuv420p"},
      {none, 1920, 1080, 25, "high", "auto", 5000,
       "-c:v libx264 -b:v 5000k -preset medium -pix_fmt yuv420p"},
      {none, 1920, 1080, 25, "high", "auto", 0,
       "-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p"},
      {nvidia, 1920, 1080, 25, "high", "copy", 5000, "-c:v copy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(velmiran::dub_video_encoder_args(c.encoders, c.width, c.height, c.fps,
                                                      c.quality, c.codec, c.bitrate)),
              c.expected);
  }
  EXPECT_EQ(joined(velmiran::dub_hwaccel_args({"-c:v", "h264_nvenc"}, "")), "-hwaccel cuda");
  // The decoder follows the source's codec and not the encoder: an H.264 source feeding hevc_qsv
  // is decoded by h264_qsv. A source codec without a matching decoder, a software encoder, or a
  // "-c:v" with no value after it gives no options.
  EXPECT_EQ(joined(velmiran::dub_hwaccel_args({"-c:v", "hevc_qsv"}, "h264")), "-c:v:0 h264_qsv");
  EXPECT_EQ(joined(velmiran::dub_hwaccel_args({"-c:v", "hevc_qsv"}, "prores")), "");
  EXPECT_EQ(joined(velmiran::dub_hwaccel_args({"-c:v", "libx264"}, "h264")), "");
  EXPECT_EQ(joined(velmiran::dub_hwaccel_args({"-c:v"}, "h264")), "");
}

// The last argument is the pre-roll in seconds. FFmpeg is sent to 30 s before the start and the
// filter graph trims the rest exactly, so the trim times depend on how far the input was already
// advanced.
TEST(DubVideoArgs, InputsGraphAndOutputs) {
  const velmiran::DubTakeInput take{"t.wav", 0, 0, 0, 1, 0};
  const std::vector<std::string> x264 = {"-c:v", "libx264"};
  auto worked = video_config("src.mp4", "/t/o.mp4", {take}, 60);
  // Start 100 less 30 gives "-ss 70.000", and the video is then trimmed from 30 to 90. The option
  // stands before the source's "-i" and applies to that input alone, so the stem, read from its
  // beginning, is trimmed from 100 to 160. The voices come third, through the pipe, as [2:a].
  worked.start_sec = 100;
  worked.base_stem_path = "stem.wav";
  worked.loudnorm = true;
  EXPECT_EQ(
      joined(velmiran::dub_video_args(worked, x264, {}, "/p", 30)),
      "-y -ss 70.000 -i file:src.mp4 -i file:stem.wav -f f32le -ar 48000 -ch_layout stereo -i "
      "pipe:0 "
      "-filter_complex [1:a]atrim=start=100.000:end=160.000,asetpts=PTS-100.000/TB,aresample="
      "48000:first_pts=0[dbase_range];[dbase_range]aformat=sample_rates=48000:channel_layouts="
      "stereo,asetpts=PTS-STARTPTS[dbase];[2:a]aformat=sample_rates=48000:channel_layouts=stereo"
      "[dvoices];[dbase][dvoices]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
      "loudnorm=I=-14:TP=-1.5:LRA=11,aformat=sample_rates=48000:channel_layouts=stereo[aout];"
      "[0:v:0]trim=start=30.000:end=90.000,setpts=PTS-30.000/TB,split=2[venc][vprevin];[vprevin]"
      "fps=3,scale=480:-2[vprev] -map [venc] -map [aout] -c:v libx264 -c:a aac -b:a 256k "
      "-movflags +faststart /t/o.mp4 -map [vprev] -q:v 6 -f image2 /p/p-%06d.jpg");

  // A start of 20 s is less than the pre-roll, so there is no "-ss" and the trim runs from 20 to
  // 80. With no takes the pipe input and the amix both disappear, and the base comes from the
  // source's own audio track 1. The requested 32 kbit/s is raised to 64k.
  auto own_track = worked;
  own_track.base_stem_path.reset();
  own_track.takes.clear();
  own_track.loudnorm = false;
  own_track.start_sec = 20;
  own_track.base_audio_index = 1;
  own_track.audio_bitrate_kbps = 32;
  EXPECT_EQ(joined(velmiran::dub_video_args(own_track, x264, {"-hwaccel", "cuda"}, "/p", 30)),
            "-y -hwaccel cuda -i file:src.mp4 -filter_complex [0:a:1]atrim=start=20.000:end=80.000,"
            "asetpts=PTS-20.000/TB,aresample=48000:first_pts=0[dbase_range];[dbase_range]aformat="
            "sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS,aformat=sample_rates="
            "48000:channel_layouts=stereo[aout];[0:v:0]trim=start=20.000:end=80.000,setpts=PTS-"
            "20.000/TB,split=2[venc][vprevin];[vprevin]fps=3,scale=480:-2[vprev] -map [venc] -map "
            "[aout] -c:v libx264 -c:a aac -b:a 64k -movflags +faststart /t/o.mp4 -map [vprev] -q:v "
            "6 -f image2 /p/p-%06d.jpg");

  // A copied stream is not decoded and cannot pass through filters, so there is neither a filter
  // graph nor a preview output, and the video is mapped straight from the input.
  auto copied = video_config("src.mp4", "o.mkv", {}, 10);
  copied.codec = "copy";
  copied.audio_scope = "none";
  EXPECT_EQ(joined(velmiran::dub_video_args(copied, {"-c:v", "copy"}, {}, "/p", 30)),
            "-y -i file:src.mp4 -map 0:v:0 -c:v copy -an -movflags +faststart o.mkv");

  // The "voices" scope leaves the base stem out even when a path is set, so the pipe becomes input
  // 1. A start of -5 is held at 0, and 512 kbit/s is lowered to 320k.
  auto voices = video_config("src.mp4", "o.mp4", {take}, 10);
  voices.audio_scope = "voices";
  voices.base_stem_path = "ignored.wav";
  voices.start_sec = -5;
  voices.audio_bitrate_kbps = 512;
  EXPECT_EQ(joined(velmiran::dub_video_args(voices, x264, {}, "/p", 30)),
            "-y -i file:src.mp4 -f f32le -ar 48000 -ch_layout stereo -i pipe:0 -filter_complex "
            "[1:a]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS,aformat="
            "sample_rates=48000:channel_layouts=stereo[aout];[0:v:0]trim=start=0.000:end=10.000,"
            "setpts=PTS-0.000/TB,split=2[venc][vprevin];[vprevin]fps=3,scale=480:-2[vprev] -map "
            "[venc] -map [aout] -c:v libx264 -c:a aac -b:a 320k -movflags +faststart o.mp4 -map "
            "[vprev] -q:v 6 -f image2 /p/p-%06d.jpg");
}

// Collects events under a lock, since a sink may be called from another thread than the test's.
// The sink keeps a pointer to this object, which must therefore outlive whatever holds the sink.
struct Recorded {
  std::mutex lock;
  std::vector<std::pair<std::string, shell::Json>> events;
  velmiran::EventSink sink() {
    return [this](std::string_view name, const shell::Json& payload) {
      std::lock_guard guard(lock);
      events.emplace_back(name, payload);
    };
  }
};

class DubVideoExport : public ExportTest {};

// Lays a 1 s voice at 1 s over the 3 s taken from a 6 s source, then checks streams, sound levels,
// events and leftovers.
TEST_F(DubVideoExport, VoicesHeardOverTheSourceTrackAtTheirTimes) {
  const auto source = work_.path() / "source.mp4";
  ffmpeg_make({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
               "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=6", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", source.string()});
  const auto voice = sine_wav(work_.path(), "voice.wav", 1, 1, 0.4, 1000);
  const auto out = work_.path() / "dub.mp4";
  auto config =
      video_config(source.string(), out.string(), {{voice.string(), 1000, 0, 0, 1, 0}}, 3);
  config.width = 320;
  config.height = 240;
  config.codec = "h264";
  config.start_sec = 1.5;  // the source's 1.5 s to 4.5 s
  Recorded recorded;
  const auto preview_root = work_.path() / "cache" / "dub-export-preview";
  const auto done = velmiran::export_dub_video(preview_root, ffmpeg_, config, recorded.sink());
  ASSERT_TRUE(done.ok()) << done.error().value;

  std::string spawn_error;
  // "-count_frames" makes ffprobe decode the stream to fill nb_read_frames, which it writes as a
  // string, hence the stoi below.
  const auto probe = velmiran::platform::run_to_end(
      {system_ffprobe.string(), "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_name,nb_read_frames,channels,sample_rate", "-of", "json", out.string()},
      std::chrono::seconds(30), spawn_error);
  const auto streams = shell::Json::parse(probe.stdout_text)["streams"];
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  // 3 s at 25 frames per second; the MP4 muxer may repeat the last frame to meet the audio.
  EXPECT_NEAR(std::stoi(streams[0]["nb_read_frames"].get<std::string>()), 75, 1);
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  EXPECT_EQ(streams[1]["channels"], 2);

  // The base alone, then base and voice from 1 s to 2 s, then the base alone again.
  const auto samples = decode_stereo(out);
  // Amplitude 0.1 has an RMS of 0.0707; spreading mono over two channels divides it by the square
  // root of 2, giving 0.05.
  const double base = 0.1 * std::sqrt(0.5) / std::sqrt(2.0);  // a mono sine on two channels
  // The two tones differ in frequency, so their powers add: the voice alone has an RMS of 0.2, and
  // the root of 0.0025 + 0.04 is about 0.206.
  const double with_voice = std::sqrt(base * base + 0.4 * 0.4 / 4);
  // At 48 kHz the three windows are 0.1 to 0.9 s, 1.1 to 1.9 s and 2.1 to 2.9 s. The 0.1 s margins
  // keep the voice's edges, blurred by AAC, out of the measurement.
  EXPECT_NEAR(channel_rms(samples, 0, 4'800, 43'200), base, base * 0.1);
  EXPECT_NEAR(channel_rms(samples, 1, 52'800, 91'200), with_voice, with_voice * 0.1);
  EXPECT_NEAR(channel_rms(samples, 0, 100'800, 139'200), base, base * 0.1);

  std::lock_guard guard(recorded.lock);
  std::vector<shell::Json> progress;
  for (const auto& [name, payload] : recorded.events) {
    if (name == "dub-export:progress") progress.push_back(payload);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["phase"], "video");
  EXPECT_EQ(progress.back()["percent"], 100.0);
  // is_empty throws when the folder does not exist, so the export must clear the preview root
  // without removing it.
  EXPECT_TRUE(fs::is_empty(preview_root));
  EXPECT_TRUE(temporary_files().empty());
}

// The newest frame may still be being written, so the watcher holds it back until a later one
// exists.
TEST_F(DubVideoExport, PreviewFramesAreAnnouncedOneBehindTheNewest) {
  const auto folder = work_.path() / "frames";
  fs::create_directories(folder);
  Recorded recorded;
  {
    const velmiran::PreviewWatcher watcher(folder, velmiran::lowered_flag(), recorded.sink(),
                                           velmiran::dub_export_previews);
    // Only the first name is a valid frame, and being the newest it is held back. The PNG carries
    // a higher number; if it counted as a frame, p-000001.jpg would be announced and the single
    // expected event would become two.
    for (const auto* name : {"p-000001.jpg", "p-abc.jpg", "p-.jpg", "thumb.jpg", "p-000009.png"}) {
      std::ofstream(folder / name) << "x";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // With frames 1 to 5 present, 5 is held back and 4 is announced; the ones before it are
    // skipped and get no event of their own.
    for (int i = 2; i <= 5; ++i) std::ofstream(folder / ("p-00000" + std::to_string(i) + ".jpg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  // Read without the lock, which relies on the watcher having been destroyed at the end of the
  // block above.
  ASSERT_EQ(recorded.events.size(), 1u);
  EXPECT_EQ(recorded.events[0].first, "dub-export:preview-frame");
  EXPECT_EQ(recorded.events[0].second.dump(),
            shell::Json({{"path", (folder / "p-000004.jpg").string()}, {"index", 4}}).dump());
}

// With the default "mix" scope an empty take list is refused with its own message. With scope
// "none" the same list passes, and the export goes on to FFmpeg, which fails because the source
// does not exist; no output or temporary file may remain.
TEST_F(DubVideoExport, EmptyTakesAreRefusedUnlessThereIsNoAudio) {
  const auto out = work_.path() / "dub.mp4";
  auto config = video_config((work_.path() / "none.mp4").string(), out.string(), {}, 1);
  // The temporary Recorded lives until the end of the full expression, which covers the whole
  // export call.
  EXPECT_EQ(
      velmiran::export_dub_video(work_.path(), ffmpeg_, config, Recorded().sink()).error().value,
      "aucune prise à exporter");
  config.audio_scope = "none";
  const auto failed = velmiran::export_dub_video(work_.path(), ffmpeg_, config, Recorded().sink());
  EXPECT_TRUE(failed.error().value.get<std::string>().starts_with("ffmpeg a échoué:\n"));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(temporary_files().empty());
}

}  // namespace
