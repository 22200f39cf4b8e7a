#include "shell/plugins/secret_store.hpp"

#include <algorithm>
#include <chrono>

#include "plugins/command_table.hpp"
#include "plugins/secret_store_files.hpp"
#include "plugins/secret_store_vaults.hpp"
#include "shell/app.hpp"
#include "shell/decode.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
namespace vault = secret_store;

// "snapshotPath": absolute, in its lexically normal form, so one file has one name.
fs::path snapshot_path(const RecordReader& args) {
  const fs::path path = args.required<std::string>("snapshotPath");
  if (!path.is_absolute())
    throw DecodeError("le chemin du coffre doit être absolu : " + path.string());
  return path.lexically_normal();
}

std::string text(const RecordReader& args, const char* key) {
  return args.required<std::string>(key);
}

// A byte array: a JSON array of integers 0 to 255, copied straight into protected memory.
vault::SecretBytes secret_bytes(const RecordReader& args, const char* key) {
  const auto value = args.required<Json>(key);
  if (!value.is_array()) wrong_type(value, "a sequence");
  vault::SecretBytes bytes(value.size());
  std::transform(value.begin(), value.end(), bytes.data(),
                 [](const Json& item) { return decode<std::uint8_t>(item); });
  return bytes;
}

// "lifetimeMs": how long a record is kept, in milliseconds; kept until removed without it.
std::optional<std::chrono::milliseconds> lifetime(const RecordReader& args) {
  const auto ms = args.optional<std::uint32_t>("lifetimeMs");
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

Json encoded(vault::Nothing) {
  return nullptr;
}
Json encoded(const std::string& text) {
  return text;
}
Json encoded(const std::optional<vault::SecretBytes>& bytes) {
  if (!bytes) return nullptr;
  return Json(std::vector<std::uint8_t>(bytes->view().begin(), bytes->view().end()));
}

template <class T>
plugins::Answer store_answer(vault::Result<T> result) {
  if (!result.ok()) return plugins::Refusal{result.error().value.template get<std::string>()};
  return encoded(result.value());
}

// A command of the store, on the blocking pool: hashing a password takes a noticeable moment,
// and the other commands may wait for the same lock. `run(vaults, args)` answers a Result.
template <class Run>
plugins::Command command(std::string_view name, std::shared_ptr<vault::Vaults> vaults, Run run) {
  return plugins::command(
      name, plugins::Runs::main_thread_then_pool,
      [vaults = std::move(vaults), run](const Json& args) {
        return store_answer(run(*vaults, RecordReader(args, "arguments")));
      },
      plugins::record_args<Json>());
}

using vault::Vaults;

// Every command names the snapshot it works on.
std::vector<plugins::Command> commands(const std::shared_ptr<Vaults>& vaults) {
  return {
      command("initialize", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.initialize(snapshot_path(a), text(a, "password"));
              }),
      command("load_client", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.load_client(snapshot_path(a), text(a, "client"));
              }),
      command("create_client", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.create_client(snapshot_path(a), text(a, "client"));
              }),
      command("get_store_record", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.get_record(snapshot_path(a), text(a, "client"), text(a, "key"));
              }),
      command("save_store_record", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.save_record(snapshot_path(a), text(a, "client"), text(a, "key"),
                                     secret_bytes(a, "value"), lifetime(a));
              }),
      command("remove_store_record", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.remove_record(snapshot_path(a), text(a, "client"), text(a, "key"));
              }),
      command("save_secret", vaults,
              [](Vaults& v, const RecordReader& a) {
                return v.save_secret(snapshot_path(a), text(a, "client"), text(a, "vault"),
                                     text(a, "recordPath"), secret_bytes(a, "secret"));
              }),
      command("save", vaults,
              [](Vaults& v, const RecordReader& a) { return v.save(snapshot_path(a)); }),
      command("destroy", vaults,
              [](Vaults& v, const RecordReader& a) -> vault::Result<vault::Nothing> {
                v.destroy(snapshot_path(a));
                return vault::Nothing{};
              }),
      // Procedures would compute with the write-only secrets (signatures, key exchanges); this
      // store only keeps them.
      command("execute_procedure", vaults,
              [](Vaults&, const RecordReader&) -> vault::Result<vault::Nothing> {
                return vault::CommandError("procédures du coffre non prises en charge");
              }),
  };
}

// The salt from the file, or new random bytes placed there the first time; when another process
// placed its salt first, that one is read and used.
vault::Result<vault::Salt> load_or_create_salt(const fs::path& salt_file) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto file = vault::read_file(salt_file);
    if (!file.ok()) return file.error();
    if (const auto& bytes = file.value()) {
      vault::Salt salt;
      if (bytes->size() != salt.size())
        return vault::CommandError("fichier de sel du coffre invalide : " + salt_file.string());
      std::copy(bytes->begin(), bytes->end(), salt.begin());
      return salt;
    }
    const auto placed = vault::write_file_atomically(
        salt_file, vault::random_bytes(vault::salt_size), vault::Placement::keep_existing);
    if (!placed.ok()) return placed.error();
  }
  return vault::CommandError("fichier de sel du coffre introuvable : " + salt_file.string());
}

}  // namespace

std::shared_ptr<Plugin> make_secret_store_plugin(fs::path salt_file) {
  return std::make_shared<plugins::TablePlugin>(
      "secret-store", [salt_file = std::move(salt_file)](App&) {
        auto salt = load_or_create_salt(salt_file);
        if (!salt.ok()) throw FatalError(salt.error().value.get<std::string>());
        return commands(std::make_shared<Vaults>(salt.value()));
      });
}

}  // namespace shell
