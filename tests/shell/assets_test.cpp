/*
 * Checks that UI files packed into one blob can be found by path and decoded back to their exact
 * bytes. Each test packs plain sources in memory, asks find for an entry and passes that entry to
 * read, which yields nothing when the packed data and the declared size disagree. The corruption
 * cases change entry 1 and then look up "/a.js", so they depend on the order of the sample files.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/packed_ui.hpp"

namespace {

using testing_support::PackedUi;
using testing_support::SourceFile;

std::vector<SourceFile> sample_files() {
  std::string binary;
  // Keeping the low byte of i * 7 runs through all 256 values twice, as 7 is odd; i = 37 gives
  // 259, stored as 3. Zero bytes and bytes above 127 are thus covered.
  for (int i = 0; i < 512; ++i) binary += static_cast<char>(i * 7);
  return {
      {"/index.html", "text/html; charset=utf-8", "<!doctype html><html><head></head></html>"},
      {"/a.js", "text/javascript; charset=utf-8", "export const a = 1;\n"},
      {"/_app/immutable/assets/x.css", "text/css; charset=utf-8", "body{color:red}"},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
      {"/bin.dat", "application/octet-stream", binary},
      {"/caf\xc3\xa9.svg", "image/svg+xml", "<svg/>"},
  };
}

TEST(Fnv1a, MatchesReferenceVectors) {
  const struct {
    const char* text;
    std::uint32_t hash;
  } cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
  // A seed of 0 yields the standard FNV-1a results, including the usual starting value for empty
  // text.
  for (const auto& c : cases) EXPECT_EQ(shell::fnv1a(0, c.text), c.hash) << c.text;
}

TEST(EmbeddedAssets, FindsEveryFileAndDecodesItsBytes) {
  const auto sources = sample_files();
  const PackedUi ui(sources);
  for (const auto& source : sources) {
    const auto* file = ui.assets().find(source.path);
    ASSERT_NE(file, nullptr) << source.path;
    EXPECT_EQ(file->path, source.path);
    EXPECT_EQ(file->mime, source.mime);
    EXPECT_EQ(ui.assets().read(*file), source.bytes) << source.path;
  }
}

TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
  const PackedUi ui(sample_files());
  // Lookup is by exact path: no default page, case folding, trailing slash or query string is
  // accepted.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                           "/a.js?v=1", "/_app/immutable/assets", "/nope"}) {
    EXPECT_EQ(ui.assets().find(path), nullptr) << path;
  }
  const PackedUi none({});
  EXPECT_EQ(none.assets().find("/index.html"), nullptr);
}

TEST(EmbeddedAssets, CorruptFilesReadAsNothing) {
  const struct {
    const char* name;
    std::function<void(PackedUi&)> corrupt;
  } cases[] = {
      {"packed bytes overwritten",
       [](PackedUi& ui) {
         auto& file = ui.files()[1];
         for (std::uint32_t i = 0; i < file.packed_size; ++i) ui.blob()[file.offset + i] = '\xff';
       }},
      {"packed stream cut short", [](PackedUi& ui) { ui.files()[1].packed_size /= 2; }},
      {"declared size too large", [](PackedUi& ui) { ui.files()[1].size += 1; }},
      {"declared size too small", [](PackedUi& ui) { ui.files()[1].size -= 1; }},
  };
  for (const auto& c : cases) {
    // A fresh pack for each case keeps one corruption from hiding another.
    PackedUi ui(sample_files());
    c.corrupt(ui);
    const auto* file = ui.assets().find("/a.js");
    // The path is untouched, so the entry is still found and only reading it fails.
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(ui.assets().read(*file), std::nullopt) << c.name;
  }
}

TEST(EmbeddedAssets, InlineDigestsArePerPage) {
  const PackedUi ui(sample_files(), {"js"}, {{"/index.html", {"one", "two"}}});
  const auto digests = ui.assets().inline_digests("/index.html");
  EXPECT_EQ(std::vector<std::string_view>(digests.begin(), digests.end()),
            (std::vector<std::string_view>{"one", "two"}));
  // A page that is not packed and a packed file without digests both give an empty list.
  EXPECT_TRUE(ui.assets().inline_digests("/other.html").empty());
  EXPECT_TRUE(ui.assets().inline_digests("/a.js").empty());
}

}  // namespace
