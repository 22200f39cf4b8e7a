#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/json.hpp"

// Long exports rendered in chunks, then joined without re-encoding.
namespace velmiran {

struct ChunkDir {
  std::string dir;
  std::vector<std::string> paths;  // chunk_000.mp4 … in chunk order, not created
};
shell::Json encode(const ChunkDir& chunks);

// A new "velmiran-chunks-{ms}-XXXXXX" folder in the private temporary root.
Result<ChunkDir> prepare_chunk_dir(std::uint32_t chunk_count);

// The canonical folder when `dir` is a "velmiran-chunks-" or "velmiran-share-" folder directly
// inside `temp_root`; none when it does not exist; else "Chemin refusé : {dir}".
Result<std::optional<std::filesystem::path>> validate_chunk_dir(
    const std::string& dir, const std::filesystem::path& temp_root);
Result<Nothing> cleanup_chunk_dir(const std::string& dir);

// The concat demuxer's list: "file '<path>'" lines, each ' written '\''.
std::string concat_list(const std::vector<std::string>& chunk_paths);
// Joins the chunks into `output_path` by stream copy.
Result<Nothing> concat_chunks(const std::vector<std::string>& chunk_paths,
                              const std::string& output_path, const std::filesystem::path& ffmpeg);

}  // namespace velmiran
