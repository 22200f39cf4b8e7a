// Temporary export outputs and their storing at the destination.

#include "export/export_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "export/export_test_support.hpp"

namespace velmiran {
namespace {

class ExportOutputTest : public export_test::PrivateTempTest {
 protected:
  // EXPECT_TRUE is used because ASSERT_TRUE cannot return early from a function that returns a
  // value. The stream is an unnamed temporary, so it is flushed and closed at the end of its
  // statement, before the output is handed on.
  ExportTempOutput output_with(const std::string& bytes, const std::string& suffix = ".mp4") {
    auto output = create_export_temp_file(ExportKind::video, suffix);
    EXPECT_TRUE(output.ok());
    std::ofstream(output.value().path(), std::ios::binary) << bytes;
    return std::move(output.value());
  }
};

// The mask drops the file type bits that st_mode also carries. The zeroed struct makes a path that
// cannot be read give 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST_F(ExportOutputTest, StoredFileReplacesTheDestinationWithUserPermissions) {
  auto output = output_with(std::string(3 << 20, 'v'));
  // Copied now, because the output is moved into persist_export_output below.
  const auto temp = output.path();
  EXPECT_EQ(temp.filename().string().rfind("velmiran-video-", 0), 0u);
  EXPECT_EQ(temp.extension(), ".mp4");
  EXPECT_EQ(mode_of(temp), 0600u);  // others cannot read a render in progress
  const auto destination = tmp_.path() / "final.mp4";
  std::ofstream(destination) << "old";
  // With mask 027 a file made as 0666 ends as 0640, the mode expected below, and not the 0600 of
  // the temporary file. The mask belongs to the whole process, so it is put back after the call.
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(persist_export_output(std::move(output), destination, *lowered_flag()).ok());
  ::umask(old_mask);
  EXPECT_EQ(std::filesystem::file_size(destination), 3u << 20);
  EXPECT_EQ(mode_of(destination), 0640u);
  EXPECT_FALSE(std::filesystem::exists(temp));
  // No working file may stay beside the destination. Searching backwards from position 0 matches
  // only at the start of a name.
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".velmiran-", 0), 0u);
  }
}

TEST_F(ExportOutputTest, CancelAndFailureLeaveTheDestinationAlone) {
  const auto destination = tmp_.path() / "keep.mp4";
  std::ofstream(destination) << "old";
  auto cancelled = output_with("new");
  const auto cancelled_temp = cancelled.path();
  auto raised = lowered_flag();
  raised->store(true);
  EXPECT_EQ(persist_export_output(std::move(cancelled), destination, *raised).error().value,
            "cancelled");
  EXPECT_FALSE(std::filesystem::exists(cancelled_temp));

  auto failed = output_with("new");
  const auto kept = failed.path();
  // The parent folder is not created, so the storing fails. Unlike a cancel, this keeps the
  // finished render and names its path.
  const auto nowhere = tmp_.path() / "missing" / "out.mp4";
  const auto text = persist_export_output(std::move(failed), nowhere, *lowered_flag())
                        .error()
                        .value.get<std::string>();
  EXPECT_EQ(text, "La vidéo est prête, mais son enregistrement dans " + nowhere.string() +
                      " a échoué : Fichier ou dossier introuvable. Vous pouvez récupérer le "
                      "fichier "
                      "complet ici : " +
                      kept.string());
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::ifstream old(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");

  auto like = create_export_temp_file_like("take.WAV", ExportKind::audio);
  EXPECT_EQ(like.value().path().extension(), ".WAV");
  EXPECT_EQ(like.value().path().filename().string().rfind("velmiran-audio-", 0), 0u);
  auto hidden = create_export_temp_file_like("/x/.hidden", ExportKind::audio);
  // A name whose only dot comes first has no extension, so the result is 15 prefix characters plus
  // 6, 21 in all.
  EXPECT_EQ(hidden.value().path().filename().string().size(),
            std::string("velmiran-audio-").size() + 6);
}

}  // namespace
}  // namespace velmiran
