/*
 * Holds decrypted snapshots in memory and seals them back to their files on request. A path must
 * first go through initialize, which derives the key, reads or creates the file and puts both key
 * and clients into open_; the other operations look that entry up and, destroy aside, fail without
 * it. Changes to clients, records and secrets stay in memory until save writes them, so destroy
 * discards whatever was not saved. Entries are keyed by the path's text, so two spellings of one
 * file are two separate entries.
 */
#include "plugins/secret_store_vaults.hpp"

#include "log/file.hpp"
#include "plugins/secret_store_files.hpp"

namespace shell::secret_store {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The limit is inclusive: a record expiring at 1000 is still valid at 999 and expired at 1000.
// Zero is tested first because it means no expiry.
bool expired(const StoredRecord& record, std::uint64_t now) {
  return record.expires_at_ms != 0 && record.expires_at_ms <= now;
}

Result<Nothing> write_snapshot(const fs::path& snapshot, const Clients& clients,
                               const SecretBytes& key) {
  const auto written = write_file_atomically(snapshot, seal(clients, key), Placement::replace);
  if (!written.ok()) return written.error();
  return Nothing{};
}

// The empty clients are returned only once the file is written, so a write failure also fails the
// opening.
Result<Clients> start_empty(const fs::path& snapshot, const SecretBytes& key) {
  Clients empty;
  auto written = write_snapshot(snapshot, empty, key);
  if (!written.ok()) return written.error();
  return empty;
}

}  // namespace

Result<std::string> Vaults::initialize(const fs::path& snapshot, std::string_view password) {
  // The slow key derivation runs before the lock is taken, so other threads can go on using open
  // snapshots; salt_ is const and needs no lock.
  auto key = derive_key(password, salt_);
  if (!key.ok()) return key.error();
  std::lock_guard lock(mutex_);
  auto clients = read_or_start(snapshot, key.value());
  if (!clients.ok()) return clients.error();
  // Reached only after reading has succeeded, so a failure above keeps the entry that was open
  // under this path.
  open_.insert_or_assign(snapshot.string(),
                         Open{std::move(key.value()), std::move(clients.value())});
  return snapshot.string();
}

Result<Clients> Vaults::read_or_start(const fs::path& snapshot, const SecretBytes& key) {
  auto file = read_file(snapshot);
  if (!file.ok()) return file.error();
  // An empty optional means there is no file, which is not an error, unlike a file that cannot be
  // read.
  if (!file.value()) return start_empty(snapshot, key);
  auto opened = unseal(*file.value(), key);
  if (auto* clients = std::get_if<Clients>(&opened)) return std::move(*clients);
  switch (std::get<Unreadable>(opened)) {
    case Unreadable::wrong_password:
      return CommandError("mot de passe du coffre invalide");
    case Unreadable::newer_version:
      return CommandError("coffre écrit par une version plus récente de Velmiran : " +
                          snapshot.string());
    case Unreadable::not_a_snapshot:
      break;
  }
  // The unreadable file must be out of the way before start_empty, whose write replaces whatever
  // is at that path. If the move fails, nothing is written.
  const auto aside = move_aside(snapshot);
  if (!aside.ok()) return aside.error();
  velmiran::log::warn("shell::secret_store",
                      "coffre illisible mis à l'écart : " + aside.value().string());
  return start_empty(snapshot, key);
}

// The pointer leads into open_, so the caller must hold mutex_ from before the call until it has
// finished with the entry.
Result<Vaults::Open*> Vaults::find(const fs::path& snapshot) {
  const auto found = open_.find(snapshot.string());
  if (found == open_.end()) return CommandError("coffre non ouvert : " + snapshot.string());
  return &found->second;
}

