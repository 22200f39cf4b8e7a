/*
 * Checks the media relay in two layers. The first tests call it directly for sign-in, session
 * lifetime, resource names, playlist rewriting and range parsing; the later ones fetch relay URLs
 * over HTTP from a server whose upstream host is scripted to fail, stall or cut bodies. A session
 * needs a token to open, a resource must be registered in it to get a local URL, and errors come
 * back both as the HTTP answer and through the session's notifier. The host and its request log
 * are shared between tests, so upstream requests are mostly counted as a difference.
 */
#include "audio_bridge/relay/relay.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "media_server/server.hpp"
#include "platform/child_process.hpp"
#include "support/cloud_relay_rig.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using shell::Json;
using velmiran::AudioError;
using velmiran::AudioErrorCode;
using velmiran::MediaRelay;
using velmiran::RelaySession;
using namespace std::chrono_literals;

// Errors the notifier of one relay session heard, in order.
struct Heard {
  // Guards the list, since errors raised while serving a request can arrive from a server thread
  // while the test reads it.
  std::mutex lock;
  std::vector<AudioError> errors;

  // The callback keeps a pointer to this object, which therefore has to outlive the session it is
  // given to.
  velmiran::RelayNotifier notifier() {
    return [this](const AudioError& error) {
      std::lock_guard guard(lock);
      errors.push_back(error);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while more errors arrive.
  std::vector<AudioError> all() {
    std::lock_guard guard(lock);
    return errors;
  }
};

// Throws after recording the failure, because there is no value to hand back and the test can't go
// on without one.
template <class T>
T value_of(velmiran::RelayOutcome<T> outcome) {
  if (auto* error = std::get_if<AudioError>(&outcome)) {
    ADD_FAILURE() << "refused: " << error->message;
    throw std::runtime_error(error->message);
  }
  return std::get<T>(std::move(outcome));
}

// An empty result means the call was accepted, which is why the tests read !error_of(...) as
// success.
template <class T>
std::optional<AudioError> error_of(const velmiran::RelayOutcome<T>& outcome) {
  if (const auto* error = std::get_if<AudioError>(&outcome)) return *error;
  return std::nullopt;
}

// The relay doesn't keep the session alive by itself, so the caller has to hold the returned
// pointer for as long as its URLs should work.
std::shared_ptr<RelaySession> open(MediaRelay& relay, Heard& heard, std::string project = "p1") {
  return value_of(velmiran::relay_open_session(relay, project, "b1", heard.notifier()));
}

// Registers under the session's own project, as another project id is refused. A known name gets
// its earlier token back, so calling this again yields the same URL. The port just goes into the
// URL; tests that keep the default never connect to it.
std::string url_of(RelaySession& session, std::string_view name, std::uint16_t port = 4000) {
  return velmiran::relay_url_format(
      value_of(velmiran::relay_register_resources(session, session.project_id, name, port)));
}

TEST(RelayAuth, SignOutFailsEveryLiveSessionOnceAndTokenChangesKeepThem) {
  MediaRelay relay("http://127.0.0.1:9");
  // Without a token there is nothing to open a session with, and the refusal is the same error
  // that a sign-out gives.
  EXPECT_EQ(error_of(velmiran::relay_open_session(relay, "p", "b", nullptr)),
            velmiran::relay_disconnected_error());
  velmiran::relay_set_auth(relay, std::nullopt);  // none to none: nothing
  velmiran::relay_set_auth(relay, "t1");
  Heard first, second;
  auto a = open(relay, first);
  auto b = open(relay, second);
  // Neither the same token again nor a new one disturbs the open sessions; the next fetch just
  // uses the current token.
  velmiran::relay_set_auth(relay, "t1");
  velmiran::relay_set_auth(relay, "t2");
  EXPECT_EQ(velmiran::relay_current_token(relay), "t2");
  EXPECT_TRUE(a->alive && b->alive);
  velmiran::relay_set_auth(relay, "");
  EXPECT_EQ(velmiran::relay_current_token(relay), std::nullopt);
  // The sessions leave the relay's table at sign-out even though the test still holds both
  // pointers.
  EXPECT_TRUE(relay.sessions.empty());
  for (auto* heard : {&first, &second}) {
    EXPECT_EQ(heard->all(), std::vector{velmiran::relay_disconnected_error()});
  }
  EXPECT_EQ(velmiran::relay_session_status(*a), velmiran::relay_disconnected_error());
  // Signing in and out again must not reach the old sessions: they are out of the table, so the
  // first listener still has its single error.
  velmiran::relay_set_auth(relay, "t3");
  velmiran::relay_set_auth(relay, std::nullopt);
  EXPECT_EQ(first.all().size(), 1u);
}

TEST(RelaySessions, IdsAreCheckedAndLiveSessionsAreBounded) {
  MediaRelay relay("http://127.0.0.1:9");
  velmiran::relay_set_auth(relay, "t");
  // Letters, digits, hyphen and underscore pass, up to 160 characters. The rule is tried on the
  // project id and then on the bundle id.
  const struct {
    std::string id;
    bool accepted;
  } cases[] = {{std::string(160, 'a'), true},
               {std::string(161, 'a'), false},
               {"", false},
               {"a.b", false},
               {"A-z_09", true},
               {"é", false}};
  for (const auto& c : cases) {
    // The session opened here is released at the end of each round, so these don't count towards
    // the limit tested below.
    const auto outcome = velmiran::relay_open_session(relay, c.id, "bundle", nullptr);
    EXPECT_EQ(!error_of(outcome), c.accepted) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(error_of(outcome), velmiran::relay_access_expired_error());
    }
    EXPECT_EQ(!error_of(velmiran::relay_open_session(relay, "p", c.id, nullptr)), c.accepted);
  }
  std::vector<std::shared_ptr<RelaySession>> held;
  Heard heard;
  // Holding the pointers is what keeps 64 sessions live, and the 65th is refused.
  for (int i = 0; i < 64; ++i) held.push_back(open(relay, heard));
  EXPECT_EQ(error_of(velmiran::relay_open_session(relay, "p", "b", nullptr)),
            velmiran::relay_media_unavailable_error());
  // Dropping the last pointer frees a place without an explicit close.
  held.pop_back();
  auto again = open(relay, heard);
  // The shape of a version 7 UUID: the third group starts with 7, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      again->id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(RelaySessions, FailReportAndCloseNotifyOnce) {
  MediaRelay relay("http://127.0.0.1:9");
  velmiran::relay_set_auth(relay, "t");
  Heard reported, closed;
  auto session = open(relay, reported);
  // A report tells the listener and leaves the session running, while a failure ends it. They
  // share one notification, so after this first report neither the second report nor the failure
  // is heard, and the first error stays the reported one. The failure still sets the status.
  velmiran::relay_session_report(*session, velmiran::relay_not_responding_error());
  velmiran::relay_session_report(*session, velmiran::relay_replaced_error());
  EXPECT_EQ(velmiran::relay_session_status(*session), std::nullopt);  // a report keeps it alive
  velmiran::relay_session_fail(*session, velmiran::relay_access_expired_error());
  EXPECT_EQ(reported.all(), std::vector{velmiran::relay_not_responding_error()});
  EXPECT_EQ(velmiran::relay_session_reported_error(*session),
            velmiran::relay_not_responding_error());
  EXPECT_EQ(velmiran::relay_session_status(*session), velmiran::relay_access_expired_error());

  auto other = open(relay, closed);
  // Closing ends the session silently, and its status reads as expired access. The failure that
  // follows finds it already ended, so it changes neither the status nor the listener.
  velmiran::relay_session_close(*other);
  velmiran::relay_session_fail(*other, velmiran::relay_disconnected_error());
  EXPECT_TRUE(closed.all().empty());
  EXPECT_EQ(velmiran::relay_session_status(*other), velmiran::relay_access_expired_error());
  // A report is still delivered after the close, because nothing had been notified for this
  // session yet.
  velmiran::relay_session_report(*other, velmiran::relay_replaced_error());
  EXPECT_EQ(closed.all(), std::vector{velmiran::relay_replaced_error()});
}

TEST(RelayResources, NamesAreCheckedAndKeepTheirToken) {
  MediaRelay relay("http://127.0.0.1:9");
  velmiran::relay_set_auth(relay, "t");
  Heard heard;
  auto session = open(relay, heard);
  // Dots inside the name are fine as long as the extension is a known one.
  const auto first = url_of(*session, "a.b.ts");
  EXPECT_EQ(url_of(*session, "a.b.ts"), first);
  // The local URL shows the session id, a 36-character token and the extension; the rest of the
  // upstream name is left out. Keeping the extension lets a player still tell what kind of file it
  // is.
  EXPECT_TRUE(std::regex_match(first, std::regex("http://127\\.0\\.0\\.1:4000/_native_audio/" +
                                                 session->id + "/[0-9a-f-]{36}\\.ts")))
      << first;
  // One name for each accepted extension. Port 1 passes, as the port only has to differ from zero.
  for (const auto* name : {"x.m3u8", "s.m4s", "i.mp4", "a.aac", "k.key", "A-b_c.ts"}) {
    EXPECT_FALSE(error_of(velmiran::relay_register_resources(*session, "p1", name, 1))) << name;
  }
  // 237 letters and ".ts" make 240 characters, the longest name accepted. The list below adds one
  // letter and is refused.
  const std::string long_name = std::string(237, 'a') + ".ts";
  // Nothing before the extension, two dots in a row, a slash, an unknown extension, a trailing
  // space and a full address are refused alike.
  for (const auto& name : {std::string(".ts"), std::string("a..ts"), std::string("a/b.ts"),
                           std::string("track.mp3"), std::string(".m3u8"), std::string("x.m3u8 "),
                           std::string("http://h/a.ts"), "a" + long_name}) {
    EXPECT_EQ(error_of(velmiran::relay_register_resources(*session, "p1", name, 1)),
              velmiran::relay_access_expired_error())
        << name;
  }
  EXPECT_FALSE(error_of(velmiran::relay_register_resources(*session, "p1", long_name, 1)));
  EXPECT_EQ(error_of(velmiran::relay_register_resources(*session, "p2", "a.ts", 1)),
            velmiran::relay_access_expired_error());
  // Port 0 has its own error, since the fault lies with the local relay and not with access to the
  // media.
  EXPECT_EQ(error_of(velmiran::relay_register_resources(*session, "p1", "a.ts", 0)),
            (AudioError{AudioErrorCode::decode_failed, "Relais audio invalide."}));
  velmiran::relay_session_close(*session);
  // This name was registered before the close, so a known name is no way around a closed session.
  EXPECT_EQ(error_of(velmiran::relay_register_resources(*session, "p1", "a.b.ts", 1)),
            velmiran::relay_access_expired_error());
}

TEST(RelayResources, TheTableIsBoundedButKnownNamesStillResolve) {
  MediaRelay relay("http://127.0.0.1:9");
  velmiran::relay_set_auth(relay, "t");
  Heard heard;
  auto session = open(relay, heard);
  // The loop below registers 32,768 names. Comparing each with those before it would take about
  // 537 million comparisons, which the time limit is meant to catch.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 32'768; ++i) url_of(*session, "s" + std::to_string(i) + ".ts");
  // A name already registered is found by a lookup, not a scan of every token.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The table is full, so the next new name is refused; a name already in it takes no further room
  // and still resolves.
  EXPECT_EQ(error_of(velmiran::relay_register_resources(*session, "p1", "new.ts", 1)),
            velmiran::relay_media_unavailable_error());
  EXPECT_FALSE(error_of(velmiran::relay_register_resources(*session, "p1", "s7.ts", 1)));
}

TEST(RelayPlaylists, AreRewrittenLineByLine) {
  MediaRelay relay("http://127.0.0.1:9");
  velmiran::relay_set_auth(relay, "t");
  Heard heard;
  auto session = open(relay, heard);
  // The input mixes two byte order marks, both kinds of line ending, blank lines and stray spaces.
  // The result has none of these: lines are trimmed, empty ones dropped and each ends in a plain
  // line feed.
  const auto rewritten = value_of(velmiran::relay_rewrite_playlist(
      *session,
      "\xef\xbb\xbf\xef\xbb\xbf#EXTM3U\r\n\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\r\n"
      "  #EXTINF:2.0,\n seg0.ts \n\n#EXT-X-MAP:URI=\"i.mp4\"\nseg0.ts\n",
      4000));
  // Tokens can't be known in advance. Asking for the same names after the rewrite returns the URLs
  // it assigned, and these give the expected text; "seg0.ts" appears twice with one URL.
  const auto key = url_of(*session, "k.key");
  const auto segment = url_of(*session, "seg0.ts");
  const auto init = url_of(*session, "i.mp4");
  EXPECT_EQ(rewritten, "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + key + "\",IV=0x1\n" +
                           "#EXTINF:2.0,\n" + segment + "\n#EXT-X-MAP:URI=\"" + init + "\"\n" +
                           segment + "\n");
  EXPECT_EQ(value_of(velmiran::relay_rewrite_playlist(*session, "#EXTM3U", 4000)), "#EXTM3U\n");
  // The header has to be complete and on the first line, and a URI needs both its quotes. An
  // absolute address fails the rule for resource names, hence the different error.
  const struct {
    std::string playlist;
    AudioError error;
  } refused[] = {
      {"#EXTM3", velmiran::relay_media_unavailable_error()},
      {"seg.ts\n#EXTM3U\n", velmiran::relay_media_unavailable_error()},
      {"#EXTM3U\n#EXT-X-KEY:URI=k.key\n", velmiran::relay_media_unavailable_error()},
      {"#EXTM3U\n#EXT-X-KEY:URI=\"k.key\n", velmiran::relay_media_unavailable_error()},
      {"#EXTM3U\nhttps://elsewhere/seg.ts\n", velmiran::relay_access_expired_error()},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_of(velmiran::relay_rewrite_playlist(*session, c.playlist, 4000)), c.error)
        << c.playlist;
  }
}

