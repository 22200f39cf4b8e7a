/*
 * Answers page requests from the embedded assets and prepares the script put into HTML pages.
 * serve_page settles the path, reads the file, inserts the script and then asks for a security
 * policy that lists its digest; other files go out without a policy.
 */
#include "pages.hpp"

#include "platform/base64.hpp"
#include "platform/sha256.hpp"

namespace shell {

extern const std::string_view page_runtime_source;  // runtime.js, embedded at build time

std::string script_digest(std::string_view text) {
  const auto digest = velmiran::platform::sha256(text);
  return velmiran::base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string runtime_script(const Json& config) {
  std::string script(page_runtime_source);
  static constexpr std::string_view placeholder = "__VELMIRAN_CONFIG__";
  // The placeholder must be in the source: replace throws std::out_of_range when find gives npos.
  script.replace(script.find(placeholder), placeholder.size(), config.dump());
  return script;
}

PageResponse serve_page(const AppContext& context, std::string_view path,
                        const std::string& runtime_script) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const auto* file = context.assets->find(path);
  // path changes along with the file, so the .html test and the policy below see the page actually
  // served.
  if (!file) file = context.assets->find(path = "/index.html");
  auto body = file ? context.assets->read(*file) : std::nullopt;
  if (!body) return {500, "text/plain; charset=utf-8", "embedded file unreadable", {}};
  PageResponse response{200, std::string(file->mime), std::move(*body), {}};
  if (!path.ends_with(".html")) return response;
  std::vector<std::string> extra_digests;
  if (!runtime_script.empty()) {
    // Right after the opening <head ...> tag, so the page keeps its doctype and standards mode.
    const auto head = response.body.find("<head");
    const auto head_end = head == std::string::npos ? head : response.body.find('>', head);
    // For "<head>" at 0 the > is at 5 and the script goes in at 6; without a head tag it goes at
    // the start.
    const auto at = head_end == std::string::npos ? 0 : head_end + 1;
    response.body.insert(at, "<script>" + runtime_script + "</script>");
    // The digest must cover exactly the text between the tags, or the browser blocks the script.
    extra_digests.push_back(script_digest(runtime_script));
  }
  response.csp = context.content_security_policy(path, extra_digests);
  return response;
}

}  // namespace shell
