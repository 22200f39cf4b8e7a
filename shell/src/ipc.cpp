/*
 * Checks the key of a call, decodes its body by content type and passes it on as an Invoke.
 * Commands that start with the plug-in prefix go to the named plug-in once the capability allows
 * them; others go to the app's handler. A plug-in or handler that returns false does not know the
 * command, and the router rejects the call for it. Refusals travel through the same Reply that the
 * handler would have answered.
 */
#include "shell/ipc.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

#include "log/file.hpp"

namespace shell {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Parameters, outer white space and letter case are dropped: "Application/JSON ; charset=utf-8"
// becomes "application/json".
std::string media_type(std::string_view content_type) {
  auto end = content_type.find(';');
  auto type = content_type.substr(0, end);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
    type.remove_suffix(1);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front())))
    type.remove_prefix(1);
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Compares without an early exit, so the key cannot be guessed byte by byte from timings.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= given[i] ^ expected[i];
  return difference == 0;
}

}  // namespace

// Turns "a%20b" into "a b"; a % without two hex digits after it stays as it is, as in "100%".
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// 32 random bytes written as 64 hex digits, high half first: the byte 175 becomes "af".
std::string random_key() {
  std::array<unsigned char, 32> bytes{};
  std::random_device device;  // getrandom(2) on Linux
  for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (auto byte : bytes) {
    key += hex[byte >> 4];
    key += hex[byte & 15];
  }
  return key;
}

void IpcRouter::route(IpcRequest request, std::shared_ptr<Reply> reply) const {
  if (!same_key(request.key, key_)) return reply->reject("invoke refused: missing or wrong key");
  const auto type = media_type(request.content_type);
  // The reply moves into the Invoke here, so later refusals must go through invoke.reply; the
  // parameter is null from now on.
  Invoke invoke{std::move(request.command), Json(), std::move(request.window), std::move(reply)};
  if (type == "application/json") {
    std::string why;
    // An empty body is not JSON text, so it is taken as null rather than parsed and refused.
    invoke.body = request.body.empty() ? Json() : parse_json(request.body, &why);
    if (std::get<Json>(invoke.body).is_discarded()) {
      return invoke.reply->reject("invalid JSON body for command " + invoke.command +
                                  (why.empty() ? "" : ": " + why));
    }
  } else if (type == "application/octet-stream") {
    // Through byte pointers, so that a large raw body is one memmove, not a loop of conversions.
    const auto* data = reinterpret_cast<const std::uint8_t*>(request.body.data());
    invoke.body = Bytes(data, data + request.body.size());
  } else {
    return invoke.reply->reject("content type " + request.content_type + " is not implemented");
  }
  // A handler that throws must not take the main loop down: the call is answered instead.
  try {
    if (invoke.command.starts_with(plugin_prefix)) return route_to_plugin(invoke);
    if (!app_handler_ || !app_handler_(invoke)) {
      invoke.reply->reject("Command " + invoke.command + " not found");
    }
  } catch (const std::exception& error) {
    velmiran::log::error("shell::ipc", invoke.command + " failed: " + error.what());
    // The exception's text stays in the log. If the handler had already answered, Reply ignores
    // this second answer.
    invoke.reply->reject("Erreur interne pendant la commande " + invoke.command);
  }
}

void IpcRouter::route_to_plugin(Invoke& invoke) const {
  const std::string_view full = invoke.command;
  // For "plugin:fs|read" the bar is at 9, so the name is the 2 characters from 7, "fs", and the
  // command is "read". Without a bar the command is empty.
  const auto bar = full.find('|');
  const auto name =
      full.substr(plugin_prefix.size(), bar == std::string_view::npos ? std::string_view::npos
                                                                      : bar - plugin_prefix.size());
  const auto command = bar == std::string_view::npos ? std::string_view{} : full.substr(bar + 1);
  const auto plugin = std::find_if(plugins_.begin(), plugins_.end(),
                                   [name](const auto& p) { return p->name() == name; });
  if (plugin == plugins_.end())
    return invoke.reply->reject("plugin " + std::string(name) + " not found");
  // The lookup comes first, so an unknown plug-in is reported as not found whatever the capability
  // says.
  if (!capability_.allows(invoke.window, name, command)) {
    return invoke.reply->reject(std::string(name) + "." + std::string(command) +
                                " not allowed on window " + invoke.window);
  }
  if (!(*plugin)->handle(command, invoke))
    invoke.reply->reject("Command " + invoke.command + " not found");
}

}  // namespace shell
