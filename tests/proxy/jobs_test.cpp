// Proxy jobs against Debian's real FFmpeg on small lavfi media (the slow stand-in only where a
// job must still be running when the next call comes).

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/generation.hpp"
#include "proxy/keys.hpp"
#include "proxy/master_playlist.hpp"
#include "proxy/playback.hpp"
#include "proxy/remux.hpp"
#include "proxy/share.hpp"
#include "proxy/stem_rendition.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/process_support.hpp"
#include "support/temporary_home.hpp"

namespace {

using testing_support::ends_within;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::MediaFixtures;
using testing_support::temporary_home;

// The payload is held by value because the sink receives it by reference, and the tests read it
// long after that call has returned.
struct Event {
  std::string name;
  Json payload;
};

// Every event the jobs send, in order.
class Events {
 public:
  // The returned function captures this object's address, so an Events must outlive every job that
  // may still send through it. Jobs can send while the test is reading, hence the lock around the
  // list and the wake-up for a waiting test.
  velmiran::EventSink sink() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
      changed_.notify_all();
    };
  }

  // The first event named `name` whose `key` is `value`, waiting for it at most `timeout`.
  std::optional<Json> wait_for(const std::string& name, const std::string& key, const Json& value,
                               std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    // The condition is tested before the first wait, so an event that has already arrived is found
    // at once. A timeout of 0ms therefore turns the call into a plain look-up, which the tests use
    // to show that an event was sent before some call returned. The scan starts at the oldest
    // event each time, so repeated calls give the same first match.
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        // A payload without the key yields null here, so it cannot match unless the caller looks
        // for null itself.
        if (event.name == name && event.payload.value(key, Json()) == value) {
          found = event.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The names of the events whose "jobId" is `job_id`, in order.
  std::vector<std::string> of_job(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) {
      // Events without a "jobId", such as the share progress, read as an empty id and so never
      // count towards a real job.
      if (event.payload.value("jobId", "") == job_id) names.push_back(event.name);
    }
    return names;
  }

  // Returning a copy lets the caller loop over the events without the lock while jobs go on adding
  // more.
  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// One proxy root with the states the jobs use; the job state goes first at the end.
struct Jobs {
  explicit Jobs(const std::string& name, const fs::path& ffmpeg = testing_support::system_ffmpeg)
      : root(temporary_home.fresh_folder(name) / "proxy"), cache(velmiran::proxy_cache_load(root)) {
    velmiran::ffmpeg_state_set(ffmpeg_state, {ffmpeg, testing_support::system_ffprobe, "5.1.9",
                                              true, velmiran::FfmpegSource::system});
  }

  // The context carries plain pointers into this object and a sink bound to its events, so it must
  // not be used after the object is gone. Once state has been reset, a new context would hold a
  // null job state.
  velmiran::ProxyContext context() {
    return {events.sink(), root, state.get(), cache.get(), &hwaccel, &ffmpeg_state};
  }

  // Gives the job id as a JSON string, or null after a recorded failure. Callers that go on with
  // get<std::string>() would throw on that null. EXPECT is used because ASSERT only works in
  // functions that return void.
  Json start(const std::string& source, const std::string& project, bool video_only = false,
             std::uint32_t height = 540) {
    auto job =
        velmiran::proxy_start_generation(context(), {source, project, height, 28, video_only});
    EXPECT_TRUE(job.ok()) << (job.ok() ? "" : job.error().value.dump());
    return job.ok() ? Json(job.value()) : Json();
  }

  Events events;
  fs::path root;
  velmiran::FfmpegState ffmpeg_state;
  velmiran::HwAccelState hwaccel;
  std::shared_ptr<velmiran::ProxyCache> cache;
  // Members are destroyed in reverse order, so being last makes the jobs end while the events, the
  // cache and the FFmpeg state they point to still exist. A member added below this one would be
  // gone before the jobs are.
  std::unique_ptr<velmiran::ProxyState> state = std::make_unique<velmiran::ProxyState>();
};

// Records a failure and goes on with an empty key, since a function with a return value cannot use
// ASSERT.
std::string key_of(velmiran::Result<std::string> key) {
  EXPECT_TRUE(key.ok());
  return key.ok() ? key.value() : "";
}

bool has_entry(velmiran::ProxyCache& cache, const std::string& key) {
  for (const auto& [k, entry] : velmiran::proxy_cache_entries(cache)) {
    if (k == key) return true;
  }
  return false;
}

// The process id is read under the table's lock because a job's entry may be removed at any moment
// once it ends. The result is -1 when the table has no such job, which the tests also use to show
// that a job was dropped. Take the id before cancelling: afterwards the entry may be gone.
pid_t running_pid(velmiran::ProxyJobTable& table, const std::string& job_id) {
  std::lock_guard lock(table.lock);
  const auto found = table.jobs.find(job_id);
  return found == table.jobs.end() ? -1 : found->second.child->pid();
}

TEST(Transcode, EndToEndWithItsEventsThenACacheHit) {
  Jobs jobs("jobs-transcode");
  const auto source = MediaFixtures::get("h264_aac_20s_small.mp4").string();
  const auto key = key_of(velmiran::proxy_cache_key(source, false));
  // The job id is the cache key, a dash and the project, so the same source in two projects shares
  // a key but not a job id.
  EXPECT_EQ(jobs.start(source, "p1"), key + "-p1");
  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", key + "-p1"));

  const auto names = jobs.events.of_job(key + "-p1");
  // One livePlayable and one complete are expected, and everything else must be progress: with 10
  // events, exactly 8 are progress. The minimum of 3 makes sure that at least one progress event
  // was sent, and any other event name in the list breaks the count.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.back(), "proxy:complete");
  EXPECT_EQ(std::count(names.begin(), names.end(), "proxy:livePlayable"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "proxy:progress"),
            static_cast<long>(names.size()) - 2);
  const auto complete = jobs.events.wait_for("proxy:complete", "jobId", key + "-p1");
  EXPECT_EQ(complete->dump(), Json({{"jobId", key + "-p1"},
                                    {"proxyPath", (jobs.root / key / "master.m3u8").string()},
                                    {"sourceKey", key}})
                                  .dump());

  const auto entries = velmiran::proxy_cache_entries(*jobs.cache);
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0].second;
  // The index stores names relative to the proxy root, with the key as the folder, while the event
  // and the playback result carry full paths.
  EXPECT_EQ(entry.proxy_filename, key + "/master.m3u8");
  EXPECT_EQ(entry.mp4_filename, key + "/proxy.mp4");
  EXPECT_EQ(entry.project_ids, std::vector<std::string>{"p1"});
  EXPECT_NEAR(entry.proxy_duration_sec, 20.0, 0.2);
  // The recorded size covers the whole job folder, playlists and segments as well as the MP4.
  EXPECT_EQ(entry.size_bytes, velmiran::dir_size_bytes(jobs.root / key));

  // Playback finds the cached MP4 at once (the hint of a page that played it before).
  const auto before = std::chrono::steady_clock::now();
  // The hint names the master playlist, but the answer is the MP4 beside it. The time limit below
  // keeps this a look-up rather than a new encode.
  auto resolved = velmiran::proxy_resolve_video_for_playback(
      *jobs.cache, jobs.ffmpeg_state,
      {.source_path = source, .hint = velmiran::ProxyHint{key, key + "/master.m3u8"}});
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value().proxy_state, "cached");
  EXPECT_EQ(resolved.value().path, (jobs.root / key / "proxy.mp4").string());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// FFmpeg 5.1 writes no variant into the master of a picture-only CRF encode: the native side
