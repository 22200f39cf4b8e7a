// Cloud separation transfers against the loopback cloud stand-in: the upload (ticket, presigned
// PUT, finalisation, multipart fallback), the cancel and the stem download.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "separation/cloud_upload.hpp"
#include "separation/stem_download.hpp"
#include "support/app_support.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// Collects the events a transfer emits, in order. The lock covers the appends only; the tests read
// events without it, so they must read after the transfer call has returned.
struct EventLog {
  std::mutex lock;
  std::vector<std::pair<std::string, Json>> events;

  // The sink captures this object by address, so the log must outlive the transfers that hold it.
  // The name is copied into a string because a view may not last beyond the call.
  velmiran::EventSink sink() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard guard(lock);
      events.emplace_back(std::string(name), payload);
    };
  }
};

Json error_of(const velmiran::CommandError& error) {
  return error.value;
}

TEST(SeparationAnswers, UploadAnswersMapToJobsOrTypedErrors) {
  // The status picks the branch and the body gives the detail. A 201 is read as an object or as an
  // array in field order, and extra fields are dropped. A 409 is an error when its code is
  // job_in_progress; otherwise it gives a pending job if it holds an id. jobId wins over job_id
  // even when it is not a string, so 7 beside "j3" is refused. A 200 is an Http error although its
  // body is a full job.
  const struct {
    long status;
    const char* body;
    const char* expected;  // the job, or the error record
  } cases[] = {
      {201, R"({"jobId":"j","status":"queued","wsUrl":"ws://x","more":1})",
       R"({"jobId":"j","status":"queued","wsUrl":"ws://x"})"},
      {201, R"(["j","queued","ws://x"])", R"({"jobId":"j","status":"queued","wsUrl":"ws://x"})"},
      {201, R"({"jobId":"j","status":"queued"})",
       R"({"kind":"Http","status":201,"body":"parse: missing field `wsUrl` body={\"jobId\":\"j\",\"status\":\"queued\"}"})"},
      {409, R"({"code":"job_in_progress"})", R"({"kind":"JobInProgress","active_job_id":""})"},
      {409, R"({"code":"job_in_progress","activeJobId":"j0"})",
       R"({"kind":"JobInProgress","active_job_id":"j0"})"},
      {409, R"({"jobId":"j1"})", R"({"jobId":"j1","status":"pending","wsUrl":""})"},
      {409, R"({"job_id":"j2"})", R"({"jobId":"j2","status":"pending","wsUrl":""})"},
      {409, R"({"jobId":7,"job_id":"j3"})",
       R"({"kind":"Http","status":409,"body":"missing jobId: {\"jobId\":7,\"job_id\":\"j3\"}"})"},
      {409, "", R"({"kind":"Http","status":409,"body":"missing jobId: "})"},
      {413, "trop gros", R"({"kind":"AudioTooLarge"})"},
      {429, R"({"resetAt":"demain"})", R"({"kind":"QuotaExceeded","detail":{"resetAt":"demain"}})"},
      {429, "slow down", R"({"kind":"QuotaExceeded","detail":{}})"},
      {200, R"({"jobId":"j","status":"queued","wsUrl":"w"})",
       R"({"kind":"Http","status":200,"body":"{\"jobId\":\"j\",\"status\":\"queued\",\"wsUrl\":\"w\"}"})"},
  };
  for (const auto& c : cases) {
    const auto result = velmiran::parse_separation_upload_response(c.status, c.body);
    const Json answer = result.ok() ? velmiran::encode(result.value()) : error_of(result.error());
    EXPECT_EQ(answer.dump(), Json::parse(c.expected).dump()) << c.status << " " << c.body;
  }
}

TEST(SeparationAnswers, PreviewsMaskTheUploadTokenAndStopAt500Characters) {
  EXPECT_EQ(velmiran::body_preview(R"({"uploadId":"u","uploadToken":"s3cr3t"})"),
            R"({"uploadId":"u","uploadToken":"***"})");
  const std::string accents(600, 'e');
  std::string french;
  // Each é takes two bytes in UTF-8, so 600 of them make 1200 bytes and the cut falls at byte
  // 1000. A limit counted in bytes would keep only 250 letters.
  for (int i = 0; i < 600; ++i) french += "é";
  EXPECT_EQ(velmiran::body_preview(accents).size(), 500U);
  EXPECT_EQ(velmiran::body_preview(french), french.substr(0, 1000));  // 500 two-byte characters
  EXPECT_EQ(velmiran::without_trailing_slashes("http://h///"), "http://h");
}

// Runs whole transfers against a cloud on the loopback. Members are destroyed in reverse order, so
// the log, the temporary files and the app go before the cloud that serves them.
class CloudTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_app_folders(app_);
    token_ = cloud_.user_token();
    audio_ = media_.path() / "audio.wav";
    // The unnamed stream closes at the end of the statement, so the file is complete before an
    // upload reads it. Its 20,000 bytes span three progress steps of at most 8192 bytes.
    std::ofstream(audio_, std::ios::binary) << std::string(20'000, 'a');
  }

  // The default suffix ends the base address with a slash, so an upload with the defaults also
  // checks that no double slash gets into the request paths.
  velmiran::Result<velmiran::UploadResponse> upload(
      const std::string& payload = R"({"mode":"voice_mne"})",
      const std::string& base_suffix = "/") {
    return velmiran::upload_audio_for_separation(log_.sink(), audio_.string(), token_, payload,
                                                 cloud_.origin() + base_suffix);
  }

  std::vector<Json> upload_events() {
    std::vector<Json> payloads;
    for (const auto& [name, payload] : log_.events) {
      if (name == "separation://upload-progress") payloads.push_back(payload);
    }
    return payloads;
  }

  // A finished job of the stand-in whose stems are read from these files.
  Json seeded_job(const std::vector<std::pair<std::string, fs::path>>& stems) {
    Json list = Json::array();
    for (const auto& [kind, file] : stems)
      list.push_back({{"kind", kind}, {"file", file.string()}});
    return cloud_.control("POST", "separations/seed", {{"userId", "user-1"}, {"stems", list}});
  }

  fs::path stems(const std::string& project) const {
    return app_.paths().data / "media" / "stems" / project;
  }

  testing_support::CloudStandIn cloud_;
  shell::App app_{testing_support::embedded_context(), {}};
  testing_support::TempDir media_;
  EventLog log_;
  std::string token_;
  fs::path audio_;
};

TEST_F(CloudTransfers, DirectUploadPutsWithoutTheTokenThenFinalizes) {
  auto job = upload();
  ASSERT_TRUE(job.ok()) << job.error().value;
  EXPECT_EQ(job.value().status, "queued");
  // Dropping the first four characters of the origin removes "http" and leaves "://host:port", so
  // the prefix "ws" gives the WebSocket form of the same address.
  EXPECT_EQ(job.value().ws_url, "ws" + cloud_.origin().substr(4) + "/api/v1/separations/" +
                                    job.value().job_id + "/stream");

  const auto requests = cloud_.requests("separations|__objects");
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0]["path"], "/api/v1/separations/upload-url");
  EXPECT_EQ(requests[0]["body"],
            Json({{"payload", {{"mode", "voice_mne"}}}, {"sizeBytes", 20000}}));
  EXPECT_EQ(requests[1]["method"], "PUT");
  // The PUT goes to an address that is already signed, so the account's token must stay out of it;
  // the finalisation below carries it again.
  EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
  EXPECT_EQ(requests[1]["headers"]["content-length"], "20000");
  EXPECT_EQ(requests[1]["headers"]["content-type"], "audio/wav");
  EXPECT_EQ(requests[2]["path"], "/api/v1/separations");
  EXPECT_EQ(requests[2]["headers"]["authorization"], "Bearer <32>");
  EXPECT_EQ(requests[2]["body"]["payload"], Json({{"mode", "voice_mne"}}));

  const auto jobs = cloud_.control("GET", "separations")["jobs"];
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0]["audioBytes"], 20000);

  const auto events = upload_events();
  ASSERT_EQ(events.size(), 3U);
  // Percentages are truncated: 8192 * 100 / 20000 is 40.96 and gives 40, and 16384 bytes are 81.92
  // and give 81. The last step adds the remaining 3616 bytes.
  EXPECT_EQ(events[0], Json({{"bytesSent", 8192}, {"totalBytes", 20000}, {"percent", 40}}));
  EXPECT_EQ(events[1], Json({{"bytesSent", 16384}, {"totalBytes", 20000}, {"percent", 81}}));
  EXPECT_EQ(events[2], Json({{"bytesSent", 20000}, {"totalBytes", 20000}, {"percent", 100}}));

  // A second job while the first one runs.
  auto busy = upload();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().value,
            Json({{"kind", "JobInProgress"}, {"active_job_id", job.value().job_id}}));

  // Cancelled, the account is free again.
  EXPECT_TRUE(velmiran::cancel_separation(job.value().job_id, token_, cloud_.origin() + "//").ok());
  EXPECT_EQ(cloud_.requests("separations/" + job.value().job_id + "$").back()["method"], "DELETE");
  EXPECT_TRUE(upload().ok());
}

