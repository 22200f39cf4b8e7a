/*
 * Parses, prints and orders version numbers. parse_semver cuts the text from the right, build part
 * first, then pre-release part, and hands the pieces to identifiers and numeric_part, which fill
 * in a French reason when they refuse one. compare walks the parts in order of weight and relies
 * on the form the parser enforces, such as pre-release numbers without leading zeros. The
 * functions share no state.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace velmiran {
namespace {

// Empty text is not a number, so a missing part as in "1..3" is refused by numeric_part.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<unsigned long long> numeric_part(std::string_view text, std::string_view name,
                                               std::string& error) {
  if (!all_digits(text)) {
    error = "caractère inattendu dans le numéro " + std::string(name);
    return std::nullopt;
  }
  // "0" is accepted, "01" is not.
  if (text.size() > 1 && text.front() == '0') {
    error = "zéro initial interdit dans le numéro " + std::string(name);
    return std::nullopt;
  }
  unsigned long long value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text holds digits only at this point, so the failure left is overflow:
  // 18446744073709551615 still fits, one more does not.
  if (failure != std::errc() || end != text.data() + text.size()) {
    error = "numéro " + std::string(name) + " trop grand";
    return std::nullopt;
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers carry no leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre,
                                                    std::string& error) {
  std::vector<std::string> parts;
  const std::string_view kind = pre ? "de préversion" : "de build";
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    // For "beta.1" the first dot is at 4, giving "beta"; the search restarts at 5, finds no dot
    // and takes "1". A trailing dot leaves an empty last part, which is refused.
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) {
      error = "identifiant " + std::string(kind) + " vide";
      return std::nullopt;
    }
    if (!std::all_of(part.begin(), part.end(), identifier_char)) {
      error = "caractère inattendu dans un identifiant " + std::string(kind);
      return std::nullopt;
    }
    // Applies to pure numbers in the pre-release part: "01" is refused there but allowed in the
    // build part, and "0a" is allowed in both.
    if (pre && part.size() > 1 && part.front() == '0' && all_digits(part)) {
      error = "zéro initial interdit dans un identifiant de préversion";
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Identifiers compare numerically when both are numbers; numbers rank below words.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros the longer number is the larger one, so "9" ranks below "10".
    // Comparing digits as text avoids a conversion that could overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  // Words compare by character code, so uppercase letters rank below lowercase ones.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When the shared identifiers are equal, the shorter list ranks lower: "beta" comes before
  // "beta.1".
  return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  // The separator depends on `text` being empty, which works because parsed identifiers are not.
  for (const auto& part : parts) text += (text.empty() ? "" : ".") + part;
  return text;
}

}  // namespace

std::string SemVer::text() const {
  auto text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + joined(pre);
  if (!build.empty()) text += "+" + joined(build);
  return text;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    // 1.14.0 ranks above 1.14.0-beta.1. When both or neither have a pre-release part, the
    // comparison goes on below.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifiers(a.pre, b.pre); order != 0) return order;
  // An empty list ranks below a filled one, so 1.14.0 < 1.14.0+1 < 1.14.0+2.
  return compare_identifiers(a.build, b.build);
}

std::optional<SemVer> parse_semver(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "version vide";
    return std::nullopt;
  }
  SemVer version;
  auto rest = text;
  // The build part goes first because it may itself contain "-": in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), false, error);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first dash splits, so "1.0.0-a-b" has the single pre-release identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), true, error);
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  unsigned long long* numbers[] = {&version.major, &version.minor, &version.patch};
  static constexpr std::string_view names[] = {"majeur", "mineur", "de correctif"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      error = last ? "point inattendu après le numéro de correctif"
                   : "numéro " + std::string(names[i + 1]) + " manquant";
      return std::nullopt;
    }
    const auto number = numeric_part(rest.substr(0, dot), names[i], error);
    if (!number) return std::nullopt;
    *numbers[i] = *number;
    rest = last ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

// Strips a whole run of them: "vv1.2.0" gives "1.2.0", and "v" alone gives empty text, which
// parse_semver refuses.
std::string_view without_leading_v(std::string_view text) {
  const auto first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace velmiran
