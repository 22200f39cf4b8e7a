#include "log/plugin.hpp"

#include "commands/call.hpp"
#include "log/file.hpp"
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
  std::string_view name() const override { return "log"; }

  void setup(shell::App& app) override {
    app_ = &app;
    try {
      log::open_log_file(app.paths().logs);
    } catch (const std::filesystem::filesystem_error& error) {
      throw shell::FatalError(std::string("cannot open the log file: ") + error.what());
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
};

}  // namespace

void log_from_page(log::Level level, const std::string& message,
                   const std::optional<std::string>& location) {
  log::write(level, location ? std::string_view(*location) : page_log_target, message);
}

std::shared_ptr<shell::Plugin> make_log_plugin() {
  return std::make_shared<LogPlugin>();
}

}  // namespace velmiran
