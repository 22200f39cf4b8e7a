// Audio for cloud transcription: its folder and housekeeping, the extraction by the system's
// FFmpeg, and the multipart upload to a loopback service.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"
#include "speech/transcription_audio.hpp"
#include "speech/transcription_cache.hpp"
#include "speech/transcription_upload.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace velmiran {
namespace {

using namespace std::chrono_literals;
using testing_support::temporary_home;

// Most tests here run a table of cases through one function, so an input and its expected outcome
// share a row. Extraction writes into the "transcription" folder under a root, the same folder
// that the sweep and delete tests exercise. Errors carry a JSON value that is either a plain
// string or a record, and text_of flattens both for comparison and failure messages. The upload
// tests talk to a real HTTP server on its own thread, so the recorded request is read and written
// under a mutex.
std::string text_of(const CommandError& error) {
  return error.value.is_string() ? error.value.get<std::string>() : error.value.dump();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk, and the size
// is right, when this returns.
void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'a');
}

// --- the cache folder -------------------------------------------------------------------------

TEST(TranscriptionCache, SweepDeletesFilesOlderThanADayToTheSecond) {
  const auto root = temporary_home.fresh_folder("sweep");
  const auto folder = transcription_cache_dir(root).value();
  // The same instant stamps the files and is handed to the sweep, so the ages are exact however
  // long the test takes.
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool deleted;
  };
  // The limit is exclusive: 86'400 seconds stays and 86'401 goes. The extension plays no part, as
  // old.txt is deleted too, and a time in the future gives a negative age, which is kept. Two rows
  // are marked deleted, hence the count of 2 below.
  const Case cases[] = {{"fresh.m4a", 10s, false},
                        {"exactly-a-day.m4a", 86'400s, false},
                        {"a-day-and-a-second.m4a", 86'401s, true},
                        {"old.txt", 200'000s, true},
                        {"future.m4a", -3'600s, false}};
  for (const auto& one : cases) {
    write_file(folder / one.name, 10);
    std::filesystem::last_write_time(folder / one.name, now - one.age);
  }
  std::filesystem::create_directory(folder / "old-folder");
  // Well past the limit, yet a directory must be neither removed nor counted.
  std::filesystem::last_write_time(folder / "old-folder", now - 200'000s);

  const auto swept = sweep_transcription_cache(root, now);
  ASSERT_TRUE(swept.ok()) << text_of(swept.error());
  EXPECT_EQ(swept.value(), 2U);
  for (const auto& one : cases) {
    EXPECT_EQ(std::filesystem::exists(folder / one.name), !one.deleted) << one.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "old-folder"));
}

TEST(TranscriptionCache, SweepOfAMissingFolderCreatesItAndCountsNothing) {
  const auto root = temporary_home.fresh_folder("sweep-empty");
  const auto swept = cleanup_transcription_cache_orphans(root);
  ASSERT_TRUE(swept.ok());
  EXPECT_EQ(swept.value(), 0U);
  EXPECT_TRUE(std::filesystem::is_directory(root / "transcription"));
}

TEST(TranscriptionCache, DeletesOnlyInsideTheCacheFolder) {
  const auto root = temporary_home.fresh_folder("delete");
  const auto folder = transcription_cache_dir(root).value();
  const auto outside = temporary_home.fresh_folder("delete-outside");
  write_file(outside / "keep.m4a", 5);
  // The row "sub/../through-parent.m4a" can be opened only while sub exists. The folder stays
  // empty, so a plain std::filesystem::remove would delete it; the last row demands an error
  // instead.
  std::filesystem::create_directory(folder / "sub");
  // The link's own path lies inside the cache but its target does not, so a check on the path's
  // text alone would accept it.
  std::filesystem::create_symlink(outside / "keep.m4a", folder / "link.m4a");
  struct Case {
    std::string path;  // relative to the cache folder unless absolute
    bool create;
    std::string error;  // empty: success
    bool gone;
  };
  // What counts is where a path resolves: "sub/.." leads back into the cache and is accepted,
  // while "../../delete-outside" climbs from root/transcription past root to the neighbouring test
  // folder and is refused. A file that does not exist counts as deleted, even outside the cache,
  // so never-was.m4a succeeds.
  const Case cases[] = {
      {"inside.m4a", true, "", true},
      {"sub/../through-parent.m4a", true, "", true},
      {(outside / "keep.m4a").string(), false, "refused to delete outside cache: ", false},
      {"link.m4a", false, "refused to delete outside cache: ", false},
      {"../../delete-outside/keep.m4a", false, "refused to delete outside cache: ", false},
      {(outside / "never-was.m4a").string(), false, "", true},
      {"sub", false, "delete: ", false},
  };
  for (const auto& one : cases) {
    const auto path = std::filesystem::path(one.path).is_absolute()
                          ? std::filesystem::path(one.path)
                          : folder / one.path;
    if (one.create) write_file(path, 5);
    const auto deleted = delete_temp_audio(root, path.string());
    if (one.error.empty()) {
      EXPECT_TRUE(deleted.ok()) << one.path << ": " << text_of(deleted.error());
    } else {
      ASSERT_FALSE(deleted.ok()) << one.path;
      // Searching backwards from position 0 makes this a prefix test. A refusal is then compared
      // whole, with the path exactly as it was passed, unresolved; after "delete: " the rest is
      // left open.
      EXPECT_EQ(text_of(deleted.error()).rfind(one.error, 0), 0U) << text_of(deleted.error());
      if (one.error.starts_with("refused")) {
        EXPECT_EQ(text_of(deleted.error()), one.error + path.string());
      }
    }
    EXPECT_EQ(!std::filesystem::exists(path), one.gone) << one.path;
  }
  // Three rows resolve to this file, by absolute path, by link and through parent folders, and it
  // must survive them all.
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.m4a"));
}

// --- extraction -------------------------------------------------------------------------------

TEST(TranscriptionAudio, ArgumentsPlaceTheRangeAfterTheInput) {
  struct Case {
    std::optional<double> in, out;
    std::vector<std::string> range;
  };
  // Seconds are written as plain decimals without an exponent or trailing zeros: 42.0 becomes "42"
  // and 1e7 becomes "10000000". The row from 12.25 to 0.0000001 ends before it starts, and the
  // builder still passes both values on unchanged.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {std::nullopt, 42.0, {"-to", "42"}},
      {30.0, std::nullopt, {"-ss", "30"}},
      {12.25, 0.0000001, {"-ss", "12.25", "-to", "0.0000001"}},
      {12.5, 1e7, {"-ss", "12.5", "-to", "10000000"}},
  };
  for (const auto& one : cases) {
    // FFmpeg applies options to the next file named, so a range after -i acts on the output. The
    // "file:" prefix keeps a colon in a path from being read as a protocol, and 0:a:2 is the third
    // audio stream, counted from zero.
    std::vector<std::string> expected{"-y", "-i", "file:/media/in.mov"};
    expected.insert(expected.end(), one.range.begin(), one.range.end());
    expected.insert(expected.end(), {"-map", "0:a:2", "-ac", "1", "-ar", "16000", "-c:a", "aac",
                                     "-b:a", "64k", "-movflags", "+faststart", "/c/out.m4a"});
    EXPECT_EQ(transcription_ffmpeg_arguments({"/media/in.mov", 2, one.in, one.out}, "/c/out.m4a"),
              expected);
  }
}

class TranscriptionExtraction : public ::testing::Test {
 protected:
  // Fills the state directly, because extraction refuses a default-constructed one, as the test
  // without FFmpeg shows.
  void SetUp() override {
    ffmpeg_state_set(ffmpeg_, {testing_support::system_ffmpeg, testing_support::system_ffprobe,
                               "5.1", true, FfmpegSource::system});
  }
  std::filesystem::path root_ = temporary_home.fresh_folder("extract");
  FfmpegState ffmpeg_;
};

TEST_F(TranscriptionExtraction, WritesSixteenKilohertzMonoAacOfTheChosenRange) {
  const auto input = testing_support::MediaFixtures::get("h264_two_aac.mp4");
  // Index 1 selects the second audio stream, and 0.5 to 1.5 should leave one second of sound.
  const auto extracted =
      extract_audio_for_transcription(root_, ffmpeg_, {input.string(), 1, 0.5, 1.5});
  ASSERT_TRUE(extracted.ok()) << text_of(extracted.error());
  const auto& audio = extracted.value();
  const std::filesystem::path path = audio.path;
  EXPECT_EQ(path.parent_path(), root_ / "transcription");
  EXPECT_EQ(path.extension(), ".m4a");
  EXPECT_EQ(path.stem().string().size(), 36U);
  EXPECT_EQ(audio.bytes, std::filesystem::file_size(path));
  // AAC is coded in frames of 1024 samples, 64 ms at 16 kHz, so the length cannot be expected to
  // match to the sample.
  EXPECT_NEAR(audio.duration_seconds, 1.0, 0.1);
  EXPECT_EQ(encode(audio), shell::Json({{"path", audio.path},
                                        {"duration_seconds", audio.duration_seconds},
                                        {"bytes", audio.bytes}}));

  std::string error;
  // Reads the written file back with ffprobe, independently of the numbers the extraction
  // reported; p=0 drops the section name from the line.
  const auto probe = platform::run_to_end(
      {testing_support::system_ffprobe, "-v", "error", "-show_entries",
       "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path.string()},
      20s, error);
  EXPECT_EQ(probe.stdout_text, "aac,16000,1\n");
}

TEST_F(TranscriptionExtraction, ReportsFfmpegsOwnFailureAndKeepsNothingSecret) {
  const auto input = testing_support::MediaFixtures::get("audio_only.m4a");
  // Index 1 becomes -map 0:a:1, and FFmpeg fails when a map matches no stream.
  const auto extracted =
      extract_audio_for_transcription(root_, ffmpeg_, {input.string(), 1, {}, {}});
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(text_of(extracted.error()).rfind("ffmpeg exit exit code: 1: ", 0), 0U)
      << text_of(extracted.error());
}

TEST(TranscriptionExtractionSetUp, RefusesWithoutFfmpegAndWritesNoFile) {
  const auto root = temporary_home.fresh_folder("extract-no-ffmpeg");
  FfmpegState unresolved;
  // The input does not exist either, but the error must be about FFmpeg, so that check has to come
  // first.
  const auto extracted = extract_audio_for_transcription(root, unresolved, {"/x.mp4", 0, {}, {}});
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(text_of(extracted.error()),
            "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
  // is_empty throws on a missing path, so this also requires the cache folder to have been created
  // before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(root / "transcription"));
}

// --- upload -----------------------------------------------------------------------------------

TEST(TranscriptionUpload, MapsTheServiceAnswer) {
  struct Case {
    long status;
    std::string body;
    std::string expected;  // the response or the error record, as JSON
  };
  // Only 201 is a plain success; 200 with the same fields becomes an Http record holding the body
  // verbatim. A 409 with code job_in_progress is an error, with an empty id if none is given,
  // while any other 409 succeeds if it names a job, filling in "pending" and an empty wsUrl. A
  // jobId of null still takes precedence over job_id and so counts as missing. A 429 whose body is
  // not JSON gets an empty detail object.
  const Case cases[] = {
      {201, R"({"jobId":"j1","status":"queued","wsUrl":"wss://x/ws","extra":1})",
       R"({"jobId":"j1","status":"queued","wsUrl":"wss://x/ws"})"},
      {200, R"({"jobId":"j1","status":"queued","wsUrl":"w"})",
       R"({"kind":"Http","status":200,"body":"{\"jobId\":\"j1\",\"status\":\"queued\",\"wsUrl\":\"w\"}"})"},
      {409, R"({"code":"job_in_progress","activeJobId":"a9"})",
       R"({"kind":"JobInProgress","active_job_id":"a9"})"},
      {409, R"({"code":"job_in_progress"})", R"({"kind":"JobInProgress","active_job_id":""})"},
      {409, R"({"job_id":"j2"})", R"({"jobId":"j2","status":"pending","wsUrl":""})"},
      {409, R"({"jobId":null,"job_id":"j2"})",
       R"({"kind":"Http","status":409,"body":"missing jobId: {\"jobId\":null,\"job_id\":\"j2\"}"})"},
      {409, "busy", R"({"kind":"Http","status":409,"body":"missing jobId: busy"})"},
      {413, "", R"({"kind":"AudioTooLarge"})"},
      {429, R"({"limit":3})", R"({"kind":"QuotaExceeded","detail":{"limit":3}})"},
      {429, "slow down", R"({"kind":"QuotaExceeded","detail":{}})"},
      {500, "oops", R"({"kind":"Http","status":500,"body":"oops"})"},
  };
  for (const auto& one : cases) {
    const auto answer = upload_answer(one.status, one.body);
    const auto json = answer.ok() ? encode(answer.value()) : answer.error().value;
    // Parsing and dumping the expected text removes differences in spacing and escaping but still
    // compares key order.
    EXPECT_EQ(json.dump(), shell::Json::parse(one.expected).dump())
        << one.status << " " << one.body;
  }
  const auto missing = upload_answer(201, R"({"jobId":"j","status":"s"})");
  ASSERT_FALSE(missing.ok());
  // wsUrl is absent. The reason in the middle of the message is left open, so only its start and
  // the quoted body are checked.
  const auto body = missing.error().value["body"].get<std::string>();
  EXPECT_TRUE(body.starts_with("parse: ") && body.ends_with(R"( body={"jobId":"j","status":"s"})"))
      << body;
}

// A loopback service that records the one upload it receives.
class UploadService {
 public:
  // Binding comes before the thread starts, so port_ is final when origin() is called, and the
  // loop holds the constructor until the server is listening. The handler runs on a server thread
  // after the constructor has returned, which is why status and body are captured by value.
  explicit UploadService(int status, std::string body) {
    server_.Post("/api/v1/transcriptions", [this, status, body](const httplib::Request& request,
                                                                httplib::Response& response) {
      std::lock_guard lock(mutex_);
      request_ = request;
      response.status = status;
      response.set_content(body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // listen_after_bind returns only once the server is stopped, so the join would wait forever
  // without the stop before it, and destroying an unjoined thread ends the program.
  ~UploadService() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Request received() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  httplib::Request request_;
};

struct RecordedEvents {
  std::mutex mutex;
  std::vector<shell::Json> payloads;
  // The returned function keeps a pointer to this object, which must therefore outlive the upload.
  // Events with other names are dropped.
  EventSink sink() {
    return [this](std::string_view event, const shell::Json& payload) {
      std::lock_guard lock(mutex);
      if (event == "transcription://upload-progress") payloads.push_back(payload);
    };
  }
};

TEST(TranscriptionUpload, StreamsTheFileInEightKibPiecesWithTheirProgress) {
  const auto folder = temporary_home.fresh_folder("upload");
  write_file(folder / "a.m4a", 20'000);
  UploadService service(201, R"({"jobId":"t1","status":"pending","wsUrl":"ws://x/1"})");
  RecordedEvents events;
  // The origin ends in two slashes, while the service answers only at its exact path, so the
  // upload succeeds only if they are trimmed before the path is added.
  const auto uploaded = upload_audio_for_transcription(
      events.sink(), {(folder / "a.m4a").string(), "secret-token", R"({"mode":"transcribe"})",
                      service.origin() + "//"});
  ASSERT_TRUE(uploaded.ok()) << text_of(uploaded.error());
  EXPECT_EQ(uploaded.value().job_id, "t1");
  EXPECT_EQ(uploaded.value().ws_url, "ws://x/1");

  const auto request = service.received();
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer secret-token");
  // The length is announced up front instead of using chunked transfer, although the file is sent
  // in pieces.
  EXPECT_FALSE(request.get_header_value("Content-Length").empty());
  EXPECT_TRUE(request.get_header_value("Transfer-Encoding").empty());
  ASSERT_TRUE(request.has_file("payload") && request.has_file("audio"));
  EXPECT_EQ(request.get_file_value("payload").content, R"({"mode":"transcribe"})");
  const auto audio = request.get_file_value("audio");
  // The part has a fixed name, whatever the file on disk is called; here that is a.m4a.
  EXPECT_EQ(audio.filename, "audio.m4a");
  EXPECT_EQ(audio.content_type, "audio/mp4");
  EXPECT_EQ(audio.content, std::string(20'000, 'a'));

  std::lock_guard lock(events.mutex);
  // 20'000 bytes go out as 8192, 8192 and 3616. Progress counts audio bytes only, not the
  // multipart framing, and percentages are cut down rather than rounded: 40.96 gives 40 and 81.92
  // gives 81.
  const std::vector<shell::Json> expected = {
      {{"bytes_sent", 8192}, {"total_bytes", 20000}, {"percent", 40}},
      {{"bytes_sent", 16384}, {"total_bytes", 20000}, {"percent", 81}},
      {{"bytes_sent", 20000}, {"total_bytes", 20000}, {"percent", 100}}};
  EXPECT_EQ(events.payloads, expected);
  EXPECT_EQ(events.payloads[0].begin().key(), "bytes_sent");
}

TEST(TranscriptionUpload, NetworkFailuresAreRecordsWithTheirCause) {
  const auto folder = temporary_home.fresh_folder("upload-fail");
  write_file(folder / "empty.m4a", 0);
  RecordedEvents events;
  // Both attempts name a loopback port where no server is expected, but this one must fail on
  // opening the file, before any connection matters.
  const auto missing = upload_audio_for_transcription(
      events.sink(), {(folder / "none.m4a").string(), "t", "{}", "http://127.0.0.1:9"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().value,
      shell::Json({{"kind", "Network"},
                   {"message", "Ouverture du fichier audio " + (folder / "none.m4a").string() +
                                   " impossible : Fichier ou dossier introuvable"}}));

  // The empty file exists and opens, so the failure comes from the connection. The URL in the
  // message shows the origin's trailing slash removed.
  const auto refused = upload_audio_for_transcription(
      events.sink(), {(folder / "empty.m4a").string(), "t", "{}", "http://127.0.0.1:9/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().value["kind"], "Network");
  EXPECT_EQ(refused.error().value["message"],
            "Requête vers http://127.0.0.1:9/api/v1/transcriptions impossible : connexion au "
            "serveur impossible");
  // Neither a file that cannot be opened nor a refused connection may report progress.
  EXPECT_TRUE(events.payloads.empty());
}

}  // namespace
}  // namespace velmiran
