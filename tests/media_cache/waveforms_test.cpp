/*
 * Checks the waveform cache at three levels: the base64 text that carries peaks, the binary file
 * format, and the commands that save, describe, read and delete cache files. The format tests call
 * the encoder and the readers directly on strings, and the command tests send JSON to an app and
 * then look at the files in its cache folder. Both levels share one payload, `two_tiles`, and its
 * expected bytes, `golden`, so a change of format shows up in both. The damaged inputs are built
 * by cutting or patching `golden` at fixed offsets, so those offsets must move with the layout.
 */
#include "media_cache/waveforms.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "support/app_support.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::SentInvoke;
using Tiles = std::vector<std::optional<std::string>>;

// Takes ints so that values above 0x7f can be listed without a narrowing error, and appends them
// one by one so that zero bytes stay in the string instead of ending it.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with `golden` fails
// rather than throws.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two tiles: one of the peaks 1.0 and −0.5, one empty.
const velmiran::WaveformCachePayload two_tiles{"a.mp4", 30, 500, {"AACAPwAAAL8=", ""}};

// The encoded form of `two_tiles`, 50 bytes long. The tests below rely on these positions: version
// at 4, path length at 17, path at 21, table of tile lengths at 26, and a trailer in the last 8
// bytes.
const std::string golden =
    bytes({0x52, 0x59, 0x57, 0x56, 0x01, 0x02, 0,    0,    0,    0xf4, 0x01, 0,    0,
           0x1e, 0,    0,    0,    0x05, 0,    0,    0,    0x61, 0x2e, 0x6d, 0x70, 0x34,
           0x02, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x80, 0x3f, 0,
           0,    0,    0xbf, 0x52, 0x59, 0x57, 0x56, 0x67, 0x72, 0x64, 0x32});

// Encoding uses the standard alphabet with "+" and "/". Decoding accepts a single spelling of each
// byte string, so it refuses line breaks, spaces, missing padding and unused bits that are not
// zero. In "Zh==" the "h" has the value 33, binary 100001, and its low four bits belong to no
// byte; "Zg==" has 32 there and is accepted.
TEST(Base64, EncodesWithPaddingAndDecodesOnlyCanonicalText) {
  EXPECT_EQ(velmiran::base64_encode(""), "");
  EXPECT_EQ(velmiran::base64_encode("f"), "Zg==");
  EXPECT_EQ(velmiran::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(velmiran::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(velmiran::base64_encode(bytes({0xfb, 0xff})), "+/8=");

  // The error texts are compared whole. Symbols are named by their decimal byte value, so 10 is a
  // line feed and 61 is "=", and offsets count from 0 in the encoded text.
  const struct {
    const char* text;
    const char* decoded;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"", "", nullptr},
      {"Zg==", "f", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zm9vYmFy", "foobar", nullptr},
      {"Zm9v\nYmFy", nullptr, "Invalid symbol 10, offset 4."},
      {"Zm9v YmFy", nullptr, "Invalid symbol 32, offset 4."},
      {"Zg=a", nullptr, "Invalid symbol 61, offset 2."},
      {"Zm9vY", nullptr, "Invalid input length: 5"},
      {"Zg", nullptr, "Invalid padding"},
      {"Zg=", nullptr, "Invalid padding"},
      // A "=" before the last quad, or in its first two places, is a stray symbol.
      {"Zm8==", nullptr, "Invalid symbol 61, offset 3."},
      {"Zg==Zg==", nullptr, "Invalid symbol 61, offset 2."},
      {"A===", nullptr, "Invalid symbol 61, offset 1."},
      {"====", nullptr, "Invalid symbol 61, offset 0."},
      {"Zm9v=", nullptr, "Invalid symbol 61, offset 4."},
      {"Zm9vYmFy====", nullptr, "Invalid symbol 61, offset 8."},
      // A stray byte ending a text one past a quad is named before an earlier one.
      {"!m9vYmFy\n", nullptr, "Invalid symbol 10, offset 8."},
      {"!m9vYmFy", nullptr, "Invalid symbol 33, offset 0."},
      {"Zh==", nullptr, "Invalid last symbol 104, offset 1."},
      {"Zm9=", nullptr, "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = velmiran::base64_decode(c.text);
    // A null `decoded` marks a refusal. ASSERT is used before `value()` or `error()` is read, so
    // the test stops instead of asking a result for the side it doesn't hold.
    if (c.decoded) {
      ASSERT_TRUE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.value(), c.decoded);
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.error().value, c.error) << c.text;
    }
  }
}

// Compares the writer with fixed bytes and then reads those same bytes back, so a matching mistake
// in writer and reader cannot go unnoticed as it could in a plain round trip.
TEST(WaveformCacheFormat, WritesTheFileByteForByte) {
  auto file = velmiran::encode_waveform_cache(two_tiles);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), golden);

  auto header = velmiran::read_waveform_header(golden);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header.value().source_path, "a.mp4");
  EXPECT_EQ(header.value().tile_duration, 30u);
  EXPECT_EQ(header.value().peaks_per_sec, 500u);
  EXPECT_EQ(header.value().total_tiles, 2u);
  EXPECT_TRUE(header.value().fixed_grid);
  // The table starts right after the path: 21 bytes of fixed header plus the 5 bytes of "a.mp4"
  // make 26.
  EXPECT_EQ(header.value().table_offset, 26u);

  // Answers come in the order of the request, repeats included. Tile 1 exists but is empty and
  // gives an empty text, while index 5 is past the two tiles and gives no value; callers must keep
  // the two apart.
  auto tiles = velmiran::read_waveform_tiles(golden, {1, 0, 1, 5});
  ASSERT_TRUE(tiles.ok());
  EXPECT_EQ(tiles.value(), (Tiles{"", "AACAPwAAAL8=", "", std::nullopt}));
}

