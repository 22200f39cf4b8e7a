/*
 * Pins the cache keys of a source video and its stems to exact SHA-256 inputs. The fixture makes
 * small files with fixed lengths and modification times, from which the tests build the expected
 * key text by hand. The source's own key, made of its canonical path, whole seconds and length,
 * serves as the full proxy key and is embedded in the text of the other derived keys. The last
 * test covers paths that do not exist, where an error comes back instead of a key.
 */
#include "proxy/keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::temporary_home;
using velmiran::StemPathArg;
using velmiran::platform::sha256_hex;

// A file of `size` bytes whose modification time is `mtime` seconds since 1970.
fs::path file_at(const fs::path& path, std::size_t size, long mtime) {
  // The stream is a temporary, closed at the end of this statement. Were it still open, its flush
  // could come after utimes and replace the time set there.
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  // The second entry is the modification time, set half a second past `mtime`. The expected keys
  // hold 1700000000 for 1700000000.5, which shows that the fraction is dropped.
  const timeval times[2] = {{mtime, 0}, {mtime, 500000}};
  utimes(path.c_str(), times);
  return path;
}

class Keys : public ::testing::Test {
 protected:
  Keys()
      : folder_(temporary_home.fresh_folder("keys")),
        source_(file_at(folder_ / "film.mkv", 1000, 1700000000)),
        voice_(file_at(folder_ / "voice.wav", 44, 1700000100)),
        music_(file_at(folder_ / "music.wav", 7, 1700000200)) {}

  // Bound to the time and length given to source_ in the constructor; changing either there means
  // changing the text here.
  std::string text_key() const {
    return sha256_hex(fs::canonical(source_).string() + ":1700000000:1000");
  }

  static std::string key(velmiran::Result<std::string> result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().value.dump());
    return result.ok() ? result.value() : "";
  }

  // Initialised in this order: the three files are created inside folder_, which must come first.
  fs::path folder_, source_, voice_, music_;
};

TEST_F(Keys, SourceIdentityFollowsTheFileNotItsName) {
  const auto key = text_key();
  EXPECT_EQ(this->key(velmiran::source_key(source_)), key);
  fs::create_symlink(source_, folder_ / "link.mkv");
  EXPECT_EQ(this->key(velmiran::source_key(folder_ / "link.mkv")), key);
  // Leaves the folder and comes back by name, so the last part of folder_ has to be "keys".
  EXPECT_EQ(this->key(velmiran::source_key(folder_ / "." / ".." / "keys" / "film.mkv")), key);

  // Each rewrite below changes one part against this state: one second more, then one byte more at
  // the first time.
  file_at(source_, 1000, 1700000000);
  EXPECT_EQ(this->key(velmiran::source_key(source_)), key) << "same second and length";
  file_at(source_, 1000, 1700000001);
  EXPECT_NE(this->key(velmiran::source_key(source_)), key) << "touched";
  file_at(source_, 1001, 1700000000);
  EXPECT_NE(this->key(velmiran::source_key(source_)), key) << "longer";
}

TEST_F(Keys, DerivedKeys) {
  const auto sk = text_key();
  const auto voice = "voice:1700000100:44";
  const auto music = "music:1700000200:7";
  const std::vector<StemPathArg> stems = {{"voice", voice_.string()}, {"music", music_.string()}};
  // Both orders must give one key: the entries end up as music before voice, whichever order the
  // caller used.
  const std::vector<StemPathArg> reversed = {stems[1], stems[0]};
  // A remux key accepts this absent file and records it as voice:0:0.
  const std::vector<StemPathArg> missing = {{"voice", (folder_ / "gone.wav").string()}};
  const std::vector<StemPathArg> twice = {stems[0], stems[0]};
  const struct {
    const char* name;
    velmiran::Result<std::string> key;
    std::string expected;
  } cases[] = {
      {"full proxy", velmiran::proxy_cache_key(source_, false), sk},
      {"picture-only proxy", velmiran::proxy_cache_key(source_, true),
       sha256_hex("video-only-proxy1:" + sk)},
      {"remux without stems", velmiran::remux_cache_key(source_, {}, false),
       sha256_hex("remux5:" + sk)},
      {"remux with stems", velmiran::remux_cache_key(source_, stems, false),
       sha256_hex("remux5:" + sk + "|" + music + "|" + voice)},
      {"remux, stems reversed", velmiran::remux_stems_key(source_, reversed),
       sha256_hex("remux5:" + sk + "|" + music + "|" + voice)},
      {"remux, missing stem", velmiran::remux_cache_key(source_, missing, false),
       sha256_hex("remux5:" + sk + "|voice:0:0")},
      {"remux, one stem twice", velmiran::remux_stems_key(source_, twice),
       sha256_hex("remux5:" + sk + "|" + voice + "|" + voice)},
      {"picture-only remux ignores stems", velmiran::remux_cache_key(source_, stems, true),
       sha256_hex("video-only-remux2:" + sk)},
      {"share without stems", velmiran::share_media_key(source_, {}),
       sha256_hex("share1:" + sk + "|share-h264-720-crf23-v1|")},
      {"share with stems", velmiran::share_media_key(source_, reversed),
       sha256_hex("share1:" + sk + "|share-h264-720-crf23-v1|" + music + "," + voice)},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.key), c.expected) << c.name;
  EXPECT_NE(key(velmiran::proxy_cache_key(source_, true)), sk);
}

TEST_F(Keys, Failures) {
  const auto gone = folder_ / "gone.mkv";
  for (auto result : {velmiran::source_key(gone), velmiran::proxy_cache_key(gone, true),
                      velmiran::remux_cache_key(gone, {}, true),
                      velmiran::remux_stems_key(gone, {}), velmiran::share_media_key(gone, {})}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().value, "canonicalize: No such file or directory");
  }
  // Unlike the remux key, which puts 0:0 for an absent stem, the share key fails, and its message
  // has no "canonicalize" prefix.
  const auto share = velmiran::share_media_key(
      source_, {{"voice", voice_.string()}, {"gone", (folder_ / "gone.wav").string()}});
  ASSERT_FALSE(share.ok());
  EXPECT_EQ(share.error().value, "No such file or directory");
}

}  // namespace
