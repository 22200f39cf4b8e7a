#include "log/plugin.hpp"

#include <iostream>

#include "commands/call.hpp"
#include "log/file.hpp"
#include "platform/french_system_error.hpp"
#include "shell/app.hpp"

namespace shell {

// The page's level numbers: 1 trace, 2 debug, 3 information, 4 warning, 5 error.
template <>
struct Decoder<velmiran::log::Level> {
  static velmiran::log::Level decode(const Json& value) {
    const auto number = Decoder<std::uint8_t>::decode(value);
    if (number < 1 || number > 5) {
      throw DecodeError("invalid value: integer `" + std::to_string(number) +
                        "`, expected one of `1`, `2`, `3`, `4`, `5`");
    }
    return static_cast<velmiran::log::Level>(number);
  }
};

}  // namespace shell

namespace velmiran {
namespace {

class LogPlugin final : public shell::Plugin {
 public:
  explicit LogPlugin(std::function<void(const std::string&)> on_file_unavailable)
      : on_file_unavailable_(std::move(on_file_unavailable)) {}

  std::string_view name() const override { return "log"; }

  // A log folder that cannot be written to does not stop the program: it runs without its log
  // file, and says so once on standard error and to the user.
  void setup(shell::App& app) override {
    app_ = &app;
    const auto folder = app.paths().logs;
    try {
      log::open_log_file(folder);
    } catch (const std::filesystem::filesystem_error& error) {
      const auto text = log_file_unavailable_text(folder, error.code());
      std::cerr << "velmiran: " << text << std::endl;
      if (on_file_unavailable_) on_file_unavailable_(text);
    }
  }

  std::vector<std::string_view> commands() const override { return {"log"}; }

  // A write is one buffered append under the file's lock, cheap enough for the main thread, and
  // keeps the page's records in the order it sent them.
  bool handle(std::string_view command, shell::Invoke& invoke) override {
    if (command != "log") return false;
    try {
      Call call(*app_, invoke);
      const auto level = call.arg<log::Level>("level");
      const auto message = call.arg<std::string>("message");
      log_from_page(level, message, call.optional_arg<std::string>("location"));
      invoke.reply->resolve(nullptr);
    } catch (const Rejection& rejection) {
      invoke.reply->reject(rejection.error);
    }
    return true;
  }

 private:
  shell::App* app_ = nullptr;  // set by `setup`, which the shell runs before any command
  std::function<void(const std::string&)> on_file_unavailable_;
};

}  // namespace

void log_from_page(log::Level level, const std::string& message,
                   const std::optional<std::string>& location) {
  log::write(level, location ? std::string_view(*location) : page_log_target, message);
}

std::string log_file_unavailable_text(const std::filesystem::path& folder, std::error_code error) {
  return "Le journal ne peut pas être écrit dans « " + folder.string() +
         " » : " + platform::french_system_error(error) +
         ". Velmiran fonctionne sans journal jusqu'au prochain démarrage.";
}

std::shared_ptr<shell::Plugin> make_log_plugin(
    std::function<void(const std::string&)> on_file_unavailable) {
  return std::make_shared<LogPlugin>(std::move(on_file_unavailable));
}

}  // namespace velmiran