// completes it, so the proxy plays, copies to MP4 and is cached.
TEST(Transcode, PictureOnlyProxyGetsAPlayableMaster) {
  Jobs jobs("jobs-video-only");
  const auto source = MediaFixtures::get("h264_aac_20s_small.mp4").string();
  // The picture-only flag goes into the key and must agree with the one given to start below, or
  // the test would wait for the wrong job id.
  const auto key = key_of(velmiran::proxy_cache_key(source, true));
  jobs.start(source, "p", true);
  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", key + "-p"));
  EXPECT_TRUE(velmiran::master_playlist_ready(jobs.root / key / "master.m3u8"));
  // The complete event has already been seen, so no more waiting is allowed: livePlayable must
  // have been sent by now.
  EXPECT_TRUE(jobs.events.wait_for("proxy:livePlayable", "jobId", key + "-p", 0ms));
  EXPECT_TRUE(fs::exists(jobs.root / key / "proxy.mp4"));
  EXPECT_TRUE(has_entry(*jobs.cache, key));
}

TEST(Transcode, QueuedJobsStartInTurnAndAQueuedOneCanBeCancelled) {
  Jobs jobs("jobs-queue");
  const auto first = MediaFixtures::get("h264_aac_20s_small.mp4").string();
  const auto second = MediaFixtures::get("mpeg4_ac3.avi").string();
  const auto a = jobs.start(first, "p").get<std::string>();
  const auto b = jobs.start(second, "p").get<std::string>();
  // The third job has the same source as the second but another project, so it gets its own id and
  // its own place in the queue.
  const auto c = jobs.start(second, "other").get<std::string>();
  // The queued event is sent before start returns, hence the 0ms. Positions count waiting jobs
  // from 1 and leave out the running one: b is at 1 and c at 2.
  EXPECT_EQ(jobs.events.wait_for("proxy:queued", "jobId", b, 0ms)->dump(),
            Json({{"jobId", b}, {"sourcePath", second}, {"position", 1}}).dump());
  EXPECT_EQ((*jobs.events.wait_for("proxy:queued", "jobId", c, 0ms))["position"], 2);
  ASSERT_TRUE(velmiran::proxy_cancel_generation(jobs.context(), c).ok());
  EXPECT_EQ((*jobs.events.wait_for("proxy:error", "jobId", c, 0ms))["message"],
            "queued transcode cancelled by user");

  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", b));
  // The list takes each complete event, and a progress event of b only while the list is still
  // empty. In the right order a completes first, b's progress is then skipped, and the list holds
  // a's and b's completions. Had b started early, its progress would come first and the check on
  // order[0] would fail.
  std::vector<std::string> order;
  for (const auto& event : jobs.events.all()) {
    if (event.name == "proxy:complete" ||
        (event.name == "proxy:progress" && event.payload["jobId"] == b && order.empty())) {
      order.push_back(event.name + " " + event.payload["jobId"].get<std::string>());
    }
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "proxy:complete " + a) << "the queued job starts after the running one";
  EXPECT_EQ((*jobs.events.wait_for("proxy:progress", "jobId", a, 0ms))["sourcePath"], first);
  EXPECT_EQ((*jobs.events.wait_for("proxy:progress", "jobId", b, 0ms))["sourcePath"], second);
  // A job cancelled in the queue has written nothing, so it gets no proxy:cancelledPartial, unlike
  // a running job that is cancelled.
  EXPECT_EQ(jobs.events.of_job(c).size(), 2u) << "queued, then cancelled: nothing else";
}

