#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// The grammar runtime on disk: a LanguageTool server with its own Java runtime, one zip archive
// of the download host installed under "runtime/grammar-lt/<tag>/<variant>" of the app data
// folder. "Installed" means "jre/bin/java" and "lt/languagetool-server.jar" are regular files.
namespace velmiran {

inline constexpr std::string_view grammar_runtime_tag = "lt6.6-jre17-fr1";
inline constexpr std::string_view grammar_variant = "linux-x64";

// Where the runtime lives and where it comes from.
struct GrammarRuntimePlace {
  std::filesystem::path data_root;  // the app data folder
  std::string download_origin;      // the download host, without a trailing "/"
};
GrammarRuntimePlace grammar_runtime_place(const shell::App& app);

// "runtime/grammar-lt", created. Error: "mkdir grammar-lt: {}".
Result<std::filesystem::path> grammar_root_dir(const std::filesystem::path& data_root);
Result<std::filesystem::path> grammar_variant_dir(const std::filesystem::path& data_root);
// The runtime's java and LanguageTool folder, when installed.
std::optional<std::filesystem::path> grammar_java_path(const std::filesystem::path& data_root);
std::optional<std::filesystem::path> grammar_lt_dir(const std::filesystem::path& data_root);

struct GrammarFileRef {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
};
struct GrammarManifest {
  std::string version;
  std::map<std::string, GrammarFileRef> variants;
};

// GET "grammar/languagetool-runtime.json". Errors: "grammar manifest GET: {}",
// "grammar manifest status {}", "grammar manifest parse: {}".
Result<GrammarManifest> fetch_grammar_manifest(const std::string& download_origin);

struct GrammarRuntimeStatus {
  bool installed = false;
  bool running = false;
  std::uint64_t needed_bytes = 0;
};
shell::Json encode(const GrammarRuntimeStatus& status);

// `running` is the caller's; the download size is asked of the host only when not installed,
// and is 0 when it cannot be learned.
GrammarRuntimeStatus grammar_runtime_status(const GrammarRuntimePlace& place, bool running);

// Downloads, checks and unpacks the runtime unless it is installed, reporting
// "grammar://runtime-download-progress", "grammar://verify-progress" and
// "grammar://install-progress"; then removes the folders of other versions.
Result<Nothing> grammar_ensure_runtime(const GrammarRuntimePlace& place, const EventSink& events);

}  // namespace velmiran
