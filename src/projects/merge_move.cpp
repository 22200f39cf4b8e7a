/*
 * Moves files and folder trees without overwriting what already stands at the target. merge_move
 * decides for one entry: rename it, merge it as a folder, drop it as a duplicate or record it as a
 * collision. merge_folders calls it back for each child, so the same decision applies at every
 * depth. When a rename would cross volumes, copy_then_remove does the work instead. Collisions are
 * not errors: they gather in the caller's vector, which has to be read after a successful return.
 */
#include "projects/merge_move.hpp"

#include <cstdio>
#include <fstream>
#include <vector>

#include "log/file.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunk_size = 64 * 1024;

bool exists_here(const fs::path& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as occupying the name and
  // is not replaced by a rename.
  return fs::exists(fs::symlink_status(path, ignored));
}

// A link is never followed: moving what it leads to would empty a folder outside the legacy
// roots. It stays where it is, and goes with the legacy folder, its target untouched.
bool left_as_link(const fs::path& source) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(source, error))) return false;
  log::warn("velmiran_lib::data_migration::fsops",
            "[migration] lien symbolique laissé en place, sa cible n'est pas déplacée : " +
                quoted(source));
  return true;
}

void record_collision(const fs::path& source, const fs::path& destination,
                      std::vector<Collision>& collisions) {
  log::warn("velmiran_lib::data_migration::fsops",
            "[migration] collision, source laissée en place : " + quoted(source) +
                " (destination " + quoted(destination) + ")");
  collisions.push_back({source, destination});
}

std::error_code merge_folders(const fs::path& source, const fs::path& destination,
                              std::vector<Collision>& collisions) {
  std::error_code error;
  // The names are gathered first because the moves below remove entries from the folder being
  // listed.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return error;
  for (const auto& entry : entries) {
    // The first failure ends the merge; entries already moved stay at the destination.
    if (auto failed = merge_move(entry, destination / entry.filename(), collisions)) return failed;
  }
  std::error_code ignored;
  fs::remove(source, ignored);  // only when empty: collided entries keep their folder
  return {};
}

}  // namespace

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (const unsigned char c : path.string()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::error_code merge_move(const fs::path& source, const fs::path& destination,
                           std::vector<Collision>& collisions) {
  std::error_code error;
  // fs::status follows links and reports an error for a missing source, which therefore ends here
  // as success.
  const auto source_status = fs::status(source, error);
  if (error || left_as_link(source)) return {};
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), error);
    if (error) return error;
  }
  // A rename can silently replace an existing file, so it is tried only while the name is free.
  if (!exists_here(destination)) {
    fs::rename(source, destination, error);
    if (error == std::errc::cross_device_link) return copy_then_remove(source, destination);
    return error;
  }
  const auto destination_status = fs::status(destination, error);
  // Two folders are merged and two regular files compared. A file facing a folder, or a dangling
  // link at the destination, falls through to the collision.
  if (fs::is_directory(source_status) && fs::is_directory(destination_status)) {
    return merge_folders(source, destination, collisions);
  }
  if (fs::is_regular_file(source_status) && fs::is_regular_file(destination_status)) {
    const auto identical = files_identical(source, destination, error);
    if (error) return error;
    // The dereference holds because files_identical returns an empty optional only together with
    // an error.
    if (*identical) {
      fs::remove(source, error);
      return error;
    }
  }
  record_collision(source, destination, collisions);
  return {};
}

// Copies a tree depth first and removes each source file only once its copy has its final name.
// After an interruption the destination folder exists, so the next merge_move merges into it and
// drops the sources whose copies are identical.
std::error_code copy_then_remove(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  if (left_as_link(source)) return {};
  if (fs::is_directory(fs::symlink_status(source, error))) {
    fs::create_directories(destination, error);
    if (error) return error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) return error;
    for (const auto& entry : entries) {
      if (auto failed = copy_then_remove(entry, destination / entry.filename())) return failed;
    }
    // A folder that keeps a link, however deep, stays.
    if (!fs::is_empty(source, error) && !error) return {};
    fs::remove(source, error);
    return error;
  }
  auto temporary = destination;
  // The extension is replaced, not appended: "clip.mp4" is copied as "clip.part-migration".
  // Overwriting is allowed so that the remains of an interrupted copy do not block a new one.
  temporary.replace_extension("part-migration");
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return error;
  }
  // Temporary and final name share a folder, so this rename stays on one volume and the file
  // appears under its final name complete.
  fs::rename(temporary, destination, error);
  if (error) return error;
  fs::remove(source, error);
  return error;
}

std::optional<bool> files_identical(const fs::path& a, const fs::path& b, std::error_code& error) {
  const auto size_a = fs::file_size(a, error);
  if (error) return std::nullopt;
  const auto size_b = fs::file_size(b, error);
  if (error) return std::nullopt;
  if (size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) {
    error = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  std::vector<char> chunk_a(chunk_size);
  std::vector<char> chunk_b(chunk_size);
  // Reads `a` in blocks and asks `b` for exactly as many bytes. For two files of 150,000 bytes the
  // blocks are 65,536, 65,536 and 18,928 bytes, then an empty read ends the loop with true. Two
  // empty files get there on the first read.
  while (true) {
    in_a.read(chunk_a.data(), chunk_size);
    const auto got = in_a.gcount();
    if (got == 0) return true;
    in_b.read(chunk_b.data(), got);
    // The sizes were equal, so a shorter read from `b` means a read failure or a file that changed
    // meanwhile, not a plain difference.
    if (in_b.gcount() != got) {
      error = std::make_error_code(std::errc::io_error);
      return std::nullopt;
    }
    if (!std::equal(chunk_a.begin(), chunk_a.begin() + got, chunk_b.begin())) return false;
  }
}

fs::path quarantine_name(const fs::path& target, std::uint32_t counter) {
  const auto stem = target.stem().string();
  const auto extension = target.extension().string();
  return target.parent_path() / (stem + "-" + std::to_string(counter) + extension);
}

std::error_code move_to_quarantine(const fs::path& source, const fs::path& target) {
  auto candidate = target;
  // With "a.mp4" and "a-2.mp4" taken, the loop stops at "a-3.mp4".
  for (std::uint32_t counter = 2; exists_here(candidate); ++counter) {
    candidate = quarantine_name(target, counter);
  }
  // The candidate was just found free, so merge_move goes straight to its rename and no collision
  // is expected here. It also creates the quarantine folders when they are missing.
  std::vector<Collision> ignored;
  return merge_move(source, candidate, ignored);
}

}  // namespace velmiran