TEST(Transcode, CancelStopsFfmpegAndLeavesNoCacheEntry) {
  Jobs jobs("jobs-cancel");
  const auto source = MediaFixtures::get("h264_aac_20s.mp4").string();
  const auto job = jobs.start(source, "p").get<std::string>();
  // Waiting for progress makes sure that FFmpeg is really encoding when the cancel comes.
  ASSERT_TRUE(jobs.events.wait_for("proxy:progress", "jobId", job));
  const auto pid = running_pid(*jobs.state->jobs, job);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(velmiran::proxy_cancel_generation(jobs.context(), job).ok());
  EXPECT_TRUE(ends_within(pid, 1s));
  // The 0ms waits here and below show that cancelling sends both its events before it returns.
  EXPECT_EQ((*jobs.events.wait_for("proxy:error", "jobId", job, 0ms))["kind"], "cancelled");
  const auto partial = jobs.events.wait_for("proxy:cancelledPartial", "jobId", job, 0ms);
  ASSERT_TRUE(partial);
  const auto folder = jobs.root / key_of(velmiran::proxy_cache_key(source, false));
  // How much was written by the time of the cancel depends on the machine, so both outcomes are
  // accepted. If segments were kept, each output playlist must be closed so that a player sees an
  // end; otherwise the folder must be gone.
  if ((*partial)["keptSegments"] == true) {
    for (const auto& item : fs::directory_iterator(folder)) {
      const auto name = item.path().filename().string();
      if (name.starts_with("output_")) {
        EXPECT_TRUE(velmiran::playlist_ended(item.path())) << name;
      }
    }
  } else {
    EXPECT_FALSE(fs::exists(folder));
  }
  // The pause gives the thread that waits for FFmpeg time to notice the killed process. It must
  // not report the same end a second time.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(jobs.events.of_job(job).back(), "proxy:cancelledPartial") << "the waiter stays quiet";
  EXPECT_TRUE(velmiran::proxy_cache_entries(*jobs.cache).empty());
}