TEST(RelayContentRange, IsReadStrictly) {
  using Span = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Both ends are inclusive and have to fit in 64 bits: the largest value passes and one more is
  // refused. What follows the slash isn't interpreted, so "*" and "x" both pass, but a space or
  // control character inside the numbers is refused.
  const struct {
    const char* value;
    Span span;
  } cases[] = {
      {"bytes 100-199/200", std::pair<std::uint64_t, std::uint64_t>{100, 199}},
      {"bytes +0-+9/*", std::pair<std::uint64_t, std::uint64_t>{0, 9}},
      {"bytes 0-18446744073709551615/x", std::pair<std::uint64_t, std::uint64_t>{0, UINT64_MAX}},
      {"bytes 0-18446744073709551616/x", std::nullopt},
      {"bytes */200", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes -1/2", std::nullopt},
      {"bytes 1- 2/3", std::nullopt},
      {"bytes 1-2\x01/3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::parse_content_range(c.value), c.span) << c.value;
}

using testing_support::rig;

// The rig's files for these tests: "track.m3u8" (two seconds of a tone in 0.5 s segments) and
// "blob.ts" (200 known bytes).
const std::string& track_bytes() {
  // A static local, so the files are written once per process, on the first call.
  static const std::string bytes = [] {
    rig().write_hls("track", "sine=frequency=440:sample_rate=48000:duration=2", 0.5);
    std::string made;
    // The letters repeat every 26 bytes, so a body resumed at a wrong offset nearly always
    // differs: byte 100 is 'w' and byte 150 is 'u'.
    for (int i = 0; i < 200; ++i) made += static_cast<char>('a' + i % 26);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a test asks for it.
    std::ofstream(rig().media.path() / "blob.ts", std::ios::binary) << made;
    return made;
  }();
  return bytes;
}

// Gives each test a fresh session on the shared relay, because a session notifies just one error
// and may be stopped by the test.
class RelayRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The media has to exist before a test fetches it, and the sign-in has to come before opening
    // the session.
    track_bytes();
    rig().sign_in("jeton-1");
    session_ = open(*rig().relay, heard_, "proj-" + std::to_string(counter_++));
  }

  std::string resource(std::string_view name) { return url_of(*session_, name, port()); }
  static std::uint16_t port() { return rig().server.port(); }

  // Takes the path from the URL and connects to the rig's server whatever host and port the URL
  // names. The read timeout is longer than the relay's own 3 s deadline, so a late answer comes
  // from the relay and not from this client.
  httplib::Result get(const std::string& url, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(10s);
    headers.emplace("Host", "127.0.0.1:" + std::to_string(port()));
    return client.Get(url.substr(url.find("/_native_audio/")), headers);
  }

  // Declared before the session, so it is destroyed after it and the notifier's pointer stays
  // valid.
  Heard heard_;
  std::shared_ptr<RelaySession> session_;
  static inline int counter_ = 0;
};

TEST_F(RelayRoute, FfmpegDecodesACloudTrackThroughTheRelay) {
  const auto playlist = resource("track.m3u8");
  std::string spawn_error;
  // The whitelist lets FFmpeg open plain HTTP and nothing else, so decoding succeeds only if the
  // playlist's segments lead to such URLs.
  const auto decoded = velmiran::platform::run_to_end(
      {testing_support::system_ffmpeg.string(), "-v", "error", "-protocol_whitelist", "http,tcp",
       "-i", playlist, "-f", "s16le", "-ac", "1", "-ar", "8000", "pipe:1"},
      30s, spawn_error);
  EXPECT_EQ(decoded.exit.code, 0) << decoded.stderr_text;
  // Two seconds of 16-bit mono at 8 kHz, within the codec's padding.
  EXPECT_NEAR(static_cast<double>(decoded.stdout_text.size()), 32'000.0, 3'200.0);
  EXPECT_TRUE(heard_.all().empty());
  // The playlist is cached: asked again, the upstream is not.
  const auto fetched = rig().host->requests_for("track.m3u8");
  const auto again = get(playlist);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(again->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(rig().host->requests_for("track.m3u8"), fetched);
  for (const auto& request : rig().host->requests()) EXPECT_TRUE(request.at("authorized"));
}

TEST_F(RelayRoute, UnknownSessionsAndTokensAre404) {
  Heard other_heard;
  auto other = open(*rig().relay, other_heard);
  const auto foreign = url_of(*other, "blob.ts", port());
  const auto own = resource("blob.ts");
  const auto foreign_token = foreign.substr(foreign.rfind('/'));
  const auto own_session = own.substr(0, own.rfind('/'));
  // A real token under the wrong session, then a real token under a session that doesn't exist: a
  // token counts only inside the session that issued it.
  for (const auto& url :
       {own_session + foreign_token,
        "http://127.0.0.1/_native_audio/0190a5c4-5d6e-7f00-8a00-000000000000" + foreign_token}) {
    const auto answer = get(url);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << url;
  }
  // A released session gives 404 because the relay no longer finds it, while a stopped session
  // that is still held answers 403.
  other.reset();  // nothing holds it any more
  EXPECT_EQ(get(foreign)->status, 404);
}

TEST_F(RelayRoute, UpstreamStatusesMapToLocalAnswersAndReports) {
  // Passing failures are retried: after five of them the sixth attempt delivers the file, while a
  // sixth failure ends in 502. 404 and 410 are passed on and reported, a redirect isn't followed,
  // and 416 is passed on without a report.
  const struct {
    std::vector<int> statuses;  // scripted upstream answers, then the file
    int local;
    std::optional<AudioError> reported;
  } cases[] = {
      {{503, 500, 429, 408, 502}, 200, std::nullopt},
      {{503, 503, 503, 503, 503, 503}, 502, velmiran::relay_server_unavailable_error()},
      {{404}, 404, velmiran::relay_replaced_error()},
      {{410}, 410, velmiran::relay_replaced_error()},
      {{302}, 502, velmiran::relay_media_unavailable_error()},
      {{416}, 416, std::nullopt},
  };
  for (const auto& c : cases) {
    Heard heard;
    // A new session for each case, since one that had already reported an error would hide the
    // next.
    auto session = open(*rig().relay, heard);
    const auto url = url_of(*session, "blob.ts", port());
    auto steps = Json::array();
    for (const int status : c.statuses) {
      Json step{{"status", status}};
      if (status == 302) step["headers"] = {{"Location", rig().host->origin() + "/x"}};
      steps.push_back(step);
    }
    rig().host->script("blob.ts", steps);
    const auto answer = get(url);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.local) << c.statuses.front();
    if (c.local == 200) {
      EXPECT_EQ(answer->body, track_bytes());
    }
    const auto heard_errors = heard.all();
    EXPECT_EQ(heard_errors.empty() ? std::nullopt : std::optional(heard_errors.front()), c.reported)
        << c.statuses.front();
    // None of these answers stops the session, not even the ones that are reported.
    EXPECT_EQ(velmiran::relay_session_status(*session), std::nullopt);
  }
}

TEST_F(RelayRoute, A401ForTheCurrentTokenStopsTheSession) {
  // The relay still sends "jeton-1", so the host refuses the token that is current, and there is
  // no newer one to retry with.
  rig().host->accept_token("jeton-2");
  const auto url = resource("blob.ts");
  EXPECT_EQ(get(url)->status, 401);
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_access_expired_error()});
  // The session is stopped now, so the relay refuses on its own account with 403.
  EXPECT_EQ(get(url)->status, 403);
}

