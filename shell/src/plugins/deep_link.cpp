/*
 * Picks out launch arguments that are links with a configured scheme and keeps the current ones
 * for get_current to answer. setup fills them from the first launch; take_later_launch replaces
 * them, emits an event and then calls the listeners.
 */
#include "shell/plugins/deep_link.hpp"

#include <glib.h>

#include <algorithm>

#include "shell/app.hpp"

namespace shell {

void DeepLinkPlugin::setup(App& app) {
  const auto schemes =
      app.context().plugins.value("/deep-link/desktop/schemes"_json_pointer, Json::array());
  for (const auto& scheme : schemes) {
    if (!scheme.is_string()) continue;
    auto name = scheme.get<std::string>();
    // is_link compares with a lower-case scheme, so "MyApp" must be stored as "myapp" to match.
    std::transform(name.begin(), name.end(), name.begin(), g_ascii_tolower);
    schemes_.push_back(std::move(name));
  }
  const auto& arguments = app.arguments();
  // Starts at 1 to skip the program's name. The schemes must be filled by now, as is_link searches
  // them.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (is_link(arguments[i])) current_.push_back(arguments[i]);
  }
}

// A text that parses as a URI whose scheme (GLib gives it in lower case) is one of ours.
bool DeepLinkPlugin::is_link(const std::string& text) const {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  return std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}

bool DeepLinkPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command != "get_current") return false;
  invoke.reply->resolve(current_.empty() ? Json() : Json(current_));
  return true;
}

void DeepLinkPlugin::take_later_launch(App& app, const std::vector<std::string>& arguments) {
  // Only a program name plus one link counts; other launches leave the current links as they are.
  if (arguments.size() != 2 || !is_link(arguments[1])) return;
  current_ = {arguments[1]};
  app.emit("deep-link://new-url", Json(current_));
  for (const auto& listener : listeners_) listener(current_);
}

// Links "a:1" and "b:2" give "2 URL(s) [a:1, b:2]"; an empty list gives "0 URL(s) []".
std::string describe_links(const std::vector<std::string>& links) {
  std::string joined;
  for (const auto& link : links) joined += (joined.empty() ? "" : ", ") + link;
  return std::to_string(links.size()) + " URL(s) [" + joined + "]";
}

}  // namespace shell