TEST(Transcode, AReusedJobFolderIsEmptiedBeforeFfmpegStarts) {
  Jobs jobs("jobs-reused-folder");
  const auto source = MediaFixtures::get("mpeg4_ac3.avi").string();
  const auto key = key_of(velmiran::proxy_cache_key(source, false));
  // A new encode could simply overwrite files with the names it uses itself. The segment numbered
  // 999 is the telling one, since it goes away only if the folder is emptied.
  for (const auto* stale : {"master.m3u8", "segment_video_000.ts", "segment_video_999.ts"}) {
    fs::create_directories(jobs.root / key);
    std::ofstream(jobs.root / key / stale) << "stale";
  }
  jobs.start(source, "p");
  // Checked as soon as start returns, so the emptying cannot be left to a later step in the
  // background.
  EXPECT_FALSE(fs::exists(jobs.root / key / "segment_video_999.ts"));
  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", key + "-p"));
  EXPECT_FALSE(fs::exists(jobs.root / key / "segment_video_999.ts"));
}

TEST(Transcode, ShuttingDownKillsRunningFfmpeg) {
  Jobs jobs("jobs-shutdown");
  const auto job =
      jobs.start(MediaFixtures::get("h264_aac_20s.mp4").string(), "p").get<std::string>();
  ASSERT_TRUE(jobs.events.wait_for("proxy:progress", "jobId", job));
  const auto pid = running_pid(*jobs.state->jobs, job);
  // Destroying the job state has to stop the process by itself, as no cancel is called. The
  // process id was taken beforehand because the table goes away with the state.
  jobs.state.reset();
  EXPECT_TRUE(ends_within(pid, 1s));
}

TEST(Transcode, ErrorsBeforeAnyJobStarts) {
  Jobs jobs("jobs-errors");
  // A source problem comes back as the result of the call, not as an event, and no job is entered
  // in the table.
  auto missing =
      velmiran::proxy_start_generation(jobs.context(), {"/nonexistent/v.mp4", "p", 540, 28, false});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().value,
            "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume "
            "déconnecté:\n/nonexistent/v.mp4");
  auto audio_only = velmiran::proxy_start_generation(
      jobs.context(), {MediaFixtures::get("audio_only.m4a").string(), "p", 540, 28, false});
  ASSERT_FALSE(audio_only.ok());
  EXPECT_EQ(audio_only.error().value, "no video stream found");
  EXPECT_TRUE(jobs.state->jobs->jobs.empty());
  // The estimate depends on the source's size: 100 MiB needs 150 MiB, which is 1.5 times as much,
  // while 1 GiB needs 768 MiB and 10 GiB needs 7.5 GiB, both three quarters.
  EXPECT_EQ(velmiran::needed_disk_space(100 * 1024 * 1024), 157286400u);
  EXPECT_EQ(velmiran::needed_disk_space(1ull << 30), 805306368u);
  EXPECT_EQ(velmiran::needed_disk_space(10ull << 30), 8053063680u);
  // Sizes are cut down to whole gigabytes, not rounded: half a GiB shows as 0 GB and 7.5 GiB as 7
  // GB.
  EXPECT_EQ(velmiran::low_disk_space_text(1ull << 29, 8053063680u),
            "Espace disque insuffisant pour générer le proxy.\nDisponible: 0 GB · estimation "
            "requise: 7 GB.\nLibérez de l'espace ou réduisez la limite du cache.");
  EXPECT_TRUE(velmiran::available_disk_space(jobs.root).has_value());
  // A path that cannot be measured gives no value, which keeps it apart from a full disk with 0
  // bytes left.
  EXPECT_FALSE(velmiran::available_disk_space("/nonexistent/x").has_value());
}

