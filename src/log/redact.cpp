#include "log/redact.hpp"

#include <re2/re2.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace velmiran::log {
namespace {

// The rules mean Unicode white space by `\s` (tab to carriage return, U+0085 and the space,
// line and paragraph separators); RE2's `\s` is ASCII only, so each `\s` becomes this class.
constexpr std::string_view unicode_space_items = R"(\t\n\x0B\f\r\x{85}\p{Z})";

std::string with_unicode_spaces(std::string_view pattern) {
  std::string expanded;
  bool in_class = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '\\' && at + 1 < pattern.size()) {
      const char escaped = pattern[++at];
      if (escaped != 's') {
        expanded += {c, escaped};
      } else if (in_class) {
        expanded += unicode_space_items;
      } else {
        expanded += "[" + std::string(unicode_space_items) + "]";
      }
      continue;
    }
    if (c == '[') in_class = true;
    if (c == ']') in_class = false;
    expanded += c;
  }
  return expanded;
}

// Names of tokens: "accessToken", "access_token", "api-token", "bearerToken"...
constexpr std::string_view token_names = "(?:access|refresh|id|session|bearer|auth|api)[_-]?token";

// A parameter name followed by "=" and not preceded by a name character (or "%3D", after "%3F"
// or "%26", inside an encoded address), or "code" right after "?" or "&"; its value runs to the
// next "&" or white space.
std::string token_parameter_pattern() {
  return "(?i)((?:^|[^A-Za-z0-9_]|%3F|%26)(?:token|ott|" + std::string(token_names) +
         "|session|session_data|cookie|sig|signature|share[_-]?media[_-]?key|x-amz-signature|"
         "x-amz-credential|x-amz-security-token|" +
         RE2::QuoteMeta(std::string(session_cookie_prefix)) +
         R"re([._-][A-Za-z0-9_.-]+)(?:=|%3D)|[?&]code=)[^&\s]+)re";
}

// A password, secret, API-key or session-id field: its name, "=" or ":", then `value_rest`,
// which closes the captured prefix and matches the value (quoted, then bare).
std::string secret_field_pattern(std::string_view value_rest) {
  return R"re((?i)((?:^|[^A-Za-z0-9_])(?:password|passwd|pass|pwd|passphrase|mot[ _-]?de[ _-]?passe|secret|client_secret|private[_-]?key|api[_-]?key|sessionid|session_id|otp|jwt)\\?["']?\s*[:=]\s*)re" +
         std::string(value_rest);
}

struct Rule {
  std::string pattern;
  std::string_view replacement;  // RE2 rewrite: \1 and \2 are the captured groups
};

std::vector<Rule> rule_texts() {
  return {
      // A private key block, to its end line or the end of the text.
      {R"re((-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)[\s\S]*?(-----END [A-Z0-9 ]*PRIVATE KEY-----|$))re",
       R"(\1***\2)"},
      {R"re((?i)Bearer\s+[A-Za-z0-9._~+/-]+=*)re", "Bearer ***"},
      // A bearer token inside an encoded address or form.
      {R"re((?i)(Bearer(?:%20|%09|\+))(?:[A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})+)re", R"(\1***)"},
      {R"re(eyJ[A-Za-z0-9._-]{10,})re", "***jwt***"},
      {R"re((?i)((?:^|[^A-Za-z0-9_-])(?:set[-_]?cookies?|cookies?|cookie_string)["'\\]*\s*[:=,(]?\s*(?:Some\()?["'\\]*[^\s"'=;,\\]+=)[^\r\n]*)re",
       R"(\1***)"},
      {R"re((?i)((?:^|[^A-Za-z0-9_-])(?:proxy-authorization|authorization|x-api-key|x-auth-token)\\?["']?\s*[:=,]\s*\\?["']?(?:(?:Bearer|Basic|Token|Negotiate)\s+)?)[^\s"'\\,]+)re",
       R"(\1***)"},
      {R"re((?i)((?:^|[^A-Za-z0-9_])(?:token|ott|)re" + std::string(token_names) +
           R"re()\\?["']?\s*:\s*(?:Some\()?\\?["'])[^"'\\\r\n]+)re",
       R"(\1***)"},
      {token_parameter_pattern(), R"(\1***)"},
      {secret_field_pattern(R"re(\\?["'])[^"'\\\r\n]+)re"), R"(\1***)"},
      {secret_field_pattern(R"re()[^\s"'\\&,;]+)re"), R"(\1***)"},
      {R"re((?i)((?:^|[^A-Za-z0-9_])(?:token|)re" + std::string(token_names) +
           R"re()\s*:\s*)[^\s"'\\,;()]+($|[\s,;]))re",
       R"(\1***\2)"},
      // A token field written with blanks around its "=".
      {R"re((?i)((?:^|[^A-Za-z0-9_])(?:token|ott|session|)re" + std::string(token_names) +
           R"re()(?:\s+=\s*|=\s+))[^\s"'\\&,;]+)re",
       R"(\1***)"},
      // A code that is not a plain number (an authorization code, not an error code).
      {R"re((?i)((?:^|[^A-Za-z0-9_])code=)[0-9]*[^0-9&\s][^&\s]*)re", R"(\1***)"},
      // Keys recognisable by their issuer's prefix, which is kept.
      {R"re(\b(gh[pousr]_|github_pat_|sk-(?:proj-|ant-)?|[rs]k_(?:live|test)_)[A-Za-z0-9_-]{16,})re",
       R"(\1***)"},
      {R"re(\b(AKIA|ASIA)[A-Z0-9]{16}\b)re", R"(\1***)"},
      // A bare key of 256, 384 or 512 bits written in hexadecimal.
      {R"re(\b[0-9A-Fa-f]{64}(?:[0-9A-Fa-f]{32}){0,2}\b)re", "***"},
      // The password of an address's user part: "https://alice:***@host".
      {R"re(((?:^|[^A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]*://[^/\s:@]*:)[^/\s@]+(@))re",
       R"(\1***\2)"},
      {R"re((?i)(velmiran://join/)[^/?#&\s"']+)re", R"(\1***)"},
      {R"re(([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*(@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))re", R"(\1***\2)"},
      {R"re(([A-Za-z0-9._+-])[A-Za-z0-9._%+-]*(%40[A-Za-z0-9.-]+\.[A-Za-z]{2,}))re", R"(\1***\2)"},
  };
}

struct CompiledRule {
  std::unique_ptr<const RE2> expression;
  std::string_view replacement;
};

// Compiled on first use (thread-safe static initialisation), then shared read-only.
const std::vector<CompiledRule>& compiled_rules() {
  static const auto rules = [] {
    RE2::Options options;
    options.set_log_errors(false);  // RE2 would write to standard error, which is the log
    std::vector<CompiledRule> compiled;
    for (const auto& rule : rule_texts()) {
      auto expression = std::make_unique<const RE2>(with_unicode_spaces(rule.pattern), options);
      if (!expression->ok()) throw std::logic_error("redaction rule: " + expression->error());
      compiled.push_back({std::move(expression), rule.replacement});
    }
    return compiled;
  }();
  return rules;
}

}  // namespace

std::string redact_secrets(std::string text) {
  for (const auto& rule : compiled_rules()) {
    RE2::GlobalReplace(&text, *rule.expression, rule.replacement);
  }
  return text;
}

}  // namespace velmiran::log
