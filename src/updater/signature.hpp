#pragma once

#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "platform/result.hpp"

// Minisign signatures of update packages. The public key is the base64 text of a minisign
// public-key file; the signature is the base64 text of a ".minisig" file, as the feed carries it.
namespace velmiran {

// Whether `package` verifies against `signature` under `public_key` (key identifier, pre-hashed
// "ED" or legacy "Ed" signature, and the global signature over the trusted comment), and whether
// a "version:" field of the trusted comment names `announced_version`. Errors are English texts.
Result<Nothing> verify_update_signature(std::string_view package, std::string_view signature,
                                        std::string_view public_key,
                                        std::string_view announced_version);

}  // namespace velmiran
