/*
 * Checks which local files and relay addresses the engine accepts as media. A registry belongs to
 * one project: registering a file there gives a key, and only that project can turn the key back
 * into a path. Relay addresses are built from a port, a session and a resource name, each of which
 * can cause a refusal. The last test covers when two plan entries count as the same media.
 */
#include "audio_engine/media.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

// Registration needs a file that exists, not real sound, so one character is enough. The stream
// closes with the statement, before the path is returned.
std::filesystem::path touch(const std::filesystem::path& path) {
  std::ofstream(path) << "x";
  return path;
}

TEST(MediaRegistryTest, SameFileGivesTheSameKey) {
  testing::TempDir folder;
  const auto file = touch(folder.path() / "voice.wav");
  // The folder has to exist, since a path through sub and back up resolves only if sub is there.
  std::filesystem::create_directory(folder.path() / "sub");
  std::filesystem::create_symlink(file, folder.path() / "link.wav");
  auto registry = new_media_registry("p1");
  const auto key = register_local_media(registry, "p1", file);
  ASSERT_TRUE(key);
  // 36 characters with a 4 at index 14 is the written form of a random, version 4 UUID.
  EXPECT_EQ(key->size(), 36u);
  EXPECT_EQ((*key)[14], '4');
  for (const auto& other :
       {folder.path() / "sub" / ".." / "voice.wav", folder.path() / "link.wav"}) {
    EXPECT_EQ(*register_local_media(registry, "p1", other), *key) << other;
  }
  // What comes back is the canonical path, so links and detours are gone whichever way the file
  // was registered.
  EXPECT_EQ(*authorize_media(registry, "p1", *key), std::filesystem::canonical(file));
}

TEST(MediaRegistryTest, Refusals) {
  testing::TempDir folder;
  const auto file = touch(folder.path() / "a.wav");
  auto registry = new_media_registry("p1");
  const auto key = *register_local_media(registry, "p1", file);
  struct Case {
    const char* name;
    Result<std::string> result;
    AudioErrorCode code;
    const char* message;
  };
  // All the refusals are collected while the list is built, on a registry that already holds one
  // file. The messages are compared in full, so rewording one means changing it here too.
  const std::vector<Case> cases = {
      {"other project", register_local_media(registry, "p2", file),
       AudioErrorCode::media_unauthorized, "Ce média appartient à une autre session de projet."},
      {"missing", register_local_media(registry, "p1", folder.path() / "none.wav"),
       AudioErrorCode::decode_failed, "Le fichier audio local est introuvable."},
      {"folder", register_local_media(registry, "p1", folder.path()), AudioErrorCode::decode_failed,
       "Le fichier audio local est introuvable."},
      {"relative", register_local_media(registry, "p1", "a.wav"), AudioErrorCode::decode_failed,
       "Le fichier audio local est introuvable."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().code, c.code) << c.name;
    EXPECT_EQ(c.result.error().message, c.message) << c.name;
  }
  EXPECT_EQ(authorize_media(registry, "p2", key).error().message,
            "Ce média appartient à une autre session de projet.");
  // The key is well formed but was never given out by this registry, so the refusal comes from the
  // lookup and not from its shape.
  EXPECT_EQ(authorize_media(registry, "p1", "0f8fad5b-d9cb-469f-a165-70867728950e").error().message,
            "Ce média n’est plus autorisé pour cette session.");
}

TEST(MediaRegistryTest, HoldsAtMost4096Files) {
  testing::TempDir folder;
  auto registry = new_media_registry("p");
  for (int i = 0; i < 4'096; ++i) {
    ASSERT_TRUE(register_local_media(registry, "p", touch(folder.path() / std::to_string(i))));
  }
  const auto refused = register_local_media(registry, "p", touch(folder.path() / "last"));
  EXPECT_EQ(refused.error().message, "Trop de médias préparés dans cette session.");
  // File 17 was registered in the loop, so it is still accepted when the registry is full: the
  // limit applies to new files only.
  EXPECT_TRUE(register_local_media(registry, "p", folder.path() / "17"));
}

TEST(RelayTest, ResourceNamesAndSessions) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string session = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  struct Case {
    std::uint16_t port;
    std::string session;
    std::string resource;
    bool accepted;
  };
  // The UUID may be plain, without hyphens, in braces or as a URN, in either case. The extension
  // is stricter: at most one, in lower case, from a fixed set that leaves out .wav.
  const std::vector<Case> cases = {
      {52'000, session, uuid, true},
      {52'000, session, uuid + ".m3u8", true},
      {52'000, session, "0F8FAD5BD9CB469FA16570867728950E.ts", true},
      {52'000, session, "{" + uuid + "}.aac", true},
      {52'000, session, "URN:uuid:" + uuid + ".key", true},
      {52'000, session, uuid + ".TS", false},
      {52'000, session, uuid + ".ts.ts", false},
      {52'000, session, uuid + ".wav", false},
      {52'000, session, "playlist.m3u8", false},
      {0, session, uuid, false},
      {52'000, "not-a-uuid", uuid, false},
      {52'000, "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}", uuid, true},
  };
  for (const auto& c : cases) {
    const auto relay = relay_url(c.port, c.session, c.resource);
    EXPECT_EQ(relay.ok(), c.accepted) << c.session << " " << c.resource;
    if (!relay) {
      EXPECT_EQ(relay.error().message, "Relais audio invalide.");
    } else {
      // The expected address uses the plain session, not the one from the case, so the session in
      // braces and capitals must come out in lower case with hyphens. The resource keeps its
      // spelling.
      EXPECT_EQ(relay_url_format(*relay), "http://127.0.0.1:" + std::to_string(c.port) +
                                              "/_native_audio/" + session + "/" + c.resource);
    }
  }
}

TEST(RelayTest, SameMediaComparesInputsAndStreamNotSourceId) {
  const PlanMedia a{LocalPath("/m/a.wav"), 0.5, 1, 0, 48'000, true};
  PlanMedia b = a;
  b.source_id = 9;
  // Only the source id differs here, so two sources in a plan can count as the same media.
  EXPECT_TRUE(same_media(a, b));
  b.input = LocalPath("/m//a.wav");
  EXPECT_TRUE(same_media(a, b));  // equal as paths
  // Each change touches one field of a fresh copy, so a failure points to that field alone. A new
  // field that affects decoding needs its own entry here.
  for (auto change : std::vector<std::function<void(PlanMedia&)>>{
           [](PlanMedia& m) { m.audio_index = 1; }, [](PlanMedia& m) { m.media_start_time = 0.25; },
           [](PlanMedia& m) { m.preserve_pitch = false; },
           [](PlanMedia& m) { m.media_sample_rate = 44'100; },
           [](PlanMedia& m) {
             m.input = RelayResource{"x", {}, 1};
           }}) {
    PlanMedia c = a;
    change(c);
    EXPECT_FALSE(same_media(a, c));
  }
}

}  // namespace
}  // namespace velmiran::audio
