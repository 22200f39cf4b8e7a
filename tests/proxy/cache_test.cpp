/*
 * Exercises the proxy cache against real files in a temporary folder: the index text, loading,
 * lookup, size limit, orphan sweep, deletion and the commands on top of them. A Fixture supplies a
 * source file and matching entries, and its cache is saved to disk and loaded back, so load-time
 * cleanup has already run when a test starts. Tests then check both the index in memory and the
 * folders on disk, because an entry and its key folder are meant to go together. Folders have to
 * be made before the cache is loaded where a test is about what loading removes.
 */
#include "proxy/cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proxy/files.hpp"
#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::temporary_home;
using velmiran::CacheEntry;
using velmiran::ProxyCache;

// Parent folders come first, since an ofstream does not create them. Binary mode keeps "\r\n" in
// playlists as written, and the temporary stream closes at the end of the statement, so the next
// call sees the whole file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The "<missing>" text keeps an unreadable file apart from an empty one in a failed comparison.
std::string read(const fs::path& path) {
  return velmiran::read_file_text(path).value_or("<missing>");
}

// A source file and an entry that matches it, with its key folder holding a playlist of
// `seconds` of video.
struct Fixture {
  // Declared before source on purpose: members are initialised in declaration order, and source is
  // built from root.parent_path().
  fs::path root;
  fs::path source;

  // The source lies beside root, not in it, so emptying the cache leaves it alone. Only the source
  // is written here; root itself does not exist until a test makes it.
  explicit Fixture(const std::string& name)
      : root(temporary_home.fresh_folder(name) / "proxy"), source(root.parent_path() / "v.mp4") {
    write(source, "source bytes");
  }

  // Reads the source's identity on each call, so an entry made before the source is rewritten
  // keeps the old time and size. The source must exist, as the result is dereferenced unchecked. A
  // duration of 0 means "not measured yet", which makes a lookup read the playlist.
  CacheEntry entry(const std::string& key, std::uint64_t last_used = 100, std::uint64_t size = 10,
                   double duration = 0) const {
    const auto identity = velmiran::file_identity(source);
    // Filled by position, so the values must follow the order of CacheEntry's fields.
    return {key + "/master.m3u8",
            source.string(),
            identity->mtime,
            identity->size,
            last_used,
            size,
            {"p"},
            duration,
            std::nullopt};
  }

  // Writes files only, no index entry: without a matching entry in cache_with the folder is an
  // orphan. The seconds land in a single #EXTINF, so they are the playlist's whole duration.
  void make_folder(const std::string& key, double seconds = 10) const {
    write(root / key / "master.m3u8", "#EXTM3U\n");
    write(root / key / "output_video.m3u8",
          "#EXTM3U\n#EXTINF:" + std::to_string(seconds) + ",\nsegment_video_000.ts\n");
  }

  // Goes through save and load instead of handing over the index, so entries pass the same parsing
  // and cleanup as at a real start. EXPECT is used because ASSERT cannot return from a function
  // with a result.
  std::shared_ptr<ProxyCache> cache_with(
      const std::vector<std::pair<std::string, CacheEntry>>& entries) const {
    velmiran::CacheIndex index;
    for (const auto& [key, entry] : entries) index.entries.emplace(key, entry);
    fs::create_directories(root);
    EXPECT_TRUE(velmiran::proxy_cache_save(root, index).ok());
    return velmiran::proxy_cache_load(root);
  }
};

