/*
 * Rewrites stored paths that point into the legacy data root so that they match the new folder
 * layout. rewrite_project_file_paths reads and parses one document, lets rewrite_json_paths walk
 * the tree, and writes the result back only if a path changed. Each text value is judged by
 * rewrite_legacy_path, which leaves alone whatever lies outside the legacy root.
 */
#include "projects/legacy_paths.hpp"

#include <cerrno>
#include <cstdio>

#include "platform/file_replace.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr int max_nesting = 127;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Expects "/" as the only separator and none in front, which rewrite_legacy_path arranges first.
// "a.zezera" becomes "projects/a.zezera", while "x/a.zezera" stays as it is.
std::string renamed(std::string relative) {
  for (const std::string_view folder : {"stems/", "clips/"}) {
    if (starts_with(relative, folder)) return "media/" + relative;
  }
  const bool top_level = relative.find('/') == std::string::npos;
  if (top_level && relative.size() >= 7 && relative.ends_with(".zezera")) {
    return "projects/" + relative;
  }
  return relative;
}

// Parses strictly: one value, whitespace after it, at most 127 nested arrays and objects.
shell::Json parse_document(const std::string& text) {
  const shell::Json::parser_callback_t depth_limit = [](int depth, shell::Json::parse_event_t event,
                                                        shell::Json&) {
    // The depth passed in starts at 0 for the outermost value, so 127 here means a 128th level is
    // being opened. The limit also bounds the recursion of rewrite_json_paths on the parsed tree.
    if ((event == shell::Json::parse_event_t::object_start ||
         event == shell::Json::parse_event_t::array_start) &&
        depth >= max_nesting) {
      throw std::runtime_error("recursion limit exceeded");
    }
    return true;
  };
  return shell::Json::parse(text, depth_limit);
}

}  // namespace

// With roots "/a/old" and "/b/new", "/a/old/stems/v.wav" becomes "/b/new/media/stems/v.wav", and
// the root alone becomes "/b/new".
std::optional<std::string> rewrite_legacy_path(std::string_view path,
                                               const LegacyPathRewrite& map) {
  const std::string_view root = map.legacy_root;
  if (!starts_with(path, root)) return std::nullopt;
  if (path.size() == root.size()) return map.new_root;
  const char separator = path[root.size()];
  // Without this test "/a/older/x" would pass as a path under "/a/old".
  if (!is_separator(separator)) return std::nullopt;
  auto rest = path.substr(root.size());
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  std::string relative(rest);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  relative = renamed(std::move(relative));
  // Renaming worked on "/", so a path whose root was followed by a backslash gets its backslashes
  // back, including those in the added "media/" or "projects/".
  if (separator == '\\') std::replace(relative.begin(), relative.end(), '/', '\\');
  return map.new_root + separator + relative;
}

// Changes the tree in place through references; the count is how the caller learns whether the
// file needs writing.
std::uint64_t rewrite_json_paths(shell::Json& value, const LegacyPathRewrite& map) {
  if (value.is_string()) {
    auto rewritten = rewrite_legacy_path(value.get_ref<const std::string&>(), map);
    if (!rewritten) return 0;
    value = std::move(*rewritten);
    return 1;
  }
  std::uint64_t count = 0;
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) count += rewrite_json_paths(member, map);
  } else if (value.is_array()) {
    for (auto& element : value) count += rewrite_json_paths(element, map);
  }
  return count;
}

Result<std::uint64_t> rewrite_project_file_paths(const fs::path& file,
                                                 const LegacyPathRewrite& map) {
  auto bytes = read_whole_file(file);
  if (!bytes.ok()) {
    return CommandError("lecture " + file.string() + ": " + bytes.error().value.get<std::string>());
  }
  shell::Json document;
  try {
    document = parse_document(bytes.value());
  } catch (const std::exception& error) {
    return CommandError("JSON invalide " + file.string() + ": " + error.what());
  }
  const auto count = rewrite_json_paths(document, map);
  if (count == 0) return std::uint64_t{0};
  std::string text;
  try {
    text = document.dump(2);
  } catch (const std::exception& error) {
    return CommandError(error.what());
  }
  auto temporary = file;
  // "a.zezera" gives "a.zezera.migtmp" in the same folder, so the later rename stays on one volume
  // and the original remains whole until then.
  temporary.replace_extension("zezera.migtmp");
  {
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved at once, because the fclose below may change errno before the failed open or write is
    // reported.
    const int failure = errno;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // fwrite reported success.
    if (out && std::fclose(out) != 0 && written) {
      return CommandError("écriture " + temporary.string() + ": " +
                          platform::system_error_text(errno));
    }
    if (!written) {
      return CommandError("écriture " + temporary.string() + ": " +
                          platform::system_error_text(failure));
    }
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return CommandError("rename " + temporary.string() + ": " + error.message());
  }
  return count;
}

}  // namespace velmiran