TEST_F(RelayRoute, A401ForAReplacedTokenIsRetriedAtOnce) {
  rig().host->accept_token("jeton-2");
  const auto url = resource("blob.ts");
  // The host reads the token half a second after the request arrives; the app signs in again
  // meanwhile.
  rig().host->script("blob.ts", Json::array({{{"delay", 0.5}}}));
  // Runs beside the test so that the token can change while the request, sent with "jeton-1", is
  // still waiting at the host.
  auto answer = std::async(std::launch::async, [&] { return get(url); });
  std::this_thread::sleep_for(200ms);
  velmiran::relay_set_auth(*rig().relay, "jeton-2");
  const auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, track_bytes());
  EXPECT_TRUE(heard_.all().empty());
}

TEST_F(RelayRoute, RangesAreForwardedAndBrokenBodiesResume) {
  const auto url = resource("blob.ts");
  const auto& bytes = track_bytes();
  // A resumption asks for what is missing: from byte 100, cut after 50, it continues at 150. The
  // end is 199 when the first answer gave a length and stays open when it didn't. The client keeps
  // the status it was first given and receives one unbroken body.
  const struct {
    const char* label;
    std::optional<std::string> range;
    Json steps;
    int status;
    std::string body;
    // Ranges the host should see, in order; null stands for a request without one.
    std::vector<Json> upstream_ranges;
  } cases[] = {
      {"range kept", "bytes=100-", Json::array(), 206, bytes.substr(100), {"bytes=100-"}},
      {"cut after 50",
       "bytes=100-",
       Json::array({{{"cut_after", 50}}}),
       206,
       bytes.substr(100),
       {"bytes=100-", "bytes=150-199"}},
      {"stalled",
       std::nullopt,
       Json::array({{{"stall_after", 30}, {"stall", 1.0}}}),
       200,
       bytes,
       {nullptr, "bytes=30-199"}},
      {"stalled without length",
       std::nullopt,
       Json::array({{{"no_length", true}, {"stall_after", 20}, {"stall", 1.0}}}),
       200,
       bytes,
       {nullptr, "bytes=20-"}},
  };
  for (const auto& c : cases) {
    const auto before = rig().host->requests().size();
    rig().host->script("blob.ts", c.steps);
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", *c.range);
    const auto answer = get(url, headers);
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(answer->status, c.status) << c.label;
    EXPECT_EQ(answer->body, c.body) << c.label;
    const auto requests = rig().host->requests();
    std::vector<Json> ranges;
    for (auto i = before; i < requests.size(); ++i) ranges.push_back(requests[i].at("range"));
    // The whole list is compared, so an extra request fails the case as well as a missing one.
    EXPECT_EQ(ranges, c.upstream_ranges) << c.label;
  }
  EXPECT_TRUE(heard_.all().empty());
}

