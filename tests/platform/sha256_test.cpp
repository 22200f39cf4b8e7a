/*
 * Checks SHA-256 digests against published examples, hashing each message whole with sha256_hex
 * and again through Sha256 in pieces. Both ways must give the same lowercase hex text.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmiran::platform::Sha256;
using velmiran::platform::sha256_hex;

// The FIPS 180-2 examples: an empty message, one block, two blocks, a million bytes.
struct KnownDigest {
  std::string message;
  std::string hex;
};

const KnownDigest known_digests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsInOneGoAndInUnevenPieces) {
  for (const auto& known : known_digests) {
    EXPECT_EQ(sha256_hex(known.message), known.hex) << known.message.size() << " bytes";
    Sha256 pieces;
    std::string_view rest = known.message;
    // Sizes go 1, 4, 13, 40, 121, so pieces end inside the 64-byte blocks and the rest has to be
    // carried over. The 56-byte message is cut into 1, 4, 13 and 38, as substr stops at the end.
    // The empty message gets no update at all.
    for (std::size_t size = 1; !rest.empty(); size = size * 3 + 1) {
      const auto piece = rest.substr(0, size);
      pieces.update(piece);
      rest.remove_prefix(piece.size());
    }
    EXPECT_EQ(velmiran::platform::hex_digits(pieces.finish()), known.hex)
        << known.message.size() << " bytes in pieces";
  }
}

}  // namespace
