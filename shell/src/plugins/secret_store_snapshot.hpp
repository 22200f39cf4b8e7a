#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "plugins/secret_store_files.hpp"
#include "plugins/secret_store_memory.hpp"
#include "plugins/secret_store_result.hpp"

namespace shell::secret_store {

// Snapshot file, version 1 (integers little-endian):
//   0  8 bytes  magic "VLMVAULT"
//   8  u32      format version
//  12  16 bytes key check: BLAKE2b keyed with the snapshot key over a fixed label, so a wrong
//               password is told apart from damaged contents
//  28  24 bytes nonce, new on every write
//  52  ...      XChaCha20-Poly1305 (IETF) of the clients, tag included; the 28 header bytes
//               before the nonce are its associated data
// Clients: u32 count, then per client: text name; u32 record count, per record text key,
// u64 expiry (Unix milliseconds, 0 = none), bytes value; u32 vault count, per vault text name,
// u32 secret count, per secret text path, bytes value. A text or bytes is a u32 length and its
// bytes.
// The key is Argon2id (libsodium's interactive limits) of the password and the salt file's salt.

inline constexpr std::size_t salt_size = 16;
using Salt = std::array<unsigned char, salt_size>;

struct StoredRecord {
  SecretBytes value;
  std::uint64_t expires_at_ms = 0;  // Unix time in milliseconds; 0: kept until removed
};

template <class T>
using ByName = std::map<std::string, T, std::less<>>;

struct Client {
  ByName<StoredRecord> store;
  ByName<ByName<SecretBytes>> vaults;  // write-only: vault name -> record path -> secret
};

using Clients = ByName<Client>;

Result<SecretBytes> derive_key(std::string_view password, const Salt& salt);

// The file's bytes for `clients` under `key`.
FileBytes seal(const Clients& clients, const SecretBytes& key);

enum class Unreadable {
  not_a_snapshot,  // foreign, truncated or damaged: no password can open it
  newer_version,   // written by a later version of the program
  wrong_password,
};

std::variant<Clients, Unreadable> unseal(std::span<const unsigned char> file,
                                         const SecretBytes& key);

}  // namespace shell::secret_store