TEST(Remux, CopiesIntoTheCacheAndIsCachedTheSecondTime) {
  Jobs jobs("jobs-remux");
  const auto source = MediaFixtures::get("h264_aac.ts").string();
  auto started = velmiran::proxy_start_remux(jobs.context(), {source, "p", {}, false});
  ASSERT_TRUE(started.ok()) << started.error().value;
  const auto key = key_of(velmiran::remux_cache_key(source, {}, false));
  // The path stays null while the job has yet to run; only a cached answer, as in the second call
  // below, carries the master's path.
  EXPECT_EQ(velmiran::encode(started.value()).dump(), Json({{"jobId", "remux-" + key + "-p"},
                                                            {"cached", false},
                                                            {"proxyPath", nullptr},
                                                            {"sourceKey", key}})
                                                          .dump());
  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", "remux-" + key + "-p"));
  EXPECT_TRUE(velmiran::master_playlist_ready(jobs.root / key / "master.m3u8"));
  auto again = velmiran::proxy_start_remux(jobs.context(), {source, "p", {}, false});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().cached);
  EXPECT_EQ(again.value().proxy_path, (jobs.root / key / "master.m3u8").string());
}

TEST(Remux, StemIdsThatWouldBreakTheStreamMapAreRefused) {
  Jobs jobs("jobs-stem-ids");
  const auto source = MediaFixtures::get("h264_aac.ts").string();
  // FFmpeg's stream map splits on spaces, commas and colons, so an id with one of these would be
  // read as several parts. The id also goes into a playlist file name and a quoted attribute,
  // which a slash or a quote would break. The stem paths do not exist, yet the error is about the
  // id, so ids are checked before files.
  for (const auto* id : {"two words", "a,b", "a:b", "a\"b", "a/b", ""}) {
    auto refused =
        velmiran::proxy_start_remux(jobs.context(), {source, "p", {{id, "/missing"}}, true});
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error().value, "invalid stem_id: " + std::string(id));
    auto share =
        velmiran::proxy_start_share_generation(jobs.context(), {source, "p", {{id, "/m"}}});
    ASSERT_FALSE(share.ok()) << id;
    EXPECT_EQ(share.error().value, "invalid stem_id: " + std::string(id));
  }
  EXPECT_TRUE(fs::is_empty(jobs.root)) << "nothing started";
}

// A remux of the same key for another project stops the first job before clearing the folder:
// one writer per folder, and the first project is told its job ended.
TEST(Remux, TwoProjectsNeverWriteOneFolder) {
  testing_support::FakeFfmpeg hang("hang");
  Jobs jobs("jobs-remux-owner", hang.ffmpeg());
  const auto source = MediaFixtures::get("h264_aac.ts").string();
  auto first = velmiran::proxy_start_remux(jobs.context(), {source, "p1", {}, false});
  ASSERT_TRUE(first.ok());
  // The first job's process id has to be read now, because the second start removes its entry from
  // the table.
  const auto pid = running_pid(*jobs.state->jobs, first.value().job_id);
  auto second = velmiran::proxy_start_remux(jobs.context(), {source, "p2", {}, false});
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(ends_within(pid, 1s));
  EXPECT_EQ(running_pid(*jobs.state->jobs, first.value().job_id), -1);
  EXPECT_GT(running_pid(*jobs.state->jobs, second.value().job_id), 0);
  const auto displaced = jobs.events.wait_for("proxy:error", "jobId", first.value().job_id, 2s);
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->at("kind"), "cancelled");
  // Cancelling the second job gives two events, the error and then cancelledPartial. The displaced
  // job gets the error alone, since its folder has by then passed to the other project.
  ASSERT_TRUE(velmiran::proxy_cancel_generation(jobs.context(), second.value().job_id).ok());
  EXPECT_EQ(jobs.events.of_job(second.value().job_id),
            (std::vector<std::string>{"proxy:error", "proxy:cancelledPartial"}));
  EXPECT_EQ(jobs.events.of_job(first.value().job_id), std::vector<std::string>{"proxy:error"})
      << "one end event for the displaced job";
}

