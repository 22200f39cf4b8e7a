#pragma once

#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

// "deep-link": links of the program's schemes (the context's `deep-link.desktop.schemes`) that
// the process was started with. `get_current` answers them, or null when there are none.
class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  void setup(App& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;

  const std::vector<std::string>& current() const { return current_; }

 private:
  std::vector<std::string> current_;
};

}  // namespace shell
