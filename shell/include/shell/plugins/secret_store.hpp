#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell {

// The salt file's name, fixed for every run; the setup hook places it in the app local data
// folder.
inline constexpr std::string_view secret_store_salt_file_name = "vault.salt";

// The encrypted secret-store plug-in, "secret-store": snapshots of clients and their records,
// encrypted with a key hashed from the page's password and the salt in `salt_file`. Its `setup`
// creates the salt file once (random bytes) and reuses it afterwards; when the file can be
// neither read nor created, `setup` throws `FatalError` and start-up fails.
std::shared_ptr<Plugin> make_secret_store_plugin(std::filesystem::path salt_file);

}  // namespace shell