TEST(WaveformCacheFormat, EmptyPayloadAndMissingTrailer) {
  auto empty = velmiran::encode_waveform_cache({"/films/é.mkv", 30, 500, {}});
  ASSERT_TRUE(empty.ok());
  // With no tiles the file is the 21 bytes of fixed header, the path and the 8 bytes of trailer,
  // hence 29. The path counts in UTF-8 bytes, so "é" adds two.
  EXPECT_EQ(empty.value().size(), 29u + std::string("/films/é.mkv").size());
  auto none = velmiran::read_waveform_tiles(empty.value(), {0, 1});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), (Tiles{std::nullopt, std::nullopt}));

  // Cutting the last 8 bytes removes the trailer. Such a file is still readable, and the only
  // difference reported is that `fixed_grid` becomes false.
  const auto untrailed = golden.substr(0, golden.size() - 8);
  auto header = velmiran::read_waveform_header(untrailed);
  ASSERT_TRUE(header.ok());
  EXPECT_FALSE(header.value().fixed_grid);
  EXPECT_EQ(velmiran::read_waveform_tiles(untrailed, {0}).value(), Tiles{"AACAPwAAAL8="});

  // An empty request never reads the buffer.
  auto nothing = velmiran::read_waveform_tiles("", {});
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.value().empty());
}

// Uses tiles of different sizes, since a wrong sum of the preceding lengths would give the text of
// another tile or a shifted one.
TEST(WaveformCacheFormat, RoundTripOfManyTilesKeepsEveryText) {
  velmiran::WaveformCachePayload payload{"/v.mp4", 30, 500, {}};
  for (int t = 0; t < 7; ++t) {
    std::string peaks;
    // The byte count is a multiple of 4, which the encoder demands: tile 0 has 4 bytes, tile 1 has
    // 16 and tile 6 has 76.
    for (int p = 0; p < 4 * (t * 3 + 1); ++p) peaks += static_cast<char>(p * 7 + t);
    payload.tiles.push_back(velmiran::base64_encode(peaks));
  }
  auto file = velmiran::encode_waveform_cache(payload);
  ASSERT_TRUE(file.ok());
  // Asks out of order, twice for tile 2, and for index 7, the first one past the seven tiles.
  auto tiles = velmiran::read_waveform_tiles(file.value(), {6, 2, 0, 2, 7});
  ASSERT_TRUE(tiles.ok());
  EXPECT_EQ(tiles.value(), (Tiles{payload.tiles[6], payload.tiles[2], payload.tiles[0],
                                  payload.tiles[2], std::nullopt}));
}