TEST_F(RelayRoute, AResumptionAnsweredFromTheStartBreaksTheBodyOff) {
  const auto url = resource("blob.ts");
  // The first body stops after 50 bytes and the next answer starts again at byte 0. Appending it
  // would repeat the beginning, so the relay gives up on the body instead.
  rig().host->script("blob.ts", Json::array({{{"cut_after", 50}}, {{"ignore_range", true}}}));
  const auto answer = get(url);
  // The status had already gone out, so the client may see either a failed request or a short
  // body; both are accepted.
  EXPECT_FALSE(answer && answer->body == track_bytes());
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_media_unavailable_error()});
}

TEST_F(RelayRoute, AnUpstreamThatNeverAnswersIsGivenUpAtTheDeadline) {
  // Each attempt waits 1.5 s of the 3 s deadline: after two, the next delay would pass it.
  rig().host->script("blob.ts", Json::array({{{"delay", 2}}, {{"delay", 2}}, {{"delay", 2}}}));
  const auto before = rig().host->requests_for("blob.ts");
  const auto started = std::chrono::steady_clock::now();
  const auto answer = get(resource("blob.ts"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 504);
  // Three full attempts of 1.5 s would take 4.5 s, so this also rules out a third wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4500ms);
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_not_responding_error()});
  // The stand-in logs a request once it has waited its delay.
  std::this_thread::sleep_for(1500ms);
  // Two requests prove that the first timeout was retried and that no third was sent; the pause
  // above lets the second reach the log.
  EXPECT_EQ(rig().host->requests_for("blob.ts") - before, 2u);
}