TEST_F(CloudTransfers, MultipartFallbackWhenTheServiceHasNoTicket) {
  cloud_.control("POST", "separations/config", {{"ticket", false}});
  // The payload is valid JSON without being an object: a quoted string. The job below must hold
  // its text without the quotes.
  auto job = upload(R"("texte brut")");
  ASSERT_TRUE(job.ok()) << job.error().value;
  // The pattern is anchored at both ends so that the ticket request, whose path is longer, is not
  // counted.
  const auto posts = cloud_.requests("^/api/v1/separations$");
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_TRUE(posts[0]["headers"]["content-type"].get<std::string>().starts_with(
      "multipart/form-data; boundary="));
  EXPECT_EQ(posts[0]["headers"]["authorization"], "Bearer <32>");
  EXPECT_EQ(cloud_.control("GET", "separations")["jobs"][0]["payload"], "texte brut");
  EXPECT_EQ(cloud_.control("GET", "separations")["jobs"][0]["audioBytes"], 20000);
  EXPECT_EQ(upload_events().back()["percent"], 100);
}

TEST_F(CloudTransfers, UploadFailuresAreTyped) {
  // A valid object followed by more text is refused: the whole string must be JSON. The check
  // comes before the first request.
  auto bad_payload = upload("{} trailing");
  ASSERT_FALSE(bad_payload.ok());
  EXPECT_EQ(bad_payload.error().value["kind"], "Network");
  EXPECT_TRUE(bad_payload.error().value["message"].get<std::string>().starts_with("payload: "));
  EXPECT_TRUE(cloud_.requests("separations").empty());  // nothing sent

  // The rows fail the upload at each of its three steps in turn: ticket, PUT, finalisation. A 413
  // and a 429 become errors of their own kind, while a 403 keeps its status and body.
  const struct {
    const char* path;
    int status;
    Json body;
    Json expected;
  } cases[] = {
      {"upload-url$", 403, "interdit", {{"kind", "Http"}, {"status", 403}, {"body", "interdit"}}},
      {"upload-url$", 413, nullptr, {{"kind", "AudioTooLarge"}}},
      {"__objects",
       403,
       "<Error>AccessDenied</Error>",
       {{"kind", "Http"}, {"status", 403}, {"body", "<Error>AccessDenied</Error>"}}},
      {"^/api/v1/separations$",
       429,
       Json{{"retry", 60}},
       {{"kind", "QuotaExceeded"}, {"detail", {{"retry", 60}}}}},
  };
  for (const auto& c : cases) {
    Json rule = {{"path", c.path}, {"status", c.status}};
    // A null body leaves the field out of the rule, so the 413 row sets a status only.
    if (!c.body.is_null()) rule["body"] = c.body;
    // Each rule must be spent by the upload that follows it: the PUT row can be reached only if
    // the ticket is granted again after two refusals.
    cloud_.control("POST", "fail", rule);
    auto failed = upload();
    ASSERT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.error().value, c.expected) << c.path;
  }
}

