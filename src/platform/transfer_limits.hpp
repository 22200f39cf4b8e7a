#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

// The limits every HTTP request of the program runs under, so that no host can hold one for
// ever: one for the connection (name, TCP and TLS), one for a transfer that stalls. A long
// download may last as long as bytes keep coming.
namespace velmiran::platform {

struct TransferLimits {
  std::chrono::seconds connect{30};
  // Fewer than `stall_bytes` a second, either way, for this long ends the transfer (libcurl
  // averages the speed over the last seconds, so a burst delays the end by a few of them).
  std::chrono::seconds stall{60};
  long stall_bytes = 1;
  std::chrono::milliseconds whole{0};  // the whole request, for short exchanges; 0 = none
};

void limit_transfer(CURL* handle, const TransferLimits& limits = {});

// The user's French reason for a transfer of `handle` that ended with `code`, the limits it ran
// under naming the time-outs: "pas de connexion au serveur en 30 s", "le serveur n'a rien envoyé
// pendant 60 s", "pas de réponse complète en 10 s", "connexion au serveur impossible"…
std::string transfer_failure_text(CURL* handle, CURLcode code, const TransferLimits& limits = {});

}  // namespace velmiran::platform