// The header reader and the tile reader must refuse a file with the same text, so each case goes
// through both.
TEST(WaveformCacheFormat, DamagedFilesAreRefusedWithTheirReason) {
  std::string bad_version = golden;
  bad_version[4] = 2;
  std::string bad_utf8 = golden;
  // Offset 21 is the first byte of the path. 0xe9 opens a longer UTF-8 sequence that "." cannot
  // continue, so the error names one bad byte at index 0 of the path, not of the file.
  bad_utf8[21] = static_cast<char>(0xe9);  // "é" in Latin-1, then "."
  // Keeps the first four path bytes, "a.mp", and ends with 0xc3, which opens a two-byte sequence
  // that never finishes. The path is still 5 bytes long, so the length check passes and the UTF-8
  // check is the one that fails, at index 4.
  std::string incomplete = golden.substr(0, 21) + golden.substr(21, 4) + "\xc3";
  incomplete[17] = 5;
  // Announces a path of 100 bytes and ends where the path should begin, so the error gives offset
  // 21, the start of the field that did not fit.
  std::string long_source = golden.substr(0, 21);
  long_source[17] = 100;
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {"RYW", "unexpected EOF at offset 0"},
      {"RYWV", "unexpected EOF at offset 4"},
      {golden.substr(0, 20), "unexpected EOF at offset 17"},
      {golden.substr(0, 8), "unexpected EOF at offset 5"},
      {long_source, "unexpected EOF at offset 21"},
      {"RYWX" + golden.substr(4), "invalid magic: expected RYWV, got RYWX"},
      {"\xffYWV" + golden.substr(4), "invalid magic: expected RYWV, got <invalid utf8>"},
      {bad_version, "unsupported version: 2"},
      {bad_utf8, "source_path utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {incomplete, "source_path utf8: incomplete utf-8 byte sequence from index 4"},
  };
  // Offsets in the EOF errors are those of the field being read, not of the end of the data: 20
  // bytes stop inside the path length, which starts at 17.
  for (const auto& c : cases) {
    auto header = velmiran::read_waveform_header(c.file);
    ASSERT_FALSE(header.ok()) << c.error;
    EXPECT_EQ(header.error().value, c.error);
    auto tiles = velmiran::read_waveform_tiles(c.file, {0});
    ASSERT_FALSE(tiles.ok()) << c.error;
    EXPECT_EQ(tiles.error().value, c.error);
  }

  // The table and every tile are bounded, requested or not.
  EXPECT_EQ(velmiran::read_waveform_tiles(golden.substr(0, 28), {0}).error().value,
            "unexpected EOF reading tile_lengths");
  // Tile 0 holds 4 bytes and tile 1 holds 8. The cut drops the trailer and one byte more, so only
  // tile 1 is short, yet a request for tile 0 alone is refused too.
  auto short_last = velmiran::encode_waveform_cache({"a", 30, 500, {"AAAAAA==", "AACAPwAAAL8="}});
  ASSERT_TRUE(short_last.ok());
  const auto cut = short_last.value().substr(0, short_last.value().size() - 8 - 1);
  EXPECT_EQ(velmiran::read_waveform_tiles(cut, {0}).error().value,
            "unexpected EOF reading tile 1 peaks");
}