TEST(Remux, ClearRemuxRemovesOnlyItsTemporaryFolder) {
  Jobs jobs("jobs-clear-remux");
  const auto source = MediaFixtures::get("h264_aac.ts").string();
  // A source that no longer exists is not an error here, so a page can clear without checking
  // first.
  EXPECT_TRUE(velmiran::proxy_clear_remux(jobs.context(), "/nonexistent/v.ts").ok());
  // The temporary folder is named after the plain source key, not after the remux key used for
  // cached folders.
  const auto key = key_of(velmiran::source_key(source));
  fs::create_directories(jobs.root / "remux-tmp" / key);
  fs::create_directories(jobs.root / "remux-tmp" / "other");
  EXPECT_TRUE(velmiran::proxy_clear_remux(jobs.context(), source).ok());
  EXPECT_FALSE(fs::exists(jobs.root / "remux-tmp" / key));
  EXPECT_TRUE(fs::exists(jobs.root / "remux-tmp" / "other"));
  EXPECT_TRUE(velmiran::proxy_clear_remux(jobs.context(), source).ok()) << "nothing left to clear";
}

// A transcode queued while only a remux runs starts when the remux ends.
TEST(Remux, ATranscodeQueuedBehindARemuxStartsWhenItEnds) {
  testing_support::FakeFfmpeg slow("slow");
  Jobs jobs("jobs-remux-queue", slow.ffmpeg());
  const auto source = MediaFixtures::get("h264_aac.ts").string();
  ASSERT_TRUE(velmiran::proxy_start_remux(jobs.context(), {source, "p", {}, false}).ok());
  const auto job = jobs.start(source, "p").get<std::string>();
  // A running remux is enough to make a transcode wait, and the queued event is out before start
  // returns.
  ASSERT_TRUE(jobs.events.wait_for("proxy:queued", "jobId", job, 0ms));
  // The stand-in writes nothing, so the transcode that started ends as truncated.
  const auto ended = jobs.events.wait_for("proxy:error", "jobId", job, 10s);
  ASSERT_TRUE(ended) << "the queued transcode never started";
  // Only a transcode that really ran can report a truncated output, so this error proves that the
  // queue moved on when the remux ended.
  EXPECT_TRUE((*ended)["message"].get<std::string>().starts_with("Sortie tronquée : 0.0s sur "));
}

