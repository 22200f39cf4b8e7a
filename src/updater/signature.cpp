/*
 * Decides whether a package was signed by the configured key for the version the server announces.
 * Key and signature are each base64 text around a small text file, whose own lines hold base64
 * again; read_public_key and read_signature undo both layers into fixed-size arrays.
 * verify_update_signature then compares key identifiers, checks the signature over the package and
 * the one over the trusted comment, and reads the version from that comment last, once its text is
 * proven. Parsing failures travel as empty optionals and end in one common message.
 */
#include "updater/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/base64.hpp"
#include "updater/semver.hpp"

namespace velmiran {
namespace {

constexpr std::string_view bad_encoding =
    "Signature de la mise à jour illisible (encodage minisign invalide)";
constexpr std::size_t key_id_size = 8;

struct PublicKey {
  std::array<unsigned char, key_id_size> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The trusted comment is kept without its prefix, since the global signature covers just the text
// after it.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, key_id_size> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The lines of a minisign file, carriage returns dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded file must stay alive while they are used. A final
  // newline adds no empty line: "a\nb\n" gives two lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::optional<std::string> decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

// Copies exactly N bytes, so `bytes` must hold at least that many; the readers check the total
// size before they call it.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::copy_n(bytes.begin(), N, out.begin());
}

std::optional<PublicKey> read_public_key(std::string_view configured) {
  const auto file = decoded(configured);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  const auto raw = decoded(lines[1]);
  // The raw key is 2 bytes of algorithm, 8 of identifier and 32 of key, 42 in all. The exact size
  // is required, as the copies below do not check it.
  if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES ||
      raw->substr(0, 2) != "Ed") {
    return std::nullopt;
  }
  PublicKey key;
  copy_into(key.id, std::string_view(*raw).substr(2));
  copy_into(key.key, std::string_view(*raw).substr(2 + key_id_size));
  return key;
}

std::optional<Signature> read_signature(std::string_view encoded) {
  const auto file = decoded(encoded);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  constexpr std::string_view trusted = "trusted comment: ";
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
  // Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted)) {
    return std::nullopt;
  }
  const auto raw = decoded(lines[1]);
  const auto global = decoded(lines[3]);
  // Here the raw bytes are 2 + 8 + 64 = 74, and the global signature is a bare 64 with no header.
  if (!raw || raw->size() != 2 + key_id_size + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  const auto algorithm = raw->substr(0, 2);
  // The case of the second letter matters: "ED" means the signature covers a hash of the package,
  // "Ed" the package itself.
  if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
  Signature signature;
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, std::string_view(*raw).substr(2));
  copy_into(signature.signature, std::string_view(*raw).substr(2 + key_id_size));
  // Copied into a string, because the decoded file it points into is gone after the return.
  signature.trusted_comment = lines[2].substr(trusted.size());
  copy_into(signature.global_signature, *global);
  return signature;
}

bool verifies(const std::array<unsigned char, crypto_sign_BYTES>& signature,
              const unsigned char* message, std::size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

bool package_verifies(std::string_view package, const Signature& signature, const PublicKey& key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
  if (!signature.prehashed) return verifies(signature.signature, bytes, package.size(), key);
  // The prehashed form signs the 64-byte BLAKE2b digest, computed without a key; another digest
  // length would give other bytes and the check would fail.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, package.size(), nullptr, 0);
  return verifies(signature.signature, digest.data(), digest.size(), key);
}

bool comment_verifies(const Signature& signature, const PublicKey& key) {
  // The signed message is the 64 signature bytes followed by the comment. This ties the comment to
  // this one signature, so a comment taken from another package does not verify.
  std::string signed_text(signature.signature.begin(), signature.signature.end());
  signed_text += signature.trusted_comment;
  return verifies(signature.global_signature,
                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                  key);
}

// The text after "version:" in the trusted comment's tab-separated fields.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view prefix = "version:";
  while (true) {
    // In "timestamp:1\tversion:1.2.0" the first field does not match, the second gives "1.2.0".
    // The first matching field wins, and a comment without one gives nothing.
    const auto tab = comment.find('\t');
    const auto field = comment.substr(0, tab);
    if (field.starts_with(prefix)) return field.substr(prefix.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment = comment.substr(tab + 1);
  }
}

bool same_version(std::string_view signed_text, std::string_view announced) {
  std::string error;
  const auto a = parse_semver(without_leading_v(signed_text), error);
  const auto b = parse_semver(without_leading_v(announced), error);
  // Parsed versions compare by value, so "v1.2.0" equals "1.2.0", while "1.2.0+1" does not. If
  // either text is no version, the two must match exactly as written.
  if (a && b) return *a == *b;
  return signed_text == announced;
}

}  // namespace

Result<Nothing> verify_update_signature(std::string_view package, std::string_view signature_text,
                                        std::string_view public_key,
                                        std::string_view announced_version) {
  // sodium_init returns 1 when the library is already initialised, so only negative values are
  // failures.
  if (sodium_init() < 0)
    return CommandError("Vérification des signatures indisponible (libsodium)");
  const auto key = read_public_key(public_key);
  const auto signature = read_signature(signature_text);
  if (!key || !signature) return CommandError(std::string(bad_encoding));
  // The identifier merely says which key the signature claims; a mismatch gets its own message,
  // and the proof follows below.
  if (signature->key_id != key->id) {
    return CommandError("La mise à jour est signée avec une autre clé que celle de Velmiran.");
  }
  if (!package_verifies(package, *signature, *key) || !comment_verifies(*signature, *key)) {
    return CommandError("Le paquet de mise à jour ne correspond pas à sa signature.");
  }
  // A package signed without its version could be served again under any later one.
  constexpr std::string_view tampered =
      " : sa réponse a peut-être été falsifiée pour imposer une autre version.";
  // Read after comment_verifies has passed, so the version comes from signed text.
  const auto version = signed_version(signature->trusted_comment);
  if (!version) {
    return CommandError(
        "La mise à jour est signée sans nommer sa version mais le serveur annonce la version " +
        std::string(announced_version) + std::string(tampered));
  }
  if (!same_version(*version, announced_version)) {
    return CommandError("La mise à jour est signée pour la version " + std::string(*version) +
                        " mais le serveur annonce la version " + std::string(announced_version) +
                        std::string(tampered));
  }
  return Nothing{};
}

}  // namespace velmiran