TEST_F(RelayRoute, ABodyIsResumedThreeTimesAtMost) {
  const auto cut = Json{{"cut_after", 10}};
  const auto before = rig().host->requests_for("blob.ts");
  // Each answer brings 10 bytes, so after four of them 40 of the 200 have arrived.
  rig().host->script("blob.ts", Json::array({cut, cut, cut, cut}));
  const auto answer = get(resource("blob.ts"));
  EXPECT_FALSE(answer && answer->body == track_bytes()) << "the body ends short";
  EXPECT_EQ(rig().host->requests_for("blob.ts") - before, 4u) << "the request and 3 resumptions";
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_not_responding_error()});
}

TEST_F(RelayRoute, AStalledPlaylistIsNotAskedAgainAfterTheDeadline) {
  // A copy under its own name has no earlier requests and no cached text, so the count below can
  // be compared with 1 directly.
  std::filesystem::copy_file(rig().media.path() / "track.m3u8", rig().media.path() / "lente.m3u8");
  rig().host->script("lente.m3u8", Json::array({{{"stall_after", 10}, {"stall", 5.0}}}));
  const auto answer = get(resource("lente.m3u8"));
  ASSERT_TRUE(answer);
  // A playlist has to be read whole before it can be rewritten, so nothing has been sent yet and
  // the status can still tell of the timeout, unlike with a segment cut midway.
  EXPECT_EQ(answer->status, 504);
  EXPECT_EQ(rig().host->requests_for("lente.m3u8"), 1u);
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_not_responding_error()});
}