TEST(CacheIndexText, ReadsWhatItWritesAndRefusesMalformedFiles) {
  velmiran::CacheIndex index;
  index.entries.emplace("k",
                        CacheEntry{"k/master.m3u8", "/v", 1, 2, 3, 4, {"p"}, 9.5, "k/proxy.mp4"});
  const auto text = velmiran::cache_index_text(index);
  // Parsing and dumping again strips the indentation, so this compares members, their order and
  // values. The default limit is 20 GiB: 20 * 1024^3 = 21474836480.
  EXPECT_EQ(
      Json::parse(text).dump(),
      R"({"version":1,"entries":{"k":{"proxy_filename":"k/master.m3u8","source_path":"/v",)"
      R"("source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["p"],)"
      R"("proxy_duration_sec":9.5,"mp4_filename":"k/proxy.mp4"}},"size_limit_bytes":21474836480})");
  EXPECT_NE(text.find("\n  \"entries\""), std::string::npos) << "indented by two spaces";
  // The round trip is compared as text, which covers each member that is written.
  const auto back = velmiran::parse_cache_index(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(velmiran::cache_index_text(*back), text);

  // Leaves out last_used so that each case can append its own good, bad or repeated value.
  const std::string entry =
      R"("proxy_filename":"k/master.m3u8","source_path":"/v","source_mtime":1,"source_size":2,)"
      R"("size_bytes":4,"project_ids":[])";
  // An unknown member is accepted, but a missing size limit, a repeated member, a negative,
  // fractional or quoted number, and an array in place of the entries object each make the whole
  // index unreadable. An optional member may be absent, yet with a wrong type it is refused too.
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"version":1,"entries":{"k":{)" + entry + R"(,"last_used":3}},"size_limit_bytes":5})",
       true},
      {R"({"version":1,"entries":{},"size_limit_bytes":5,"unknown":[1]})", true},
      {R"({"version":1,"entries":{}})", false},
      {R"({"version":1,"entries":{"k":{)" + entry + R"(,"last_used":-3}},"size_limit_bytes":5})",
       false},
      {R"({"version":1,"entries":{"k":{)" + entry + R"(,"last_used":3.5}},"size_limit_bytes":5})",
       false},
      {R"({"version":1,"entries":{"k":{)" + entry + R"(,"last_used":"3"}},"size_limit_bytes":5})",
       false},
      {R"({"version":1,"entries":{"k":{)" + entry +
           R"(,"last_used":3,"last_used":4}},)"
           R"("size_limit_bytes":5})",
       false},
      {R"({"version":1,"version":1,"entries":{},"size_limit_bytes":5})", false},
      {R"({"version":1,"entries":{"k":{)" + entry +
           R"(,"last_used":3,"proxy_duration_sec":"x"}},"size_limit_bytes":5})",
       false},
      {R"({"version":1,"entries":[],"size_limit_bytes":5})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::parse_cache_index(c.text).has_value(), c.readable) << c.text;
  }
  // The first case names neither a duration nor an MP4, so it shows the values that stand in for
  // them.
  const auto defaults = velmiran::parse_cache_index(cases[0].text);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->entries.at("k").proxy_duration_sec, 0.0);
  EXPECT_EQ(defaults->entries.at("k").mp4_filename, std::nullopt);
}

