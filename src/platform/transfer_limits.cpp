/*
 * Sets time limits on a curl handle and, once a transfer has failed, turns its result code into a
 * French reason. A time-out has the same code whichever limit ran out, so its cause is worked out
 * from the times recorded in the handle. The text must therefore be asked for before the handle's
 * next transfer, with the same limits that were set on it.
 */
#include "platform/transfer_limits.hpp"

#include <strings.h>

namespace velmiran::platform {

void limit_transfer(CURL* handle, const TransferLimits& limits) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
}

namespace {

// Rounds up: 1500 ms reads as 2 s, and 200 ms as 1 s rather than 0.
std::string seconds(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000) + " s";
}

std::string timeout_text(CURL* handle, const TransferLimits& limits) {
  curl_off_t elapsed_us = 0;
  // For a whole limit of 10000 ms, 9985000 µs elapsed gives 9985 + 20 = 10005, which counts as
  // that limit reached.
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  // libcurl ends the request on its whole limit to the millisecond, give or take its clock.
  if (limits.whole.count() > 0 && elapsed_us / 1000 + 20 >= limits.whole.count()) {
    return "pas de réponse complète en " + seconds(limits.whole);
  }
  curl_off_t connected = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  // No connect time was recorded, so the wait ended before the TCP connection was made.
  if (connected == 0) return "pas de connexion au serveur en " + seconds(limits.connect);
  curl_off_t secured = 0;
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secured);
  char* scheme = nullptr;
  curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  const bool over_tls = scheme && ::strcasecmp(scheme, "https") == 0;
  // Zero means the TLS handshake did not finish; plain http has zero as well, hence the scheme
  // test.
  if (over_tls && secured == 0)
    return "connexion sécurisée non établie en " + seconds(limits.connect);
  // Under 1 byte a second means nothing moved, so no rate is quoted.
  if (limits.stall_bytes <= 1) return "le serveur n'a rien envoyé pendant " + seconds(limits.stall);
  return "le serveur a envoyé moins de " + std::to_string(limits.stall_bytes) +
         " octets par seconde pendant " + seconds(limits.stall);
}

}  // namespace

std::string transfer_failure_text(CURL* handle, CURLcode code, const TransferLimits& limits) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return timeout_text(handle, limits);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "serveur introuvable (nom inconnu ou pas de réseau)";
    case CURLE_COULDNT_CONNECT:
      return "connexion au serveur impossible";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificat du serveur refusé";
    case CURLE_SSL_CONNECT_ERROR:
      return "échec de la connexion sécurisée";
    case CURLE_GOT_NOTHING:
      return "le serveur a fermé la connexion sans répondre";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connexion interrompue";
    case CURLE_TOO_MANY_REDIRECTS:
      return "trop de redirections";
    case CURLE_WRITE_ERROR:
      return "écriture des données reçues impossible";
    case CURLE_OUT_OF_MEMORY:
      return "mémoire insuffisante";
    default:
      return "échec réseau (code " + std::to_string(static_cast<int>(code)) + ")";
  }
}

}  // namespace velmiran::platform