// The page shows a network failure's message after "Problème réseau : ": it is French.
TEST_F(CloudTransfers, NetworkFailuresAreToldInFrench) {
  const auto fifo = media_.path() / "audio.fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // upload must refuse it by its file type instead of waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string audio;
    std::string base;
    std::string message;
  } cases[] = {
      {"no service at the address", audio_.string(), "http://127.0.0.1:1",
       "Requête vers http://127.0.0.1:1/api/v1/separations/upload-url impossible : connexion au "
       "serveur impossible"},
      {"a missing audio file", "/missing.wav", cloud_.origin(),
       "Ouverture du fichier audio /missing.wav impossible : Fichier ou dossier introuvable"},
      {"a FIFO for the audio file", fifo.string(), cloud_.origin(),
       "Ouverture du fichier audio " + fifo.string() +
           " impossible : Ce n'est pas un fichier ordinaire (tube, périphérique ou socket)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto failed = velmiran::upload_audio_for_separation(log_.sink(), c.audio, token_, "{}", c.base);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().value, Json({{"kind", "Network"}, {"message", c.message}}));
  }
}

TEST_F(CloudTransfers, StemsDownloadIntoTheProjectWithProgress) {
  const auto big = media_.path() / "big.wav";
  std::ofstream(big, std::ios::binary) << std::string(8 << 20, 'w');
  const auto job = seeded_job({{"instrumental", big}});
  const auto url = job["stems"][0]["downloadUrl"].get<std::string>();
  // An earlier interrupted download left its partial file.
  fs::create_directories(stems("p1"));
  // These five bytes must be overwritten: a download appended to them would give 8,388,613 bytes
  // instead of 8 << 20, and the size check below would fail.
  std::ofstream(stems("p1") / "s1.wav.part") << "stale";

  auto path = velmiran::download_separation_stem(app_, log_.sink(), "p1", "s1", "instrumental", url,
                                                 token_);
  ASSERT_TRUE(path.ok()) << path.error().value;
  EXPECT_EQ(path.value(), (fs::canonical(stems("p1")) / "s1.wav").string());
  EXPECT_EQ(fs::file_size(path.value()), 8U << 20);
  EXPECT_FALSE(fs::exists(stems("p1") / "s1.wav.part"));
  for (const auto& [name, payload] : log_.events) {
    EXPECT_EQ(name, "separation://download-progress");
    EXPECT_EQ(payload["stemKind"], "instrumental");
    EXPECT_EQ(payload["totalBytes"], 8 << 20);
    // Whole percentages, truncated: 1 MiB of 8 is 12.5 and gives 12. Multiplying comes before
    // dividing, otherwise the result would stay 0 until the last byte.
    EXPECT_EQ(payload["percent"], payload["bytesReceived"].get<std::uint64_t>() * 100 / (8 << 20));
  }
  EXPECT_EQ(cloud_.requests("stems").back()["headers"]["authorization"], "Bearer <32>");
}

