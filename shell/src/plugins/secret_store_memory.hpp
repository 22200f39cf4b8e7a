#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace shell::secret_store {

// Initialises libsodium once; safe from any thread. Throws std::runtime_error when it cannot.
void ensure_sodium();

// Secret bytes in an allocation of their own: placed by libsodium between guard pages, locked
// against swapping where the system allows it, and wiped when freed. Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(std::span<const unsigned char> bytes);

  SecretBytes copy() const { return SecretBytes(view()); }
  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::span<const unsigned char> view() const { return {bytes_.get(), size_}; }

 private:
  struct Free {
    void operator()(unsigned char* bytes) const;
  };
  std::unique_ptr<unsigned char, Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace shell::secret_store