TEST(CacheLoad, StartsEmptySetsAsideBrokenIndexesAndDropsLegacyEntries) {
  Fixture empty("cache-load-empty");
  // The root does not exist yet; loading must cope with that and not create an index.
  const auto fresh = velmiran::proxy_cache_load(empty.root);
  EXPECT_EQ(fresh->index.size_limit_bytes, 21474836480u);
  EXPECT_TRUE(fresh->index.entries.empty());
  EXPECT_FALSE(fs::exists(empty.root / "index.json")) << "nothing written before a change";

  // A member missing, and one nested far deeper than any index (which once crashed each start).
  const std::string deep(100'000, '[');
  // The second text is balanced JSON with all required members, and unknown members are allowed,
  // so only its depth can get it refused.
  for (const auto& text : {std::string(R"({"version":1,"entries":{}})"),
                           R"({"pad":)" + deep + std::string(100'000, ']') +
                               R"(,"version":1,"entries":{},"size_limit_bytes":1})"}) {
    Fixture broken("cache-load-broken");
    write(broken.root / "index.json", text);
    // Taken before the load, so the time in the new name can be equal or later but not earlier.
    const auto before = velmiran::unix_now_secs();
    EXPECT_TRUE(velmiran::proxy_cache_load(broken.root)->index.entries.empty());
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(broken.root)) {
      names.push_back(item.path().filename().string());
    }
    // One file means the broken index was renamed, not copied. The check also guards the names[0]
    // accesses below.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("index.json.broken-"));
    // "index.json.broken-" is 18 characters long; what follows is the time in Unix seconds.
    EXPECT_GE(std::stoull(names[0].substr(18)), before);
  }

  // An "index.m3u8" inside a key folder marks a legacy entry, which loses both entry and folder. A
  // bare "index.m3u8" names no key folder, so that entry stays.
  Fixture legacy("cache-load-legacy");
  auto a = legacy.entry("a");
  a.proxy_filename = "a/index.m3u8";
  auto b = legacy.entry("b");
  b.proxy_filename = "b/index.m3u8";
  auto bare = legacy.entry("bare");
  bare.proxy_filename = "index.m3u8";
  legacy.make_folder("a");
  legacy.make_folder("b");
  const auto cache = legacy.cache_with({{"a", a}, {"b", b}, {"bare", bare}});
  EXPECT_FALSE(fs::exists(legacy.root / "a"));
  EXPECT_FALSE(fs::exists(legacy.root / "b"));
  EXPECT_EQ(cache->index.entries.size(), 1u);
  EXPECT_TRUE(cache->index.entries.contains("bare"));
  EXPECT_EQ(velmiran::proxy_cache_load(legacy.root)->index.entries.size(), 1u) << "saved";
}

// Stored paths are never trusted for deletion: only "<root>/<plain key folder>" goes.
TEST(CacheDeletion, NeverFollowsAStoredPathOutOfItsKeyFolder) {
  Fixture f("cache-unsafe");
  // Holds a real playlist, so a lookup that refuses a path leading here does so because of the
  // path and not because the file is missing.
  const auto outside = f.root.parent_path() / "outside";
  write(outside / "master.m3u8", "#EXTM3U\n");
  write(outside / "keep.txt", "keep");
  write(f.root / "share-x" / "master.m3u8", "#EXTM3U\n");
  write(f.root / "k" / "master.m3u8", "#EXTM3U\n");
  // In turn: a file directly in the root, a way up, an absolute path, an absolute path to an
  // existing folder, a shared folder, a way up through a real folder, and the index itself.
  const std::vector<std::string> names = {"master.m3u8",         "../outside/master.m3u8",
                                          "/index.m3u8",         outside.string() + "/master.m3u8",
                                          "share-x/master.m3u8", "k/../../outside/master.m3u8",
                                          "index.json"};
  std::vector<std::pair<std::string, CacheEntry>> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The entry matches the source, so a changed source cannot be the reason for a refused lookup.
    auto entry = f.entry("e" + std::to_string(i));
    entry.proxy_filename = names[i];
    entries.emplace_back("e" + std::to_string(i), entry);
  }
  auto cache = f.cache_with(entries);
  EXPECT_FALSE(velmiran::proxy_cache_lookup(*cache, "e1", 0));
  EXPECT_FALSE(velmiran::proxy_cache_lookup(*cache, "e3", 0));
  // For e0 the folder holding the stored path is the root itself, so deleting that parent would
  // take the whole cache. The purge then covers the remaining names.
  EXPECT_TRUE(velmiran::proxy_cache_invalidate(*cache, "e0").ok());
  EXPECT_TRUE(velmiran::proxy_purge_all(*cache).ok());
  EXPECT_EQ(read(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(outside / "master.m3u8"));
  EXPECT_TRUE(fs::exists(f.root / "share-x" / "master.m3u8"));
  EXPECT_TRUE(fs::exists(f.root / "index.json"));
  EXPECT_TRUE(fs::exists(f.root / "k" / "master.m3u8")) << "not the root's other folders";
  // The entries go even where nothing on disk could be deleted for them.
  EXPECT_TRUE(velmiran::proxy_cache_entries(*cache).empty());
}

TEST(CacheLookup, AnswersTheProxyAndChecksTheSourceAndOldDurations) {
  Fixture f("cache-lookup");
  // 95 s against an expected 100 s is just long enough, so this lookup also passes the duration
  // check.
  f.make_folder("hit", 95.0);
  write(f.root / "hit" / "proxy.mp4", "mp4");
  auto hit = f.entry("hit", 1);
  hit.mp4_filename = "hit/proxy.mp4";
  f.make_folder("nomp4");
  auto nomp4 = f.entry("nomp4");
  nomp4.mp4_filename = "nomp4/proxy.mp4";
  auto missing = f.entry("missing");
  auto cache = f.cache_with({{"hit", hit}, {"nomp4", nomp4}, {"missing", missing}});

  // The MP4 is preferred over the playlist when it exists.
  EXPECT_EQ(velmiran::proxy_cache_lookup(*cache, "hit", 100), f.root / "hit" / "proxy.mp4");
  const auto stored = velmiran::proxy_cache_entries(*cache);
  for (const auto& [key, entry] : stored) {
    if (key != "hit") continue;
    EXPECT_EQ(entry.proxy_duration_sec, 95.0) << "measured duration kept";
    EXPECT_GE(entry.last_used, velmiran::unix_now_secs() - 5) << "a hit is a use";
  }
  // The entry names an MP4 that is not on disk, so the answer falls back to the playlist.
  EXPECT_EQ(velmiran::proxy_cache_lookup(*cache, "nomp4", 0), f.root / "nomp4" / "master.m3u8");
  EXPECT_FALSE(velmiran::proxy_cache_lookup(*cache, "missing", 0));
  EXPECT_EQ(velmiran::proxy_cache_entries(*cache).size(), 3u) << "a missing playlist keeps it";
  EXPECT_FALSE(velmiran::proxy_cache_lookup(*cache, "unknown", 0));

  // The new text is longer, 21 bytes against 12, so the size differs even if the modification time
  // happens not to.
  write(f.source, "source bytes plus one");
  EXPECT_FALSE(velmiran::proxy_cache_lookup(*cache, "hit", 0));
  EXPECT_FALSE(fs::exists(f.root / "hit"));
  EXPECT_EQ(velmiran::proxy_cache_entries(*cache).size(), 2u);

  fs::remove(f.source);
  // The stored identity of "nomp4" is that of the first source text, so it would have failed
  // against the rewritten file; with no file there is nothing to compare.
  EXPECT_EQ(velmiran::proxy_cache_lookup(*cache, "nomp4", 0), f.root / "nomp4" / "master.m3u8")
      << "an unreachable source skips the check";
}

TEST(CacheLookup, OldEntriesShorterThanTheSourceAreDropped) {
  // The rows fit an allowed shortfall of 2 s or 5 percent, whichever is larger: 100 s may lose 5,
  // while 10 s may lose 2 and not just 0.5. An expected 0 means the length is unknown and skips
  // the check.
  const struct {
    double expected;
    double measured;
    bool hit;
  } cases[] = {
      {100, 95.0, true}, {100, 94.9, false}, {10, 8.0, true}, {10, 7.9, false}, {0, 1.0, true}};
  int n = 0;
  for (const auto& c : cases) {
    Fixture f("cache-duration-" + std::to_string(n++));
    f.make_folder("k", c.measured);
    auto cache = f.cache_with({{"k", f.entry("k")}});
    EXPECT_EQ(velmiran::proxy_cache_lookup(*cache, "k", c.expected).has_value(), c.hit)
        << c.expected << " vs " << c.measured;
    // A refused proxy is deleted and an accepted one kept, so the folder's presence has to equal
    // the hit.
    EXPECT_EQ(fs::exists(f.root / "k"), c.hit);
  }
  Fixture known("cache-duration-known");
  known.make_folder("k", 1.0);
  // Neither the stored 50 s nor the playlist's 1 s comes near 100 s, so the hit proves that a
  // non-zero stored duration turns the check off.
  auto cache = known.cache_with({{"k", known.entry("k", 1, 1, 50.0)}});
  EXPECT_TRUE(velmiran::proxy_cache_lookup(*cache, "k", 100)) << "a known duration is trusted";
}

TEST(CacheLimit, EvictsTheLeastRecentlyUsedUntilTheTotalFits) {
  Fixture f("cache-limit");
  for (const auto* key : {"old", "mid", "new"}) f.make_folder(key);
  // The sizes counted against the limit are these stored 10s, 30 in total, not the bytes in the
  // folders.
  auto cache = f.cache_with({{"old", f.entry("old", 100, 10)},
                             {"mid", f.entry("mid", 200, 10)},
                             {"new", f.entry("new", 300, 10)}});

  ASSERT_TRUE(velmiran::proxy_cache_set_limit(*cache, 30).ok());
  // With the index removed, any save would bring it back, which makes an unwanted write visible.
  fs::remove(f.root / "index.json");
  auto none = velmiran::proxy_cache_enforce_limit(*cache, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  EXPECT_FALSE(fs::exists(f.root / "index.json")) << "a total at the limit saves nothing";

  // Unlike proxy_cache_set_limit, this evicts at once. At 29 the total of 30 is too much; dropping
  // "old" leaves 20, so "mid" stays.
  ASSERT_TRUE(velmiran::proxy_set_cache_size_limit(*cache, 29).ok());
  EXPECT_FALSE(fs::exists(f.root / "old"));
  EXPECT_TRUE(fs::exists(f.root / "mid"));
  // Rows come most recently used first, the reverse of the eviction order.
  const auto rows = velmiran::proxy_list_cache(*cache);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source_key, "new");
  EXPECT_EQ(rows[1].source_key, "mid");
  EXPECT_EQ(rows[0].proxy_path, (f.root / "new" / "master.m3u8").string());

  // A limit of 0 is a real limit, not "unlimited". Protected keys still survive it, so the total
  // may stay above the limit.
  ASSERT_TRUE(velmiran::proxy_cache_set_limit(*cache, 0).ok());
  auto evicted = velmiran::proxy_cache_enforce_limit(*cache, {"new"});
  ASSERT_TRUE(evicted.ok());
  EXPECT_EQ(evicted.value(), std::vector<std::string>{"mid"});
  auto protected_only = velmiran::proxy_cache_enforce_limit(*cache, {"new"});
  ASSERT_TRUE(protected_only.ok());
  EXPECT_TRUE(protected_only.value().empty());
  EXPECT_TRUE(fs::exists(f.root / "new"));
  EXPECT_EQ(velmiran::proxy_get_cache_size_limit(*cache), 0u);
  // Read from disk, to show that the evictions were saved.
  EXPECT_EQ(velmiran::proxy_cache_load(f.root)->index.entries.size(), 1u);
}

TEST(CacheSweep, RemovesFoldersNoEntryOwns) {
  Fixture f("cache-sweep");
  f.make_folder("kept");
  f.make_folder(std::string(64, 'a'));
  f.make_folder("remux-tmp");
  f.make_folder("share-x");
  write(f.root / "index.json.broken-1", "x");
  auto cache = f.cache_with({{"kept", f.entry("kept")}});
  auto swept = velmiran::sweep_orphans(*cache);
  ASSERT_TRUE(swept.ok());
  // The two are the key-like folder and "remux-tmp". Shared folders and plain files in the root
  // are not orphans.
  EXPECT_EQ(swept.value(), 2u);
  EXPECT_TRUE(fs::exists(f.root / "kept"));
  EXPECT_TRUE(fs::exists(f.root / "share-x"));
  EXPECT_TRUE(fs::exists(f.root / "index.json.broken-1"));
  EXPECT_TRUE(fs::exists(f.root / "index.json"));
  EXPECT_FALSE(fs::exists(f.root / std::string(64, 'a')));
  EXPECT_FALSE(fs::exists(f.root / "remux-tmp"));

  ASSERT_TRUE(velmiran::proxy_purge_all(*cache).ok());
  EXPECT_FALSE(fs::exists(f.root / "kept"));
  EXPECT_TRUE(fs::exists(f.root / "share-x"));
  EXPECT_EQ(Json::parse(read(f.root / "index.json"))["entries"], Json::object());
}

TEST(CacheSave, ReplacesTheIndexThroughItsTemporaryFile) {
  Fixture f("cache-save");
  // Opening a folder for writing fails, which stands in for a disk error without needing special
  // rights.
  fs::create_directories(f.root / "index.json.tmp");  // a folder in the way: the write fails
  velmiran::CacheIndex index;
  const auto failed = velmiran::proxy_cache_save(f.root, index);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().value, "Is a directory");
  EXPECT_FALSE(fs::exists(f.root / "index.json"));
  // Works because the folder is empty; the same save then succeeds, so the earlier failure leaves
  // nothing behind that blocks a retry.
  fs::remove(f.root / "index.json.tmp");
  ASSERT_TRUE(velmiran::proxy_cache_save(f.root, index).ok());
  EXPECT_FALSE(fs::exists(f.root / "index.json.tmp"));
  EXPECT_TRUE(velmiran::parse_cache_index(read(f.root / "index.json")));
}

