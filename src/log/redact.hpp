#pragma once

#include <string>
#include <string_view>

namespace velmiran::log {

// Prefix of the cloud service's session cookies ("velmiran.session_token" and the like): a query
// parameter named with it, then ".", "_" or "-", then more name characters, is masked like a
// token. The cloud stand-in in testing/ and the page's redaction use the same prefix.
inline constexpr std::string_view session_cookie_prefix = "velmiran";

// Masks, in this order: private key blocks, bearer tokens (plain or encoded), JWTs, cookies,
// authorization-like headers, quoted token fields, token-like and session parameters, password,
// secret and API-key fields, unquoted token fields, codes that are not plain numbers, keys known
// by their issuer's prefix, bare hexadecimal keys of 256, 384 or
// 512 bits, the password of an
// address, join-link codes and e-mail addresses, plain or percent-encoded (all but their first
// character and domain). Any thread; the expressions are compiled once, on first use. Returns
// `text` itself when nothing matches. Expects UTF-8: an invalid byte ends a match early, which is
// why log lines are decoded before they get here.
std::string redact_secrets(std::string text);

}  // namespace velmiran::log
