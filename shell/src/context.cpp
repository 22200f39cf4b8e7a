/*
 * Turns the JSON texts of the context and of the capability into one AppContext, and answers two
 * questions from such data: may a window call a plugin's command, and which content security
 * policy does a page get. build_context is the entry: it passes each window object to
 * window_config and the second text to capability. Keys read with `at` are required and throw when
 * absent, those read with `value` fall back to a default. The result keeps a pointer to the assets
 * it was given, so they must outlive it.
 */
#include "shell/context.hpp"

#include <stdexcept>

namespace shell {
namespace {

WindowConfig window_config(const Json& json) {
  WindowConfig window;
  window.label = json.at("label").get<std::string>();
  window.url = json.at("url").get<std::string>();
  window.title = json.value("title", "");
  // The fallback is the member's own initial value, so defaults live in the struct alone.
  window.width = json.value("width", window.width);
  window.height = json.value("height", window.height);
  window.center = json.value("center", window.center);
  window.visible = json.value("visible", window.visible);
  window.decorations = json.value("decorations", window.decorations);
  window.transparent = json.value("transparent", window.transparent);
  window.resizable = json.value("resizable", window.resizable);
  window.drag_drop = json.value("dragDropEnabled", window.drag_drop);
  // The key is tested first because operator[] on a const Json needs it to exist.
  if (json.contains("backgroundColor") && json["backgroundColor"].is_string()) {
    window.background = json["backgroundColor"].get<std::string>();
  }
  return window;
}

Capability capability(const Json& json) {
  Capability result;
  for (const auto& window : json.at("windows")) result.windows.insert(window.get<std::string>());
  for (const auto& [plugin, commands] : json.at("grants").items()) {
    auto& granted = result.grants[plugin];
    for (const auto& command : commands) granted.insert(command.get<std::string>());
  }
  result.scopes = json.value("scopes", Json::object());
  return result;
}

}  // namespace

// Everything is denied unless listed: an unknown window, plugin or command gives false, and names
// must match exactly.
bool Capability::allows(std::string_view window, std::string_view plugin,
                        std::string_view command) const {
  if (!windows.contains(std::string(window))) return false;
  const auto granted = grants.find(plugin);
  return granted != grants.end() && granted->second.contains(std::string(command));
}

std::string AppContext::content_security_policy(
    std::string_view page, const std::vector<std::string>& extra_script_digests) const {
  std::string policy;
  for (const auto& [directive, sources] : csp) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
    for (const auto& source : sources) policy += " " + source;
    // Digests go to script-src alone, and not when the context opted it out. With the sources
    // 'self' and one digest abc the directive reads "script-src 'self' 'sha256-abc'".
    if (directive != "script-src" || csp_without_digests.contains(directive)) continue;
    auto add_digest = [&policy](std::string_view digest) {
      policy += " 'sha256-";
      policy += digest;
      policy += "'";
    };
    for (auto digest : assets->script_digests) add_digest(digest);
    for (auto digest : assets->inline_digests(page)) add_digest(digest);
    for (const auto& digest : extra_script_digests) add_digest(digest);
  }
  return policy;
}

AppContext build_context(std::string_view context_json, std::string_view capability_json,
                         const EmbeddedAssets& assets) {
  try {
    const auto json = Json::parse(context_json);
    AppContext context;
    context.product_name = json.at("productName").get<std::string>();
    context.version = json.at("version").get<std::string>();
    context.identifier = json.at("identifier").get<std::string>();
    for (const auto& window : json.at("windows")) context.windows.push_back(window_config(window));
    const auto& security = json.at("security");
    for (const auto& [directive, sources] : security.at("csp").items()) {
      context.csp.emplace_back(directive, sources.get<std::vector<std::string>>());
    }
    for (const auto& directive :
         security.value("dangerousDisableAssetCspModification", Json::array())) {
      context.csp_without_digests.insert(directive.get<std::string>());
    }
    context.plugins = json.value("plugins", Json::object());
    context.capability = capability(Json::parse(capability_json));
    context.assets = &assets;
    if (!assets.find("/index.html"))
      throw std::runtime_error("the user interface has no /index.html");
    return context;
  } catch (const Json::exception& error) {
    throw std::runtime_error(error.what());
  }
}

}  // namespace shell