TEST(CacheHelpers, PlaylistDurationAndFolderSize) {
  Fixture f("cache-helpers");
  write(f.root / "p.m3u8",
        "#EXTM3U\r\n#EXTINF:4.5,\r\na.ts\n#EXTINF: 1.25 ,title\nb.ts\n#EXTINF:x,\n#EXTINF:2\n");
  // 4.5 + 1.25 + 2 = 7.75: spaces, a title, "\r" and a missing comma are tolerated, and the
  // unreadable "x" adds nothing.
  EXPECT_DOUBLE_EQ(velmiran::playlist_duration_sec(f.root / "p.m3u8"), 7.75);
  EXPECT_EQ(velmiran::playlist_duration_sec(f.root / "none.m3u8"), 0.0);
  write(f.root / "d" / "a", "12345");
  write(f.root / "d" / "sub" / "b", "123");
  fs::create_symlink(f.root / "d" / "a", f.root / "d" / "link");
  // Only the 5 bytes of "a" count; the 3 bytes in the subfolder and the symbolic link are left
  // out.
  EXPECT_EQ(velmiran::dir_size_bytes(f.root / "d"), 5u);
  EXPECT_EQ(velmiran::dir_size_bytes(f.root / "nowhere"), 0u);
}

TEST(CacheCommands, ListLimitInvalidateAndPurgeThroughTheDispatcher) {
  Fixture f("cache-commands");
  f.make_folder("k");
  auto cache = f.cache_with({{"k", f.entry("k", 7)}});
  shell::App app(testing_support::embedded_context(), {.windows = false});
  // The app gets the same shared cache, so what the commands change is what the fixture's folder
  // shows.
  app.manage(cache);
  // A command that gets no answer turns into a failed one, so a test fails on its own check
  // instead of reading an empty optional.
  const auto call = [&app](const char* command, Json body) {
    testing_support::SentInvoke sent(app, command, std::move(body));
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  };
  EXPECT_EQ(call("proxy_get_cache_size_limit", Json::object()).value, 21474836480u);
  const auto listed = call("proxy_list_cache", Json::object());
  ASSERT_TRUE(listed.ok);
  // Comparing dumps checks the camelCase names and their order along with the values.
  EXPECT_EQ(listed.value.dump(),
            Json::array({Json{{"sourceKey", "k"},
                              {"sourcePath", f.source.string()},
                              {"proxyPath", (f.root / "k" / "master.m3u8").string()},
                              {"sizeBytes", 10},
                              {"lastUsed", 7},
                              {"projectIds", {"p"}}}})
                .dump());
  EXPECT_EQ(call("proxy_invalidate", Json{{"sourceKey", "unknown"}}).value, nullptr);
  EXPECT_FALSE(call("proxy_set_cache_size_limit", Json{{"bytes", -1}}).ok);
  // The stored size of 10 is above 5, so setting the limit through the command also removes the
  // folder.
  EXPECT_TRUE(call("proxy_set_cache_size_limit", Json{{"bytes", 5}}).ok);
  EXPECT_FALSE(fs::exists(f.root / "k"));
  EXPECT_EQ(call("proxy_purge_all", Json::object()).value, nullptr);
  EXPECT_EQ(call("proxy_list_cache", Json::object()).value, Json::array());
}

}  // namespace