TEST(StemRendition, AddsTheStemOnceAndMovesTheRemuxToItsNewKey) {
  Jobs jobs("jobs-stems");
  const auto source = MediaFixtures::get("h264_two_aac.mp4").string();
  // Both stems are copies of the same clip under different names, so they can be told apart by id
  // and path but not by sound.
  const auto folder = temporary_home.fresh_folder("jobs-stems-files");
  const auto music = (folder / "music.m4a").string();
  const auto voice = (folder / "voice.m4a").string();
  fs::copy_file(MediaFixtures::get("stem_noise.m4a"), music);
  fs::copy_file(MediaFixtures::get("stem_noise.m4a"), voice);
  const std::vector<velmiran::StemPathArg> with_music = {{"music", music}};
  auto remux = velmiran::proxy_start_remux(jobs.context(), {source, "p", with_music, false});
  ASSERT_TRUE(remux.ok()) << remux.error().value;
  ASSERT_TRUE(jobs.events.wait_for("proxy:complete", "jobId", remux.value().job_id));
  // The old key and master are read now because the old folder is gone once the stem has been
  // added.
  const auto old_key = remux.value().source_key;
  const auto old_master = velmiran::read_file_text(jobs.root / old_key / "master.m3u8").value();
  EXPECT_NE(old_master.find("URI=\"output_stem_music.m3u8\""), std::string::npos);

  // The list passed here holds only the stems already present, and the new one is added behind
  // them. The resulting key must equal that of a remux started with music and voice in that order,
  // or the next remux would miss the moved folder.
  auto added = velmiran::proxy_add_stem_rendition(jobs.context(),
                                                  {old_key, source, "voice", voice, with_music});
  ASSERT_TRUE(added.ok()) << added.error().value;
  const std::vector<velmiran::StemPathArg> both = {{"music", music}, {"voice", voice}};
  EXPECT_EQ(added.value(), key_of(velmiran::remux_stems_key(source, both)));
  EXPECT_FALSE(fs::exists(jobs.root / old_key));
  const auto master = velmiran::read_file_text(jobs.root / added.value() / "master.m3u8").value();
  // Counts the places where the text occurs, to show that the old stem was neither lost nor
  // written twice and that the new one appears once.
  const auto count = [&master](const std::string& text) {
    std::size_t n = 0;
    for (auto at = master.find(text); at != std::string::npos; at = master.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("output_stem_music.m3u8"), 1u) << master;
  EXPECT_EQ(count("NAME=\"stem_voice\""), 1u) << master;
  EXPECT_TRUE(velmiran::playlist_ended(jobs.root / added.value() / "output_stem_voice.m3u8"));
  EXPECT_TRUE(has_entry(*jobs.cache, added.value()));
  EXPECT_FALSE(has_entry(*jobs.cache, old_key));

  auto cached = velmiran::proxy_start_remux(jobs.context(), {source, "p", both, false});
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE(cached.value().cached) << "the moved folder is the remux of both stems";

  // This time the list already contains voice. The key and the master must stay as they are, so a
  // repeated call does no harm.
  auto same = velmiran::proxy_add_stem_rendition(jobs.context(),
                                                 {added.value(), source, "voice", voice, both});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), added.value());
  EXPECT_EQ(velmiran::read_file_text(jobs.root / added.value() / "master.m3u8"), master);

  // Each row fails at one check, and the order can be read from them: none of the first five has a
  // cached remux for its key either, yet they report their own error, so the master is looked for
  // last. The fourth row shows that the ids in the list of stems are checked as well as the new
  // one.
  const struct {
    velmiran::AddStemRenditionArgs args;
    std::string error;
  } refusals[] = {
      {{"ab-c", source, "v", voice, {}}, "invalid source_key: ab-c"},
      {{"", source, "v", voice, {}}, "invalid source_key: "},
      {{"abc", source, "v w", voice, {}}, "invalid stem_id: v w"},
      {{"abc", source, "v", voice, {{"a..b", "/missing"}}}, "invalid stem_id: a..b"},
      {{"abc", source, "v", "/missing.wav", {}}, "stem file not found: /missing.wav"},
      {{"abc", source, "v", voice, {}}, "no cached remux for this source (master.m3u8 missing)"},
  };
  for (const auto& r : refusals) {
    auto refused = velmiran::proxy_add_stem_rendition(jobs.context(), r.args);
    ASSERT_FALSE(refused.ok()) << r.error;
    EXPECT_EQ(refused.error().value, r.error);
  }
}