// A peak takes 4 bytes. "AAAAAAAA" is valid base64 but decodes to 6 bytes, so it is refused for
// its length, whereas "AAAAAA" is refused earlier because its padding is missing. The message
// names the index of the offending tile.
TEST(WaveformCacheFormat, TilesThatAreNotPeaksAreRefused) {
  const struct {
    std::vector<std::string> tiles;
    const char* error;
  } cases[] = {
      {{"AAAAAAAA"}, "tile 0 byte length 6 not multiple of 4"},
      {{"AAAAAA==", "AAAAAAAA"}, "tile 1 byte length 6 not multiple of 4"},
      {{"AAAAAA"}, "tile 0 base64 decode: Invalid padding"},
      {{"", "AAAA\nAAAA"}, "tile 1 base64 decode: Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) {
    auto file = velmiran::encode_waveform_cache({"a", 30, 500, c.tiles});
    ASSERT_FALSE(file.ok()) << c.error;
    EXPECT_EQ(file.error().value, c.error);
  }
}

// Runs the commands through an app. gtest builds a new fixture for each test, but files on disk
// outlive it, so the folders are cleared at construction.
class WaveformCacheCommands : public ::testing::Test {
 protected:
  WaveformCacheCommands() { testing_support::clear_app_folders(app_); }

  // Sends one command and waits for its answer. If none comes, the caller gets a failed answer
  // with the text "no answer", so the later checks fail with a readable reason.
  testing_support::Answer call(const std::string& command, Json args) {
    SentInvoke sent(app_, command, std::move(args));
    EXPECT_TRUE(sent.handled());
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  }
  // Only computes the path and creates nothing; tests that place their own files there must create
  // the folder first.
  fs::path folder() const { return app_.paths().cache / "waveforms"; }

  shell::App app_{testing_support::embedded_context(), {}};
};

Json payload_json(const velmiran::WaveformCachePayload& payload) {
  return Json{{"sourcePath", payload.source_path},
              {"tileDuration", payload.tile_duration},
              {"peaksPerSec", payload.peaks_per_sec},
              {"tiles", payload.tiles}};
}

// Only the exact text "voice" selects the voice file. "Voice" with a capital, "mix" and an absent
// kind lead to the plain name.
TEST_F(WaveformCacheCommands, KindsChooseTheFileAndInfoReadsItBack) {
  const struct {
    Json kind;  // null: absent
    const char* file;
  } cases[] = {
      {Json(), "p1.waveform"}, {"mix", "p1.waveform"},         {"Voice", "p1.waveform"},
      {"", "p1.waveform"},     {"voice", "p1.voice.waveform"},
  };
  for (const auto& c : cases) {
    // Without this, the file of an earlier case could satisfy a later one, and the count of one
    // entry after the loop would be wrong.
    testing_support::clear_app_folders(app_);
    Json args{{"projectId", "p1"}, {"payload", payload_json(two_tiles)}};
    if (!c.kind.is_null()) args["kind"] = c.kind;
    const auto saved = call("save_waveform_cache", args);
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, Json());
    EXPECT_EQ(read_file(folder() / c.file), golden) << c.kind;

    // The same arguments go on to the reading commands, so the kind that chose the file for
    // writing must choose it again for reading.
    args.erase("payload");
    const auto info = call("get_waveform_cache_info", args);
    ASSERT_TRUE(info.ok);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(info.value.dump(), R"({"sourcePath":"a.mp4","tileDuration":30,"peaksPerSec":500,)"
                                 R"("totalTiles":2,"fixedGrid":true})");
    args["tileIndices"] = {1, 0, 9};
    const auto tiles = call("get_waveform_tiles", args);
    ASSERT_TRUE(tiles.ok);
    EXPECT_EQ(tiles.value, Json::parse(R"({"tiles": ["", "AACAPwAAAL8=", null]})"));
  }
  // Nothing but the file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

// A payload may also be a plain array, matched by position: path, tile duration, peaks per second,
// tiles. It must produce the same file as the object form, and three or five elements are refused.
TEST_F(WaveformCacheCommands, PayloadAsAnArrayInFieldOrder) {
  const auto saved = call(
      "save_waveform_cache",
      {{"projectId", "p"}, {"payload", Json::array({"a.mp4", 30, 500, {"AACAPwAAAL8=", ""}})}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(read_file(folder() / "p.waveform"), golden);

  const struct {
    Json payload;
    const char* reason;
  } refused[] = {
      {Json::array({"a.mp4", 30, 500}),
       "invalid length 3, expected struct WaveformCachePayload with 4 elements"},
      {Json::array({"a.mp4", 30, 500, Json::array(), 1}),
       "invalid length 5, expected fewer elements in array"},
      {Json::array({"a.mp4", 30.5, 500, Json::array()}),
       "invalid type: floating point `30.5`, expected u32"},
  };
  for (const auto& r : refused) {
    const auto answer = call("save_waveform_cache", {{"projectId", "p"}, {"payload", r.payload}});
    EXPECT_EQ(answer.value, std::string("invalid args `payload` for command "
                                        "`save_waveform_cache`: ") +
                                r.reason);
  }
}

TEST_F(WaveformCacheCommands, MissingDamagedAndRefusedFiles) {
  // No file, or a folder or a FIFO in its place: no info, and the tiles cannot be read (a FIFO
  // once held the reader forever).
  fs::create_directories(folder() / "dir.waveform");
  // The return value is asserted because without a real FIFO the "fifo" case would only repeat the
  // "absent" one.
  ASSERT_EQ(::mkfifo((folder() / "fifo.waveform").c_str(), 0600), 0);
  for (const auto* id : {"absent", "dir", "fifo"}) {
    const auto info = call("get_waveform_cache_info", {{"projectId", id}});
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.value, Json()) << id;
    const auto tiles = call("get_waveform_tiles", {{"projectId", id}, {"tileIndices", {0}}});
    EXPECT_FALSE(tiles.ok);
    EXPECT_TRUE(tiles.value.get<std::string>().starts_with("read waveform cache: ")) << tiles.value;
  }

  // A wrong magic: no info (the reason goes to the log), the tiles answer the reason,
  // an empty request still succeeds.
  std::ofstream(folder() / "bad.waveform", std::ios::binary) << "RYWX" << golden.substr(4);
  // Capture has to begin before the command runs, or the line about the corrupt header would be
  // missed.
  const log_test::CapturedLog log;
  const auto info = call("get_waveform_cache_info", {{"projectId", "bad"}});
  const auto logged = log.messages("velmiran::waveform_cache");
  EXPECT_EQ(info.value, Json());
  EXPECT_NE(logged.find(
                "[waveform_cache] corrupt header for bad: invalid magic: expected RYWV, got RYWX"),
            std::string::npos)
      << logged;
  const auto tiles = call("get_waveform_tiles", {{"projectId", "bad"}, {"tileIndices", {0}}});
  EXPECT_EQ(tiles.value, "invalid magic: expected RYWV, got RYWX");
  const auto none =
      call("get_waveform_tiles", {{"projectId", "bad"}, {"tileIndices", Json::array()}});
  EXPECT_EQ(none.value, Json::parse(R"({"tiles": []})"));

  // A refused payload leaves the earlier file as it was.
  ASSERT_TRUE(
      call("save_waveform_cache", {{"projectId", "p"}, {"payload", payload_json(two_tiles)}}).ok);
  // A copy of the good payload with a 6-byte second tile. The encoder refuses it, and the
  // comparison with `golden` afterwards shows that the saved file was not touched.
  auto broken = two_tiles;
  broken.tiles[1] = "AAAAAAAA";
  const auto refused =
      call("save_waveform_cache", {{"projectId", "p"}, {"payload", payload_json(broken)}});
  EXPECT_EQ(refused.value, "tile 1 byte length 6 not multiple of 4");
  EXPECT_EQ(read_file(folder() / "p.waveform"), golden);
}

TEST_F(WaveformCacheCommands, AFailedWriteLeavesNoPartialFile) {
  // A folder where the file goes: the new bytes cannot replace it, and no temporary file stays.
  fs::create_directories(folder() / "p.waveform" / "inside");
  const auto failed =
      call("save_waveform_cache", {{"projectId", "p"}, {"payload", payload_json(two_tiles)}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "write waveform cache: Is a directory");
  // Counts the entries of the cache folder: the blocking directory itself must be the only one, so
  // a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(folder() / "p.waveform" / "inside"));
}

// Each bad id is tried with each command. The arguments are the union of what the four commands
// take, so the id is the only thing wrong, and ".." is refused even inside a name, as in "x..y".
TEST_F(WaveformCacheCommands, InvalidIdsTouchNothing) {
  for (const auto* id : {"", "a/b", "a\\b", "c:d", "x..y", ".."}) {
    for (const auto* command : {"save_waveform_cache", "get_waveform_cache_info",
                                "get_waveform_tiles", "delete_waveform_cache"}) {
      const auto answer = call(
          command, {{"projectId", id}, {"payload", payload_json(two_tiles)}, {"tileIndices", {0}}});
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.value, std::string("invalid project_id: ") + id) << command;
    }
  }
  // Holds only because the fixture cleared the folders and no command, not even the save, created
  // the folder before checking the id.
  EXPECT_FALSE(fs::exists(folder()));
}

// The delete command is called without a kind and must remove both files in one call.
TEST_F(WaveformCacheCommands, DeleteRemovesBothKinds) {
  for (const auto* kind : {"mix", "voice"}) {
    ASSERT_TRUE(call("save_waveform_cache",
                     {{"projectId", "p"}, {"payload", payload_json(two_tiles)}, {"kind", kind}})
                    .ok);
  }
  EXPECT_EQ(call("delete_waveform_cache", {{"projectId", "p"}}).value, Json());
  EXPECT_FALSE(fs::exists(folder() / "p.waveform"));
  EXPECT_FALSE(fs::exists(folder() / "p.voice.waveform"));

  // The voice file goes even without a mix file; nothing at all is no error.
  ASSERT_TRUE(call("save_waveform_cache",
                   {{"projectId", "p"}, {"payload", payload_json(two_tiles)}, {"kind", "voice"}})
                  .ok);
  EXPECT_EQ(call("delete_waveform_cache", {{"projectId", "p"}}).value, Json());
  EXPECT_FALSE(fs::exists(folder() / "p.voice.waveform"));
  EXPECT_EQ(call("delete_waveform_cache", {{"projectId", "p"}}).value, Json());
}

}  // namespace
