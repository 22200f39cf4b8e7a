#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "commands/result.hpp"

// The temporary file an export writes, and its move to the user's destination.
namespace velmiran {

enum class ExportKind { audio, video };

// A temporary export output in this user's temporary folder, removed when dropped unless kept.
class ExportTempOutput {
 public:
  ExportTempOutput(std::filesystem::path path, ExportKind kind)
      : path_(std::move(path)), kind_(kind) {}
  ExportTempOutput(ExportTempOutput&& other) noexcept;
  ExportTempOutput& operator=(ExportTempOutput&&) = delete;
  ExportTempOutput(const ExportTempOutput&) = delete;
  ~ExportTempOutput();

  const std::filesystem::path& path() const { return path_; }
  ExportKind kind() const { return kind_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  ExportKind kind_;
  bool kept_ = false;
};

// A new empty file "velmiran-audio-XXXXXX.<ext>" (or "velmiran-video-…") in this user's
// temporary folder, carrying the destination's extension so that FFmpeg picks the container
// from it. Error: "Création du fichier audio temporaire impossible : <why>" ("vidéo").
Result<ExportTempOutput> create_export_temp_file_like(const std::filesystem::path& destination,
                                                      ExportKind kind);
// The same with a given suffix (".mp4" for the video exports, whatever the destination).
Result<ExportTempOutput> create_export_temp_file(ExportKind kind, const std::string& suffix);

// Copies the finished output, 1 MiB at a time, into a hidden ".velmiran-audio-XXXXXX" beside
// the destination (with the permissions a new file of this user gets), flushes it and renames
// it onto the destination; the temporary output is then deleted. `cancel` is read before
// every block and before the rename: a cancel, or any failure while it is set, answers
// "cancelled" and deletes both copies. Any other failure keeps the temporary output and names
// it: "L'audio est prêt, mais son enregistrement dans <destination> a échoué : <why>. Vous
// pouvez récupérer le fichier complet ici : <temporary path>".
Result<Nothing> persist_export_output(ExportTempOutput output,
                                      const std::filesystem::path& destination,
                                      const std::atomic<bool>& cancel);

}  // namespace velmiran
