// The pure parts of proxy jobs: FFmpeg command lines, stream maps, playlists and output readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/job_output.hpp"
#include "proxy/master_playlist.hpp"
#include "proxy/remux.hpp"
#include "proxy/share.hpp"
#include "proxy/transcode.hpp"
#include "separation/stem_id.hpp"

namespace {

using Args = std::vector<std::string>;
using velmiran::AudioTrackInfo;
using velmiran::HwAccel;

// The index ends up in "0:a:N" and in the name "emb_N". No track is marked as default here, so a
// "default:yes" in an expected map comes from being first and not from this flag.
AudioTrackInfo track(std::uint32_t index, const char* codec, std::optional<std::string> language) {
  return {.audio_index = index,
          .codec = codec,
          .language = std::move(language),
          .channels = 2,
          .is_default = false};
}

// In the last filter N counts packets, so the first one (N = 0) gets min(PTS, 0) for both times. A
// later packet with DTS 100 and PTS 3000 after an output DTS of 200 gets max(100, min(3000, 201))
// = 201, which keeps decode times rising. The commas inside the expressions are escaped because a
// bare comma starts the next filter. The two setts filters together are the 131 characters that
// the length test below expects of timestamp_filter.
const std::string bsf =
    "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:video_full_"
    "range_flag=0,setts=time_base=1/90000:pts=PTS:dts=DTS,setts=pts=if(N\\,PTS\\,min(PTS\\,0)):dts="
    "if(N\\,max(DTS\\,min(PTS\\,PREV_OUTDTS+1))\\,min(PTS\\,0))";

// The end shared by transcode and remux commands. FFmpeg replaces %v with the name given in the
// stream map, so "name:video" yields output_video.m3u8. The file names are relative, so they land
// in the process's working folder. Progress goes to standard output as the key=value lines that
// ProgressReader takes in. The output pattern has to stay last, as FFmpeg applies options to the
// file that follows them.
Args hls_tail(const std::string& map) {
  return {"-f",
          "hls",
          "-hls_time",
          "6",
          "-hls_playlist_type",
          "event",
          "-master_pl_name",
          "master.m3u8",
          "-hls_segment_filename",
          "segment_%v_%03d.ts",
          "-var_stream_map",
          map,
          "-progress",
          "pipe:1",
          "-nostats",
          "output_%v.m3u8"};
}

// Keeps the order of the parts, which matters because the tests compare whole vectors and FFmpeg's
// options depend on position.
Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(TimestampFilter, IsTheExact131Characters) {
  // A quick guard against a lost backslash or comma, which would still compile but change the
  // filter.
  EXPECT_EQ(velmiran::timestamp_filter.size(), 131u);
}

TEST(TranscodeFilter, ByFamilyHdrAndZscale) {
  // min(540,ih) never enlarges a smaller source, and -2 keeps the aspect ratio with an even width.
  // Here quotes protect the comma; the hardware filters below escape it with a backslash instead.
  const std::string scale = "scale=-2:'min(540,ih)'";
  // setparams only labels the frames as BT.709; it does not convert any pixels.
  const std::string set =
      scale + ",setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
  // tonemap works on linear light, so the first zscale undoes the PQ curve and the frames go to
  // floating point; the second zscale applies BT.709 before the return to 8 bits.
  const std::string tonemap =
      "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,format="
      "gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:p=bt709,format=yuv420p";
  const std::string vt =
      "scale_vt=w=-2:h=min(540\\,ih):color_matrix=bt709:color_primaries=bt709:color_transfer=bt709";
  const std::string qsv =
      "vpp_qsv=w=-2:h=min(540\\,ih):format=nv12:tonemap=1:out_color_primaries=bt709:out_color_"
      "transfer=bt709:out_color_matrix=bt709";
  // VideoToolbox uses one filter for both SDR and HDR, and QSV tone-maps HDR in its own filter, so
  // neither depends on zscale. NVENC, AMF and CPU need zscale to tone-map; without it HDR frames
  // are merely labelled BT.709. NVENC scales HDR on the GPU and then downloads the frames, as p010
  // when a tone map follows, so that the extra bits reach it. SDR on NVENC, QSV and AMF takes the
  // software scale.
  const struct {
    HwAccel family;
    bool hdr;
    bool zscale;
    std::string filter;
  } cases[] = {
      {HwAccel::videotoolbox, false, false, vt},
      {HwAccel::videotoolbox, true, true, vt},
      {HwAccel::nvenc, false, true, set},
      {HwAccel::nvenc, true, true,
       "scale_cuda=w=-2:h=min(540\\,ih):format=p010,hwdownload,format=p010le," + tonemap},
      {HwAccel::nvenc, true, false,
       "scale_cuda=w=-2:h=min(540\\,ih),hwdownload,format=yuv420p,setparams=color_primaries=bt709:"
       "color_trc=bt709:colorspace=bt709"},
      {HwAccel::qsv, false, false, set},
      {HwAccel::qsv, true, true, qsv},
      {HwAccel::qsv, true, false, qsv},
      {HwAccel::amf, false, true, set},
      {HwAccel::amf, true, true, scale + "," + tonemap},
      {HwAccel::amf, true, false, set + ",format=yuv420p"},
      {HwAccel::cpu, false, true, scale},
      {HwAccel::cpu, true, true, scale + "," + tonemap},
      {HwAccel::cpu, true, false, set},
  };
  for (const auto& c : cases) {
    // The failure message prints family, HDR and zscale one after another, so "110" is family 1
    // with HDR and without zscale.
    EXPECT_EQ(velmiran::transcode_filter(c.family, c.hdr, c.zscale, 540), c.filter)
        << static_cast<int>(c.family) << c.hdr << c.zscale;
  }
}

TEST(TranscodeArguments, ExactVectors) {
  // Fixes everything except what the cases vary. The 25 comes back as the quality value of the
  // encoder and the 720 as the height inside the filter. The fields are filled by position, so
  // they must follow the order of TranscodeRequest.
  const auto request = [](HwAccel family, bool hdr, std::vector<AudioTrackInfo> tracks,
                          std::vector<velmiran::StemPathArg> stems = {}) {
    return velmiran::TranscodeRequest{std::move(tracks),
                                      "/in/src.mkv",
                                      "/c/k/master.m3u8",
                                      std::move(stems),
                                      "/bin/ffmpeg",
                                      10,
                                      720,
                                      25,
                                      hdr,
                                      true,
                                      family};
  };
  // The filter text is pinned by the test above, so here it is computed and only its place in the
  // command is checked. The height and the zscale flag must agree with those in the request.
  const auto f = [](HwAccel family, bool hdr) {
    return velmiran::transcode_filter(family, hdr, true, 720);
  };
  // Used as soon as there is one audio stream: each rendition becomes stereo AAC whatever its
  // source codec, as the ac3 track shows. Without audio, "-an" stands in its place.
  const Args audio = {"-c:a", "aac", "-b:a", "256k", "-ac", "2"};
  // The bitstream filter has its h264_metadata part here because each of these encoders puts out
  // H.264.
  const Args tail = {"-map_metadata", "-1", "-bsf:v", bsf};
  const std::string one_track_map =
      "v:0,agroup:audio,name:video a:0,agroup:audio,language:fra,name:emb_0,default:yes";
  // The -hwaccel options stand before the "-i" they apply to, and they appear only where the
  // filter expects frames in GPU memory; NVENC for SDR therefore has none. VideoToolbox takes a
  // bit rate, so the request's 25 does not show up, and it sets no pixel format. In the last case
  // each stem is an input of its own, mapped as 1:a:0 and 2:a:0, while the stream map counts audio
  // outputs: the track is a:0, so the stems become a:1 and a:2.
  const struct {
    const char* name;
    velmiran::TranscodeRequest request;
    Args expected;
  } cases[] = {
      {"cpu, no audio", request(HwAccel::cpu, false, {}),
       concat(
           {{"-y", "-i", "file:/in/src.mkv", "-map", "0:v:0", "-c:v", "libx264", "-preset",
             "medium", "-crf", "25", "-vf", f(HwAccel::cpu, false), "-pix_fmt", "yuv420p", "-an"},
            tail,
            hls_tail("v:0,name:video")})},
      {"nvenc hdr, one track", request(HwAccel::nvenc, true, {track(0, "ac3", "fra")}),
       concat({{"-y",
                "-hwaccel",
                "cuda",
                "-hwaccel_output_format",
                "cuda",
                "-i",
                "file:/in/src.mkv",
                "-map",
                "0:v:0",
                "-map",
                "0:a:0",
                "-c:v",
                "h264_nvenc",
                "-preset",
                "p4",
                "-rc",
                "vbr",
                "-cq",
                "25",
                "-vf",
                f(HwAccel::nvenc, true),
                "-pix_fmt",
                "yuv420p"},
               audio,
               tail,
               hls_tail(one_track_map)})},
      {"nvenc sdr decodes in software", request(HwAccel::nvenc, false, {}),
       concat({{"-y", "-i", "file:/in/src.mkv", "-map", "0:v:0", "-c:v", "h264_nvenc", "-preset",
                "p4", "-rc", "vbr", "-cq", "25", "-vf", f(HwAccel::nvenc, false), "-pix_fmt",
                "yuv420p", "-an"},
               tail,
               hls_tail("v:0,name:video")})},
      {"qsv hdr", request(HwAccel::qsv, true, {}),
       concat({{"-y",
                "-hwaccel",
                "qsv",
                "-hwaccel_output_format",
                "qsv",
                "-i",
                "file:/in/src.mkv",
                "-map",
                "0:v:0",
                "-c:v",
                "h264_qsv",
                "-preset",
                "medium",
                "-global_quality",
                "25",
                "-vf",
                f(HwAccel::qsv, true),
                "-pix_fmt",
                "nv12",
                "-an"},
               tail,
               hls_tail("v:0,name:video")})},
      {"amf writes the quality twice", request(HwAccel::amf, false, {}),
       concat({{"-y",
                "-i",
                "file:/in/src.mkv",
                "-map",
                "0:v:0",
                "-c:v",
                "h264_amf",
                "-quality",
                "balanced",
                "-rc",
                "cqp",
                "-qp_i",
                "25",
                "-qp_p",
                "25",
                "-vf",
                f(HwAccel::amf, false),
                "-pix_fmt",
                "yuv420p",
                "-an"},
               tail,
               hls_tail("v:0,name:video")})},
      {"videotoolbox always decodes in hardware", request(HwAccel::videotoolbox, false, {}),
       concat({{"-y", "-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox_vld",
                "-i", "file:/in/src.mkv", "-map", "0:v:0", "-c:v", "h264_videotoolbox", "-b:v",
                "8M", "-vf", f(HwAccel::videotoolbox, false), "-an"},
               tail,
               hls_tail("v:0,name:video")})},
      {"share: two stems after the tracks",
       request(HwAccel::cpu, false, {track(0, "aac", "fra")},
               {{"a", "/s/a.wav"}, {"b", "/s/b.wav"}}),
       concat({{"-y",
                "-i",
                "file:/in/src.mkv",
                "-i",
                "file:/s/a.wav",
                "-i",
                "file:/s/b.wav",
                "-map",
                "0:v:0",
                "-map",
                "0:a:0",
                "-map",
                "1:a:0",
                "-map",
                "2:a:0",
                "-c:v",
                "libx264",
                "-preset",
                "medium",
                "-crf",
                "25",
                "-vf",
                f(HwAccel::cpu, false),
                "-pix_fmt",
                "yuv420p"},
               audio,
               tail,
               hls_tail(one_track_map + " a:1,agroup:audio,language:und,name:stem_a a:2,agroup:"
                                        "audio,language:und,name:stem_b")})},
  };
  for (const auto& c : cases) {
    // Whole vectors are compared, so a moved option fails as well as a changed one.
    EXPECT_EQ(velmiran::transcode_arguments(c.request), c.expected) << c.name;
  }
}

TEST(VarStreamMap, NamesLanguagesAndDefaults) {
  // Without audio there must be no agroup, since the variant would refer to a group with no
  // members.
  EXPECT_EQ(velmiran::var_stream_map({}, {}), "v:0,name:video");
  // Stems alone get no default; only an embedded track can carry it.
  EXPECT_EQ(velmiran::var_stream_map({}, {"a", "b", "c"}),
            "v:0,agroup:audio,name:video a:0,agroup:audio,language:und,name:stem_a "
            "a:1,agroup:audio,language:und,name:stem_b a:2,agroup:audio,language:und,name:stem_c");
  // The name keeps the source's track number, 3 and 5, while a:0 and a:1 count the output streams.
  // Only the first track is marked as default.
  EXPECT_EQ(velmiran::var_stream_map({track(3, "aac", "eng"), track(5, "aac", std::nullopt)}, {}),
            "v:0,agroup:audio,name:video a:0,agroup:audio,language:eng,name:emb_3,default:yes "
            "a:1,agroup:audio,language:und,name:emb_5");
  // In the stream map a space separates streams, a comma separates fields and a colon ends a key,
  // so such characters are dropped from the tag. Letters outside ASCII, "-" and "_" stay. If
  // nothing is left, or there was no language, the tag is "und".
  const struct {
    std::optional<std::string> language;
    std::string tag;
  } tags[] = {{"fr FR!", "frFR"}, {"日本", "日本"},       {"", "und"},     {std::nullopt, "und"},
              {" ,:!", "und"},    {"pt-BR_x", "pt-BR_x"}, {"élan", "élan"}};
  for (const auto& t : tags) EXPECT_EQ(velmiran::language_tag(t.language), t.tag);
}

TEST(RemuxArguments, CodecChoicesAndMaps) {
  // Takes the codec first for readable cases, although RemuxRequest stores it after the tracks and
  // stems.
  const auto request = [](std::string codec, std::vector<AudioTrackInfo> tracks,
                          std::vector<velmiran::StemPathArg> stems) {
    return velmiran::RemuxRequest{"/in/s.ts",
                                  "/c/k/master.m3u8",
                                  std::move(tracks),
                                  std::move(stems),
                                  std::move(codec),
                                  "/bin/ffmpeg",
                                  0};
  };
  const Args copy_video = {"-c:v", "copy"};
  const Args x264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"};
  const Args aac = {"-c:a", "aac", "-b:a", "256k", "-ac", "2"};
  // Only the timestamp part, without h264_metadata: that filter accepts H.264 alone, and the video
  // copied here may be HEVC.
  const Args bsf_args = {"-bsf:v", std::string(velmiran::timestamp_filter)};
  const Args meta = {"-map_metadata", "-1"};
  // Video is copied for "h264" and "hevc" exactly as spelled, so "H264" is encoded, while the
  // audio check ignores case. One audio codec option covers all renditions: AAC and MP3 tracks can
  // be copied together, but a single AC-3 track or a WAV stem makes all of them AAC. Unlike a
  // transcode, a remux without audio has no "-an".
  const struct {
    const char* name;
    velmiran::RemuxRequest request;
    Args expected;
  } cases[] = {
      {"no audio", request("h264", {}, {}),
       concat({{"-y", "-i", "file:/in/s.ts", "-map", "0:v:0"},
               copy_video,
               bsf_args,
               meta,
               hls_tail("v:0,name:video")})},
      {"one aac and a stem", request("hevc", {track(0, "aac", "fra")}, {{"voice", "/s/v.wav"}}),
       concat({{"-y", "-i", "file:/in/s.ts", "-i", "file:/s/v.wav", "-map", "0:v:0", "-map",
                "0:a:0", "-map", "1:a:0"},
               copy_video,
               bsf_args,
               aac,
               meta,
               hls_tail("v:0,agroup:audio,name:video a:0,agroup:audio,language:fra,name:emb_0,"
                        "default:yes a:1,agroup:audio,language:und,name:stem_voice")})},
      {"upper-case AAC is copied; upper-case H264 is encoded",
       request("H264", {track(0, "AAC", std::nullopt), track(1, "mp3", std::nullopt)}, {}),
       concat({{"-y", "-i", "file:/in/s.ts", "-map", "0:v:0", "-map", "0:a:0", "-map", "0:a:1"},
               x264,
               bsf_args,
               {"-c:a", "copy"},
               meta,
               hls_tail("v:0,agroup:audio,name:video a:0,agroup:audio,language:und,name:emb_0,"
                        "default:yes a:1,agroup:audio,language:und,name:emb_1")})},
      {"aac with ac3 is encoded",
       request("h264", {track(0, "aac", "en"), track(1, "ac3", "de")}, {}),
       concat({{"-y", "-i", "file:/in/s.ts", "-map", "0:v:0", "-map", "0:a:0", "-map", "0:a:1"},
               copy_video,
               bsf_args,
               aac,
               meta,
               hls_tail("v:0,agroup:audio,name:video a:0,agroup:audio,language:en,name:emb_0,"
                        "default:yes a:1,agroup:audio,language:de,name:emb_1")})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::remux_arguments(c.request), c.expected) << c.name;
  }
}

TEST(StemIds, RenditionIdsStayOutOfStreamMapsAndPlaylists) {
  // The general check refuses an empty id, slashes, "..", and ":", which matter in paths. The
  // rendition check also refuses spaces, commas, quotes, line breaks and non-ASCII letters,
  // because the id goes unescaped into a stream map and a quoted playlist attribute: "a,b" would
  // end the name field after "a". In these rows whatever passes the stricter check passes the
  // general one too.
  const struct {
    const char* id;
    bool general;
    bool rendition;
  } cases[] = {{"vocals", true, true},     {"a-B_9", true, true},  {"", false, false},
               {"a/b", false, false},      {"a\\b", false, false}, {"a..b", false, false},
               {"two words", true, false}, {"a,b", true, false},   {"a:b", false, false},
               {"a\"b", true, false},      {"a\nb", true, false},  {"é", true, false}};
  for (const auto& c : cases) {
    const auto general = velmiran::validate_stem_id(c.id);
    const auto rendition = velmiran::validate_rendition_stem_id(c.id);
    EXPECT_EQ(general.ok(), c.general) << c.id;
    EXPECT_EQ(rendition.ok(), c.rendition) << c.id;
    if (!rendition.ok()) {
      // The refused id is repeated as given, including an empty one, which leaves the message
      // ending in a space.
      EXPECT_EQ(rendition.error().value, "invalid stem_id: " + std::string(c.id));
    }
  }
}

TEST(MasterPlaylist, ReadyOnlyWithAVariantAndItsUri) {
  // Ready means that a variant tag is followed by a line that is neither blank nor a comment. The
  // second row skips an empty line and "#X" and accepts an indented URI with "\r" endings. The
  // third stops right after the tag, as a file still being written can. A URI placed before the
  // tag does not count.
  const struct {
    const char* text;
    bool ready;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n", true},
      {"#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n\r\n#X\r\n  v.m3u8  \r\n", true},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1", false},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\n#EXT-X-X\n   \n", false},
      {"#EXTM3U\n#EXT-X-VERSION:3\n", false},
      {"v.m3u8\n#EXT-X-STREAM-INF\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::master_text_ready(c.text), c.ready) << c.text;
}

TEST(StemMediaLine, InsertedOnceBeforeTheFirstVariant) {
  // The group id has to equal the AUDIO attribute of the variant line, or a player would not
  // connect the stem with the video.
  const std::string line =
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"stem_vocals\",LANGUAGE=\"und\","
      "AUTOSELECT=YES,DEFAULT=NO,URI=\"output_stem_vocals.m3u8\"\n";
  const auto add = [](const std::string& text) {
    return velmiran::stem_media_line(text, "stem_vocals", "output_stem_vocals.m3u8");
  };
  // Has "\r\n" endings and no final line break, so the next check also shows the text being
  // normalised.
  const std::string ffmpeg_master =
      "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"group_audio\"\r\nv."
      "m3u8";
  // The new line goes directly before the variant, and all lines come out with "\n", the last one
  // included.
  EXPECT_EQ(add(ffmpeg_master),
            "#EXTM3U\n#EXT-X-VERSION:3\n" + line +
                "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"group_audio\"\nv.m3u8\n");
  // Adding the same stem again changes nothing, so a repeated call cannot list it twice.
  EXPECT_EQ(add(add(ffmpeg_master)), add(ffmpeg_master));
  // With no variant to stand before, the line goes to the end; an empty text yields just the line.
  EXPECT_EQ(add("#EXTM3U\n"), "#EXTM3U\n" + line);
  EXPECT_EQ(add(""), line);
  // FFmpeg names the renditions it writes "audio_N": the URI says the stem is already there.
  const std::string remuxed =
      "#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"audio_1\",DEFAULT=NO,"
      "URI=\"output_stem_vocals.m3u8\"\r\n";
  EXPECT_EQ(add(remuxed), remuxed) << "unchanged, byte for byte";
}

TEST(ProgressLines, TimesPercentsAndEstimates) {
  // One leading plus is accepted. Whatever else is not a plain number, including a negative value
  // and one too large for 64 bits, counts as 0 instead of failing the job.
  const struct {
    const char* value;
    std::uint64_t us;
  } times[] = {{"1500000", 1500000},
               {"+1500000", 1500000},
               {"", 0},
               {"N/A", 0},
               {"-5", 0},
               {"12a", 0},
               {"++1", 0},
               {"99999999999999999999999", 0}};
  for (const auto& t : times) EXPECT_EQ(velmiran::parse_out_time_us(t.value), t.us) << t.value;

  // With 5 of 10 s done after 2 s of work, the other half needs 2 s more. At 0.5 percent no
  // estimate is given, although plain arithmetic would say 199 s. Output past the end, 20 of 10 s,
  // stops at 100 percent with nothing left.
  const struct {
    std::uint64_t us;
    double duration;
    double elapsed;
    double percent;
    double eta;
  } reports[] = {{5'000'000, 10, 2, 50, 2},
                 {50'000, 10, 1, 0.5, 0},
                 {20'000'000, 10, 3, 100, 0},
                 {2000, 0.001, 1, 100, 0},
                 {0, 10, 1, 0, 0}};
  for (const auto& r : reports) {
    const auto report = velmiran::progress_report(r.us, r.duration, r.elapsed);
    EXPECT_DOUBLE_EQ(report.percent, r.percent);
    EXPECT_DOUBLE_EQ(report.eta_sec, r.eta);
    // The current time is not capped: the third row still reports 20 s.
    EXPECT_DOUBLE_EQ(report.current_time_sec, static_cast<double>(r.us) / 1e6);
  }

  std::vector<velmiran::ProgressReport> seen;
  auto cancel = velmiran::lowered_flag();
  // The duration of 0 forces the floor, so that no division by zero can occur.
  velmiran::ProgressReader reader(0, cancel, [&](const auto& report) { seen.push_back(report); });
  // A report is sent on a "progress=" line and uses the last time seen, so five lines give two
  // reports. "N/A" sets the time back to 0 instead of keeping 1.5 s, and "frame=1" is ignored.
  for (const auto* line : {"frame=1", "out_time_us=+1500000", "progress=continue",
                           "out_time_us=N/A", "progress=continue"}) {
    reader.line(line);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[0].current_time_sec, 1.5);
  EXPECT_DOUBLE_EQ(seen[0].percent, 100) << "the 0.001 s floor";
  EXPECT_DOUBLE_EQ(seen[1].current_time_sec, 0);
  // The flag is only noticed when a line arrives, so a line has to be read while it is raised.
  // Lowering it afterwards shows that the reader remembers the stop by itself.
  cancel->store(true);
  reader.line("progress=continue");
  cancel->store(false);
  reader.line("progress=end");
  EXPECT_EQ(seen.size(), 2u) << "stopped for good at the first line after the cancel";
}

TEST(StderrRing, KeepsTheLast200Lines) {
  velmiran::StderrTail ring;
  // Even with no captured lines the message ends with a line break.
  EXPECT_EQ(velmiran::with_stderr_tail(ring, "cancelled"), "cancelled\n");
  // Of 250 lines the first 50 are pushed out, which leaves 51 to 250.
  for (int i = 1; i <= 250; ++i) velmiran::push_stderr_line(ring, "line " + std::to_string(i));
  EXPECT_EQ(ring.lines.size(), 200u);
  EXPECT_EQ(ring.lines.front(), "line 51");
  // Asking for two lines returns the newest two, still oldest first; joined_lines puts no break
  // after the last.
  EXPECT_EQ(velmiran::joined_lines(velmiran::stderr_tail_lines(ring, 2)), "line 249\nline 250");
  velmiran::StderrTail two;
  velmiran::push_stderr_line(two, "a");
  // The empty line is not kept, as the text below has no blank line after "a".
  velmiran::push_stderr_line(two, "");
  EXPECT_EQ(velmiran::with_stderr_tail(two, "m"), "m\na\n");
  EXPECT_EQ(velmiran::exit_code_text({.code = 1}), "Some(1)");
  // A process ended by a signal has no exit code of its own, so the -1 is not printed.
  EXPECT_EQ(velmiran::exit_code_text({.code = -1, .signal = 9}), "None");
}

TEST(ShareNeedsTranscode, H264UpTo500MiBIsRemuxed) {
  // 500 MiB is 500 * 1024 * 1024 = 524288000 bytes, and exactly that size is still remuxed. The
  // codec name is compared without regard to case but as a whole, so "h2644" does not pass for
  // H.264. An unknown, empty codec is transcoded even at size 0.
  const struct {
    const char* codec;
    std::uint64_t size;
    bool transcode;
  } cases[] = {{"H264", 524288000, false}, {"h264", 524288001, true}, {"hevc", 1, true},
               {"h264", 0, false},         {"h2644", 1, true},        {"", 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::share_needs_transcode(c.codec, c.size), c.transcode) << c.codec << c.size;
  }
}

}  // namespace