// Runs the action with mutex_ held and passes its result on; a missing snapshot or client becomes
// an error of the same result type. The mutex is not recursive, so an action must not call a
// public method that locks it, nor keep the reference to the client.
template <class Action>
auto Vaults::with_client(const fs::path& snapshot, std::string_view client, Action action)
    -> decltype(action(std::declval<Client&>())) {
  std::lock_guard lock(mutex_);
  auto open = find(snapshot);
  if (!open.ok()) return open.error();
  auto& clients = open.value()->clients;
  const auto found = clients.find(client);
  if (found == clients.end())
    return CommandError("client du coffre introuvable : " + std::string(client));
  return action(found->second);
}

Result<Nothing> Vaults::load_client(const fs::path& snapshot, std::string_view client) {
  return with_client(snapshot, client, [](Client&) -> Result<Nothing> { return Nothing{}; });
}

Result<Nothing> Vaults::create_client(const fs::path& snapshot, std::string_view client) {
  std::lock_guard lock(mutex_);
  auto open = find(snapshot);
  if (!open.ok()) return open.error();
  open.value()->clients.try_emplace(std::string(client));
  return Nothing{};
}

Result<std::optional<SecretBytes>> Vaults::get_record(const fs::path& snapshot,
                                                      std::string_view client,
                                                      std::string_view key) {
  return with_client(snapshot, client, [&](Client& found) -> Result<std::optional<SecretBytes>> {
    const auto record = found.store.find(key);
    // An expired record is only hidden here; it stays in the store until save, remove_record or a
    // new value takes it out.
    if (record == found.store.end() || expired(record->second, now_ms()))
      return std::optional<SecretBytes>();
    return std::optional(record->second.value.copy());
  });
}

Result<Nothing> Vaults::save_record(const fs::path& snapshot, std::string_view client,
                                    std::string_view key, SecretBytes value,
                                    std::optional<std::chrono::milliseconds> lifetime) {
  // The lifetime counts from before the wait for the lock. At 1000000 ms a lifetime of 5000 gives
  // 1005000, and a lifetime of zero gives a record that is already expired.
  const auto expires_at_ms =
      lifetime ? now_ms() + static_cast<std::uint64_t>(lifetime->count()) : 0;
  return with_client(snapshot, client, [&](Client& found) -> Result<Nothing> {
    found.store.insert_or_assign(std::string(key), StoredRecord{std::move(value), expires_at_ms});
    return Nothing{};
  });
}

Result<std::optional<SecretBytes>> Vaults::remove_record(const fs::path& snapshot,
                                                         std::string_view client,
                                                         std::string_view key) {
  return with_client(snapshot, client, [&](Client& found) -> Result<std::optional<SecretBytes>> {
    const auto record = found.store.find(key);
    if (record == found.store.end()) return std::optional<SecretBytes>();
    // Taking the node out lets the value be moved instead of copied. An expired record is removed
    // as well, but reported as nothing.
    auto removed = found.store.extract(record);
    if (expired(removed.mapped(), now_ms())) return std::optional<SecretBytes>();
    return std::optional(std::move(removed.mapped().value));
  });
}

Result<Nothing> Vaults::save_secret(const fs::path& snapshot, std::string_view client,
                                    std::string_view vault, std::string_view record_path,
                                    SecretBytes secret) {
  return with_client(snapshot, client, [&](Client& found) -> Result<Nothing> {
    // Indexing creates the vault on first use; a secret already at the same path is replaced.
    auto& secrets = found.vaults[std::string(vault)];
    secrets.insert_or_assign(std::string(record_path), std::move(secret));
    return Nothing{};
  });
}

Result<Nothing> Vaults::save(const fs::path& snapshot) {
  std::lock_guard lock(mutex_);
  auto open = find(snapshot);
  if (!open.ok()) return open.error();
  // One clock reading serves all clients. The expired records leave memory before the write, so
  // they are gone even if it fails.
  const auto now = now_ms();
  for (auto& [name, client] : open.value()->clients) {
    std::erase_if(client.store, [now](const auto& entry) { return expired(entry.second, now); });
  }
  return write_snapshot(snapshot, open.value()->clients, open.value()->key);
}

void Vaults::destroy(const fs::path& snapshot) {
  std::lock_guard lock(mutex_);
  open_.erase(snapshot.string());
}

}  // namespace shell::secret_store
