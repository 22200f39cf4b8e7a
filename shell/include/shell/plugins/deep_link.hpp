#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

// "deep-link": links of the program's schemes (the context's `deep-link.desktop.schemes`): those
// the process was started with, then the one a later launch hands over. `get_current` answers
// the current links, or null when there are none. Everything here runs on the main thread.
class DeepLinkPlugin final : public Plugin {
 public:
  using Listener = std::function<void(const std::vector<std::string>& links)>;

  std::string_view name() const override { return "deep-link"; }
  void setup(App& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;
  std::vector<std::string_view> commands() const override { return {"get_current"}; }

  const std::vector<std::string>& current() const { return current_; }

  // A later launch's command line that is exactly the program path and one link of the schemes
  // makes that link the current one and emits "deep-link://new-url" with it (an array of one);
  // any other command line changes nothing.
  void take_later_launch(App& app, const std::vector<std::string>& arguments);
  // Called with every list of links emitted as "deep-link://new-url".
  void on_new_links(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  bool is_link(const std::string& text) const;

  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

// "N URL(s) [a, b]": how the log names a list of links.
std::string describe_links(const std::vector<std::string>& links);

}  // namespace shell
