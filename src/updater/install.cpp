/*
 * Turns a downloaded tar package into the running install. install_tree_of finds the tree and its
 * kind from the program's path, then install_package unpacks into a new folder beside the root,
 * checks that the program is there and hands over to switch_trees, which puts the new tree in
 * place and keeps the old one under the previous_install path. roll_back_install later swaps those
 * two paths. Staging, root and previous tree share one parent folder, because the switch relies on
 * renames, which cannot cross file systems. File system failures come back as French texts built
 * from errno or an error_code, so errno has to be read right after the call that set it.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "platform/french_system_error.hpp"
#include "platform/private_temp.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

constexpr std::string_view program_in_tree = "bin/velmiran";

std::string unreadable(std::string_view why) {
  return "Le paquet de mise à jour est illisible : " + std::string(why);
}

// The entry's path inside the tree ("" for the tree itself), or nothing when it is absolute or
// climbs out of it.
std::optional<fs::path> relative_entry_path(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  // The loop above also strips repeated prefixes: "././bin/velmiran" becomes "bin/velmiran", and
  // "./" becomes empty, which stands for the tree itself.
  if (name.empty() || name == ".") return fs::path();
  if (name.starts_with('/')) return std::nullopt;
  fs::path path(name);
  // The comparison is by whole component, so "share/../../x" is refused while a file named "a..b"
  // passes.
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  return path;
}

// Writes the data of the entry the reader currently stands on, so it must run before the next
// header is read. O_EXCL makes a path that already exists an error, which means a package naming
// the same file twice fails. The mode is masked with 0755: 0775 becomes 0755, and set-user-id bits
// are dropped.
Result<Nothing> write_entry_file(archive* reader, const fs::path& target, mode_t mode) {
  std::error_code ignored;
  // A failure here needs no report of its own: the open below then fails and gives the reason.
  fs::create_directories(target.parent_path(), ignored);
  platform::UniqueFd out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0755));
  if (!out)
    return CommandError(unreadable(target.string() + " : " + platform::french_system_error(errno)));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return CommandError(unreadable(archive_error_string(reader)));
    // Each block carries its own offset, since a sparse entry skips its holes; seeking first puts
    // the data where it belongs.
    if (::lseek(out.get(), offset, SEEK_SET) < 0 ||
        !platform::write_all(out.get(), static_cast<const char*>(block), size)) {
      return CommandError(unreadable(platform::french_system_error(errno)));
    }
  }
  return Nothing{};
}

// Unpacks the archive's folders and regular files under `into`; links and special files are
// refused, and so is any path that would land outside it.
Result<Nothing> unpack(std::string_view package, const fs::path& into) {
  // The reader works directly on the bytes of `package`, which must outlive it.
  Archive reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return CommandError(unreadable(archive_error_string(reader.get())));
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return Nothing{};
    // Warnings count as failures too: a status other than ARCHIVE_OK ends the unpacking.
    if (status != ARCHIVE_OK) return CommandError(unreadable(archive_error_string(reader.get())));
    const char* name = archive_entry_pathname(entry);
    const auto relative = relative_entry_path(name ? name : "");
    if (!relative)
      return CommandError(unreadable(std::string("chemin refusé ") + (name ? name : "")));
    const auto type = archive_entry_filetype(entry);
    const auto target = into / *relative;
    if (type == AE_IFDIR) {
      std::error_code error;
      // A folder that already exists is no error, as when a file entry created it as its parent.
      // The mode recorded in the archive is not applied to folders.
      fs::create_directories(target, error);
      if (error) return CommandError(unreadable(platform::french_system_error(error)));
    } else if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      auto written = write_entry_file(reader.get(), target, archive_entry_perm(entry));
      if (!written.ok()) return written;
    } else {
      return CommandError(unreadable("lien ou fichier spécial refusé : " + relative->string()));
    }
  }
}

// Swaps two existing paths in one step. On false, errno holds the reason and the callers read it
// at once.
bool exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Puts `incoming` at `root` and what was there at `outgoing`: one atomic exchange where the
// file system has it, else two renames, undone when the second fails.
Result<Nothing> switch_trees(const fs::path& root, const fs::path& incoming,
                             const fs::path& outgoing) {
  std::error_code ignored;
  if (exchange(incoming, root)) {
    // From here `incoming` names the old tree. The earlier previous tree is removed first, because
    // a folder cannot be renamed over one that is not empty. Errors are ignored, as the new
    // version is already at `root`.
    fs::remove_all(outgoing, ignored);
    fs::rename(incoming, outgoing, ignored);
    return Nothing{};
  }
  // These two codes are taken to mean that the exchange is not supported, and lead to the two
  // renames below; other errors are final.
  if (errno != EINVAL && errno != ENOSYS) {
    return CommandError("Échec de la bascule vers la nouvelle version : " +
                        platform::french_system_error(errno));
  }
  fs::remove_all(outgoing, ignored);
  std::error_code error;
  fs::rename(root, outgoing, error);
  // The second rename runs only if the first moved the old tree away. If it fails, the block below
  // moves that tree back to `root`.
  if (!error) fs::rename(incoming, root, error);
  if (error) {
    fs::rename(outgoing, root, ignored);
    return CommandError("Échec de la bascule vers la nouvelle version : " +
                        platform::french_system_error(error));
  }
  return Nothing{};
}

Result<Nothing> refuse_unwritable(const InstallTree& tree) {
  if (tree.bundle_type != "tarball") {
    return CommandError(
        "Cette installation de Velmiran est gérée par le système (paquet ou dossier partagé) : "
        "installez la mise à jour avec son gestionnaire de paquets.");
  }
  // The parent folder must be writable as well, since the staging folder is created there and the
  // renames change its entries.
  if (::access(tree.root.c_str(), W_OK) != 0 ||
      ::access(tree.root.parent_path().c_str(), W_OK) != 0) {
    return CommandError("Velmiran ne peut pas écrire dans son dossier d'installation (" +
                        tree.root.string() + ") : la mise à jour n'a pas été installée.");
  }
  return Nothing{};
}

}  // namespace

InstallTree install_tree_of(const fs::path& executable) {
  std::error_code error;
  // Symbolic links are resolved first, so a link to the program elsewhere still leads to the real
  // tree: "/opt/velmiran/bin/velmiran" gives the root "/opt/velmiran".
  const auto program = fs::canonical(executable, error);
  if (error || program.parent_path().filename() != "bin") return {program.parent_path(), "unknown"};
  const auto root = program.parent_path().parent_path();
  std::ifstream marker(root / bundle_marker);
  std::string kind;
  // A missing or empty marker leaves `kind` empty and so gives "unknown"; the first line must be
  // exactly "tarball".
  std::getline(marker, kind);
  return {root, kind == "tarball" ? kind : "unknown"};
}

fs::path previous_install(const fs::path& root) {
  return root.parent_path() / (root.filename().string() + ".previous");
}

Result<Nothing> install_package(std::string_view package, const InstallTree& tree) {
  if (auto refused = refuse_unwritable(tree); !refused.ok()) return refused;
  auto staging = platform::create_unique_dir(tree.root.parent_path(),
                                             "." + tree.root.filename().string() + ".update");
  if (!staging.ok()) {
    return CommandError("Impossible de préparer la mise à jour : " +
                        staging.error().value.get<std::string>());
  }
  const auto incoming = staging.value();
  std::error_code ignored;
  auto unpacked = unpack(package, incoming);
  struct stat program {};
  // The program is checked before the switch, so a package without an executable regular file at
  // that path leaves the current install in place.
  if (unpacked.ok() && (::stat((incoming / program_in_tree).c_str(), &program) != 0 ||
                        !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0)) {
    unpacked =
        CommandError(unreadable("il ne contient pas le programme " + std::string(program_in_tree)));
  }
  if (unpacked.ok()) {
    struct stat current {};
    // The staging folder takes the mode of the current root, as it is about to become that root.
    if (::stat(tree.root.c_str(), &current) == 0)
      ::chmod(incoming.c_str(), current.st_mode & 07777);
    unpacked = switch_trees(tree.root, incoming, previous_install(tree.root));
  }
  // When switch_trees fails, `incoming` still holds the new tree, so this does not delete the old
  // one.
  if (!unpacked.ok()) fs::remove_all(incoming, ignored);
  return unpacked;
}

Result<Nothing> roll_back_install(const fs::path& root) {
  const auto previous = previous_install(root);
  std::error_code error;
  if (!fs::is_directory(previous, error)) {
    return CommandError("Aucune version précédente à restaurer à côté de " + root.string() + ".");
  }
  // Both trees survive the swap, which is why a second call brings the newer version back.
  if (exchange(previous, root)) return Nothing{};
  return CommandError("Impossible de restaurer la version précédente : " +
                      platform::french_system_error(errno));
}

}  // namespace velmiran
