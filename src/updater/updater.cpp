/*
 * Finds a newer release and downloads its package. set_endpoints and build_updater prepare the
 * settings, check_for_release asks the endpoints in turn until one settles the question, and
 * download_release fetches the chosen package into memory and returns it once its signature
 * verifies. Both requests go through http_get, whose handlers collect the body and can stop the
 * transfer by setting `stop_text` and returning false. Nothing is written to disk here: the
 * package is handed back as a string.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "log/file.hpp"
#include "platform/french_system_error.hpp"
#include "platform/http_request.hpp"
#include "updater/signature.hpp"

namespace velmiran {
namespace {

constexpr std::string_view log_target = "velmiran::updater";

// Gives empty text when the address does not parse, including one without a scheme, so comparing
// the result with "https" also rejects those.
std::string url_scheme(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  // libcurl allocates the scheme, so it is copied before curl_free releases it.
  std::string text = scheme;
  curl_free(scheme);
  return text;
}

// Encodes "+" because it is often read as a space in a query: "1.14.0+5" becomes "1.14.0%2B5".
// Control characters are encoded too; the rest passes unchanged.
std::string percent_encoded_version(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the shift and the index into `hex` from going negative.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains `from` is not expanded
  // again and the loop ends. `from` must not be empty.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The endpoint with its placeholders filled in, first in their percent-encoded form.
std::string endpoint_url(const UpdaterBuilder& settings, std::string url) {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", percent_encoded_version(settings.running.text())},
      {"target", "linux"},
      {"arch", "x86_64"},
      {"bundle_type", settings.bundle_type},
  };
  // An endpoint may have had its braces encoded already, as in "%7B%7Btarget%7D%7D"; both
  // spellings end up as "linux".
  for (const auto& [name, value] : values) {
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
  }
  return url;
}

struct FeedAnswer {
  long status = 0;
  std::string body;
};

// Collects the whole body whatever the status; check_for_release judges the status afterwards.
Result<FeedAnswer> fetch_feed(const Updater& updater, const std::string& url) {
  FeedAnswer answer;
  std::string stop_text;
  auto got = http_get(url, "application/json", updater.settings.http,
                      {nullptr,
                       [&answer](std::string_view chunk) {
                         answer.body += chunk;
                         return true;
                       }},
                      stop_text);
  if (!got.ok()) return got.error();
  answer.status = got.value().status;
  return answer;
}

// A comparator from the settings replaces the default rule entirely. By default the release must
// rank strictly higher, so the running version and older ones are not offered, while a higher
// build number alone is enough.
bool newer(const UpdaterBuilder& settings, const FeedDocument& document) {
  if (settings.comparator) return settings.comparator(settings.running, document);
  return compare(document.version, settings.running) == std::strong_ordering::greater;
}

}  // namespace

Result<std::string> feed_url_for_channel(std::string_view channel, std::string_view origin) {
  // Any channel other than "beta" gets the stable feed. With trailing slashes removed from the
  // origin, exactly one stands before "latest.json".
  const std::string name = channel == "beta" ? "latest-beta" : "latest";
  std::string url(origin);
  while (url.ends_with('/')) url.pop_back();
  url += "/" + name + ".json";
  // The parse only checks that the address is well formed; the https rule is applied in
  // set_endpoints.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (const auto code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    return CommandError(curl_url_strerror(code));
  }
  return url;
}

Result<Nothing> set_endpoints(UpdaterBuilder& builder, std::vector<std::string> endpoints) {
  // All addresses are checked before the builder changes, so a refused list leaves the earlier
  // endpoints in place. An empty list passes here and is refused by build_updater.
  for (const auto& url : endpoints) {
    if (url_scheme(url) != "https") {
      return CommandError("L'adresse des mises à jour doit utiliser le protocole sécurisé https.");
    }
  }
  builder.endpoints = std::move(endpoints);
  return Nothing{};
}

Result<Updater> build_updater(UpdaterBuilder builder) {
  if (builder.endpoints.empty())
    return CommandError("Aucune adresse de mises à jour n'est configurée.");
  if (builder.executable.empty()) {
    std::error_code error;
    // Without a configured path, the link to the running program supplies it.
    builder.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return CommandError(platform::french_system_error(error));
  }
  // Taken before `builder` is moved into the result, which would leave its path unusable.
  auto parent = builder.executable.parent_path();
  if (parent.empty()) return CommandError("Le dossier où déballer la mise à jour est introuvable.");
  return Updater{std::move(builder), std::move(parent)};
}

Result<std::optional<FoundRelease>> check_for_release(const Updater& updater) {
  const auto& settings = updater.settings;
  // Holds the latest failure that has a text to show; it is reported only if no later endpoint
  // gives a valid description.
  std::optional<std::string> last_error;
  std::optional<FeedDocument> document;
  shell::Json raw;
  for (const auto& endpoint : settings.endpoints) {
    const auto url = endpoint_url(settings, endpoint);
    auto answer = fetch_feed(updater, url);
    if (!answer.ok()) {
      const std::string text = answer.error().value.get<std::string>();
      log::error(log_target, "failed to check for updates: " + text);
      last_error = text;
      continue;
    }
    const auto status = answer.value().status;
    // 204 is the server's answer that there is no update, so the remaining endpoints are not
    // asked.
    if (status == 204) return std::optional<FoundRelease>();
    // This failure is logged without touching `last_error`. If no endpoint sets one, the general
    // message after the loop is used.
    if (status < 200 || status > 299) {
      log::error(log_target, "update endpoint did not respond with a successful status code");
      continue;
    }
    std::string why;
    raw = shell::parse_json(answer.value().body, &why);
    // A body that is not JSON ends the whole check, whereas JSON that does not describe a release,
    // handled below, moves on to the next endpoint.
    if (raw.is_discarded()) {
      log::error(log_target, "error decoding response body: " + why);
      return CommandError(
          "Réponse illisible du serveur des mises à jour : ce n'est pas un document JSON.");
    }
    auto read = read_feed_document(raw);
    if (!read.ok()) {
      const std::string text = read.error().value.get<std::string>();
      log::error(log_target, "failed to deserialize update response: " + text);
      last_error = "Description de la version publiée invalide : " + text;
      continue;
    }
    // Failures of earlier endpoints no longer matter once one has answered properly; left set, the
    // text would turn this success into an error below.
    last_error.reset();
    document = std::move(read.value());
    break;
  }
  if (last_error) return CommandError(*last_error);
  if (!document)
    return CommandError(
        "Le serveur des mises à jour n'a donné aucune description de version valable.");
  if (!newer(settings, *document)) return std::optional<FoundRelease>();
  // Chosen after the version test, so a feed without a suitable package is an error only when its
  // release is newer.
  auto package =
      choose_platform(*document, platform_candidates("linux", "x86_64", settings.bundle_type));
  if (!package.ok()) return package.error();
  return std::optional<FoundRelease>(FoundRelease{document->version.text(), settings.running.text(),
                                                  document->notes, document->pub_date,
                                                  std::move(package.value()), std::move(raw)});
}

Result<std::string> download_release(const Updater& updater, const FoundRelease& release,
                                     const DownloadObserver& observer) {
  const auto& url = release.package.url;
  if (url_scheme(url) != "https") {
    // Another scheme is logged and the download goes on; the signature check at the end decides
    // whether the bytes are returned.
    log::warn(log_target, "update package address is not https: " + url);
  }
  std::string package;
  std::optional<std::uint64_t> total;
  std::string stop_text;
  const auto bound = updater.settings.max_package_bytes;
  const auto too_large_text =
      "Paquet de mise à jour refusé : plus de " + std::to_string(bound) + " octets";
  auto got = http_get(url, "application/octet-stream", updater.settings.http,
                      {[&](const HttpAnswer& answer) {
                         // Judged on the head, so the body of an error page is not collected as a
                         // package.
                         if (answer.status < 200 || answer.status > 299) {
                           stop_text = "Téléchargement de la mise à jour refusé par le serveur (" +
                                       platform::status_with_reason(answer.status) + ")";
                           return false;
                         }
                         total = answer.content_length;
                         if (total && *total > bound) {
                           stop_text = too_large_text;
                           return false;
                         }
                         // Reserved after the test above, so an announced length cannot ask for
                         // more than `bound` bytes.
                         if (total) package.reserve(*total);
                         return true;
                       },
                       [&](std::string_view chunk) {
                         // A length announced falsely, or none, must not fill the memory.
                         if (package.size() + chunk.size() > bound) {
                           // The limit itself is allowed: with a bound of 100 and 90 bytes held, a
                           // chunk of 10 passes and one of 11 stops the transfer.
                           stop_text = too_large_text;
                           return false;
                         }
                         // The observer gets the size of this chunk, not a running sum, and
                         // `total` is empty when the server gave no usable length.
                         observer.on_chunk(chunk.size(), total);
                         package += chunk;
                         return true;
                       }},
                      stop_text);
  if (!got.ok()) return got.error();
  // Marks the end of the transfer, not acceptance: the signature is checked afterwards and can
  // still turn the result into an error.
  observer.on_finished();
  auto verified = verify_update_signature(package, release.package.signature,
                                          updater.settings.pubkey, release.version);
  if (!verified.ok()) return verified.error();
  return package;
}

}  // namespace velmiran
