#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmiran {

// A path in debug form for migration messages: between double quotes, backslashes and double
// quotes escaped, control characters as \n, \t, \r or \u{..}.
std::string quoted(const std::filesystem::path& path);

// An entry a merge-move left in place because something different stands at its target.
struct Collision {
  std::filesystem::path source;
  std::filesystem::path destination;
};

// Brings a file or tree to `destination` without destroying anything there: a rename (a copy
// through "<name>.part-migration" and a removal across volumes), folders merged entry by entry,
// a byte-identical file at the target deleting its source, anything else recorded as a
// collision and left in place. A missing source is no error. A symbolic link is never
// followed: it is left in place (logged), and what it leads to is not touched.
std::error_code merge_move(const std::filesystem::path& source,
                           const std::filesystem::path& destination,
                           std::vector<Collision>& collisions);

// Copies then removes, for moves across volumes; a file is never seen half-written under its
// final name. Links are left in place, with the folders that hold them.
std::error_code copy_then_remove(const std::filesystem::path& source,
                                 const std::filesystem::path& destination);

// Same size and same bytes; sizes compared first without opening either file.
std::optional<bool> files_identical(const std::filesystem::path& a, const std::filesystem::path& b,
                                    std::error_code& error);

// "clip.mp4" with 3 gives "clip-3.mp4", "notes" gives "notes-3", "archive.tar.gz" gives
// "archive.tar-3.gz", in the target's folder.
std::filesystem::path quarantine_name(const std::filesystem::path& target, std::uint32_t counter);

// Merge-moves `source` to the first free name among `target`, then its quarantine names from 2.
std::error_code move_to_quarantine(const std::filesystem::path& source,
                                   const std::filesystem::path& target);

}  // namespace velmiran
