/*
 * Turns the clients into an encrypted snapshot and back. The file holds a clear header (magic,
 * version, key check), then a nonce, then the ciphertext with its tag; the header is authenticated
 * along with the ciphertext. seal() measures, serialises into protected memory and encrypts.
 * unseal() checks the header, then the key, then decrypts, and parses only what passed
 * authentication. The put_ and get_ functions must walk the same fields in the same order.
 */
#include "plugins/secret_store_snapshot.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>

namespace shell::secret_store {
namespace {

constexpr std::string_view magic = "VLMVAULT";
// Any change to the layout needs a new number, since unseal() parses only this one.
constexpr std::uint32_t format_version = 1;
// Hashed under the key by key_check(); with another text, existing files would be reported as
// having a wrong password.
constexpr std::string_view key_check_label = "velmiran vault key check";
constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t check_size = 16;
// Each offset builds on the one before: the magic fills bytes 0 to 7, the version starts at 8, the
// check at 12, the nonce at 28 and, after its 24 bytes, the sealed data at 52.
constexpr std::size_t version_at = magic.size();
constexpr std::size_t check_at = version_at + 4;
constexpr std::size_t nonce_at = check_at + check_size;  // also the associated data's length
constexpr std::size_t sealed_at = nonce_at + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// crypto_pwhash reads exactly this many salt bytes, so a different salt_size must stop the build.
static_assert(salt_size == crypto_pwhash_SALTBYTES);
static_assert(check_size >= crypto_generichash_BYTES_MIN);

// Low byte first on every machine: 1 with width 4 gives 01 00 00 00. The width must not exceed 8,
// the size of the value.
void store_le(unsigned char* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t load_le(const unsigned char* in, std::size_t width) {
  std::uint64_t value = 0;
  // Widened before the shift, because an int could not hold the upper bytes.
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

// A keyed hash of a fixed label. It lets unseal() tell a wrong password from a damaged file
// without the key being stored.
void key_check(const SecretBytes& key, unsigned char* out) {
  crypto_generichash(out, check_size,
                     reinterpret_cast<const unsigned char*>(key_check_label.data()),
                     key_check_label.size(), key.data(), key.size());
}

// Serialisation runs twice over the same traversal: once to measure, once to write into
// protected memory of exactly that size.
struct Measure {
  std::size_t size = 0;
  // The sizes counted here must equal what Writer advances for the same call.
  void u32(std::uint32_t) { size += 4; }
  void u64(std::uint64_t) { size += 8; }
  void raw(std::span<const unsigned char> bytes) { size += bytes.size(); }
};

struct Writer {
  // Next byte to fill. There is no end check: the buffer must have the size Measure found for the
  // same clients.
  unsigned char* out;
  void u32(std::uint32_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void raw(std::span<const unsigned char> bytes) {
    // An empty span may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (bytes.empty()) return;
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  }
  void put(std::uint64_t value, std::size_t width) {
    store_le(out, value, width);
    out += width;
  }
};

template <class Sink>
void put_bytes(Sink& sink, std::span<const unsigned char> bytes) {
  // The length comes first, in 4 bytes: "abc" becomes 03 00 00 00 61 62 63.
  sink.u32(static_cast<std::uint32_t>(bytes.size()));
  sink.raw(bytes);
}

template <class Sink>
void put_text(Sink& sink, std::string_view text) {
  put_bytes(sink, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

template <class Sink, class T, class PutValue>
void put_map(Sink& sink, const ByName<T>& map, PutValue put_value) {
  sink.u32(static_cast<std::uint32_t>(map.size()));
  for (const auto& [name, value] : map) {
    put_text(sink, name);
    put_value(sink, value);
  }
}

template <class Sink>
void put_clients(Sink& sink, const Clients& clients) {
  // Each client holds its store records (expiry, then value), followed by its vaults of named
  // secrets. No clients at all gives 4 bytes, a count of zero.
  put_map(sink, clients, [](Sink& sink, const Client& client) {
    put_map(sink, client.store, [](Sink& sink, const StoredRecord& record) {
      sink.u64(record.expires_at_ms);
      put_bytes(sink, record.value.view());
    });
    put_map(sink, client.vaults, [](Sink& sink, const ByName<SecretBytes>& vault) {
      put_map(sink, vault,
              [](Sink& sink, const SecretBytes& secret) { put_bytes(sink, secret.view()); });
    });
  });
}

// Reads the clients back; every length is checked against what is left.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : left_(bytes) {}

  bool at_end() const { return left_.empty(); }
  bool u32(std::uint32_t& value) { return integer(value, 4); }
  bool u64(std::uint64_t& value) { return integer(value, 8); }

  bool text(std::string& value) {
    const auto found = sized();
    if (found) value.assign(reinterpret_cast<const char*>(found->data()), found->size());
    return found.has_value();
  }

  bool bytes(SecretBytes& value) {
    const auto found = sized();
    if (found) value = SecretBytes(*found);
    return found.has_value();
  }

 private:
  std::optional<std::span<const unsigned char>> take(std::size_t count) {
    // Compared before the split, since first() and subspan() are undefined past the end. A refused
    // read leaves the caller's value untouched.
    if (count > left_.size()) return std::nullopt;
    const auto taken = left_.first(count);
    left_ = left_.subspan(count);
    return taken;
  }

  std::optional<std::span<const unsigned char>> sized() {
    std::uint32_t size = 0;
    if (!u32(size)) return std::nullopt;
    // The length comes from the file; take() checks it before bytes() or text() allocates
    // anything.
    return take(size);
  }

  template <class T>
  bool integer(T& value, std::size_t width) {
    const auto bytes = take(width);
    if (bytes) value = static_cast<T>(load_le(bytes->data(), width));
    return bytes.has_value();
  }

  std::span<const unsigned char> left_;
};

template <class T, class GetValue>
bool get_map(Reader& reader, ByName<T>& map, GetValue get_value) {
  std::uint32_t count = 0;
  if (!reader.u32(count)) return false;
  // `count` reserves no memory, so an overlarge one simply fails when the bytes run out.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    T value;
    if (!reader.text(name) || !get_value(reader, value)) return false;
    // A repeated name makes the whole snapshot unreadable instead of silently dropping one of the
    // two values.
    if (!map.emplace(std::move(name), std::move(value)).second) return false;
  }
  return true;
}

std::optional<Clients> get_clients(std::span<const unsigned char> plain) {
  Reader reader(plain);
  Clients clients;
  const bool complete = get_map(reader, clients, [](Reader& reader, Client& client) {
    return get_map(reader, client.store,
                   [](Reader& reader, StoredRecord& record) {
                     return reader.u64(record.expires_at_ms) && reader.bytes(record.value);
                   }) &&
           get_map(reader, client.vaults, [](Reader& reader, ByName<SecretBytes>& vault) {
             return get_map(reader, vault, [](Reader& reader, SecretBytes& secret) {
               return reader.bytes(secret);
             });
           });
  });
  // Leftover bytes mean the content does not follow this layout, so it is refused even though the
  // maps were read.
  if (!complete || !reader.at_end()) return std::nullopt;
  return clients;
}

}  // namespace

Result<SecretBytes> derive_key(std::string_view password, const Salt& salt) {
  SecretBytes key(key_size);
  // The same password, salt and limits give the same key; other limits or another algorithm would
  // lock out existing snapshots. The call fails when it cannot get the memory Argon2id needs,
  // hence the message.
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return CommandError("mémoire insuffisante pour ouvrir le coffre");
  }
  return key;
}

FileBytes seal(const Clients& clients, const SecretBytes& key) {
  Measure measure;
  put_clients(measure, clients);
  // Both passes see the same const clients, so the second fills this buffer exactly.
  SecretBytes plain(measure.size);
  Writer writer{plain.data()};
  put_clients(writer, clients);

  // For no clients, the file takes 52 + 4 + 16 = 72 bytes.
  FileBytes file(sealed_at + plain.size() + tag_size);
  std::memcpy(file.data(), magic.data(), magic.size());
  store_le(file.data() + version_at, format_version, 4);
  key_check(key, file.data() + check_at);
  // A new random nonce for each snapshot, because one must not be used twice with the same key.
  randombytes_buf(file.data() + nonce_at, sealed_at - nonce_at);
  // The header must be complete by now: its first nonce_at bytes are the associated data, and
  // changing them later would make decryption fail. The tag is written after the ciphertext.
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + sealed_at, nullptr, plain.data(),
                                             plain.size(), file.data(), nonce_at, nullptr,
                                             file.data() + nonce_at, key.data());
  return file;
}

std::variant<Clients, Unreadable> unseal(std::span<const unsigned char> file,
                                         const SecretBytes& key) {
  // The length test comes first, so that the magic and the version can be read.
  if (file.size() < check_at || std::memcmp(file.data(), magic.data(), magic.size()) != 0)
    return Unreadable::not_a_snapshot;
  const auto version = load_le(file.data() + version_at, 4);
  // Answered before the full length is tested, as a newer layout may have another minimum.
  if (version > format_version) return Unreadable::newer_version;
  // The minimum length also keeps the subtraction for `plain` from wrapping below zero; a 72-byte
  // file gives 72 - 52 - 16 = 4.
  if (version != format_version || file.size() < sealed_at + tag_size)
    return Unreadable::not_a_snapshot;

  unsigned char check[check_size];
  key_check(key, check);
  if (sodium_memcmp(check, file.data() + check_at, check_size) != 0)
    return Unreadable::wrong_password;

  SecretBytes plain(file.size() - sealed_at - tag_size);
  // The key has passed its check, so a failure here means the header, nonce or sealed data
  // changed; `plain` is then left unread.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), nullptr, nullptr, file.data() + sealed_at, file.size() - sealed_at,
          file.data(), nonce_at, file.data() + nonce_at, key.data()) != 0) {
    return Unreadable::not_a_snapshot;
  }
  auto clients = get_clients(plain.view());
  if (!clients) return Unreadable::not_a_snapshot;
  // Moved because the clients hold SecretBytes, which cannot be copied.
  return std::move(*clients);
}

}  // namespace shell::secret_store
