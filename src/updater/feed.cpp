/*
 * Checks a parsed feed document field by field and picks the package for this platform.
 * read_feed_document goes through version, notes, date and then packages, and stops at the first
 * fault with a French message. A document it accepts has exactly one of platforms and everywhere
 * set, and choose_platform depends on that. The keys to try come from platform_candidates, most
 * specific first.
 */
#include "updater/feed.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmiran {
namespace {

// Scalars are shown with their value, 12 as "entier `12`" and 1.5 as "nombre décimal `1.5`"; lists
// and objects are only named, which keeps messages short.
std::string kind_of(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return "null";
    case shell::Json::value_t::boolean:
      return "booléen `" + value.dump() + "`";
    case shell::Json::value_t::string:
      return "texte " + value.dump();
    case shell::Json::value_t::array:
      return "liste";
    case shell::Json::value_t::object:
      return "objet";
    default:
      return (value.is_number_float() ? "nombre décimal `" : "entier `") + value.dump() + "`";
  }
}

// The text ends in an elided "d'", so expected has to start with a vowel, as "un texte" does.
std::string invalid_type(const shell::Json& value, std::string_view expected) {
  return "type invalide : " + kind_of(value) + " au lieu d'" + std::string(expected);
}

Result<std::optional<std::string>> optional_text(const shell::Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return CommandError(invalid_type(*found, "un texte"));
  return std::optional<std::string>(found->get<std::string>());
}

// The handle is fresh, so there is no base to resolve against, and with flags 0 curl neither
// guesses a missing scheme nor accepts one it does not support. A bare "app.tar.gz" therefore
// fails.
bool is_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

Result<PlatformEntry> read_entry(const shell::Json& value) {
  if (!value.is_object()) return CommandError(invalid_type(value, "une entrée de plateforme"));
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  // Presence is checked for both fields before either type, so {"url": 5} reports the missing
  // signature.
  if (url == value.end()) return CommandError("champ `url` manquant");
  if (signature == value.end()) return CommandError("champ `signature` manquant");
  if (!url->is_string()) return CommandError(invalid_type(*url, "un texte"));
  if (!signature->is_string()) return CommandError(invalid_type(*signature, "un texte"));
  if (!is_absolute_url(url->get<std::string>())) {
    return CommandError("adresse relative sans base : " + url->dump());
  }
  return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

Result<std::map<std::string, PlatformEntry, std::less<>>> read_platforms(const shell::Json& value) {
  if (!value.is_object()) return CommandError(invalid_type(value, "un objet"));
  std::map<std::string, PlatformEntry, std::less<>> platforms;
  for (const auto& [key, entry] : value.items()) {
    // One malformed entry rejects the whole document, even when it belongs to another platform.
    auto read = read_entry(entry);
    if (!read.ok()) return read.error();
    platforms.emplace(key, std::move(read.value()));
  }
  return platforms;
}

Result<SemVer> read_version(const shell::Json& object) {
  const auto version = object.find("version");
  // "name" is accepted in place of "version", but having both is an error, even if they agree. A
  // leading v is dropped before parsing.
  const auto name = object.find("name");
  if (version != object.end() && name != object.end())
    return CommandError("champ `version` en double");
  const auto found = version != object.end() ? version : name;
  if (found == object.end()) return CommandError("champ `version` manquant");
  if (!found->is_string()) return CommandError(invalid_type(*found, "un texte"));
  std::string error;
  auto parsed = parse_semver(without_leading_v(found->get_ref<const std::string&>()), error);
  if (!parsed) return CommandError(error);
  return std::move(*parsed);
}

// Reads exactly count digits, refusing to run past the end. On failure value may hold a partial
// number, so use it only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// month must already be 1 to 12, as it indexes the table. By the leap rule 2000 has a 29 February
// and 1900 has not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test precedes the fixed-position lookups, so short text is refused before text[4]
  // is read.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return false;
  }
  // The order matters: the month range is settled before days_in_month uses it. Second 60 is
  // admitted for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit and something after it: ".5Z" moves on to the Z, while
  // ".Z" and a trailing ".5" fail.
  if (at < text.size() && text[at] == '.') {
    const auto end = text.find_first_not_of("0123456789", at + 1);
    if (end == at + 1 || end == std::string_view::npos) return false;
    at = end;
  }
  const auto zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  int offset_hour, offset_minute;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
         digits(zone, 1, 2, offset_hour) && zone[3] == ':' && digits(zone, 4, 2, offset_minute) &&
         offset_hour < 24 && offset_minute < 60;
}

Result<FeedDocument> read_feed_document(const shell::Json& value) {
  if (!value.is_object()) return CommandError(invalid_type(value, "une description de version"));
  FeedDocument document;
  auto version = read_version(value);
  if (!version.ok()) return version.error();
  document.version = std::move(version.value());
  auto notes = optional_text(value, "notes");
  if (!notes.ok()) return notes.error();
  document.notes = std::move(notes.value());
  auto date = optional_text(value, "pub_date");
  if (!date.ok()) return date.error();
  if (date.value() && !is_rfc3339_date_time(*date.value())) {
    return CommandError("pub_date invalide, une date RFC 3339 est attendue : \"" + *date.value() +
                        "\"");
  }
  document.pub_date = std::move(date.value());
  // Once "platforms" is present it decides alone: null is a type error there, and a top-level url
  // is ignored.
  if (const auto platforms = value.find("platforms"); platforms != value.end()) {
    auto read = read_platforms(*platforms);
    if (!read.ok()) return read.error();
    document.platforms = std::move(read.value());
    return document;
  }
  const auto url = value.find("url");
  // Here null counts as missing, unlike inside a platform entry, where it is a type error.
  if (url == value.end() || url->is_null()) {
    return CommandError("le champ `url` manque dans la réponse");
  }
  const auto signature = value.find("signature");
  if (signature == value.end() || signature->is_null()) {
    return CommandError("le champ `signature` manque dans la réponse");
  }
  auto entry = read_entry(shell::Json{{"url", *url}, {"signature", *signature}});
  if (!entry.ok()) return entry.error();
  document.everywhere = std::move(entry.value());
  return document;
}

std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::string_view bundle_type) {
  const auto base = std::string(os) + "-" + std::string(arch);
  if (bundle_type.empty() || bundle_type == "unknown") return {base};
  return {base + "-" + std::string(bundle_type), base};
}

Result<PlatformEntry> choose_platform(const FeedDocument& document,
                                      const std::vector<std::string>& candidates) {
  for (const auto& key : candidates) {
    // Without a platform map the first candidate already gets the common package, whatever its
    // name; everywhere must then be set, as the reader guarantees.
    if (!document.platforms) return *document.everywhere;
    if (const auto found = document.platforms->find(key); found != document.platforms->end()) {
      return found->second;
    }
  }
  std::string list;
  for (const auto& key : candidates) list += (list.empty() ? "\"" : ", \"") + key + "\"";
  return CommandError("Aucune des plateformes `[" + list +
                      "]` ne figure dans l'objet `platforms` de la réponse");
}

}  // namespace velmiran
