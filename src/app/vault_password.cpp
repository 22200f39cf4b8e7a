#include "app/vault_password.hpp"

#include <fstream>

namespace velmiran {
namespace {

constexpr std::string_view legacy_identifier = "fr.dravel.velmiran";

}  // namespace

std::string machine_identifier(const std::filesystem::path& root) {
  for (const auto* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    std::ifstream in(root / file);
    std::string id;
    std::getline(in, id);
    if (!id.empty()) return id;
  }
  return std::string(legacy_identifier);
}

Result<std::string> get_vault_password(shell::App&) {
  std::string password = VELMIRAN_VAULT_PASSWORD_TEMPLATE;
  password.replace(password.find("{}"), 2, machine_identifier());
  return password;
}

}  // namespace velmiran