TEST(Share, RemuxesASmallH264SourceAndIsCachedOnceFinished) {
  Jobs jobs("jobs-share");
  const auto source = MediaFixtures::get("h264_two_aac.mp4").string();
  // The stem whose file is missing is left out instead of failing the job, so the key below is
  // that of the first stem alone.
  const std::vector<velmiran::StemPathArg> stems = {
      {"music", MediaFixtures::get("stem_noise.m4a").string()}, {"gone", "/missing.wav"}};
  auto started = velmiran::proxy_start_share_generation(jobs.context(), {source, "p", stems});
  ASSERT_TRUE(started.ok()) << started.error().value;
  const auto key = started.value().share_media_key;
  EXPECT_EQ(key, key_of(velmiran::share_media_key(source, {stems[0]})));
  EXPECT_FALSE(started.value().was_cached);
  const auto done = jobs.events.wait_for("cloud-media://gen-progress", "done", true);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->dump(),
            Json({{"projectId", "p"}, {"shareMediaKey", key}, {"percent", 100.0}, {"done", true}})
                .dump());
  const auto events = jobs.events.all();
  // Only the final event has a "done" key at all; progress events leave it out rather than sending
  // false. A listener can therefore take its presence as the end.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) { return e.payload.contains("done"); }),
            1);
  EXPECT_TRUE(fs::exists(jobs.root / ("share-" + key) / "output_stem_music.m3u8"));

  // The key does not depend on the project, so another project is served the same finished share
  // proxy.
  auto again = velmiran::proxy_start_share_generation(jobs.context(), {source, "other", stems});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().was_cached);
  EXPECT_EQ(again.value().master_path, (jobs.root / ("share-" + key) / "master.m3u8").string());
  EXPECT_TRUE(velmiran::proxy_cache_entries(*jobs.cache).empty()) << "outside the cache index";
}

// A share proxy still being written is never answered as cached: a running job answers itself,
// an unfinished folder starts over.
TEST(Share, UnfinishedShareProxiesAreNeverAnsweredAsCached) {
  testing_support::FakeFfmpeg slow("slow");
  Jobs jobs("jobs-share-running", slow.ffmpeg());
  const auto source = MediaFixtures::get("h264_two_aac.mp4").string();
  auto first = velmiran::proxy_start_share_generation(jobs.context(), {source, "p", {}});
  ASSERT_TRUE(first.ok());
  // The same text serves as the job's id in the share table and as the name of its folder under
  // the root.
  const auto job_id = "share-" + first.value().share_media_key;
  const auto pid = running_pid(*jobs.state->share_jobs, job_id);
  const auto folder = jobs.root / job_id;
  // The test writes a master that looks complete, with a video playlist that has a segment but no
  // end tag. A check for the master alone would take this for a finished proxy. Each stream is a
  // temporary that closes at the end of its statement, so the files are on disk before the next
  // call.
  std::ofstream(folder / "master.m3u8")
      << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n";
  std::ofstream(folder / "output_video.m3u8") << "#EXTM3U\n#EXTINF:6,\nsegment_video_000.ts\n";

  // The unchanged process id shows that the second request joined the running job, and the master
  // still being there shows that the folder was not cleared beneath it.
  auto while_running = velmiran::proxy_start_share_generation(jobs.context(), {source, "p", {}});
  ASSERT_TRUE(while_running.ok());
  EXPECT_FALSE(while_running.value().was_cached);
  EXPECT_EQ(running_pid(*jobs.state->share_jobs, job_id), pid) << "the running job goes on";
  EXPECT_TRUE(fs::exists(folder / "master.m3u8"));
  ASSERT_TRUE(jobs.events.wait_for("cloud-media://gen-progress", "done", true));

  // The files are written again after the job has ended, so no running job can answer now and the
  // decision rests on the unfinished playlist alone.
  std::ofstream(folder / "master.m3u8")
      << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n";
  std::ofstream(folder / "output_video.m3u8") << "#EXTM3U\n#EXTINF:6,\nsegment_video_000.ts\n";
  auto unfinished = velmiran::proxy_start_share_generation(jobs.context(), {source, "p", {}});
  ASSERT_TRUE(unfinished.ok());
  EXPECT_FALSE(unfinished.value().was_cached);
  EXPECT_FALSE(fs::exists(folder / "output_video.m3u8")) << "started over in an emptied folder";
}

}  // namespace