TEST_F(RelayRoute, PlaylistsAreBounded) {
  const std::string head = "#EXTM3U\n";
  // Comment lines of 64 bytes, the last one shorter: copied as they are.
  const auto comments = [](std::size_t bytes) {
    // Builds a text of exactly the requested size. Full lines are added while more than 64 bytes
    // remain, and the last line takes the rest, which must be at least 2 bytes for its '#' and
    // line feed. Here 56 and 57 bytes remain.
    std::string text;
    while (bytes - text.size() > 64) text += "#" + std::string(62, 'x') + "\n";
    return text + "#" + std::string(bytes - text.size() - 2, 'x') + "\n";
  };
  // 1,048,576 bytes is the largest playlist accepted; a single byte more is answered with 502.
  const struct {
    const char* name;
    std::size_t bytes;
    int status;
  } cases[] = {{"exact.m3u8", 1 << 20, 200}, {"over.m3u8", (1 << 20) + 1, 502}};
  for (const auto& c : cases) {
    const auto body = head + comments(c.bytes - head.size());
    ASSERT_EQ(body.size(), c.bytes);
    std::ofstream(rig().media.path() / c.name, std::ios::binary) << body;
    const auto answer = get(resource(c.name));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
  }
  // One error for the two fetches: it comes from the oversized playlist, as the other was served
  // normally.
  EXPECT_EQ(heard_.all(), std::vector{velmiran::relay_media_unavailable_error()});
}

}  // namespace
