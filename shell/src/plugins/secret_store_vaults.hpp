#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/secret_store_memory.hpp"
#include "plugins/secret_store_result.hpp"
#include "plugins/secret_store_snapshot.hpp"

namespace shell::secret_store {

// The open snapshots of the process, by path, each with its key and its clients in protected
// memory. Any thread; one lock guards them all, and the key is hashed outside it. Records and
// secrets are wiped when their snapshot is forgotten or replaced.
class Vaults {
 public:
  explicit Vaults(const Salt& salt) : salt_(salt) {}

  // Opens the snapshot file with the password's key and answers its path, replacing what was
  // open under that path. With no file, an empty snapshot is written. A file that cannot be a
  // snapshot (foreign, truncated, damaged) is moved aside and an empty snapshot takes its place;
  // a wrong password or a newer format fails and leaves the file and the open state as they are.
  Result<std::string> initialize(const std::filesystem::path& snapshot, std::string_view password);
  // Fails when the client does not exist.
  Result<Nothing> load_client(const std::filesystem::path& snapshot, std::string_view client);
  // A client that exists already is kept with its records.
  Result<Nothing> create_client(const std::filesystem::path& snapshot, std::string_view client);
  // Nothing when there is no such record or it has expired.
  Result<std::optional<SecretBytes>> get_record(const std::filesystem::path& snapshot,
                                                std::string_view client, std::string_view key);
  // Without a lifetime the record is kept until removed.
  Result<Nothing> save_record(const std::filesystem::path& snapshot, std::string_view client,
                              std::string_view key, SecretBytes value,
                              std::optional<std::chrono::milliseconds> lifetime);
  // The removed value, or nothing when there was none.
  Result<std::optional<SecretBytes>> remove_record(const std::filesystem::path& snapshot,
                                                   std::string_view client, std::string_view key);
  // Secrets of a vault are never read back.
  Result<Nothing> save_secret(const std::filesystem::path& snapshot, std::string_view client,
                              std::string_view vault, std::string_view record_path,
                              SecretBytes secret);
  // Writes the open snapshot to its file (expired records are dropped).
  Result<Nothing> save(const std::filesystem::path& snapshot);
  // Forgets the open snapshot without writing it; nothing to do when it is not open.
  void destroy(const std::filesystem::path& snapshot);

 private:
  struct Open {
    SecretBytes key;
    Clients clients;
  };

  Result<Clients> read_or_start(const std::filesystem::path& snapshot, const SecretBytes& key);
  Result<Open*> find(const std::filesystem::path& snapshot);
  template <class Action>
  auto with_client(const std::filesystem::path& snapshot, std::string_view client, Action action)
      -> decltype(action(std::declval<Client&>()));

  const Salt salt_;
  std::mutex mutex_;
  std::map<std::string, Open, std::less<>> open_;
};

}  // namespace shell::secret_store
