/*
 * Drives the take capture commands from raw chunks to finished WAV files. Chunks of a known signal
 * are appended to a capture file, then write_take_wav joins chosen ranges of it into a take, and
 * discard_take_capture removes the capture but not the takes. A take can only use samples already
 * appended, so each test that cuts one appends first. The results are read back as bytes, and the
 * takes also through FFmpeg.
 */
#include "export/take_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/child_process.hpp"
#include "support/app_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::SentInvoke;

// Sample i of the test signal: distinct values, so a sample out of place is seen.
float signal(std::uint64_t i) {
  // Values run from -0.5 to 0.499, within the range of float audio; sample 750 gives 0.25.
  return static_cast<float>(i % 1000) / 1000.0f - 0.5f;
}

// A chunk as the page sends it: header length, JSON header, room for `count` samples.
shell::Bytes with_header(const std::string& header, std::uint64_t count = 0) {
  // The length takes exactly four bytes, so it is narrowed before it is copied. A 50-byte header
  // with 128 samples makes 4 + 50 + 512 = 566 bytes.
  const auto size = static_cast<std::uint32_t>(header.size());
  shell::Bytes bytes(4 + header.size() + count * 4);
  std::memcpy(bytes.data(), &size, 4);
  std::memcpy(bytes.data() + 4, header.data(), header.size());
  return bytes;
}

shell::Bytes chunk(const std::string& capture, std::uint64_t at, std::uint64_t count) {
  const auto header = Json{{"projectId", "p1"}, {"captureId", capture}, {"at", at}}.dump();
  auto bytes = with_header(header, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The value depends on the place in the capture and not in the chunk, so a chunk sent again
    // has the same bytes. It is copied with memcpy because the header's length may leave the
    // samples unaligned for a float.
    const float value = signal(at + i);
    std::memcpy(bytes.data() + 4 + header.size() + i * 4, &value, 4);
  }
  return bytes;
}

// A missing file reads as an empty string, so the callers compare sizes or contents.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file decoded by FFmpeg as 32-bit floats, and its sample rate as ffprobe reads it.
std::vector<float> decoded(const fs::path& file) {
  std::string spawn_error;
  const auto run =
      velmiran::platform::run_to_end({testing_support::system_ffmpeg.string(), "-v", "error", "-i",
                                      file.string(), "-f", "f32le", "-"},
                                     10s, spawn_error);
  // A failed run gives few or no samples and raises no error here, so callers check the size
  // before they index.
  std::vector<float> samples(run.stdout_text.size() / 4);
  std::memcpy(samples.data(), run.stdout_text.data(), samples.size() * 4);
  return samples;
}

class TakeCapture : public ::testing::Test {
 protected:
  TakeCapture() { testing_support::clear_app_folders(app_); }

  testing_support::Answer call(const std::string& command, shell::Body body) {
    SentInvoke sent(app_, command, std::move(body));
    EXPECT_TRUE(sent.handled());
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  }

  // Appends `count` samples at `at`; answers the samples held.
  Json append(const std::string& capture, std::uint64_t at, std::uint64_t count) {
    // On failure the error text is returned as the value, so the comparison with a sample count
    // fails too.
    const auto answer = call("append_take_capture", chunk(capture, at, count));
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }

  // Each range in keep is [from, to), counted in samples of the capture, with to left out.
  testing_support::Answer write_wav(const std::string& take, Json keep) {
    return call("write_take_wav", Json{{"projectId", "p1"},
                                       {"captureId", "c1"},
                                       {"takeId", take},
                                       {"sampleRate", 48000},
                                       {"keep", std::move(keep)}});
  }

  fs::path folder() const { return app_.paths().data / "recordings" / "p1"; }

  shell::App app_{testing_support::embedded_context(), {}};
};

TEST_F(TakeCapture, ChunksLandAtTheirIndexAndResentOnesAreWrittenOnce) {
  EXPECT_EQ(append("c1", 0, 128), 128);
  // The answer is the end of the capture: 128 + 4800 = 4928. Sending the same chunk again ends at
  // the same sample, so the total does not grow.
  EXPECT_EQ(append("c1", 128, 4800), 4928);
  // The last chunk again, as after a failed answer: written over itself.
  EXPECT_EQ(append("c1", 128, 4800), 4928);
  // Sample 6000 lies past the end at 4928, and accepting it would leave a hole of 1072 samples.
  const auto skipped = call("append_take_capture", chunk("c1", 6000, 10));
  EXPECT_FALSE(skipped.ok);
  EXPECT_EQ(skipped.value, "take capture: chunk at sample 6000 but the capture holds 4928");

  const auto raw = read_file(folder() / ".captures" / "c1.f32");
  // The capture holds bare 32-bit samples without a header: 4928 × 4 = 19,712 bytes.
  ASSERT_EQ(raw.size(), 4928u * 4);
  for (std::uint64_t i = 0; i < 4928; ++i) {
    float value;
    std::memcpy(&value, raw.data() + i * 4, 4);
    ASSERT_EQ(value, signal(i)) << i;
  }
}

