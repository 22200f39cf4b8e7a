#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

// Base64 of the SHA-256 of `text`, as a security policy lists a script.
inline std::string sha256_base64(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                  text.size()),
      &g_free);
  std::string raw;
  for (const char* at = hex.get(); at[0] && at[1]; at += 2) {
    raw += static_cast<char>(g_ascii_xdigit_value(at[0]) * 16 + g_ascii_xdigit_value(at[1]));
  }
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size()), &g_free);
  return encoded.get();
}

}  // namespace testing_support
