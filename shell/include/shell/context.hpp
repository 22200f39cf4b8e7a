#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.hpp"
#include "shell/json.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string url;  // page path the window opens
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool center = true;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool drag_drop = true;
  std::optional<std::string> background;  // "#rrggbbaa"
};

// Which shell and plug-in commands the pages may call, per window.
struct Capability {
  std::set<std::string> windows;
  std::map<std::string, std::set<std::string>, std::less<>> grants;  // plug-in -> commands
  Json scopes;

  bool allows(std::string_view window, std::string_view plugin, std::string_view command) const;
};

// The program's fixed description of itself: identity, windows, security policy, plug-in
// configuration, grants and the embedded user interface. Built once at start-up, never changed.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;  // directive order kept
  std::set<std::string> csp_without_digests;
  Json plugins;
  Capability capability;
  const EmbeddedAssets* assets = nullptr;

  // The policy of a page: the script digests of every script file and of the page's inline
  // scripts, plus `extra_script_digests` (scripts the shell injects itself), in "script-src".
  std::string content_security_policy(std::string_view page,
                                      const std::vector<std::string>& extra_script_digests) const;
};

// Throws std::runtime_error with a one-line description when the description is unusable.
AppContext build_context(std::string_view context_json, std::string_view capability_json,
                         const EmbeddedAssets& assets);

// The context built into this program (generated at build time from app/).
std::string_view embedded_context_json();
std::string_view embedded_capability_json();

}  // namespace shell