TEST_F(TakeCapture, TakesAreCutFromTheCaptureAsFloatWavs) {
  append("c1", 0, 48000);
  // A stall from 10,000 to 12,000 cut out of the first take; the second is a plain window.
  auto first = write_wav("t1", {{0, 10000}, {12000, 20000}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, (folder() / "t1.wav").string());
  const auto second = write_wav("t2", {{30000, 48000}});
  ASSERT_TRUE(second.ok) << second.value;

  const auto bytes = read_file(folder() / "t1.wav");
  ASSERT_EQ(bytes.size(), 56u + 18000 * 4);
  EXPECT_EQ(bytes.substr(0, 56), velmiran::take_wav_header(18000, 48000));
  const auto header = velmiran::take_wav_header(18000, 48000);
  std::uint32_t riff_size, rate, fact, data_size;
  std::memcpy(&riff_size, header.data() + 4, 4);
  std::memcpy(&rate, header.data() + 24, 4);
  std::memcpy(&fact, header.data() + 44, 4);
  std::memcpy(&data_size, header.data() + 52, 4);
  // The space belongs to the four-character id "fmt ". The numbers copied above sit between these
  // ids, at fixed offsets in the 56-byte header.
  EXPECT_EQ(header.substr(0, 4) + header.substr(8, 8) + header.substr(36, 4) + header.substr(48, 4),
            "RIFFWAVEfmt factdata");
  // The RIFF size leaves out its own first 8 bytes: 72,056 - 8 = 72,048.
  EXPECT_EQ(riff_size, 48u + 72000);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(fact, 18000u);
  EXPECT_EQ(data_size, 72000u);

  // FFmpeg reads the header by itself, so this checks more than the header's agreement with its
  // own writer. Floats stay floats, hence the exact comparisons.
  const auto samples = decoded(folder() / "t1.wav");
  ASSERT_EQ(samples.size(), 18000u);
  EXPECT_EQ(samples[9999], signal(9999));
  EXPECT_EQ(samples[10000], signal(12000));
  EXPECT_EQ(samples[17999], signal(19999));
  const auto window = decoded(folder() / "t2.wav");
  ASSERT_EQ(window.size(), 18000u);
  EXPECT_EQ(window[0], signal(30000));

  // Discarding the capture leaves the takes; a second discard has nothing to do.
  for (int i = 0; i < 2; ++i) {
    const auto discarded =
        call("discard_take_capture", Json{{"projectId", "p1"}, {"captureId", "c1"}});
    EXPECT_TRUE(discarded.ok) << discarded.value;
  }
  EXPECT_FALSE(fs::exists(folder() / ".captures" / "c1.f32"));
  EXPECT_TRUE(fs::exists(folder() / "t1.wav"));
}

TEST_F(TakeCapture, BadRequestsWriteNothing) {
  append("c1", 0, 1000);
  // The append above has already made the folder, which an ofstream would not do. The old content
  // shows later whether a refused request touched the file.
  std::ofstream(folder() / "t1.wav") << "older take";
  // In order: an end one past the last sample, a range that runs backwards, three numbers instead
  // of two, and an id that would leave the project's folder.
  const struct {
    const char* take;
    Json keep;
    const char* error;
  } cases[] = {
      {"t1", {{0, 1001}}, "take range 0–1001 outside the capture of 1000 samples"},
      {"t1", {{500, 400}}, "take range 500–400 outside the capture of 1000 samples"},
      {"t1", {{0, 10, 20}}, "keep: ranges are [from, to]"},
      {"../t1", {{0, 10}}, "invalid take id: ../t1"},
  };
  for (const auto& c : cases) {
    const auto answer = write_wav(c.take, c.keep);
    EXPECT_FALSE(answer.ok) << c.take;
    EXPECT_EQ(answer.value, c.error);
  }
  EXPECT_EQ(read_file(folder() / "t1.wav"), "older take");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".captures", "t1.wav"})) << "no temporary file stays";

  for (const auto& [project, capture] :
       {std::pair{"..", "c1"}, std::pair{"p1", "../c1"}, std::pair{"p1", "a/b"}}) {
    // The index is 0, where a new capture may begin, so it cannot be the reason for the refusal.
    const auto header = Json{{"projectId", project}, {"captureId", capture}, {"at", 0}}.dump();
    EXPECT_FALSE(call("append_take_capture", with_header(header)).ok) << project << " " << capture;
  }
  // A late chunk of a capture already discarded does not bring its file back.
  EXPECT_FALSE(call("append_take_capture", chunk("gone", 128, 128)).ok);
  // This capture holds nothing, so a chunk at 128 is past its end, and the refusal must not leave
  // even an empty file.
  EXPECT_FALSE(fs::exists(folder() / ".captures" / "gone.f32"));

  const auto json_body = call("append_take_capture", Json::object());
  EXPECT_EQ(json_body.value, "Données binaires de prise attendues");
}

TEST_F(TakeCapture, MalformedChunkHeadersAreRefused) {
  // The first three are not JSON objects. Each of the others spoils one field: missing, of the
  // wrong type, negative or fractional.
  const char* headers[] = {
      "not json",
      "[]",
      R"("p1")",
      R"({"captureId": "c1", "at": 0})",
      R"({"projectId": "p1", "captureId": 7, "at": 0})",
      R"({"projectId": "p1", "captureId": "c1"})",
      R"({"projectId": "p1", "captureId": "c1", "at": -1})",
      R"({"projectId": "p1", "captureId": "c1", "at": 1.5})",
      R"({"projectId": "p1", "captureId": "c1", "at": "0"})",
  };
  for (const auto* header : headers) {
    // Four samples follow each header, so a lack of audio cannot be what is refused.
    const auto answer = call("append_take_capture", with_header(header, 4));
    EXPECT_FALSE(answer.ok) << header;
    EXPECT_EQ(answer.value, "take chunk: header needs projectId, captureId and at") << header;
  }
  EXPECT_FALSE(fs::exists(folder() / ".captures")) << "no capture was started";
}

}  // namespace
