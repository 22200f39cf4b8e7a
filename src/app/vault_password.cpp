/*
 * Derives the vault password by putting the machine's identifier into the template set at build
 * time.
 */
#include "app/vault_password.hpp"

#include <fstream>
#include <string_view>

namespace velmiran {
namespace {

constexpr std::string_view legacy_identifier = "fr.dravel.velmiran";
constexpr std::string_view password_template = VELMIRAN_VAULT_PASSWORD_TEMPLATE;
static_assert(password_template.find("{}") != std::string_view::npos,
              "VELMIRAN_VAULT_PASSWORD_TEMPLATE must hold {} where the machine id goes");

}  // namespace

std::string machine_identifier(const std::filesystem::path& root) {
  for (const auto* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    std::ifstream in(root / file);
    std::string id;
    std::getline(in, id);
    // A missing file leaves `id` empty, just like an empty first line, and the next path is tried.
    if (!id.empty()) return id;
  }
  return std::string(legacy_identifier);
}

Result<std::string> get_vault_password(shell::App&) {
  std::string password(password_template);
  // The static_assert above ensures that `find` succeeds; at npos `replace` would throw.
  password.replace(password.find("{}"), 2, machine_identifier());
  return password;
}

}  // namespace velmiran
