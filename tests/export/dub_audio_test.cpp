/*
 * Checks the export of dubbed voices to an audio file, alone or mixed over a base track, at two
 * levels. The first tests compare the FFmpeg argument list, the broadcast WAV metadata and the
 * progress percentage with fixed expected values, without running an export. The others run real
 * exports and read the result back through RIFF chunks, decoded samples, ffprobe and a loudness
 * meter. Exports report through an event sink that may be called from another thread, and one
 * cancel call stops all those running, which the last tests check with exports on their own
 * threads.
 */
#include "export/dub_audio.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "export/export_media.hpp"
#include "ffmpeg/tool_run.hpp"
#include "shell/json.hpp"
#include "support/process_support.hpp"

namespace {

using namespace export_testing;
using namespace std::chrono_literals;
using velmiran::DubAudioExportConfig;
using velmiran::DubTakeInput;

DubAudioExportConfig voices_config(std::string out, std::vector<DubTakeInput> takes,
                                   double seconds) {
  // A voices-only WAV with no base, which tests then adjust field by field. The values are
  // positional, so they must follow the field order of DubAudioExportConfig.
  return {std::move(out), "voices", {}, {}, {},   std::move(takes), seconds, {},
          "wav",          {},       {}, {}, false};
}

// A fixed origin keeps the argument lists comparable as text. Its reference has 32 characters: 5
// of prefix, 12 of serial, 6 of time and 9 digits.
const velmiran::BwfOrigin origin{"2026-12-27", "07:41:33", "FRVLMABCDEF123456074133012345678"};

// Joins with single spaces so that a whole command can be compared as one string. An argument that
// itself contains a space looks like two here.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

TEST(DubAudioArgs, InputsGraphAndCodec) {
  const DubTakeInput voice{"v.wav", 0, 0, 0, 1.0f, 0.0f};
  // Both a stem and a source are set: the stem wins, and the audio index, which belongs to the
  // source, is not used. The voices arrive on standard input as raw floats, which carry no header,
  // so their format, rate and layout must be stated before that input.
  auto mix = voices_config("/t/o.wav", {voice}, 12.5);
  mix.scope = "mix";
  mix.base_stem_path = "stem.wav";
  mix.source_path = "src.mp4";
  mix.base_audio_index = 2;
  mix.start_sec = 3;
  mix.loudnorm = true;
  // amix ends with its first input, the base, and normalize=0 keeps it from lowering the inputs.
  // The aformat after loudnorm restores 48 kHz, since loudnorm may output 192 kHz.
  EXPECT_EQ(
      joined(velmiran::dub_audio_args(mix, origin).value()),
      "-y -ss 3.000 -t 12.500 -i file:stem.wav -f f32le -ar 48000 -ch_layout stereo -i pipe:0 "
      "-filter_complex [0:a]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-"
      "STARTPTS[dbase];[1:a]aformat=sample_rates=48000:channel_layouts=stereo[dvoices];"
      "[dbase][dvoices]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
      "loudnorm=I=-14:TP=-1.5:LRA=11,aformat=sample_rates=48000:channel_layouts=stereo[aout]"
      " -map [aout] -c:a pcm_s24le -ar 48000 /t/o.wav");

  // Without a stem the source is read through the chosen stream, [0:a:2]. Without takes there is
  // no pipe input and no amix. A duration of 0 drops both -ss and -t, although start_sec is still
  // 3. The bitrate of 32 is raised to 64, and the broadcast metadata is left out for MP3.
  auto base_only = mix;
  base_only.base_stem_path.reset();
  base_only.takes.clear();
  base_only.duration_sec = 0;
  base_only.loudnorm = false;
  base_only.format = "mp3";
  base_only.mp3_bitrate_kbps = 32;
  base_only.bwf = velmiran::BwfMeta{5, "x"};
  EXPECT_EQ(joined(velmiran::dub_audio_args(base_only, origin).value()),
            "-y -i file:src.mp4 -filter_complex [0:a:2]aformat=sample_rates=48000:channel_layouts="
            "stereo,asetpts=PTS-STARTPTS,aformat=sample_rates=48000:channel_layouts=stereo[aout] "
            "-map [aout] -c:a libmp3lame -b:a 64k /t/o.wav");

  auto no_base = mix;
  no_base.base_stem_path.reset();
  no_base.source_path.reset();
  EXPECT_EQ(velmiran::dub_audio_args(no_base, origin).error().value,
            "mix complet demandé sans base (stem ou source)");

  // Bitrates are held between 64k and 320k, and an absent one means 320k.
  const std::pair<std::optional<std::uint32_t>, std::string> bitrates[] = {
      {0, "64k"}, {500, "320k"}, {std::nullopt, "320k"}, {192, "192k"}};
  for (const auto& [kbps, text] : bitrates) {
    auto mp3 = voices_config("o.mp3", {voice}, 1);
    mp3.format = "mp3";
    mp3.mp3_bitrate_kbps = kbps;
    EXPECT_NE(joined(velmiran::dub_audio_args(mp3, origin).value()).find("-b:a " + text),
              std::string::npos);
  }
  // Only 16 and 32 select another codec; an unsupported or absent depth falls back to 24 bits. The
  // format is set to aiff to show that PCM is chosen for formats other than mp3.
  const std::pair<std::optional<std::uint8_t>, std::string> depths[] = {
      {16, "pcm_s16le"}, {32, "pcm_f32le"}, {8, "pcm_s24le"}, {std::nullopt, "pcm_s24le"}};
  for (const auto& [depth, codec] : depths) {
    auto wav = voices_config("o.wav", {voice}, 1);
    wav.format = "aiff";
    wav.bit_depth = depth;
    EXPECT_NE(
        joined(velmiran::dub_audio_args(wav, origin).value()).find("-c:a " + codec + " -ar 48000"),
        std::string::npos);
  }
}

TEST(DubAudioArgs, BroadcastWaveValuesStayWithinWhatTheHeaderHolds) {
  // Text is reduced to ASCII, one question mark stands for each character without an equivalent,
  // and line breaks and tabs become spaces. The result is cut at 256 characters after conversion:
  // 250 letters leave room for six of the eight accented ones. Cutting the UTF-8 bytes first would
  // keep only three, since each takes two bytes.
  const std::pair<std::string, std::string> descriptions[] = {
      {"Doublage Velmiran : Épisode 3 — « Noël » l’œuvre",
       "Doublage Velmiran : Episode 3 -- << Noel >> l'oeuvre"},
      {"court", "court"},
      {"deux\nlignes\tici", "deux lignes ici"},
      {"日本", "??"},
      {std::string(250, 'a') + "éééééééé", std::string(250, 'a') + "eeeeee"},
  };
  for (const auto& [given, stored] : descriptions) {
    EXPECT_EQ(velmiran::bwf_description(given), stored) << given;
  }

  // std::tm counts years from 1900 and months from 0, so this is 5 January 2026. The single digits
  // show the padding: the time enters the reference as 090403.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 4;
  local.tm_sec = 3;
  const auto made = velmiran::bwf_origin(local, "ABCDEF123456", "012345678");
  EXPECT_EQ(made.date, "2026-01-05");
  EXPECT_EQ(made.time, "09:04:03");
  EXPECT_EQ(made.reference, "FRVLMABCDEF123456090403012345678");
  const auto now = velmiran::bwf_origin_now();
  EXPECT_EQ(now.reference.size(), 32u);
  // The time in a reference stops at the second, so two calls in a row must differ in its other
  // characters.
  EXPECT_NE(now.reference, velmiran::bwf_origin_now().reference);

  auto config = voices_config("o.wav", {{"v.wav", 0, 0, 0, 1.0f, 0.0f}}, 1);
  // The reference is held at the largest signed 64-bit value, 9223372036854775807.
  config.bwf = velmiran::BwfMeta{UINT64_MAX, "d"};
  EXPECT_NE(joined(velmiran::dub_audio_args(config, origin).value())
                .find("-write_bext 1 -metadata time_reference=9223372036854775807 -metadata "
                      "description=d -metadata originator=Velmiran -metadata "
                      "originator_reference=FRVLMABCDEF123456074133012345678 -metadata "
                      "origination_date=2026-12-27 -metadata origination_time=07:41:33 o.wav"),
            std::string::npos);
}

TEST(DubProgress, PercentOfTheDuration) {
  struct Case {
    std::string line;
    double duration;
    std::optional<double> percent;
  };
  // Despite its name, out_time_ms is in microseconds: 45,000,000 is 45 s, half of 90 s. Past the
  // end the value stops at 99, a negative time gives 0, and a zero duration gives 0 without
  // dividing. A value that is not a number, or another key, gives no percentage at all.
  const Case cases[] = {{"out_time_ms=45000000", 90, 50.0},
                        {"out_time_ms=45000000", 30, 99.0},
                        {"out_time_ms=-5", 30, 0.0},
                        {"out_time_ms=45000000", 0, 0.0},
                        {"out_time_ms=N/A", 30, std::nullopt},
                        {"out_time_us=45000000", 90, std::nullopt},
                        {"out_time=00:00:45.000000", 90, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::dub_progress_percent(c.line, c.duration), c.percent) << c.line;
  }
}

// Records events from any thread.
struct Events {
  // Guards seen, which the sink fills while another thread may read it.
  std::mutex lock;
  std::vector<std::pair<std::string, shell::Json>> seen;
  velmiran::EventSink sink() {
    // The sink holds a pointer to this object, so the object must outlive every export that uses
    // it.
    return [this](std::string_view name, const shell::Json& payload) {
      std::lock_guard guard(lock);
      seen.emplace_back(std::string(name), payload);
    };
  }
  // Checks the name and phase of each event on the way, so a stray event fails the test that asks
  // for the percentages.
  std::vector<double> percents() {
    std::lock_guard guard(lock);
    std::vector<double> values;
    for (const auto& [name, payload] : seen) {
      EXPECT_EQ(name, "dub-export:progress");
      EXPECT_EQ(payload["phase"], "audio");
      values.push_back(payload["percent"].get<double>());
    }
    return values;
  }
};

class DubAudioExport : public ExportTest {};

TEST_F(DubAudioExport, WavCarriesItsBroadcastWaveChunkAndTheVoicesAtTheirPlace) {
  const auto voice = sine_wav(work_.path(), "voice.wav", 0.5, 2, 0.5);
  const auto out = work_.path() / "dub.wav";
  // A take of 0.5 s placed at 1000 ms with gain 0.5, in an export of 2 s.
  auto config = voices_config(out.string(), {{voice.string(), 1000, 0, 0, 0.5f, 0.0f}}, 2.0);
  config.bit_depth = 32;
  // The time reference counts samples from midnight: 172,800,000 at 48 kHz is 3600 s, one hour.
  // The accents and the dash test the ASCII conversion on the way to the file.
  config.bwf = velmiran::BwfMeta{172'800'000, "Épisode 3 — VF"};
  const std::string description = "Episode 3 -- VF";
  Events events;
  const auto done = velmiran::export_dub_audio(ffmpeg_, config, events.sink());
  ASSERT_TRUE(done.ok()) << done.error().value;

  const auto chunks = riff_chunks(out);
  ASSERT_TRUE(chunks.contains("bext"));
  const auto& bext = chunks.at("bext");
  // The fixed fields of a bext chunk take 602 bytes, so the offsets read below lie inside it.
  ASSERT_GE(bext.size(), 602u);
  EXPECT_EQ(bext.substr(0, description.size()), description);
  EXPECT_EQ(bext[description.size()], '\0');
  // The length of 9 includes the zero byte, which shows that the name ends there and the rest of
  // the field is not text.
  EXPECT_EQ(bext.substr(256, 9), std::string("Velmiran\0", 9));
  // Made now, with a reference of its own (EBU form: "FR", "VLM", serial, time, digits).
  const auto reference = bext.substr(288, 32);
  EXPECT_TRUE(reference.starts_with("FRVLM")) << reference;
  // The reference fills its 32 bytes completely, with no padding.
  EXPECT_EQ(reference.find_first_of(std::string("\0", 1)), std::string::npos) << reference;
  const auto date = bext.substr(320, 10);
  const auto time = bext.substr(330, 8);
  // The time sits after 5 prefix and 12 serial characters. It must be the origination time without
  // its colons, so both come from the same moment.
  EXPECT_EQ(reference.substr(17, 6), time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2));
  std::tm parsed{};
  EXPECT_NE(strptime((date + " " + time).c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr)
      << date << " " << time;
  // -1 lets mktime work out whether summer time applies; a wrong guess would shift the time by an
  // hour and exceed the two minutes allowed.
  parsed.tm_isdst = -1;
  EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&parsed))), 120.0);
  EXPECT_EQ(read_le<std::uint64_t>(bext, 338), 172'800'000u);
  EXPECT_EQ(read_le<std::uint16_t>(bext, 346), 1);
  const auto& fmt = chunks.at("fmt ");
  EXPECT_EQ(read_le<std::uint16_t>(fmt, 2), 2);        // channels
  EXPECT_EQ(read_le<std::uint32_t>(fmt, 4), 48'000u);  // rate
  EXPECT_EQ(read_le<std::uint16_t>(fmt, 14), 32);      // bits
  // 2 s make 96,000 frames of two 4-byte floats.
  EXPECT_EQ(chunks.at("data").size(), 96'000u * 8);

  // ffprobe reads the chunk back.
  std::string spawn_error;
  const auto probe =
      velmiran::platform::run_to_end({system_ffprobe.string(), "-v", "error", "-show_entries",
                                      "format_tags", "-of", "json", out.string()},
                                     std::chrono::seconds(10), spawn_error);
  const auto tags = shell::Json::parse(probe.stdout_text)["format"]["tags"];
  EXPECT_EQ(tags["comment"], description);
  EXPECT_EQ(tags["date"], date);
  EXPECT_EQ(tags["encoded_by"], "Velmiran");
  EXPECT_EQ(tags["time_reference"], "172800000");

  // Silence, then the take at half its level from 1 s to 1.5 s, then silence.
  const auto samples = decode_stereo(out);
  // The take covers frames 48,000 to 72,000. Each range stops 100 frames short of these edges, so
  // a small shift at a boundary does not disturb the level. A sine of peak 0.5 at gain 0.5 has an
  // RMS of 0.25 / √2, about 0.177.
  EXPECT_LT(channel_rms(samples, 0, 0, 47'900), 1e-6);
  EXPECT_NEAR(channel_rms(samples, 0, 48'100, 71'900), 0.25 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(channel_rms(samples, 1, 48'100, 71'900), 0.25 / std::sqrt(2.0), 0.005);
  EXPECT_LT(channel_rms(samples, 1, 72'100, 96'000), 1e-6);

  const auto percents = events.percents();
  // The last report is exactly 100 and earlier ones stay at 99 or below, so 100 can be read as
  // finished.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100.0);
  for (std::size_t i = 0; i + 1 < percents.size(); ++i) EXPECT_LE(percents[i], 99.0);
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(DubAudioExport, Mp3OverABaseNormalisedToItsLoudnessTarget) {
  const auto base = work_.path() / "base.wav";
  // The base lasts 12 s because the export reads 10 s starting at 1 s; a base under 11 s would end
  // the mix early.
  ffmpeg_make({"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:d=12:r=48000", "-ac", "2",
               base.string()});
  const auto voice = sine_wav(work_.path(), "voice.wav", 4, 1, 0.3);
  const auto out = work_.path() / "dub.mp3";
  auto config = voices_config(out.string(), {{voice.string(), 2000, 0, 0, 1.0f, -0.5f}}, 10);
  config.scope = "mix";
  config.base_stem_path = base.string();
  config.start_sec = 1;
  config.format = "mp3";
  config.mp3_bitrate_kbps = 192;
  config.loudnorm = true;
  config.bwf = velmiran::BwfMeta{1, "ignored for MP3"};
  // The temporary Events lives until the end of the full expression, so it outlasts the export
  // that reports to it.
  ASSERT_TRUE(velmiran::export_dub_audio(ffmpeg_, config, Events().sink()).ok());

  std::string spawn_error;
  const auto probe = velmiran::platform::run_to_end(
      {system_ffprobe.string(), "-v", "error", "-show_entries",
       "stream=codec_name,sample_rate,channels,bit_rate:format=duration", "-of", "json",
       out.string()},
      std::chrono::seconds(10), spawn_error);
  const auto info = shell::Json::parse(probe.stdout_text);
  EXPECT_EQ(info["streams"][0]["codec_name"], "mp3");
  EXPECT_EQ(info["streams"][0]["channels"], 2);
  EXPECT_EQ(info["streams"][0]["bit_rate"], "192000");
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 10.0, 0.1);

  // FFmpeg's ebur128 as referee: the integrated loudness within 0.5 LU of -14 LUFS.
  const auto measured = velmiran::platform::run_to_end(
      {system_ffmpeg.string(), "-nostats", "-i", out.string(), "-af", "ebur128", "-f", "null", "-"},
      std::chrono::seconds(30), spawn_error);
  // The filter also prints running values with the same I: label, so the search starts from the
  // last summary heading. std::stod then skips the spaces and stops at the unit.
  const auto summary = measured.stderr_text.rfind("Integrated loudness:");
  ASSERT_NE(summary, std::string::npos);
  const auto at = measured.stderr_text.find("I:", summary);
  const double lufs = std::stod(measured.stderr_text.substr(at + 2));
  EXPECT_NEAR(lufs, -14.0, 0.5);
}

TEST_F(DubAudioExport, RefusalsCreateNothing) {
  const auto out = work_.path() / "dub.wav";
  // This state was never given an FFmpeg. The config has no takes either, yet the FFmpeg error is
  // the one returned, so the state is checked first.
  velmiran::FfmpegState unresolved;
  EXPECT_EQ(
      velmiran::export_dub_audio(unresolved, voices_config(out.string(), {}, 1), Events().sink())
          .error()
          .value,
      "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
  EXPECT_EQ(velmiran::export_dub_audio(ffmpeg_, voices_config(out.string(), {}, 1), Events().sink())
                .error()
                .value,
            "aucune prise à exporter");
  // There are no takes here either, but a mix without a base is refused for its missing base.
  auto mix = voices_config(out.string(), {}, 1);
  mix.scope = "mix";
  EXPECT_EQ(velmiran::export_dub_audio(ffmpeg_, mix, Events().sink()).error().value,
            "mix complet demandé sans base (stem ou source)");
  const auto missing = (work_.path() / "missing.wav").string();
  const auto unreadable = velmiran::export_dub_audio(
      ffmpeg_, voices_config(out.string(), {{missing, 0, 0, 0, 1.0f, 0.0f}}, 1), Events().sink());
  // Only the prefix is compared, as the reason inside the parentheses depends on the failure.
  EXPECT_TRUE(unreadable.error().value.get<std::string>().starts_with("prise illisible ("));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(temporary_files().empty());
}

// Starts an export on its own thread; its outcome's error text, or "" on success.
std::future<std::string> start_export(velmiran::FfmpegState& ffmpeg, DubAudioExportConfig config,
                                      velmiran::EventSink sink) {
  // std::launch::async starts the thread at once instead of waiting for get(). The config and sink
  // are copied, but the FFmpeg state is held by reference and must outlive the future.
  return std::async(std::launch::async, [&ffmpeg, config, sink] {
    auto done = velmiran::export_dub_audio(ffmpeg, config, sink);
    return done.ok() ? std::string() : done.error().value.get<std::string>();
  });
}

TEST_F(DubAudioExport, CancelStopsEveryRunningExportAndLeavesNoOutput) {
  const auto voice = sine_wav(work_.path(), "voice.wav", 1, 2);
  std::vector<DubTakeInput> takes;
  // One take a minute for 20 minutes, 20 in all, gives both exports enough work to be still
  // running when the cancel comes.
  for (std::uint64_t s = 0; s < 1200; s += 60)
    takes.push_back({voice.string(), s * 1000, 0, 0, 1, 0});
  std::promise<void> started;
  std::once_flag once;
  velmiran::EventSink on_progress = [&](std::string_view, const shell::Json&) {
    // Progress comes many times, and a second set_value on a promise would throw, so only the
    // first call gets through.
    std::call_once(once, [&] { started.set_value(); });
  };
  auto first = voices_config((work_.path() / "a.wav").string(), takes, 1200);
  auto second = voices_config((work_.path() / "b.mp3").string(), takes, 1200);
  second.format = "mp3";
  auto a = start_export(ffmpeg_, first, on_progress);
  auto b = start_export(ffmpeg_, second, [](std::string_view, const shell::Json&) {});
  started.get_future().wait();
  // Only the first export signals its start; the short wait gives the second time to get under
  // way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A single call ends both exports, whatever their format.
  velmiran::cancel_dub_export();
  EXPECT_EQ(a.get(), "annulé");
  EXPECT_EQ(b.get(), "annulé");
  EXPECT_FALSE(fs::exists(first.out_path));
  EXPECT_FALSE(fs::exists(second.out_path));
  EXPECT_TRUE(temporary_files().empty());

  // A cancel with no export running touches nothing, and the next export runs to its end.
  velmiran::cancel_dub_export();
  auto short_one = voices_config((work_.path() / "c.wav").string(), {takes[0]}, 1);
  EXPECT_EQ(start_export(ffmpeg_, short_one, [](auto, const auto&) {}).get(), "");
  EXPECT_TRUE(fs::exists(short_one.out_path));
}

TEST_F(DubAudioExport, CancelDoesNotWaitForATakeStillDecoding) {
  // A take read at its own pace, over and over, keeps its decoder busy as a long take does.
  const auto take = sine_wav(work_.path(), "longue.wav", 1, 2);
  const auto looping = work_.path() / "ffmpeg";
  std::ofstream(looping) << "#!/bin/sh\ncase \"$*\" in *longue.wav*) exec "
                         << system_ffmpeg.string() << " -re -stream_loop -1 \"$@\";; esac\nexec "
                         << system_ffmpeg.string() << " \"$@\"\n";
  // The script must be executable before the state points to it.
  fs::permissions(looping, fs::perms::owner_all);
  velmiran::ffmpeg_state_set(
      ffmpeg_, {looping, system_ffprobe, "5.1.9", true, velmiran::FfmpegSource::system});
  const auto config =
      voices_config((work_.path() / "a.wav").string(), {{take.string(), 0, 0, 0, 1, 0}}, 60);
  auto running = start_export(ffmpeg_, config, [](auto, const auto&) {});
  // Waits up to 30 s for the decoder to appear, recognised by the input argument naming the take,
  // so the cancel surely falls during a decode.
  const pid_t decoder = testing_support::process_with_argument("file:" + take.string(), 30s);
  ASSERT_NE(decoder, 0) << "the take's decoder never ran";
  velmiran::cancel_dub_export();
  // The decoder is killed before FAIL returns, because the destructor of a future from std::async
  // waits for its thread, which could otherwise wait on an endless decode.
  if (running.wait_for(30s) != std::future_status::ready) {
    ::kill(decoder, SIGKILL);  // ends the decode
    FAIL() << "the cancel waited for the take's decode";
  }
  EXPECT_EQ(running.get(), "annulé");
  // The export returning is not enough: its decoder must end as well, or it would keep looping in
  // the background.
  EXPECT_TRUE(testing_support::ends_within(decoder, 5s));
  EXPECT_FALSE(fs::exists(config.out_path));
  EXPECT_TRUE(temporary_files().empty());
}

}  // namespace
