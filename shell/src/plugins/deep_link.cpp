#include "shell/plugins/deep_link.hpp"

#include "shell/app.hpp"

namespace shell {

void DeepLinkPlugin::setup(App& app) {
  const auto schemes =
      app.context().plugins.value("/deep-link/desktop/schemes"_json_pointer, Json::array());
  const auto& arguments = app.arguments();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (const auto& scheme : schemes) {
      if (scheme.is_string() && arguments[i].starts_with(scheme.get<std::string>() + ":")) {
        current_.push_back(arguments[i]);
      }
    }
  }
}

bool DeepLinkPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command != "get_current") return false;
  invoke.reply->resolve(current_.empty() ? Json() : Json(current_));
  return true;
}

}  // namespace shell