TEST_F(CloudTransfers, DownloadFailuresLeaveNoPartialFile) {
  const auto small = media_.path() / "small.wav";
  std::ofstream(small, std::ios::binary) << "RIFF....WAVE";
  const auto job = seeded_job({{"voice", small}});
  const auto url = job["stems"][0]["downloadUrl"].get<std::string>();

  // The id becomes a file name, so it is checked first; the empty request list below shows that
  // nothing went out.
  EXPECT_EQ(
      velmiran::download_separation_stem(app_, log_.sink(), "p1", "C:evil", "voice", url, token_)
          .error()
          .value,
      "invalid stem_id: C:evil");
  EXPECT_TRUE(cloud_.requests("stems").empty());

  // An empty token sends no authorization header at all, rather than an empty one, and the cloud's
  // 401 comes back as text with its body.
  auto unauthorised =
      velmiran::download_separation_stem(app_, log_.sink(), "p1", "s1", "voice", url, "");
  EXPECT_EQ(unauthorised.error().value,
            "download status 401 Unauthorized: {\"error\":\"unauthorized\"}");
  EXPECT_FALSE(cloud_.requests("stems").back()["headers"].contains("authorization"));

  cloud_.control("POST", "fail", {{"path", "stems"}, {"status", 404}, {"body", "absent"}});
  EXPECT_EQ(velmiran::download_separation_stem(app_, log_.sink(), "p1", "s1", "voice", url, token_)
                .error()
                .value,
            "download status 404 Not Found: absent");

  cloud_.control("POST", "fail", {{"path", "stems"}, {"delayMs", 1500}});
  // Both limits are far below the 1500 ms delay, so the call must give up before the cloud
  // answers.
  const velmiran::StemDownloadLimits short_head{300ms, 300ms};
  EXPECT_EQ(velmiran::download_separation_stem(app_, log_.sink(), "p1", "s1", "voice", url, token_,
                                               short_head)
                .error()
                .value,
            "download request: timed out");

  // is_empty throws on a missing folder, so this also requires the project's folder to exist.
  // Neither a .part nor a finished file may remain after the failures.
  EXPECT_TRUE(fs::is_empty(stems("p1")));
}

TEST_F(CloudTransfers, TheTokenDoesNotFollowARedirectToAnotherHost) {
  const auto small = media_.path() / "small.wav";
  std::ofstream(small, std::ios::binary) << "RIFF....WAVE";
  const auto job = seeded_job({{"voice", small}});
  const auto url = job["stems"][0]["downloadUrl"].get<std::string>();
  const auto path = url.substr(cloud_.origin().size());
  // The last colon is the one before the port; a search from the front would stop at the scheme.
  // The result keeps the colon, as in ":8080".
  const auto port = cloud_.origin().substr(cloud_.origin().rfind(':'));
  // Both names lead to the same loopback server and port, so only the spelling of the host
  // differs, and that alone must make the token stay behind.
  const struct {
    std::string location;
    bool token_follows;
  } cases[] = {{"http://127.0.0.1" + port + path, true}, {"http://localhost" + port + path, false}};
  for (const auto& c : cases) {
    // Clearing the earlier requests lets each row expect exactly two: the redirected one and the
    // one that follows it.
    cloud_.control("DELETE", "requests");
    cloud_.control("POST", "fail",
                   {{"path", "stems"}, {"status", 302}, {"headers", {{"Location", c.location}}}});
    auto result =
        velmiran::download_separation_stem(app_, log_.sink(), "p1", "s1", "voice", url, token_);
    const auto requests = cloud_.requests("stems");
    ASSERT_EQ(requests.size(), 2U) << c.location;
    EXPECT_EQ(requests[1]["headers"].contains("authorization"), c.token_follows) << c.location;
    // Without its token the followed request gets a 401, as in the test above, so the download
    // succeeds exactly when the token follows.
    EXPECT_EQ(result.ok(), c.token_follows) << c.location;
  }
}

}  // namespace
