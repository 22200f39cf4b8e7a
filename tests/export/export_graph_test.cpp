// The FFmpeg texts of the video export: filter graphs, audio mix, encoder and input options.

#include "export/export_graph.hpp"

#include <gtest/gtest.h>

#include "export/ffmpeg_progress.hpp"

namespace velmiran {
namespace {

// The braces zero whatever has no default of its own, so tests set just what they need. 250 frames
// at 25 per second give the 10 s seen in the expected texts.
ExportConfig config() {
  ExportConfig c{};
  c.width = 1920;
  c.height = 1080;
  c.fps = 25;
  c.total_frames = 250;
  c.video_draw_width = 1920;
  c.video_draw_height = 1080;
  c.band_scale_y = 1.0;
  c.video_volume = 1.0;
  return c;
}

// Filled by position, so the values must follow the field order of BandLayout. The window is 1000
// wide and 120 high, and the strip's width decides whether it scrolls.
BandLayout band(std::uint32_t strip_width = 5000) {
  return {120, 1000, 200, 3, 100.0, 0.25, 0, strip_width, {255, 128, 0}};
}

// The crop moves by whole pixels and perspective adds the fraction. At 100 pixels per second and
// 25 frames per second the band moves 4 pixels a frame. The travel ends at 5000 - 1000 = 4000, but
// the crop is one pixel wider for the interpolation, so its offset stops at 3999, where 3999 +
// 1001 is the full strip. The crop numbers frames from 0 and perspective from 1, hence "on-1";
// without it the two would disagree by a frame.
TEST(ExportGraph, BandWindowScrollsWithSubPixelSteps) {
  const auto graph = band_graph(config(), band());
  EXPECT_EQ(graph.rfind("[1:v]loop=loop=-1:size=1:start=0,fps=25,format=rgba,crop=1001:120:"
                        "min(floor(max(0\\,min(n/25*100.000000000+0.000000000\\,4000)))\\,3999):0,"
                        "format=gbrp,perspective=x0=(max(0\\,min((on-1)/25",
                        0),
            0u)
      << graph;
  EXPECT_NE(graph.find(":sense=source:eval=frame:interpolation=linear,crop=1000:120:0:0[band]"),
            std::string::npos);
  // A strip of 900 is narrower than the window and has nowhere to scroll, so the crop stays at 0
  // and the perspective step is left out.
  EXPECT_EQ(band_graph(config(), band(900)),
            "[1:v]loop=loop=-1:size=1:start=0,fps=25,crop=1000:120:0:0[band]");
  auto scaled = config();
  scaled.band_scale_y = 1.5;
  EXPECT_EQ(band_graph(scaled, band(900)),
            "[1:v]loop=loop=-1:size=1:start=0,fps=25,crop=1000:120:0:0,scale=1500:180[band]");
  // A factor this close to 1 would not change the size in whole pixels, so no scale filter is
  // added.
  scaled.band_scale_y = 1.0004;
  EXPECT_EQ(band_graph(scaled, band(900)).find("scale"), std::string::npos);
  // The window position at the in point is never negative.
  auto late = config();
  late.in_point = 10;
  auto layout = band();
  layout.pixels_per_second = 50;
  layout.range_start = 200;
  // 10 s at 50 pixels per second is 500, less the range start of 200 gives 300. An in point of 2 s
  // gives 100 - 200, which is held at 0.
  EXPECT_NE(band_graph(late, layout).find("+300.000000000"), std::string::npos);
  late.in_point = 2;
  EXPECT_NE(band_graph(late, layout).find("+0.000000000"), std::string::npos);
}

// The plain graph is compared whole, the richer one by pieces. The result is split in two for the
// preview because a filter label can be read only once.
TEST(ExportGraph, VideoGraphComposesBackgroundVideoBandAndPlayhead) {
  const auto plain = video_graph(config(), band(), 0, false, false, true);
  EXPECT_EQ(plain,
            "[0:v]setpts=PTS-0.000000/TB-eq(TB\\,0.001)[rangevideo];"
            "color=c=0x000000:s=1920x1080:r=25:d=10.000[bg];"
            "[rangevideo]scale=1920:1080,crop=1920:1080:0:0[vid];"
            "[bg][vid]overlay=0:0[bgv];[bgv][band]overlay=0:0[comp];"
            "[comp]drawbox=x=300:y=0:w=3:h=120:c=0xff8000@1:t=fill,fps=25,format=yuv420p[outsrc];"
            "[outsrc]split=2[out][prebr];[prebr]fps=1,scale=1920:-1:flags=bicubic[preview]");

  // Out-of-range settings are brought into range: the odd width 1921 becomes 1920, the crop height
  // of 1 becomes 2, and the crop offset of 1919 becomes 1920 - 1000 = 920, the last one that fits.
  auto c = config();
  c.video_draw_width = 1921;
  c.video_crop_width = 1000;
  c.video_crop_x = 1919;
  c.video_crop_height = 1;
  c.video_bg_blur = true;
  c.source_is_hdr = true;
  // 10 and 50 are percentages of the picture, giving 192 and 540. A scale of 0 still yields a
  // width of 1, and the opacity of 1.7 is cut to 1.
  c.watermark = WatermarkExportConfig{10, 50, 0, 1.7};
  c.band_y = 900;
  const auto rich = video_graph(c, band(), 42.5, true, true, false);
  // Trimming begins one second before 42.5, while the timestamps are shifted by the full 42.5, so
  // frames from that second land before zero.
  EXPECT_NE(rich.find("[0:v]trim=start=41.500,setpts=PTS-42.500000/TB"), std::string::npos);
  EXPECT_NE(rich.find("[rangevideo]split=2[vfg][vbg];[vbg]scale=1920:1080:force_original_aspect_"
                      "ratio=increase,crop=1920:1080,scale=240:136,setparams="),
            std::string::npos)
      << rich;
  EXPECT_NE(rich.find("[vfg]scale=1920:1080,setparams=color_primaries=bt709:color_trc=bt709:"
                      "colorspace=bt709,format=yuv420p,crop=1000:2:920:0[vid]"),
            std::string::npos)
      << rich;
  EXPECT_NE(rich.find("[bgvs][band]overlay=200:900[comp]"), std::string::npos);
  EXPECT_NE(rich.find("[3:v]loop=loop=-1:size=1:start=0,fps=25,scale=1:-1,format=rgba,"
                      "colorchannelmixer=aa=1.000[wm];[withph][wm]overlay=192:540"),
            std::string::npos)
      << rich;
  // A watermark file without watermark settings is an input nothing reads.
  c.watermark.reset();
  EXPECT_EQ(video_graph(c, band(), 0, true, true, false).find("[wm]"), std::string::npos);
}

// The second argument is how far the source was already advanced, so an in point of 50 leaves 30
// to trim. The third is the index of the first stem input. The "?" in a map lets FFmpeg go on when
// the track does not exist.
TEST(ExportGraph, AudioMixFollowsTheSettings) {
  auto c = config();
  c.in_point = 50;
  c.audio_track_indices = {1, 3};
  auto mix = build_audio_mix(c, 20, 2);
  EXPECT_EQ(mix.output, (Arguments{"-map", "0:a:1?", "-map", "0:a:3?", "-af",
                                   "atrim=start=30.000,asetpts=PTS-30.000/TB,volume=1.000", "-c:a",
                                   "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000"}));
  c.audio_track_indices.clear();
  EXPECT_TRUE(build_audio_mix(c, 20, 2).output.empty());
  c.audio_fallback_to_first = true;
  // A volume of 0.0001 counts as silence and drops the audio; 0.00011 is just above the limit and
  // keeps it.
  c.video_volume = 0.0001;
  EXPECT_EQ(build_audio_mix(c, 20, 2).output, Arguments{"-an"});
  c.video_volume = 0.00011;
  EXPECT_EQ(build_audio_mix(c, 20, 2).output[1], "0:a:0?");

  c.in_point = 0;
  // The stems become inputs 4 and 5, following the index passed in. normalize=0 stops amix from
  // scaling its inputs down, so the volumes given here hold.
  c.stem_mix = StemMixConfig{{{"a.wav", 0.5}, {"b.wav", 2}}, true, 0.8, false};
  mix = build_audio_mix(c, 0, 4);
  EXPECT_EQ(mix.inputs,
            (Arguments{"-ss", "0.000", "-i", "file:a.wav", "-ss", "0.000", "-i", "file:b.wav"}));
  EXPECT_EQ(mix.chains,
            (std::vector<std::string>{
                "[0:a]volume=0.800,aresample=48000:first_pts=0[s_original]",
                "[4:a]volume=0.500,asetpts=PTS-STARTPTS[s_stem0]",
                "[5:a]volume=2.000,asetpts=PTS-STARTPTS[s_stem1]",
                "[s_original][s_stem0][s_stem1]amix=inputs=3:duration=longest:normalize=0[aout]"}));
  // With a single source left there is nothing to mix, and its chain writes [aout] directly.
  c.stem_mix->use_original_audio = false;
  c.stem_mix->stems.pop_back();
  EXPECT_EQ(build_audio_mix(c, 0, 2).chains.front(),
            "[2:a]volume=0.500,asetpts=PTS-STARTPTS[aout]");
  // A silent mix still lists its stem as an input, four arguments in all, although no chain reads
  // it.
  c.stem_mix->silent = true;
  mix = build_audio_mix(c, 0, 2);
  EXPECT_TRUE(mix.chains.empty());
  EXPECT_EQ(mix.inputs.size(), 4u);
  EXPECT_EQ(mix.output, Arguments{"-an"});
}

// Here a bitrate of 0 is passed on as "0k", whereas dub_video_encoder_args treats 0 as not given.
// The computed bitrate has a lower bound of 1000k: 320 x 240 x 10 is only 768,000 pixels per
// second.
TEST(ExportGraph, EncoderAndInputOptions) {
  EXPECT_EQ(
      video_encoder_args("software", "ultra", std::nullopt, 1920, 1080, 25),
      (Arguments{"-c:v", "libx264", "-crf", "14", "-preset", "medium", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(video_encoder_args("nvenc", "high", 0u, 1920, 1080, 25),
            (Arguments{"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "0k", "-preset", "p4"}));
  EXPECT_EQ(video_encoder_args("videotoolbox", "medium", std::nullopt, 1920, 1080, 25)[3], "5184k");
  EXPECT_EQ(video_encoder_args("videotoolbox", "low", std::nullopt, 320, 240, 10)[3], "1000k");
  EXPECT_EQ(video_encoder_args("amf", "low", std::nullopt, 1, 1, 1),
            (Arguments{"-c:v", "h264_amf", "-quality", "balanced", "-qp_i", "28"}));
  EXPECT_EQ(seek_args(0), Arguments{});
  // The check for zero comes before rounding, so a tiny seek is kept and prints as 0.000.
  EXPECT_EQ(seek_args(0.0004), (Arguments{"-ss", "0.000"}));
  EXPECT_EQ(seek_args(3725.25), (Arguments{"-ss", "3725.250"}));
  EXPECT_EQ(hwaccel_decode_args("qsv", "mpeg2video"), (Arguments{"-c:v:0", "mpeg2_qsv"}));
  EXPECT_EQ(hwaccel_decode_args("qsv", "prores"), Arguments{});
  EXPECT_EQ(hwaccel_decode_args("nvenc", ""), (Arguments{"-hwaccel", "cuda"}));
  EXPECT_EQ(hwaccel_decode_args("libx264", ""), Arguments{});

  auto late = config();
  late.in_point = 95.25;
  const auto timing = render_timing(late);
  // The input is advanced to 30 s before the in point: 95.25 - 30 = 65.25, with the remaining 30
  // left to the trim.
  EXPECT_DOUBLE_EQ(timing.pre_seek, 65.25);
  EXPECT_DOUBLE_EQ(timing.remaining, 30.0);
  EXPECT_DOUBLE_EQ(timing.duration, 10.0);
}

// Lines fill the block until one starting with "progress=" closes it and hands it over. Values
// such as "N/A" and a frame rate of 0 are left empty.
TEST(ProgressLines, BlocksBecomeProgressAndOtherLinesAreSorted) {
  ProgressBlock block;
  std::optional<ProgressBlock> done;
  for (const auto* line : {"frame=10", "fps=0.00", "out_time_us=400000", "out_time_ms=999999999",
                           "speed=N/A", "total_size=N/A", "progress=continue"}) {
    done = parse_progress_line(block, line);
  }
  ASSERT_TRUE(done);
  // 400000 microseconds are 0.4 s; the later out_time_ms line must not replace them.
  EXPECT_DOUBLE_EQ(*done->out_time, 0.4);
  EXPECT_FALSE(done->fps || done->speed || done->total_size);
  EXPECT_FALSE(block.out_time);  // cleared for the next block

  for (const auto* line : {"fps=29.97", "speed= 1.25x", "total_size=+1024", "out_time_us=-5000"}) {
    parse_progress_line(block, line);
  }
  done = parse_progress_line(block, "progress=end");
  // The printed text is compared, so 29.97 must come out without extra digits from its conversion.
  EXPECT_EQ(shortest_float(done->fps).dump(), "29.97");
  EXPECT_EQ(shortest_float(done->speed).dump(), "1.25");
  EXPECT_EQ(*done->total_size, 1024u);
  EXPECT_EQ(*done->out_time, 0.0);

  // A line counts when a non-empty key stands before an "=", leading spaces allowed.
  EXPECT_TRUE(is_progress_kv_line("  cabac=1 ref=3"));
  EXPECT_TRUE(is_progress_kv_line("frame=   25 fps=0.0 q=-1.0"));
  EXPECT_FALSE(is_progress_kv_line("[libx264 @ 0x1] using cpu capabilities"));
  EXPECT_FALSE(is_progress_kv_line("=value"));
  // Despite its name, FFmpeg's out_time_ms is in microseconds, so 2500000 is 2.5 s.
  EXPECT_EQ(*out_time_of_line("out_time_ms=2500000"), 2.5);
  EXPECT_FALSE(out_time_of_line("out_time_us=abc"));

  // The 61st line pushes out the first. rfind with position 0 matches at the start of the text
  // alone, and the last check shows that no newline follows the final line.
  LineTail tail(60);
  for (int i = 1; i <= 61; ++i) tail.add("line " + std::to_string(i));
  const auto text = tail.joined();
  EXPECT_EQ(text.rfind("line 2\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 7), "line 61");
}

}  // namespace
}  // namespace velmiran
